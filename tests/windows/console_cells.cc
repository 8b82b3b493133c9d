// Runs a command with its standard output and standard error on a console
// screen buffer of its own, then writes what the buffer's cells show, as
// UTF-8, one line per row without the spaces that end it, to a file, or to
// standard output for "-":
//
//   console_cells.exe OUTPUT_FILE CODE_PAGE PROGRAM [ARGUMENT...]
//
// CODE_PAGE becomes the console's output code page first, as a user's
// console has it (850 on a French Windows, 437 on a US one). What the
// cells hold is what a user sees, whatever the C runtime would make of the
// bytes: this is how a console program's text is checked under Wine, whose
// C runtime converts console writes by itself. The exit status is the
// command's, or 100 and a line on standard error when the harness fails.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

static int fail(const char* what) {
  fprintf(stderr, "console_cells: %s failed (error %lu)\n", what,
          static_cast<unsigned long>(GetLastError()));
  return 100;
}

// One argument of a command line, quoted so that the C runtime's split
// gives it back whole.
static std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() &&
      argument.find_first_of(L" \t\"") == std::wstring::npos)
    return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote, which gets one more.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  out += L'"';
  return out;
}

static std::string utf8(const wchar_t* text, int length) {
  if (length == 0) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr,
                                 nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &bytes[0], size, nullptr,
                      nullptr);
  return bytes;
}

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 4) {
    fprintf(
        stderr,
        "usage: console_cells OUTPUT_FILE CODE_PAGE PROGRAM [ARGUMENT...]\n");
    return 100;
  }
  // A console of our own where the harness has none: AllocConsole fails
  // with ERROR_ACCESS_DENIED where it has one. Wine makes one only for a
  // program started on a terminal: run the harness with a pseudo-terminal
  // as its standard input.
  if (!AllocConsole() && GetLastError() != ERROR_ACCESS_DENIED)
    return fail("AllocConsole");
  UINT code_page = static_cast<UINT>(_wtoi(argv[2]));
  if (!SetConsoleOutputCP(code_page)) return fail("SetConsoleOutputCP");

  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE buffer = CreateConsoleScreenBuffer(
      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) return fail("CreateConsoleScreenBuffer");
  // Wide and tall enough that no line wraps and nothing scrolls away.
  const SHORT kColumns = 400, kRows = 2000;
  if (!SetConsoleScreenBufferSize(buffer, COORD{kColumns, kRows}))
    return fail("SetConsoleScreenBufferSize");

  std::wstring command;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) command += L' ';
    command += quoted(argv[i]);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = buffer;
  startup.hStdError = buffer;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process))
    return fail("CreateProcessW");
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(buffer, &info))
    return fail("GetConsoleScreenBufferInfo");
  std::string shown;
  std::wstring row(static_cast<size_t>(kColumns), L' ');
  // The rows up to the cursor's: the last one may end without a line feed.
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(buffer, &row[0], kColumns, COORD{0, y},
                                     &read))
      return fail("ReadConsoleOutputCharacterW");
    int length = static_cast<int>(read);
    while (length > 0 && row[length - 1] == L' ') --length;
    shown += utf8(row.data(), length);
    shown += '\n';
  }
  bool to_stdout = wcscmp(argv[1], L"-") == 0;
  FILE* out = to_stdout ? stdout : _wfopen(argv[1], L"wb");
  if (out == nullptr) return fail("_wfopen");
  if (to_stdout) _setmode(_fileno(stdout), _O_BINARY);
  bool written = fwrite(shown.data(), 1, shown.size(), out) == shown.size();
  if (fclose(out) != 0 || !written) return fail("writing the cells");
  return static_cast<int>(status);
}
