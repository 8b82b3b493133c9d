#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "common/name_spelling.h"
#include "common/platform_code_file.h"
#include "common/win32_support.h"

// The code file's whole path: Wine's ReplaceFileW refuses a name without a
// folder (ERROR_DIRECTORY), and a whole path means the same file on
// Windows, as the run does not change its folder. In its long form past
// MAX_PATH; the name as it is where it has no whole path.
static std::wstring code_file_path(const SpelledName& name) {
  std::wstring path = wide_from_spelling(os_spelling(name));
  std::wstring full;
  if (!full_path(path, &full)) return path;
  return long_path_form(full, full);
}

// The code file's update. The new file's name is also where the console
// control handler, which runs in a thread of its own, finds it: set once
// the file exists, cleared once it has been replaced or removed.
struct CodeFileUpdate {
  std::wstring target;  // the code file
  std::wstring fresh;   // the new file beside it; empty when written in place
  FILE* records = nullptr;
};

static std::atomic<const wchar_t*> fresh_file_to_remove{nullptr};

// Ctrl-C, Ctrl-Break, the console closed: the new file goes (it was opened
// sharing deletion, so the name goes at once and the file with the
// process's handle), and the process ends as Windows' own handler ends it,
// with STATUS_CONTROL_C_EXIT (Wine's own handler gives 0).
static BOOL WINAPI remove_fresh_file_on_interruption(DWORD) {
  const wchar_t* fresh = fresh_file_to_remove.exchange(nullptr);
  if (fresh != nullptr) DeleteFileW(fresh);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

static void end_interruption_handling() {
  fresh_file_to_remove.store(nullptr);
  SetConsoleCtrlHandler(remove_fresh_file_on_interruption, FALSE);
}

// Creates the new file: "." + the code file's name + "." + the process id,
// and "-2", "-3", ... after it while a file of that name is there.
static HANDLE create_fresh_file(const std::wstring& target,
                                std::wstring* fresh) {
  size_t separator = target.find_last_of(L"\\/:");
  size_t base = separator == std::wstring::npos ? 0 : separator + 1;
  std::wstring stem = target.substr(0, base) + L"." + target.substr(base) +
                      L"." + std::to_wstring(GetCurrentProcessId());
  const int kAttempts = 100;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    *fresh = attempt == 1 ? stem : stem + L"-" + std::to_wstring(attempt);
    // Shared for deletion: the control handler removes it while it is open.
    HANDLE handle = CreateFileW(fresh->c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE ||
        (GetLastError() != ERROR_FILE_EXISTS &&
         GetLastError() != ERROR_ALREADY_EXISTS))
      return handle;
  }
  return INVALID_HANDLE_VALUE;
}

bool begin_code_file_update(const SpelledName& code_file_name,
                            CodeFileUpdate** update, FILE** records) {
  CodeFileUpdate* made = new CodeFileUpdate;
  made->target = code_file_path(code_file_name);
  // Opened for writing as another program would: a read-only file, a
  // folder, a missing folder, and a file that another program holds
  // without write sharing (as a spreadsheet holds an open CSV) fail here,
  // at the start, where a replacement would only fail at the end.
  HANDLE check =
      CreateFileW(made->target.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (check == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
    delete made;
    return false;
  }
  if (check != INVALID_HANDLE_VALUE) {
    bool on_disk = GetFileType(check) == FILE_TYPE_DISK;
    // Windows refuses to open a read-only file for writing, Wine running
    // as root does not: the attribute is looked at too.
    BY_HANDLE_FILE_INFORMATION info;
    bool read_only =
        on_disk && (!GetFileInformationByHandle(check, &info) ||
                    (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0);
    CloseHandle(check);
    if (read_only) {
      delete made;
      return false;
    }
    if (!on_disk) {
      // A device (NUL, COM1) takes the records as they come, as before.
      made->records = _wfopen(made->target.c_str(), L"wb");
      if (made->records == nullptr) {
        delete made;
        return false;
      }
      *update = made;
      *records = made->records;
      return true;
    }
  }
  SetConsoleCtrlHandler(remove_fresh_file_on_interruption, TRUE);
  HANDLE handle = create_fresh_file(made->target, &made->fresh);
  int fd = -1;
  if (handle != INVALID_HANDLE_VALUE) {
    fresh_file_to_remove.store(made->fresh.c_str());
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                         _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
  }
  if (fd >= 0) made->records = _fdopen(fd, "wb");
  if (made->records == nullptr) {
    if (fd >= 0) _close(fd);
    if (handle != INVALID_HANDLE_VALUE) DeleteFileW(made->fresh.c_str());
    end_interruption_handling();
    delete made;
    return false;
  }
  *update = made;
  *records = made->records;
  return true;
}

// Cuts the file after its last line end: a write that failed part way
// may have left the start of a record. Records end in CR LF and hold no
// LF of their own.
static bool cut_after_last_record(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return false;
  const LONGLONG kBlock = 512;  // bytes looked at in one read, from the end
  char block[kBlock];
  LONGLONG end = size.QuadPart;  // [end, size) holds no LF
  while (end > 0) {
    LARGE_INTEGER start;
    start.QuadPart = end > kBlock ? end - kBlock : 0;
    DWORD wanted = static_cast<DWORD>(end - start.QuadPart);
    DWORD got = 0;
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ||
        !ReadFile(file, block, wanted, &got, nullptr) || got != wanted)
      return false;
    const char* last = nullptr;
    for (DWORD i = got; i > 0 && last == nullptr; --i) {
      if (block[i - 1] == '\n') last = block + i - 1;
    }
    if (last != nullptr) {
      end = start.QuadPart + (last - block) + 1;
      break;
    }
    end = start.QuadPart;
  }
  if (end == size.QuadPart) return true;
  LARGE_INTEGER cut;
  cut.QuadPart = end;
  return SetFilePointerEx(file, cut, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// ReplaceFileW keeps what the user set on the code file (its attributes,
// its security); a code file not there yet gets the new file by a move
// that returns once it is on the disk.
static bool replace_code_file(const std::wstring& fresh,
                              const std::wstring& target) {
  if (ReplaceFileW(target.c_str(), fresh.c_str(), nullptr,
                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return true;
  return GetLastError() == ERROR_FILE_NOT_FOUND &&
         MoveFileExW(fresh.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// Windows has no such hint: FlushFileBuffers would wait for the disk.
void start_code_file_writeback(CodeFileUpdate*) {}

bool finish_code_file_update(CodeFileUpdate* update) {
  FILE* records = update->records;
  bool written = fflush(records) == 0 && !ferror(records);
  if (update->fresh.empty()) {
    written = fclose(records) == 0 && written;
    delete update;
    return written;
  }
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(records)));
  bool kept = written || cut_after_last_record(file);
  bool synced = FlushFileBuffers(file) != 0;
  bool closed = fclose(records) == 0;
  bool replaced = kept && synced && closed &&
                  replace_code_file(update->fresh, update->target);
  if (!replaced) DeleteFileW(update->fresh.c_str());
  end_interruption_handling();
  delete update;
  return written && replaced;
}
