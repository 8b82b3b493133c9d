#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "os/os_calls.h"
#include "os/win32_support.h"

// The C runtime's own split of the command line into wide arguments, by
// the rules of its argv, without expanding wildcards (as for argv).
struct CrtStartupInfo {
  int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                              int expand_wildcards, CrtStartupInfo* info);

static std::vector<SpelledName> program_arguments(void*, int argc,
                                                  char* argv[]) {
  std::vector<SpelledName> arguments;
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  CrtStartupInfo info = {0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &info) == 0 &&
      wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) arguments.push_back(carried_name(wide[i]));
    return arguments;
  }
  // Not the process's own argv: its bytes, in the ANSI code page.
  for (int i = 0; i < argc; ++i)
    arguments.push_back(carried_name(wide_from_ansi(argv[i])));
  return arguments;
}

// A write to a closed pipe fails here already, with no signal.
static void ignore_closed_pipes(void*) {}

// The stream's handle, as the C runtime's descriptor 1 or 2 holds it.
static HANDLE handle_of(ConsoleStream stream) {
  return reinterpret_cast<HANDLE>(
      _get_osfhandle(stream == ConsoleStream::output ? 1 : 2));
}

// _isatty is true for every character device, NUL included; only a console
// has a console mode.
static bool is_terminal(void*, ConsoleStream stream) {
  HANDLE handle = handle_of(stream);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A process is attached to one console at most: two streams that are both
// consoles are that one.
static bool streams_share_terminal(void* context) {
  return is_terminal(context, ConsoleStream::output) &&
         is_terminal(context, ConsoleStream::error);
}

static bool terminal_takes_utf8(void*) { return true; }

// A line ends with CR LF, as a stream of the C runtime in text mode ends
// it, which is how the console's text has always left for a file or a
// pipe.
static bool write(void*, ConsoleStream stream, const char* bytes, size_t size) {
  std::string text;
  text.reserve(size + size / 16);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\n') text += '\r';
    text += bytes[i];
  }
  HANDLE handle = handle_of(stream);
  if (handle == INVALID_HANDLE_VALUE) return false;
  for (size_t done = 0; done < text.size();) {
    DWORD piece = text.size() - done < 0x10000000
                      ? static_cast<DWORD>(text.size() - done)
                      : 0x10000000;
    DWORD written = 0;
    if (!WriteFile(handle, text.data() + done, piece, &written, nullptr) ||
        written == 0)
      return false;
    done += written;
  }
  return true;
}

// A console shows UTF-16 as it is; bytes, whether the C runtime's or
// WriteFile's, it would decode with its output code page (850 or 437, never
// 1252), so nothing goes to it through the stream.
static bool write_to_terminal(void*, ConsoleStream stream,
                              std::string_view text) {
  HANDLE console = handle_of(stream);
  std::wstring wide;
  for (wchar_t c : wide_from_spelling(text)) {
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  // In pieces: old consoles take at most 64 KiB in one call. A piece never
  // ends between the two halves of a surrogate pair.
  const size_t kPiece = 8192;  // UTF-16 units
  for (size_t done = 0; done < wide.size();) {
    size_t count = wide.size() - done < kPiece ? wide.size() - done : kPiece;
    if (count == kPiece && wide[done + count - 1] >= 0xD800 &&
        wide[done + count - 1] < 0xDC00)
      --count;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(count),
                       &written, nullptr) ||
        written == 0)
      return false;
    done += written;
  }
  return true;
}

// The C runtime gives a stream without a handle no descriptor of its own
// (-2, or -1): NUL takes it, through the runtime and as the process's
// standard handle.
static bool open_missing_standard_streams(void*) {
  const DWORD kHandles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                             STD_ERROR_HANDLE};
  for (int stream = 0; stream <= 2; ++stream) {
    if (_get_osfhandle(stream) >= 0) continue;
    int null = _open("NUL", stream == 0 ? _O_RDONLY : _O_WRONLY);
    if (null < 0) return false;
    bool placed = null == stream || _dup2(null, stream) == 0;
    if (null != stream) _close(null);
    if (!placed) return false;
    SetStdHandle(kHandles[stream],
                 reinterpret_cast<HANDLE>(_get_osfhandle(stream)));
  }
  return true;
}

// The C runtime's close closes the handle too, which is the process's
// standard handle.
static void close_standard_streams(void*) {
  for (int stream = 0; stream <= 2; ++stream) _close(stream);
}

void add_console_calls(OsCalls* os) {
  os->process.program_arguments = program_arguments;
  os->process.open_missing_standard_streams = open_missing_standard_streams;
  os->process.ignore_closed_pipes = ignore_closed_pipes;
  ConsoleCalls& console = os->console;
  console.is_terminal = is_terminal;
  console.streams_share_terminal = streams_share_terminal;
  console.terminal_takes_utf8 = terminal_takes_utf8;
  console.write = write;
  console.write_to_terminal = write_to_terminal;
  console.close_standard_streams = close_standard_streams;
  console.context = nullptr;
}
