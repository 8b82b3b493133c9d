#ifndef KESTROVA_OS_PLATFORM_CONSOLE_H_
#define KESTROVA_OS_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "common/name_spelling.h"

// The console: the two output streams and the terminals that they may be.
// The OS's platform files fill ConsoleCalls (os_calls.h). The console texts
// (common/texts.h) are the only writer of the two output streams, and call
// these from the main thread only.

// Paths are taken as the user wrote them, '\\' and '/' both separating
// directories; on POSIX a backslash becomes '/' on the way to the OS only,
// so messages quote the user's spelling. Every name and path given or
// taken here is carried as name_spelling.h says: on Windows its ANSI bytes
// and, for a name outside ASCII, its own spelling, by which the wide
// functions open it.

enum class ConsoleStream { output, error };  // standard output and error

// `context` is passed back to each call. Pointers only, `context` last:
// every_call_set (os_calls.h) checks them.
struct ConsoleCalls {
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

#endif  // KESTROVA_OS_PLATFORM_CONSOLE_H_
