#ifndef KESTROVA_EXTRACT_QUOTE_SCAN_H_
#define KESTROVA_EXTRACT_QUOTE_SCAN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/buffered_writer.h"
#include "common/name_spelling.h"
#include "common/requested_code.h"
#include "common/texts.h"
#include "extract/text_reader.h"
#include "os/platform_daily_files.h"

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

// Whether the first field of a read is the code. A read without a field
// (empty, or separators only) never matches.
bool line_matches_code(TextLine line, const RequestedCode& code);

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

// line_matches_code with a key made once: the scan's test of each read.
bool line_matches_key(TextLine line, const FirstFieldKey& key);

// What one daily file comes to.
enum class DailyFileVerdict {
  record,      // its first line of the code, checked: the record
  incoherent,  // that line has a field that fails its check
  no_line,     // no line of the code (or the code selects none)
  not_opened,  // cannot be opened
  too_many,    // cannot be opened: no descriptor or memory left
  not_read,    // a read failed before a line of the code
};

// A record has at most 511 bytes: from a read of at most 499 characters,
// 492 of fields (6 separators at least lie between 7 fields), 7 TABs, 10
// of date, CR LF.
const size_t kMaxRecordSize = 511;

struct DailyFileOutcome {
  DailyFileVerdict verdict;
  FailedCheck failed;        // incoherent: the first check that fails
  uint64_t line_number;      // incoherent: the line's read number, from 1
  bool unseparated;          // incoherent: the line holds no TAB and no ';'
  DailyFileFailure failure;  // not_opened, not_read: what the system told
  size_t record_size;        // record: record[0, record_size)
  char record[kMaxRecordSize];
};

// Decides the daily file `name` of `folder`, opened with `calls` and read
// and closed with `files` (the OS's in the
// program, stand-ins in the tests): opens it, reads it (a code
// of value -1 reads nothing) into block[0, kScanBlockSize), the caller's,
// finds the first read whose first field has the key, checks it and builds
// its record, and closes the file. Any thread may call it, each with a
// block of its own, which it keeps for all its files: on the heap, as a
// thread's stack may be smaller than a block.
void decide_daily_file(const DailyFileCalls& calls, const FileCalls& files,
                       const DailyFolder* folder, const SpelledName& name,
                       const FirstFieldKey& key, char* block,
                       DailyFileOutcome* outcome);

// Whether the run ends at this outcome (write_daily_file_outcome's false),
// where no later daily file needs deciding: not opened, not read. Not
// too_many, which the run opens once more at its turn.
bool outcome_ends_run(const DailyFileOutcome& outcome);

// Writes an outcome as the run shows it: the record to `out`, or the
// message that names the file by `path`. false: the run ends at this file
// (not opened, too many, not read). A failed write shows in out->failed.
bool write_daily_file_outcome(const DailyFileOutcome& outcome,
                              const SpelledName& path, BufferedWriter* out);

// What a daily file's lines show of the separators that the scan reads,
// for a guess at why a run found no line of its code.
struct SeparatorFacts {
  bool separator_seen = false;  // a read holds a TAB or a ';'
  bool code_as_word = false;  // a read without either holds the code as a word
};

// Whether `text` holds `code` as a word: not inside a longer run of ASCII
// letters and digits.
bool holds_code_as_word(std::string_view text, std::string_view code);

// Reads the daily file `name` of `folder` again, into block[0,
// kScanBlockSize) as decide_daily_file does, and adds what its reads show
// to *facts; with an empty `code`, no read is searched for it. Stops once
// both facts hold. false: it could not be opened, or a read failed.
bool look_at_separators(const DailyFileCalls& calls, const FileCalls& files,
                        const DailyFolder* folder, const SpelledName& name,
                        std::string_view code, char* block,
                        SeparatorFacts* facts);

// The scan over any reader whose reads have at most 499 characters, as
// decide_daily_file makes it and write_daily_file_outcome writes it: `path`
// names the file in messages, `day_number` dates the record, and *record
// gets the record ("" where there is none), for the tests, the fuzzers
// and the benchmarks. false: a read failed, and the message is printed.
bool scan_daily_lines(TextReader* reader, const SpelledName& path,
                      int32_t day_number, const RequestedCode& code,
                      std::string* record);

#endif  // KESTROVA_EXTRACT_QUOTE_SCAN_H_
