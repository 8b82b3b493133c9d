// What the Windows tests of the code file's replacement need of another
// program on the same console (tests/e2e/test_code_file_windows.py):
//
//   code_file_helper hold FILE STATUS PROGRAM ARGS...
//     holds FILE open for reading, sharing reading only (as a spreadsheet
//     holds an open CSV), while it runs PROGRAM;
//   code_file_helper hold-shared FILE STATUS PROGRAM ARGS...
//     the same, sharing reading and writing but not deletion (as some
//     programs hold a file that they show);
//   code_file_helper interrupt EVENT PATTERN STATUS PROGRAM ARGS...
//     runs PROGRAM, waits until a file matches PATTERN (the new code
//     file), then sends EVENT, "c" (CTRL_C_EVENT) or "break"
//     (CTRL_BREAK_EVENT), to every process of the console, this one
//     ignoring it. Wine 8 sends no event to a process group of its own
//     (ERROR_INVALID_HANDLE), so the run shares this one's group; nor
//     does it send CTRL_BREAK_EVENT at all.
//   code_file_helper bare STATUS PROGRAM ARGS...
//     runs PROGRAM with no standard handles (null ones, none inherited),
//     as a process started without them is.
//
// Each way it writes PROGRAM's exit code to the file STATUS, in hex, and
// "early" there when PROGRAM ended before PATTERN appeared.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring quoted(const wchar_t* argument) {
  std::wstring text = L"\"";
  for (const wchar_t* c = argument; *c != L'\0'; ++c) {
    if (*c == L'"') text += L'\\';
    text += *c;
  }
  return text + L"\"";
}

BOOL WINAPI ignore_event(DWORD) { return TRUE; }

bool start(int first, int argc, wchar_t** argv, PROCESS_INFORMATION* process,
           bool bare = false) {
  std::wstring line;
  for (int i = first; i < argc; ++i) {
    if (!line.empty()) line += L' ';
    line += quoted(argv[i]);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (bare) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = nullptr;
    startup.hStdError = nullptr;
  }
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, !bare,
                        bare ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup,
                        process) != 0;
}

void write_status(const wchar_t* path, const char* text) {
  FILE* f = _wfopen(path, L"w");
  if (f == nullptr) return;
  fputs(text, f);
  fclose(f);
}

void finish(const PROCESS_INFORMATION& process, const wchar_t* status) {
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  char text[32];
  snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(code));
  write_status(status, text);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool shared = argc >= 5 && std::wstring(argv[1]) == L"hold-shared";
  if (argc >= 5 && (shared || std::wstring(argv[1]) == L"hold")) {
    DWORD sharing =
        shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    HANDLE held = CreateFileW(argv[2], GENERIC_READ, sharing, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 2;
    PROCESS_INFORMATION process;
    if (!start(4, argc, argv, &process)) return 3;
    finish(process, argv[3]);
    CloseHandle(held);
    return 0;
  }
  if (argc >= 4 && std::wstring(argv[1]) == L"bare") {
    PROCESS_INFORMATION process;
    if (!start(3, argc, argv, &process, true)) return 3;
    finish(process, argv[2]);
    return 0;
  }
  if (argc >= 6 && std::wstring(argv[1]) == L"interrupt") {
    bool ctrl_c = std::wstring(argv[2]) == L"c";
    PROCESS_INFORMATION process;
    if (!start(5, argc, argv, &process)) return 3;
    SetConsoleCtrlHandler(ignore_event, TRUE);
    WIN32_FIND_DATAW found;
    for (;;) {
      HANDLE scan = FindFirstFileW(argv[3], &found);
      if (scan != INVALID_HANDLE_VALUE) {
        FindClose(scan);
        break;
      }
      if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) {
        write_status(argv[4], "early");
        return 0;
      }
    }
    if (!GenerateConsoleCtrlEvent(ctrl_c ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0))
      return 4;
    finish(process, argv[4]);
    return 0;
  }
  return 1;
}
