#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>

#include "common/platform.h"

// Windows opens paths with either separator, so paths go as typed.

// A write to a closed pipe fails here already, with no signal.
void ignore_closed_pipes() {}

// _isatty is true for every character device, NUL included; only a console
// has a console mode.
bool stream_is_terminal(FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool terminal_takes_utf8() { return false; }

// The file system's own enumeration: it matches the mask and gives the
// entries in its order, "." and ".." first where the directory has them.
struct DirScan {
  HANDLE handle;
  WIN32_FIND_DATAA entry;  // the entry that the next dir_scan_next yields
  bool entry_pending;      // entry holds a name not yet handed out
  bool failed;             // FindNextFileA broke off before the last entry
};

bool dir_scan_open(const std::string& mask, DirScan** scan) {
  *scan = nullptr;
  DirScan* found = new DirScan;
  found->handle = FindFirstFileA(mask.c_str(), &found->entry);
  // Every failure of the first call, ERROR_FILE_NOT_FOUND for no match as
  // well as ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME or a path too long,
  // means the same to the caller: no entry to handle.
  if (found->handle == INVALID_HANDLE_VALUE) {
    delete found;
    return false;
  }
  found->entry_pending = true;
  found->failed = false;
  *scan = found;
  return true;
}

bool dir_scan_next(DirScan* scan, std::string_view* name) {
  // ERROR_NO_MORE_FILES ends the enumeration; any other failure breaks it.
  if (scan->failed) return false;
  if (!scan->entry_pending && !FindNextFileA(scan->handle, &scan->entry)) {
    scan->failed = GetLastError() != ERROR_NO_MORE_FILES;
    return false;
  }
  scan->entry_pending = false;
  *name = scan->entry.cFileName;  // overwritten by the next call only
  return true;
}

bool dir_scan_failed(const DirScan* scan) { return scan->failed; }

void dir_scan_close(DirScan* scan) {
  FindClose(scan->handle);
  delete scan;
}

bool open_daily_file(std::string_view prefix, std::string_view name,
                     int* file) {
  std::string path(prefix);
  path += name;
  // Binary: the shared reader does what text mode would. A directory does
  // not open as a file here; the check keeps that true on any file system.
  int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return false;
  struct _stat64 info;
  if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return false;
  }
  *file = fd;
  return true;
}

size_t read_daily_file(int file, char* destination, size_t capacity) {
  // One _read on the binary descriptor: the raw bytes, no CR LF folding.
  unsigned int ask = capacity < INT_MAX ? static_cast<unsigned int>(capacity)
                                        : static_cast<unsigned int>(INT_MAX);
  int got = _read(file, destination, ask);
  return got >= 0 ? static_cast<size_t>(got) : kReadFailed;
}

void close_daily_file(int file) { _close(file); }
