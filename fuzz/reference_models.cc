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

// The items of a translated mask: a byte, or a wildcard as Windows NT names
// it.
enum class ExpressionKind { byte, star, dos_star, dos_qm, dos_dot };

struct ExpressionItem {
  ExpressionKind kind;
  char byte;
};

static char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The mask as the file system receives it. Its ending dots and spaces go,
// unless it holds nothing else; then
//   '?'                                    -> DOS_QM
//   '.' before '?' or '*'                  -> DOS_DOT
//   '*' that ends it, when a '.' was cut   -> DOS_STAR ("*." at the end)
static std::vector<ExpressionItem> translated_mask(std::string_view mask) {
  bool dot_cut = false;
  size_t kept = mask.find_last_not_of(". ");
  if (kept != std::string_view::npos) {
    dot_cut = mask.back() == '.';
    mask = mask.substr(0, kept + 1);
  }
  std::vector<ExpressionItem> expression;
  for (size_t i = 0; i < mask.size(); ++i) {
    bool last = i + 1 == mask.size();
    char next = last ? 0 : mask[i + 1];
    ExpressionKind kind = ExpressionKind::byte;
    if (mask[i] == '?') {
      kind = ExpressionKind::dos_qm;
    } else if (mask[i] == '.' && (next == '?' || next == '*')) {
      kind = ExpressionKind::dos_dot;
    } else if (mask[i] == '*') {
      kind = dot_cut && last ? ExpressionKind::dos_star : ExpressionKind::star;
    }
    expression.push_back({kind, mask[i]});
  }
  return expression;
}

struct ExpressionMatch {
  std::vector<ExpressionItem> expression;
  std::string_view name;
  size_t last_dot;         // the name's last dot, or npos
  std::vector<char> memo;  // per (e, n): 0 unknown, 1 no, 2 yes
};

// Whether expression[e, end) matches name[n, end):
// - '*' takes nothing, or one byte and is tried again;
// - DOS_STAR likewise, but never takes the name's last dot;
// - DOS_QM takes one byte other than '.'; at a '.' or at the name's end it
//   takes nothing;
// - DOS_DOT takes a '.', or nothing at the name's end;
// - a byte takes itself, a letter in either case.
static bool expression_matches(ExpressionMatch* m, size_t e, size_t n) {
  const std::vector<ExpressionItem>& expression = m->expression;
  std::string_view name = m->name;
  char& known = m->memo[e * (name.size() + 1) + n];
  if (known != 0) return known == 2;
  bool more = n < name.size();
  bool result = false;
  if (e == expression.size()) {
    result = !more;
  } else {
    const ExpressionItem& item = expression[e];
    switch (item.kind) {
      case ExpressionKind::star:
        result = expression_matches(m, e + 1, n) ||
                 (more && expression_matches(m, e, n + 1));
        break;
      case ExpressionKind::dos_star:
        result = expression_matches(m, e + 1, n) ||
                 (more && n != m->last_dot && expression_matches(m, e, n + 1));
        break;
      case ExpressionKind::dos_qm:
        result = !more || name[n] == '.' ? expression_matches(m, e + 1, n)
                                         : expression_matches(m, e + 1, n + 1);
        break;
      case ExpressionKind::dos_dot:
        result = more ? name[n] == '.' && expression_matches(m, e + 1, n + 1)
                      : expression_matches(m, e + 1, n);
        break;
      case ExpressionKind::byte:
        result = more && ascii_upper(item.byte) == ascii_upper(name[n]) &&
                 expression_matches(m, e + 1, n + 1);
        break;
    }
  }
  known = result ? 2 : 1;
  return result;
}

bool mask_selects_name(std::string_view mask, std::string_view name) {
  ExpressionMatch m{translated_mask(mask), name, std::string_view::npos, {}};
  // An empty name is in no expression but the empty one.
  if (name.empty()) return m.expression.empty();
  // A directory's own entries . and .. have no extension: "*." lists them.
  if (name != "." && name != "..") m.last_dot = name.rfind('.');
  m.memo.assign((m.expression.size() + 1) * (name.size() + 1), 0);
  return expression_matches(&m, 0, 0);
}
