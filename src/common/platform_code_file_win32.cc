#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "common/platform_code_file.h"
#include "common/win32_support.h"

// The code file's whole path: Wine's ReplaceFileW refuses a name without a
// folder (ERROR_DIRECTORY), and a whole path means the same file on
// Windows, as the run does not change its folder. In its long form past
// MAX_PATH; the name as it is where it has no whole path.
static std::wstring code_file_path(const std::string& name) {
  std::wstring path = wide_from_spelling(name);
  std::wstring full;
  if (!full_path(path, &full)) return path;
  return long_path_form(full, full);
}

static HANDLE handle_of(int file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

// The C runtime's descriptor of `handle`, which it owns from then on;
// -1, the handle closed, where it gives none.
static int descriptor_of(HANDLE handle, int flags) {
  int file =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (file < 0) CloseHandle(handle);
  return file;
}

// The new file's name where the console control handler, which runs in a
// thread of its own, finds it: set while the file may exist.
static std::wstring fresh_file_name;
static std::atomic<const wchar_t*> fresh_file_to_remove{nullptr};
static bool watching = false;

// Ctrl-C, Ctrl-Break, the console closed: the new file goes (it was opened
// sharing deletion, so the name goes at once and the file with the
// process's handle), and the process ends with STATUS_CONTROL_C_EXIT, as
// Windows' own handler ends it (Wine's own gives 0). Each event that comes
// removes the file before it ends the process. Terminated, not exited: the
// C runtime's exit would take the locks of streams that another thread,
// stopped anywhere, may hold, and wait for ever.
static BOOL WINAPI remove_fresh_file_on_interruption(DWORD) {
  const wchar_t* fresh = fresh_file_to_remove.load();
  if (fresh != nullptr) DeleteFileW(fresh);
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

static void remove_on_interruption(void*, const std::string* path) {
  if (!watching)
    watching =
        SetConsoleCtrlHandler(remove_fresh_file_on_interruption, TRUE) != 0;
  fresh_file_to_remove.store(nullptr);
  if (path == nullptr) return;
  fresh_file_name = wide_from_spelling(*path);
  fresh_file_to_remove.store(fresh_file_name.c_str());
}

static void end_interruption_watch(void*) {
  fresh_file_to_remove.store(nullptr);
  if (watching) SetConsoleCtrlHandler(remove_fresh_file_on_interruption, FALSE);
  watching = false;
}

void block_interruptions_in_this_thread() {}

// Opened for writing as another program would: a read-only file, a
// folder, a missing folder, and a file that another program holds without
// write sharing (as a spreadsheet holds an open CSV) fail here, at the
// start, where a replacement would only fail at the end.
static CodeFileFound open_code_file(void*, const std::string& name, int* file,
                                    CodeFileFacts*) {
  std::wstring path = code_file_path(name);
  HANDLE check =
      CreateFileW(path.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (check == INVALID_HANDLE_VALUE) {
    // A name longer than a folder's entry may be cannot be made (Windows
    // says so at the open, Wine finds no such file).
    size_t separator = path.find_last_of(L"\\/:");
    size_t length =
        path.size() - (separator == std::wstring::npos ? 0 : separator + 1);
    const size_t kLongestEntry = 255;  // UTF-16 units, NTFS's and FAT's
    return GetLastError() == ERROR_FILE_NOT_FOUND && length <= kLongestEntry
               ? CodeFileFound::nothing
               : CodeFileFound::refused;
  }
  // A device (NUL, COM1) takes the records as they come.
  bool on_disk = GetFileType(check) == FILE_TYPE_DISK;
  // Windows refuses to open a read-only file for writing, Wine running as
  // root does not: the attribute is looked at too.
  BY_HANDLE_FILE_INFORMATION info;
  if (on_disk && (!GetFileInformationByHandle(check, &info) ||
                  (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)) {
    CloseHandle(check);
    return CodeFileFound::refused;
  }
  *file = descriptor_of(check, _O_WRONLY);
  if (*file < 0) return CodeFileFound::refused;
  return on_disk ? CodeFileFound::regular : CodeFileFound::other;
}

static bool create_in_place(void*, const std::string& name, int* file) {
  HANDLE handle =
      CreateFileW(code_file_path(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  *file = handle == INVALID_HANDLE_VALUE ? -1 : descriptor_of(handle, _O_RDWR);
  return *file >= 0;
}

// ReplaceFileW keeps what the user set on the code file, its security
// included: any folder does.
static bool replacement_place(void*, const std::string& name, int,
                              const CodeFileFacts*, std::string* target,
                              std::string* folder) {
  std::wstring path = code_file_path(name);
  size_t separator = path.find_last_of(L"\\/:");
  *target = spelling_from_wide(path);
  *folder = spelling_from_wide(
      path.substr(0, separator == std::wstring::npos ? 0 : separator + 1));
  return true;
}

// Shared for deletion: the control handler removes it while it is open.
static bool create_exclusive(void*, const std::string& path,
                             const CodeFileFacts*, int* file, bool* taken) {
  HANDLE handle = CreateFileW(wide_from_spelling(path).c_str(),
                              GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  *taken = handle == INVALID_HANDLE_VALUE &&
           (GetLastError() == ERROR_FILE_EXISTS ||
            GetLastError() == ERROR_ALREADY_EXISTS);
  *file = handle == INVALID_HANDLE_VALUE ? -1 : descriptor_of(handle, _O_RDWR);
  return *file >= 0;
}

// ReplaceFileW gives the new file the earlier one's security and
// attributes.
static bool keep_owner_and_mode(void*, int, const CodeFileFacts&) {
  return true;
}

static FILE* stream(void*, int file) { return _fdopen(file, "wb"); }

// Windows has no such hint: FlushFileBuffers would wait for the disk.
static void start_writeback(void*, int) {}

static bool sync_file(void*, int file) {
  return FlushFileBuffers(handle_of(file)) != 0;
}

static bool file_size(void*, int file, uint64_t* bytes) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(file), &size)) return false;
  *bytes = static_cast<uint64_t>(size.QuadPart);
  return true;
}

static bool read_at(void*, int file, uint64_t offset, char* bytes,
                    size_t wanted, size_t* got) {
  *got = 0;
  while (*got < wanted) {
    OVERLAPPED at = {};
    uint64_t from = offset + *got;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD read = 0;
    if (!ReadFile(handle_of(file), bytes + *got,
                  static_cast<DWORD>(wanted - *got), &read, &at))
      return GetLastError() == ERROR_HANDLE_EOF;
    if (read == 0) break;
    *got += read;
  }
  return true;
}

static bool truncate_file(void*, int file, uint64_t size) {
  LARGE_INTEGER cut;
  cut.QuadPart = static_cast<LONGLONG>(size);
  HANDLE handle = handle_of(file);
  return SetFilePointerEx(handle, cut, nullptr, FILE_BEGIN) &&
         SetEndOfFile(handle);
}

static void close_file(void*, int file) { _close(file); }

// A code file not there yet gets the new file by a move that returns once
// it is on the disk.
static bool replace(void*, const std::string& fresh,
                    const std::string& target) {
  std::wstring from = wide_from_spelling(fresh);
  std::wstring to = wide_from_spelling(target);
  if (ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return true;
  return GetLastError() == ERROR_FILE_NOT_FOUND &&
         MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

static bool remove_file(void*, const std::string& path) {
  return DeleteFileW(wide_from_spelling(path).c_str()) != 0;
}

// A folder's names reach the disk with the file system's own log.
static FolderSync sync_folder(void*, const std::string&) {
  return FolderSync::synced;
}

static uint32_t process_number(void*) {
  return static_cast<uint32_t>(GetCurrentProcessId());
}

CodeFileCalls platform_code_file_calls() {
  CodeFileCalls calls;
  calls.open_code_file = open_code_file;
  calls.create_in_place = create_in_place;
  calls.replacement_place = replacement_place;
  calls.create_exclusive = create_exclusive;
  calls.keep_owner_and_mode = keep_owner_and_mode;
  calls.stream = stream;
  calls.start_writeback = start_writeback;
  calls.sync = sync_file;
  calls.size = file_size;
  calls.read_at = read_at;
  calls.truncate = truncate_file;
  calls.close = close_file;
  calls.replace = replace;
  calls.remove = remove_file;
  calls.sync_folder = sync_folder;
  calls.remove_on_interruption = remove_on_interruption;
  calls.end_interruption_watch = end_interruption_watch;
  calls.process_number = process_number;
  calls.context = nullptr;
  return calls;
}
