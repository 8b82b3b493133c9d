#ifndef KESTROVA_OS_PLATFORM_CONSOLE_H_
#define KESTROVA_OS_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/name_spelling.h"

// The console and the process's start: arguments, standard streams,
// terminals. One platform_console_*.cc fills ConsoleCalls with the OS's
// calls; the build compiles one. The console texts (common/texts.h) are
// the only writer of the two output streams, and call these from the main
// thread only.

// Paths are taken as the user wrote them, '\\' and '/' both separating
// directories; on POSIX a backslash becomes '/' on the way to the OS only,
// so messages quote the user's spelling. Every name and path given or
// taken here is carried as name_spelling.h says: on Windows its ANSI bytes
// and, for a name outside ASCII, its own spelling, by which the wide
// functions open it.

enum class ConsoleStream { output, error };  // standard output and error

// `context` is passed back to each call.
struct ConsoleCalls {
  // The command line's arguments, the program's name first, as carried
  // names. `argc` and `argv` are main's: on Windows the same arguments are
  // taken again in UTF-16, from the C runtime's own split of the command
  // line.
  std::vector<SpelledName> (*program_arguments)(void* context, int argc,
                                                char* argv[]);
  // Called first of all: a standard stream that the process was started
  // without (a closed descriptor 0, 1 or 2; on Windows no standard handle)
  // is opened on the null device, so that no file of the run takes its
  // number and the console's text. false: the null device cannot be
  // opened, and a file of the run might; nothing else was done.
  bool (*open_missing_standard_streams)(void* context);
  // A write to a closed pipe fails (EPIPE) instead of ending the process,
  // as on Windows: the run then still completes its code file.
  void (*ignore_closed_pipes)(void* context);
  // Whether the stream is a terminal (a console on Windows): what goes
  // there is presentation only, and may adapt to it.
  bool (*is_terminal)(void* context, ConsoleStream stream);
  // Whether both streams are one terminal, so that what each writes lands
  // on the same lines: the same terminal device (whichever name opened it,
  // /dev/tty included), or on Windows the process's console.
  bool (*streams_share_terminal)(void* context);
  // Whether the terminals of this session take UTF-8: the character set of
  // the user's locale (LC_ALL, LC_CTYPE, LANG), looked at without keeping
  // it, so that nothing else of the run depends on the locale. Always on
  // Windows, where write_to_terminal writes the console in UTF-16, so that
  // what it shows depends on no console code page.
  bool (*terminal_takes_utf8)(void* context);
  // All of bytes[0, size) to the stream as it is redirected (a file, a
  // pipe), each line feed as the platform's text ends a line (CR LF on
  // Windows); an interrupted write is asked again. false: the write
  // failed, and what it had not written is lost.
  bool (*write)(void* context, ConsoleStream stream, const char* bytes,
                size_t size);
  // `text`, in the terminal's character set (UTF-8 on Windows, which
  // writes the console in UTF-16, a line feed as CR LF), to the terminal
  // that the stream is. false: as write.
  bool (*write_to_terminal)(void* context, ConsoleStream stream,
                            std::string_view text);
  // After the run's last output, where a thread outlives the run: the
  // three standard streams closed, so that a reader of the output (a
  // pipe) sees its end when the run ends, not when that thread does, where
  // it shares the process's descriptors. Nothing may be written after.
  void (*close_standard_streams)(void* context);
  void* context;
};

// The OS's own.
ConsoleCalls platform_console_calls();

#endif  // KESTROVA_OS_PLATFORM_CONSOLE_H_
