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
static inline bool first_field_is(const char* p, const char* end,
                                  const FirstFieldKey& key) {
  while (p < end && is_separator(*p)) ++p;
  if (key.mode == CodeMode::numeric) return numeric_field_is(p, end, key);
  return textual_field_is(p, end, key);
}

bool first_field_has_key(TextLine line, const FirstFieldKey& key) {
  return first_field_is(line.data, line.data + line.size, key);
}

bool first_field_matches(TextLine line, const RequestedCode& code) {
  return first_field_has_key(line, make_first_field_key(code));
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

// Record: 8 fields joined by TAB (0x09), then CR LF (0x0D 0x0A). From a
// read of at most 499 characters it has at most 511 bytes: 492 of fields
// (6 separators at least lie between 7 fields), 7 TABs, 10 of date, CR LF.
// So it is built on the stack or in a read-ahead slot; a reader of longer
// reads may need the heap.
const size_t kRecordBufferSize = 512;  // bytes
static_assert(kAheadDeepReadSize >= kScanBlockSize,
              "a thread's block has the room of the scan's");
static_assert(kRecordBufferSize <= kAheadRecordSize,
              "a record fits the slot of the file read ahead");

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

// Checks a matching line's fields; false: *incoherent is the first that
// fails, and the line makes no record.
static bool check_record(std::string_view text, int32_t day_number,
                         QuoteRecord* record, QuoteField* incoherent) {
  QuoteFields fields = split_fields(text);
  // Fields 3 to 6 are prices, field 7 the volume; a missing one is
  // incoherent like a malformed one.
  for (int i = 2; i < 7; ++i) {
    int16_t decimals = i < 6 ? 3 : 0;
    int32_t ignored_value = 0;
    if (i >= fields.count ||
        !parse_scaled_decimal(fields.field[i], &ignored_value, decimals)) {
      *incoherent = static_cast<QuoteField>(i - 2);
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

// Builds the record of a matching line, or reports its first incoherent
// field; a line that fails writes nothing to the code file.
static void write_record(std::string_view text, const SpelledName& path,
                         uint64_t line_number, int32_t day_number, FILE* out) {
  QuoteRecord record;
  QuoteField incoherent;
  if (!check_record(text, day_number, &record, &incoherent)) {
    say_incoherent_field(path, line_number, incoherent);
    return;
  }
  char short_record[kRecordBufferSize];
  std::string long_record;
  char* bytes = short_record;
  if (record.size > sizeof short_record) {
    long_record.resize(record.size);
    bytes = &long_record[0];
  }
  put_record(record, bytes);
  fwrite(bytes, 1, record.size, out);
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

// scan_daily_lines from read number `reads` on.
static bool scan_lines_from(TextReader* reader, const SpelledName& path,
                            int32_t day_number, const FirstFieldKey& key,
                            uint64_t reads, FILE* out) {
  uint64_t line_number = reads;  // counts reads: a long line comes in pieces
  TextLine line;
  if (find_code_line(reader, key, &line, &line_number)) {
    write_record(line_text(line), path, line_number, day_number, out);
    return true;
  }
  if (reader->failed) {
    say_daily_file_not_read(path);
    return false;
  }
  return true;
}

bool scan_daily_lines(TextReader* reader, const SpelledName& path,
                      int32_t day_number, const RequestedCode& code,
                      FILE* out) {
  return scan_lines_from(reader, path, day_number, make_first_field_key(code),
                         0, out);
}

// The code as the threads reading ahead look for it: theirs until the
// stage releases it, since one may outlive the run.
struct AheadCode {
  std::string text;
  FirstFieldKey key;  // its text is `text`
};

static size_t no_bytes_after(void*, char*, size_t) { return 0; }
static size_t unknown_bytes_after(void*, char*, size_t) { return kReadFailed; }

// The thread's scan of a file, over `reader`: the bytes read ahead, then
// what `reader` reads after them.
static void scan_ahead_lines(const FirstFieldKey& key, TextReader* reader,
                             AheadFile* file, char* record_bytes) {
  if (file->reads > 0)
    give_text_reader_bytes(reader, file->bytes, file->size, file->reads);
  uint64_t line_number = 0;
  TextLine line;
  bool found = find_code_line(reader, key, &line, &line_number);
  file->scanned = text_reader_offset(reader);
  if (!found && reader->failed) {
    // The file's own read failed, through the thread's own descriptor or
    // where the bytes read ahead end: no read is left to the scan, and the
    // file is decided here, with nothing of it for the slot to hold.
    if (file->thread_descriptor || file->tail == AheadTail::failed) {
      file->finding = AheadFinding::unread;
      return;
    }
    file->finding = AheadFinding::partial;
    file->resume_at = file->scanned;
    file->line_number = line_number;
    return;
  }
  if (!found) {
    file->finding = AheadFinding::absent;
    return;
  }
  QuoteRecord record;
  QuoteField incoherent;
  if (!check_record(line_text(line), daily_file_number(*file->name), &record,
                    &incoherent)) {
    file->finding = AheadFinding::incoherent;
    file->line_number = line_number;
    file->field = static_cast<int>(incoherent);
    return;
  }
  if (record.size > kAheadRecordSize) {
    file->finding = AheadFinding::none;  // the scan makes it again
    return;
  }
  put_record(record, record_bytes);
  file->finding = AheadFinding::record;
  file->record = record_bytes;
  file->record_size = record.size;
}

static void scan_ahead_bytes(const void* context, AheadFile* file,
                             char* record_bytes) {
  const FirstFieldKey& key = static_cast<const AheadCode*>(context)->key;
  TextReader reader;
  if (file->thread_descriptor && file->tail == AheadTail::more) {
    // Read on past the bytes read ahead, which may lie in the block: the
    // reader moves what it has not handed out to the block's start before
    // each read, and asks what the scan's own reader would ask, as the
    // block has at least the room of the scan's.
    init_text_reader(&reader, ahead_file_source(file), file->reader_block,
                     file->reader_block_size, kLineBufferSize);
    scan_ahead_lines(key, &reader, file, record_bytes);
    return;
  }
  // The source past the bytes read ahead: they are all there is, or what
  // follows is unknown here, which stops the reader as a failed read does,
  // before any read that would need it. The reader refills its block only
  // with the few bytes of a read at the edge of the bytes, and reads
  // nothing into it.
  ByteSource after{
      file->tail == AheadTail::end ? no_bytes_after : unknown_bytes_after,
      nullptr};
  char block[kLineBufferSize];
  init_text_reader(&reader, after, block, sizeof block, kLineBufferSize);
  scan_ahead_lines(key, &reader, file, record_bytes);
}

static void release_ahead_code(const void* context) {
  delete static_cast<const AheadCode*>(context);
}

AheadScan quote_ahead_scan(const RequestedCode& code) {
  AheadCode* ahead = new AheadCode{code.text, {}};
  ahead->key = make_first_field_key(code);
  ahead->key.text = ahead->text;
  return AheadScan{scan_ahead_bytes, release_ahead_code, ahead};
}

bool extract_from_daily_file(AheadFile* file, const SpelledName& path,
                             const RequestedCode& code, FILE* out) {
  if (file->opened == DailyFileOpen::failed) {
    say_daily_file_not_opened(path);
    return false;
  }
  // What the thread that read the file ahead found goes out as the scan
  // would have written it.
  switch (file->finding) {
    case AheadFinding::record:
      fwrite(file->record, 1, file->record_size, out);
      return true;
    case AheadFinding::incoherent:
      say_incoherent_field(path, file->line_number,
                           static_cast<QuoteField>(file->field));
      return true;
    case AheadFinding::absent:
      return true;
    case AheadFinding::unread:
      say_daily_file_not_read(path);
      return false;
    case AheadFinding::none:
    case AheadFinding::partial:
      break;
  }
  // A code of value -1 selects nothing: the file is opened, no line read.
  if (code.value == -1) return true;
  char block[kScanBlockSize];
  TextReader reader;
  init_text_reader(&reader, ahead_file_source(file), block, sizeof block,
                   kLineBufferSize);
  uint64_t reads = 0;
  if (file->reads > 0) {
    size_t from = file->finding == AheadFinding::partial ? file->resume_at : 0;
    give_text_reader_bytes(&reader, file->bytes + from, file->size - from,
                           file->reads);
    reader.passed = from;  // so that file->scanned counts from the start
    if (file->finding == AheadFinding::partial) reads = file->line_number;
  }
  bool read = scan_lines_from(&reader, path, daily_file_number(*file->name),
                              make_first_field_key(code), reads, out);
  file->scanned = text_reader_offset(&reader);
  return read;
}
