#ifndef KESTROVA_COMMON_TEXTS_H_
#define KESTROVA_COMMON_TEXTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/name_spelling.h"
#include "os/platform_console.h"
#include "os/platform_daily_files.h"

// Every console text of the tool. They are French and written as
// Windows-1252 bytes ('\xE9' is e acute), whatever the platform. Each one
// goes to standard output, except the five field messages, which go to
// standard error. Names and paths are written as data, never as formats,
// and come as SpelledName, bytes and spelling (name_spelling.h).
//
// Redirected output is exactly those bytes, a name's bytes included. A
// terminal is presentation only, so there each message shows at once, the
// fixed texts come in UTF-8 where the terminal takes UTF-8 (a Windows
// console always: it is written in UTF-16), names and paths in their own
// spelling, and their control characters show as '?'.

// Before any text: the console's calls (kept, with the context they
// carry) and how its streams show text, looked at once, on the main
// thread, which alone writes to the console. Standard output, when redirected,
// is buffered until flush_console_output or a message on standard error.
void start_console(const ConsoleCalls& calls);
void flush_console_output();

void print_banner();
void print_usage();

void say_unknown_option(const SpelledName& option);
void say_nothing_to_handle();
void say_code_file_not_created(const SpelledName& code_file_name);
void say_code_file_not_written(const SpelledName& code_file_name);
// Memory wanting for an allocation: a fixed text, which itself allocates
// nothing.
void say_want_of_memory();
void say_list_heading();
void say_handled_name(const SpelledName& name);
void say_handled_count(uint64_t count);
void say_entry_passed_over(const SpelledName& name);
void say_daily_file_not_opened(const SpelledName& path);
void say_daily_file_not_read(const SpelledName& path);
void say_folder_not_read(const SpelledName& folder);

// What a quote line's check found, which say_incoherent_field names: a
// field that fails its own check (the opening, highest, lowest and
// closing prices, the volume, in line order), or, after them, a check
// across fields. A new check is one entry here and its text, at the same
// place, in kCheckComplaints.
enum class FailedCheck {
  opening,
  highest,
  lowest,
  closing,
  volume,
  count  // no check: how many there are
};
const size_t kFailedCheckCount = static_cast<size_t>(FailedCheck::count);
extern const char* const kCheckComplaints[kFailedCheckCount];

// How a console stream shows text. Redirected, it gets the bytes exactly
// (logs and scripts rely on them); a terminal gets the fixed texts in its
// character set and names without their control characters.
struct ConsoleMode {
  bool terminal = false;
  bool utf8 = false;    // a terminal that shows UTF-8
  bool shared = false;  // the terminal of both streams, on the same lines
};

// Standard output is flushed first and standard error after, so the
// message follows the name of its daily file on a shared terminal or log.
// On a terminal that is both streams' it takes a line of its own: its line
// feed comes before it, and the line feed that the next text starts with
// ends it, so no line is left blank.
void say_incoherent_field(const SpelledName& path, uint64_t line_number,
                          FailedCheck check);

// say_incoherent_field's message as a stream in `mode` gets it, with
// `complaint` (Windows-1252) after the line number: the fixed parts in
// UTF-8 on a terminal that takes it, the path as shown data.
std::string incoherent_field_text(const SpelledName& path, uint64_t line_number,
                                  std::string_view complaint,
                                  const ConsoleMode& mode);

// How a run that reached the list of daily files ended: at its end, or at
// the daily file that could not be handled, and why.
enum class RunEnd { all_handled, folder, not_opened, not_read };

// A guess at why a run whose daily files were read found no line of its
// code, from what their lines show.
enum class SeparatorGuess {
  none,               // nothing points to the separators
  no_separator,       // no line read holds a TAB or a ';'
  unseparated_lines,  // the code's lines, all incoherent, hold neither
  code_inside_text,   // the code is in lines without either, never first
};

// What the code file holds once the run's records replaced it.
struct RunSummary {
  SpelledName code_file_name;
  SpelledName code;           // as typed
  bool textual_code = false;  // compared byte for byte, letter case included
  bool never_looked_for = false;  // a code of value -1: no line is read
  uint64_t records = 0;           // written to the code file
  uint64_t listed = 0;            // daily files in the list
  uint64_t incoherent = 0;        // days whose line of the code failed a check
  uint64_t unseparated = 0;       // of those, lines with no TAB and no ';'
  SeparatorGuess separators = SeparatorGuess::none;
  uint64_t undated = 0;       // records dated ??.??.????: their name is no day
  SpelledName first_undated;  // undated: the first one's daily file, its path
  RunEnd end = RunEnd::all_handled;
  SpelledName stopped_at;  // not all_handled: the daily file's path
  DailyFileFailure failure = DailyFileFailure::unknown;  // not_opened, not_read
  // Where the mask names a folder and no pattern: the mask, and the one
  // that selects the .txt files of that folder.
  SpelledName folder_mask;
  SpelledName suggested_mask;
};

// Whether say_run_summary shows anything: only on a terminal, so that
// redirected output keeps its bytes; a run asks the facts of a summary
// (whether an entry is a folder) only then.
bool run_summary_shown();

// On a terminal only, after the count or the message that ended the run:
// how many records the code file now holds, and where it holds none, or
// the run ended early, why. Said only where those records replaced the
// code file, never where the earlier one was kept.
void say_run_summary(const RunSummary& summary);

// The summary's text as a terminal shows it: the fixed texts in UTF-8 with
// utf8, else Windows-1252; names in their OS spelling without controls.
std::string run_summary_text(const RunSummary& summary, bool utf8);

// On a terminal, a line feed after the run's last message, which ends
// without one, so that the shell's prompt starts a line of its own.
void end_terminal_line();

// The UTF-8 form of a Windows-1252 text (U+FFFD for its five unused bytes).
std::string utf8_from_windows_1252(std::string_view text);

// `data` with each control character as '?', as ls shows names on a
// terminal: a name cannot retitle or clear the user's terminal. Controls
// are 0x00 to 0x1F, 0x7F and the C1 controls: the bytes 0x80 to 0x9F
// where the terminal takes one byte a character, and with utf8 the
// characters U+0080 to U+009F and any byte of that range outside a
// character (a character's continuation bytes are none).
std::string without_control_characters(std::string_view data, bool utf8);

#endif  // KESTROVA_COMMON_TEXTS_H_
