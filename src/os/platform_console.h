#ifndef KESTROVA_OS_PLATFORM_CONSOLE_H_
#define KESTROVA_OS_PLATFORM_CONSOLE_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/name_spelling.h"

// The console and the process: arguments, pipes, terminals. One
// platform_console_*.cc implements it; the build compiles one.

// Paths are taken as the user wrote them, '\\' and '/' both separating
// directories; on POSIX a backslash becomes '/' on the way to the OS only,
// so messages quote the user's spelling. Every name and path given or
// taken here is carried as name_spelling.h says: on Windows its ANSI bytes
// and, for a name outside ASCII, its own spelling, by which the wide
// functions open it.

// The command line's arguments, the program's name first, as carried
// names. `argc` and `argv` are main's: on Windows the same arguments are
// taken again in UTF-16, from the C runtime's own split of the command line.
std::vector<SpelledName> program_arguments(int argc, char* argv[]);

// A write to a closed pipe fails (EPIPE) instead of ending the process, as
// on Windows: the run then still completes its code file.
void ignore_closed_pipes();

// Whether the stream is a terminal (a console on Windows): what goes there
// is presentation only, and may adapt to it.
bool stream_is_terminal(FILE* stream);

// Whether both streams are one terminal, so that what each writes lands on
// the same lines: the same terminal device (whichever name opened it,
// /dev/tty included), or on Windows the process's console.
bool streams_share_terminal(FILE* first, FILE* second);

// Whether the terminals of this session take UTF-8: the character set of
// the user's locale (LC_ALL, LC_CTYPE, LANG), looked at without keeping it,
// so that nothing else of the run depends on the locale. Always on Windows,
// where write_to_terminal writes the console in UTF-16, so that what it
// shows depends on no console code page.
bool terminal_takes_utf8();

// Writes `text` to the terminal that `stream` is, at once where that is a
// Windows console (WriteConsoleW, a line feed as CR LF), through the
// stream's buffer on POSIX. A failed write loses the text, as any failed
// console write: the run goes on.
void write_to_terminal(FILE* stream, std::string_view text);

// Called first of all: a standard stream that the process was started
// without (a closed descriptor 0, 1 or 2; on Windows no standard handle)
// is opened on the null device, so that no file of the run takes its
// number and the console's text. false: the null device cannot be opened,
// and a file of the run might; nothing else was done.
bool open_missing_standard_streams();

// After the run's last output, where a thread outlives the run: standard
// output and error are flushed, then the three standard streams closed, so
// that a reader of the output (a pipe) sees its end when the run ends, not
// when that thread does, where it shares the process's descriptors. Flushed
// first, so that a failed close loses no byte; nothing may be written after.
void end_standard_streams();

#endif  // KESTROVA_OS_PLATFORM_CONSOLE_H_
