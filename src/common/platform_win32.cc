#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdint>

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

// Windows has no opening relative to a folder for the C runtime: the
// folder is its prefix, paths go as typed.
struct DailyFolder {
  std::string prefix;
};

DailyFolder* open_daily_folder(std::string_view prefix) {
  return new DailyFolder{std::string(prefix)};
}

void close_daily_folder(DailyFolder* folder) { delete folder; }

DailyFileOpen open_daily_file(const DailyFolder* folder,
                              const std::string& name, int* file,
                              size_t* size) {
  std::string path = folder->prefix + name;
  // Shared for reading, writing and deleting, so that a file open here,
  // read ahead or not, never locks another program out of it. Without
  // FILE_FLAG_BACKUP_SEMANTICS a directory does not open. A daily file is
  // read from its start to where its line is, often to its end: the cache
  // manager, and a share's client, read ahead further for such a file.
  HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? DailyFileOpen::too_many
                                                       : DailyFileOpen::failed;
  }
  bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  // Both local: the type is the handle's, and the size is the one that the
  // open's reply brought (a share's client keeps it); 0 if it fails.
  LARGE_INTEGER found_size;
  if (on_disk && size != nullptr)
    *size = GetFileSizeEx(handle, &found_size) && found_size.QuadPart > 0
                ? static_cast<size_t>(found_size.QuadPart)
                : 0;
  // Binary: the shared reader does what text mode would.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                           _O_RDONLY | _O_BINARY);
  if (fd < 0) {  // the C runtime's table of descriptors is full
    CloseHandle(handle);
    return DailyFileOpen::too_many;
  }
  *file = fd;
  return on_disk ? DailyFileOpen::regular : DailyFileOpen::stream;
}

// The C runtime's table holds thousands of descriptors: never the limit.
size_t openable_file_count(size_t wanted) { return wanted; }

size_t read_daily_file(int file, char* destination, size_t capacity) {
  // One _read on the binary descriptor: the raw bytes, no CR LF folding.
  unsigned int ask = capacity < INT_MAX ? static_cast<unsigned int>(capacity)
                                        : static_cast<unsigned int>(INT_MAX);
  int got = _read(file, destination, ask);
  return got >= 0 ? static_cast<size_t>(got) : kReadFailed;
}

void close_daily_file(int file) { _close(file); }
