#include "reference_models.h"

#include <cstdlib>

// Reads raw[*pos] and on, as the text-mode runtime does; -1 at the end.
static int text_mode_getc(std::string_view raw, size_t* pos) {
  if (*pos >= raw.size()) return -1;
  unsigned char c = static_cast<unsigned char>(raw[*pos]);
  if (c == 0x1A) {
    *pos = raw.size();  // nothing after it is ever read
    return -1;
  }
  ++*pos;
  if (c == '\r' && *pos < raw.size() && raw[*pos] == '\n') {
    ++*pos;
    return '\n';
  }
  return c;
}

std::vector<std::string> text_mode_reads(std::string_view raw,
                                         size_t line_buffer_size) {
  std::vector<std::string> reads;
  size_t pos = 0;
  for (;;) {
    std::string read;
    int c = -1;
    while (read.size() + 1 < line_buffer_size &&
           (c = text_mode_getc(raw, &pos)) != -1) {
      read += static_cast<char>(c);
      if (c == '\n') break;
    }
    if (read.empty()) return reads;  // fgets returns NULL at once
    reads.push_back(read);
  }
}

std::string_view read_text(std::string_view read) {
  std::string_view text = read.substr(0, read.find('\0'));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_at_separators(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\t' || text[i] == ';') {
      if (i > start) fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

int32_t clamped_atol(std::string_view text) {
  std::string copy(text.substr(0, text.find('\0')));
  long long v = strtoll(copy.c_str(), nullptr, 10);  // saturates, no wrap
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool decimal_is_coherent(std::string_view text, int decimals) {
  size_t marks = 0;
  int after_mark = 0;
  for (char c : text) {
    if (c == '.' || c == ',') {
      ++marks;
    } else if (marks > 0 && c >= '0' && c <= '9') {
      ++after_mark;
    }
  }
  return marks < 2 && after_mark <= decimals;
}
