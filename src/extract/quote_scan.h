#ifndef KESTROVA_EXTRACT_QUOTE_SCAN_H_
#define KESTROVA_EXTRACT_QUOTE_SCAN_H_

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "common/name_spelling.h"
#include "common/requested_code.h"
#include "extract/read_ahead.h"
#include "extract/text_reader.h"

// Daily quote file: text lines of fields split at TAB and ';' (a run of
// separators counts as one, so no field is empty):
//   code ; text ; opening ; highest ; lowest ; closing ; volume [; ...]
// Prices take ',' or '.' as decimal mark and at most 3 decimals; the volume
// none. Fields after the seventh are ignored.
//
// Code file record, one per daily file that holds the code:
//   code TAB text TAB DD.MM.YYYY TAB opening TAB highest TAB lowest TAB
//   closing TAB volume CR LF
// every field as read, so prices keep their own decimal mark.

const size_t kLineBufferSize = 500;  // bytes: 499 characters + NUL
// The scan's own block: every read after the first takes kReadBlockSize
// bytes, with room left for the rest of a line that waits at its start.
const size_t kScanBlockSize = kReadBlockSize + kLineBufferSize;  // bytes

// Handles one daily file, as the read-ahead hands it over: appends the
// record of its first line whose code is `code` to `out`, or writes the
// message about that line's first incoherent field to standard error.
// Lines after the first matching one are never read. Returns false only
// when the daily file could not be opened or a read of it fails before its
// matching line, after printing the message that names it by `path`. A
// failed write shows in ferror(out). Sets file->scanned.
bool extract_from_daily_file(AheadFile* file, const SpelledName& path,
                             const RequestedCode& code, FILE* out);

// The scan of the bytes that a thread read ahead, made by that thread: the
// line of `code` found, checked and its record built, or the incoherent
// field noted, when the bytes decide it; the file's end when they are the
// whole file. What they leave open, the scan reads on from where they end.
AheadScan quote_ahead_scan(const RequestedCode& code);

// The scan of extract_from_daily_file over any reader: `path` names the
// file in messages and `day_number` dates the record. false: a read failed,
// and the message is printed.
bool scan_daily_lines(TextReader* reader, const SpelledName& path,
                      int32_t day_number, const RequestedCode& code, FILE* out);

// Whether the first field of a read is the code. A read without a field
// (empty, or separators only) never matches.
bool first_field_matches(TextLine line, const RequestedCode& code);

// The first-field test made once from the code, as the scan applies it to
// every read: the bytes that a matching field starts with. A textual code's
// are its text. A numeric code's are the decimal digits of its value, which
// a field of that value starts with unless it starts with white space, a
// sign or a zero; such fields take the whole decimal conversion, and so
// does every field when the value is negative or the clamp limit.
struct FirstFieldKey {
  CodeMode mode = CodeMode::textual;
  int32_t value = 0;
  std::string_view text;   // textual: the code's text, which outlives the key
  uint64_t text_head = 0;  // textual: the text's first 8 bytes, if it has 8
  char digits[10] = {};    // numeric: digits[0, digit_count), no leading zero
  size_t digit_count = 0;  // 0: only the whole conversion decides
};

FirstFieldKey make_first_field_key(const RequestedCode& code);

// The verdict of first_field_matches.
bool first_field_has_key(TextLine line, const FirstFieldKey& key);

#endif  // KESTROVA_EXTRACT_QUOTE_SCAN_H_
