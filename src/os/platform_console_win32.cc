#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "os/platform_console.h"
#include "os/win32_support.h"

// The C runtime's own split of the command line into wide arguments, by
// the rules of its argv, without expanding wildcards (as for argv).
struct CrtStartupInfo {
  int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                              int expand_wildcards, CrtStartupInfo* info);

std::vector<SpelledName> program_arguments(int argc, char* argv[]) {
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
void ignore_closed_pipes() {}

// _isatty is true for every character device, NUL included; only a console
// has a console mode.
bool stream_is_terminal(FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A process is attached to one console at most: two streams that are both
// consoles are that one.
bool streams_share_terminal(FILE* first, FILE* second) {
  return stream_is_terminal(first) && stream_is_terminal(second);
}

bool terminal_takes_utf8() { return true; }

// A console shows UTF-16 as it is; bytes, whether the C runtime's or
// WriteFile's, it would decode with its output code page (850 or 437, never
// 1252), so nothing goes to it through the stream.
void write_to_terminal(FILE* stream, std::string_view text) {
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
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
      return;
    done += written;
  }
}

// The C runtime gives a stream without a handle no descriptor of its own
// (-2, or -1): NUL takes it, through the runtime and as the process's
// standard handle.
bool open_missing_standard_streams() {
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
void end_standard_streams() {
  fflush(stdout);
  fflush(stderr);
  for (int stream = 0; stream <= 2; ++stream) _close(stream);
}
