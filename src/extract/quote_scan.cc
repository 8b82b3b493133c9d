#include "extract/quote_scan.h"

#include <cstring>
#include <string>

#include "common/decimal.h"
#include "common/file_stem.h"
#include "common/platform.h"
#include "common/texts.h"
#include "extract/date_label.h"
#include "extract/scaled_decimal.h"

static bool is_separator(char c) { return c == '\t' || c == ';'; }

static bool is_line_end(char c) { return c == '\r' || c == '\n'; }

bool first_field_matches(TextLine line, const RequestedCode& code) {
  const char* p = line.data;
  const char* end = p + line.size;
  while (p < end && is_separator(*p)) ++p;
  // Almost no line matches: a textual code rejects on its first byte before
  // anything else is looked at. Fields are never empty, nor is such a code.
  if (code.mode == CodeMode::textual &&
      (code.text.empty() || p == end || *p != code.text[0]))
    return false;
  // The field runs to a separator, or to the end of the line's text: its
  // first NUL or the end of the read, less the CRs and LFs ending it.
  const char* field_end = p;
  while (field_end < end && !is_separator(*field_end) && *field_end != '\0')
    ++field_end;
  if (field_end == end || *field_end == '\0') {
    while (field_end > p && is_line_end(field_end[-1])) --field_end;
  }
  std::string_view field(p, static_cast<size_t>(field_end - p));
  if (field.empty()) return false;
  if (code.mode == CodeMode::numeric) return decimal_value(field) == code.value;
  return field == code.text;
}

// The fields of one line's text, at most the seven that are used.
struct QuoteFields {
  std::string_view field[7];
  int count = 0;
};

static QuoteFields split_fields(std::string_view text) {
  QuoteFields fields;
  size_t pos = 0;
  while (fields.count < 7) {
    pos = text.find_first_not_of("\t;", pos);
    if (pos == std::string_view::npos) break;
    size_t stop = text.find_first_of("\t;", pos);
    if (stop == std::string_view::npos) stop = text.size();
    fields.field[fields.count++] = text.substr(pos, stop - pos);
    pos = stop;
  }
  return fields;
}

// Builds the record of a matching line, or reports its first incoherent
// field; a line that fails writes nothing to the code file.
static void write_record(std::string_view text, std::string_view path,
                         uint64_t line_number, int32_t day_number, FILE* out) {
  QuoteFields fields = split_fields(text);
  char label[kDateLabelSize];
  make_date_label(day_number, label);
  std::string record;
  record.reserve(text.size() + 16);
  record += fields.field[0];
  record += '\t';
  record += fields.field[1];
  record += '\t';
  record += label;
  // Fields 3 to 6 are prices, field 7 the volume; a missing one is
  // incoherent like a malformed one.
  for (int i = 2; i < 7; ++i) {
    int16_t decimals = i < 6 ? 3 : 0;
    int32_t ignored_value = 0;
    if (i >= fields.count ||
        !parse_scaled_decimal(fields.field[i], &ignored_value, decimals)) {
      say_incoherent_field(path, line_number, static_cast<QuoteField>(i - 2));
      return;
    }
    record += '\t';
    record += fields.field[i];
  }
  record += "\r\n";
  fwrite(record.data(), 1, record.size(), out);
}

void scan_daily_lines(TextReader* reader, std::string_view path,
                      int32_t day_number, const RequestedCode& code,
                      FILE* out) {
  uint64_t line_number = 0;  // counts reads: a long line comes in pieces
  TextLine line;
  while (read_text_line(reader, &line)) {
    ++line_number;
    if (!first_field_matches(line, code)) continue;
    write_record(line_text(line), path, line_number, day_number, out);
    return;
  }
}

bool extract_from_daily_file(std::string_view prefix, std::string_view name,
                             const RequestedCode& code, FILE* out) {
  std::string path(prefix);
  path += name;
  FILE* in = open_for_reading(path);
  if (in == nullptr) {
    say_daily_file_not_opened(path);
    return false;
  }
  // A code of value -1 selects nothing: the file is opened, no line read.
  if (code.value != -1) {
    char block[kReadBlockSize];
    TextReader reader;
    init_text_reader(&reader, file_byte_source(in), block, sizeof block,
                     kLineBufferSize);
    scan_daily_lines(&reader, path, decimal_value(file_stem(name)), code, out);
  }
  fclose(in);
  return true;
}
