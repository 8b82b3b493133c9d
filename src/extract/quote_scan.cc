#include "extract/quote_scan.h"

#include <cstring>
#include <string>

#include "common/decimal.h"
#include "common/file_stem.h"
#include "common/name_spelling.h"
#include "common/texts.h"
#include "extract/date_label.h"
#include "extract/scaled_decimal.h"

static bool is_separator(char c) { return c == '\t' || c == ';'; }

static bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// A line's text ends at its first NUL or at the end of the read, less the
// CRs and LFs that end it. So a field that reaches `p` ends the text there
// when nothing but CRs and LFs lie between `p` and that end.
static bool only_line_ends_follow(const char* p, const char* end) {
  for (; p < end && *p != '\0'; ++p) {
    if (!is_line_end(*p)) return false;
  }
  return true;
}

// Whether the field at p is the key's textual code. Almost no line
// matches, so the first bytes decide first, compared as one word when the
// code has eight; the field's end is looked at only once its bytes are the
// code's.
static inline bool textual_field_is(const char* p, const char* end,
                                    const FirstFieldKey& key) {
  std::string_view code = key.text;
  size_t n = code.size();
  if (n == 0 || static_cast<size_t>(end - p) < n) return false;
  if (n >= 8) {
    uint64_t field_head;
    memcpy(&field_head, p, 8);
    if (field_head != key.text_head) return false;
  } else if (*p != code[0]) {
    return false;
  }
  if (memcmp(p, code.data(), n) != 0) return false;
  // A field holds no separator and no NUL: a code that does is no field.
  for (char c : code) {
    if (is_separator(c) || c == '\0') return false;
  }
  const char* after = p + n;
  if (after < end && is_separator(*after)) return true;
  // The field runs to the end of the text, which loses its trailing CRs and
  // LFs: the code is the field if only those follow and it ends in none.
  return only_line_ends_follow(after, end) && !is_line_end(code[n - 1]);
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal conversion of the field at p. It stops at the first byte
// that is not leading white space, sign or digit, and the field's ends (a
// separator, a NUL, the text's end) are none of these, but TAB: atol would
// skip it, a field ends at it. So it runs over the read in place, with the
// rules of decimal_value and white space short of TAB.
static int32_t field_decimal_value(const char* p, const char* end) {
  while (p < end && (*p == ' ' || (*p >= '\n' && *p <= '\r'))) ++p;
  return signed_digits_value(p, end);
}

// Whether the decimal conversion of the field at p is the key's value. A
// field that starts with a digit other than 0 has the value of its run of
// digits, so it matches exactly when that run is the key's digits; the
// other fields that can have a value take the whole conversion.
static inline bool numeric_field_is(const char* p, const char* end,
                                    const FirstFieldKey& key) {
  if (p == end) return false;
  char c = *p;
  size_t n = key.digit_count;
  if (n != 0 && c == key.digits[0]) {
    if (static_cast<size_t>(end - p) < n || memcmp(p, key.digits, n) != 0)
      return false;
    return p + n == end || !is_digit(p[n]);
  }
  bool converted = c == '0' || c == '+' || c == '-' || c == ' ' ||
                   (c >= '\n' && c <= '\r') || (n == 0 && is_digit(c));
  return converted && field_decimal_value(p, end) == key.value;
}

FirstFieldKey make_first_field_key(const RequestedCode& code) {
  FirstFieldKey key;
  key.mode = code.mode;
  key.value = code.value;
  key.text = code.text;
  if (code.text.size() >= 8) memcpy(&key.text_head, code.text.data(), 8);
  if (code.mode == CodeMode::numeric && code.value > 0 &&
      code.value < INT32_MAX) {
    char reversed[10];
    size_t n = 0;
    for (int32_t rest = code.value; rest > 0; rest /= 10)
      reversed[n++] = static_cast<char>('0' + rest % 10);
    for (size_t i = 0; i < n; ++i) key.digits[i] = reversed[n - 1 - i];
    key.digit_count = n;
  }
  return key;
}

// The first-field test, tried on every read. A field is never empty; an
// empty one would convert to 0, and a numeric code is never 0.
static inline bool span_matches_key(const char* p, const char* end,
                                    const FirstFieldKey& key) {
  while (p < end && is_separator(*p)) ++p;
  if (key.mode == CodeMode::numeric) return numeric_field_is(p, end, key);
  return textual_field_is(p, end, key);
}

bool line_matches_key(TextLine line, const FirstFieldKey& key) {
  return span_matches_key(line.data, line.data + line.size, key);
}

bool line_matches_code(TextLine line, const RequestedCode& code) {
  return line_matches_key(line, make_first_field_key(code));
}

// The fields of one line's text, at most the seven that are used.
struct QuoteFields {
  std::string_view field[7];
  int count = 0;
};

// The first `c` in [from, end), or end.
static const char* find_byte(const char* from, const char* end, char c) {
  const void* found = memchr(from, c, static_cast<size_t>(end - from));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

static QuoteFields split_fields(std::string_view text) {
  QuoteFields fields;
  const char* p = text.data();
  const char* end = p + text.size();
  // The first TAB and the first ';' at or after some point not after p:
  // each is searched for again only once a field has gone past it.
  const char* tab = find_byte(p, end, '\t');
  const char* semicolon = find_byte(p, end, ';');
  while (fields.count < 7) {
    while (p < end && is_separator(*p)) ++p;
    if (p == end) break;
    if (tab < p) tab = find_byte(p, end, '\t');
    if (semicolon < p) semicolon = find_byte(p, end, ';');
    const char* stop = tab < semicolon ? tab : semicolon;  // the field's end
    fields.field[fields.count++] =
        std::string_view(p, static_cast<size_t>(stop - p));
    p = stop;
  }
  return fields;
}

// Record: 8 fields joined by TAB (0x09), then CR LF (0x0D 0x0A).
// A matching line's record, checked: its 8 parts and its size in bytes.
struct QuoteRecord {
  std::string_view parts[8];
  char label[kDateLabelSize];
  size_t size;
};

// The number of a daily file's name, which dates its record: from the
// name's bytes, as the list was sorted and judged by them.
static int32_t daily_file_number(const SpelledName& name) {
  return decimal_value(file_stem(name.bytes));
}

// A field's own check: its place in the line, its decimals at most (a
// price has 3, the volume none), and what fails with it.
struct FieldCheck {
  int field;
  int16_t decimals;
  FailedCheck failed;
};
static const FieldCheck kFieldChecks[] = {{2, 3, FailedCheck::opening},
                                          {3, 3, FailedCheck::highest},
                                          {4, 3, FailedCheck::lowest},
                                          {5, 3, FailedCheck::closing},
                                          {6, 0, FailedCheck::volume}};

// Checks a matching line's fields, in line order; false: *failed is the
// first check that fails, and the line makes no record. A check across
// fields would come after the fields' own checks.
static bool check_record(std::string_view text, int32_t day_number,
                         QuoteRecord* record, FailedCheck* failed) {
  QuoteFields fields = split_fields(text);
  // A missing field is incoherent like a malformed one.
  for (const FieldCheck& check : kFieldChecks) {
    int32_t ignored_value = 0;
    if (check.field >= fields.count ||
        !parse_scaled_decimal(fields.field[check.field], &ignored_value,
                              check.decimals)) {
      *failed = check.failed;
      return false;
    }
  }
  make_date_label(day_number, record->label);
  std::string_view parts[8] = {
      fields.field[0], fields.field[1], record->label,   fields.field[2],
      fields.field[3], fields.field[4], fields.field[5], fields.field[6]};
  record->size = 2;  // the CR LF
  for (size_t i = 0; i < 8; ++i) {
    record->parts[i] = parts[i];
    record->size += parts[i].size() + 1;
  }
  record->size -= 1;  // 7 TABs between 8 fields
  return true;
}

// The record's bytes, record->size of them, into `bytes`.
static void put_record(const QuoteRecord& record, char* bytes) {
  size_t used = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (i > 0) bytes[used++] = '\t';
    memcpy(bytes + used, record.parts[i].data(), record.parts[i].size());
    used += record.parts[i].size();
  }
  bytes[used++] = '\r';
  bytes[used] = '\n';
}

// The loop that every read of a daily file goes through, made once for
// each kind of code, so that it does not ask the kind again on every read.
// It stops at the first read whose first field has the code, counting
// reads in *reads; false at the end of the file.
template <bool (*field_is)(const char*, const char*, const FirstFieldKey&)>
static bool find_code(TextReader* reader, const FirstFieldKey& key,
                      TextLine* line, uint64_t* reads) {
  while (read_text_line(reader, line)) {
    ++*reads;
    const char* p = line->data;
    const char* end = p + line->size;
    while (p < end && is_separator(*p)) ++p;
    if (field_is(p, end, key)) return true;
  }
  return false;
}

static bool find_code_line(TextReader* reader, const FirstFieldKey& key,
                           TextLine* line, uint64_t* reads) {
  return key.mode == CodeMode::numeric
             ? find_code<numeric_field_is>(reader, key, line, reads)
             : find_code<textual_field_is>(reader, key, line, reads);
}

// The outcome of the lines that `reader` hands out: their first read of
// the key checked, and its record built; none, or a read that failed
// before it.
static void decide_lines(TextReader* reader, int32_t day_number,
                         const FirstFieldKey& key, DailyFileOutcome* outcome) {
  uint64_t line_number = 0;  // counts reads: a long line comes in pieces
  TextLine line;
  if (!find_code_line(reader, key, &line, &line_number)) {
    outcome->verdict =
        reader->failed ? DailyFileVerdict::not_read : DailyFileVerdict::no_line;
    return;
  }
  QuoteRecord record;
  std::string_view text = line_text(line);
  if (!check_record(text, day_number, &record, &outcome->failed)) {
    outcome->verdict = DailyFileVerdict::incoherent;
    outcome->line_number = line_number;
    // Looked at on this rare path alone: a line of other separators reads
    // as one field, and fails for want of the next ones.
    outcome->unseparated = text.find_first_of("\t;") == std::string_view::npos;
    return;
  }
  put_record(record, outcome->record);
  outcome->verdict = DailyFileVerdict::record;
  outcome->record_size = record.size;
}

// A daily file open for its reads, as the text reader's source.
struct OpenFile {
  const DailyFileCalls* calls;
  const FileCalls* files;
  int file;
  const DailyFolder* folder;
  const SpelledName* name;
  DailyFileFailure failure;  // of its read that failed
};

static size_t read_open_file(void* context, char* destination,
                             size_t capacity) {
  OpenFile* open_file = static_cast<OpenFile*>(context);
  const DailyFileCalls* calls = open_file->calls;
  const FileCalls* files = open_file->files;
  size_t got =
      files->read(files->context, open_file->file, destination, capacity);
  // At once, before the system's error is lost.
  if (got == kReadFailed)
    open_file->failure =
        calls->failure_met(calls->context, open_file->folder, *open_file->name);
  return got;
}

void decide_daily_file(const DailyFileCalls& calls, const FileCalls& files,
                       const DailyFolder* folder, const SpelledName& name,
                       const FirstFieldKey& key, char* block,
                       DailyFileOutcome* outcome) {
  int file = -1;
  size_t size = 0;
  DailyFileOpen opened = calls.open(calls.context, folder, name, &file, &size);
  if (opened == DailyFileOpen::too_many) {
    outcome->verdict = DailyFileVerdict::too_many;
    return;
  }
  if (opened == DailyFileOpen::failed) {
    outcome->verdict = DailyFileVerdict::not_opened;
    outcome->failure = calls.failure_met(calls.context, folder, name);
    return;
  }
  if (key.mode == CodeMode::numeric && key.value == -1) {
    // A code of value -1 selects nothing: the file is opened, no line read.
    outcome->verdict = DailyFileVerdict::no_line;
  } else {
    OpenFile open_file{&calls, &files, file,
                       folder, &name,  DailyFileFailure::unknown};
    TextReader reader;
    init_text_reader(&reader, ByteSource{read_open_file, &open_file}, block,
                     kScanBlockSize, kLineBufferSize);
    // A stream's size says nothing of what it brings.
    if (opened == DailyFileOpen::regular) expect_text_size(&reader, size);
    decide_lines(&reader, daily_file_number(name), key, outcome);
    outcome->failure = open_file.failure;
  }
  // Read only: its close loses nothing.
  files.close(files.context, file);
}

static bool is_word_character(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool holds_code_as_word(std::string_view text, std::string_view code) {
  if (code.empty()) return false;
  for (size_t at = text.find(code); at != std::string_view::npos;
       at = text.find(code, at + 1)) {
    size_t after = at + code.size();
    bool starts = at == 0 || !is_word_character(text[at - 1]) ||
                  !is_word_character(code.front());
    bool ends = after == text.size() || !is_word_character(text[after]) ||
                !is_word_character(code.back());
    if (starts && ends) return true;
  }
  return false;
}

bool look_at_separators(const DailyFileCalls& calls, const FileCalls& files,
                        const DailyFolder* folder, const SpelledName& name,
                        std::string_view code, char* block,
                        SeparatorFacts* facts) {
  int file = -1;
  size_t size = 0;
  DailyFileOpen opened = calls.open(calls.context, folder, name, &file, &size);
  if (opened != DailyFileOpen::regular && opened != DailyFileOpen::stream)
    return false;
  OpenFile open_file{&calls, &files, file,
                     folder, &name,  DailyFileFailure::unknown};
  TextReader reader;
  init_text_reader(&reader, ByteSource{read_open_file, &open_file}, block,
                   kScanBlockSize, kLineBufferSize);
  if (opened == DailyFileOpen::regular) expect_text_size(&reader, size);
  bool no_code = code.empty();  // nothing to search for: as if found
  TextLine line;
  while (!(facts->separator_seen && (no_code || facts->code_as_word)) &&
         read_text_line(&reader, &line)) {
    std::string_view text = line_text(line);
    // A line of fields is searched for no code: its code would be a field
    // of it (a volume may be any number).
    if (text.find_first_of("\t;") != std::string_view::npos) {
      facts->separator_seen = true;
    } else if (!no_code && !facts->code_as_word) {
      facts->code_as_word = holds_code_as_word(text, code);
    }
  }
  bool read = !reader.failed;
  files.close(files.context, file);  // read only: loses nothing
  return read;
}

bool outcome_ends_run(const DailyFileOutcome& outcome) {
  return outcome.verdict == DailyFileVerdict::not_opened ||
         outcome.verdict == DailyFileVerdict::not_read;
}

bool write_daily_file_outcome(const DailyFileOutcome& outcome,
                              const SpelledName& path, BufferedWriter* out) {
  switch (outcome.verdict) {
    case DailyFileVerdict::record:
      write_buffered(out, outcome.record, outcome.record_size);
      return true;
    case DailyFileVerdict::incoherent:
      say_incoherent_field(path, outcome.line_number, outcome.failed);
      return true;
    case DailyFileVerdict::no_line:
      return true;
    case DailyFileVerdict::not_opened:
    case DailyFileVerdict::too_many:
      say_daily_file_not_opened(path);
      return false;
    case DailyFileVerdict::not_read:
      say_daily_file_not_read(path);
      return false;
  }
  return false;
}

static bool append_to_string(void* context, const char* bytes, size_t size) {
  static_cast<std::string*>(context)->append(bytes, size);
  return true;
}

bool scan_daily_lines(TextReader* reader, const SpelledName& path,
                      int32_t day_number, const RequestedCode& code,
                      std::string* record) {
  DailyFileOutcome outcome;
  decide_lines(reader, day_number, make_first_field_key(code), &outcome);
  record->clear();
  BufferedWriter records;
  start_buffered_writer(&records, append_to_string, record, kMaxRecordSize);
  bool handled = write_daily_file_outcome(outcome, path, &records);
  flush_buffered(&records);
  return handled;
}
