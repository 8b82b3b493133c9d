#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdint>
#include <string>

#include "common/name_spelling.h"
#include "os/os_calls.h"
#include "os/win32_support.h"

// Windows has no opening relative to a folder for the C runtime: the
// folder is its prefix, paths go as typed.
struct DailyFolder {
  SpelledName prefix;
};

static DailyFolder* open_daily_folder(void*, const SpelledName& prefix) {
  return new DailyFolder{prefix};
}

static void close_daily_folder(void*, DailyFolder* folder) { delete folder; }

static DailyFileOpen open_daily_file(void*, const DailyFolder* folder,
                                     const SpelledName& name, int* file,
                                     size_t* size) {
  SpelledName joined;
  join_names(folder->prefix, name, &joined);
  std::wstring path = path_to_open(joined);
  // Shared for reading, writing and deleting, so that a file open here,
  // read ahead or not, never locks another program out of it. Without
  // FILE_FLAG_BACKUP_SEMANTICS a directory does not open. A daily file is
  // read from its start to where its line is, often to its end: the cache
  // manager, and a share's client, read ahead further for such a file.
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_TOO_MANY_OPEN_FILES ||
                   error == ERROR_NOT_ENOUGH_MEMORY ||
                   error == ERROR_OUTOFMEMORY ||
                   error == ERROR_NO_SYSTEM_RESOURCES
               ? DailyFileOpen::too_many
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

static bool daily_entry_is_folder(void*, const SpelledName& prefix,
                                  const SpelledName& name) {
  SpelledName joined;
  join_names(prefix, name, &joined);
  DWORD attributes = GetFileAttributesW(path_to_open(joined).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

static DailyFileFailure daily_failure_met(void*, const DailyFolder* folder,
                                          const SpelledName& name) {
  DWORD error = GetLastError();  // first: any later call may set it
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return DailyFileFailure::denied;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_IO_DEVICE:
    case ERROR_NOT_READY:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_BAD_NETPATH:
      return DailyFileFailure::device_error;
    case ERROR_CANT_RESOLVE_FILENAME:  // links that lead round in circles
      return DailyFileFailure::link_to_nowhere;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      break;
    default:
      return DailyFileFailure::unknown;
  }
  // Listed, yet not there: a link whose target is missing (its own
  // attributes are a reparse point's), or an entry removed since.
  SpelledName joined;
  join_names(folder->prefix, name, &joined);
  DWORD attributes = GetFileAttributesW(path_to_open(joined).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return DailyFileFailure::link_to_nowhere;
  return DailyFileFailure::missing;
}

// The C runtime's table holds thousands of descriptors: never the limit.
static size_t openable_file_count(void*, size_t wanted) { return wanted; }

// A process has one table of handles, and one of C runtime descriptors.
static bool own_descriptor_table(void*, const DailyFolder*) { return false; }

static size_t read_daily_file(void*, int file, char* destination,
                              size_t capacity) {
  // One _read on the binary descriptor: the raw bytes, no CR LF folding.
  unsigned int ask = capacity < INT_MAX ? static_cast<unsigned int>(capacity)
                                        : static_cast<unsigned int>(INT_MAX);
  int got = _read(file, destination, ask);
  return got >= 0 ? static_cast<size_t>(got) : kReadFailed;
}

void add_daily_file_calls(OsCalls* os) {
  os->process.openable_file_count = openable_file_count;
  os->process.own_descriptor_table = own_descriptor_table;
  os->files.read = read_daily_file;
  DailyFileCalls& daily = os->daily_files;
  daily.open_folder = open_daily_folder;
  daily.close_folder = close_daily_folder;
  daily.open = open_daily_file;
  daily.entry_is_folder = daily_entry_is_folder;
  daily.failure_met = daily_failure_met;
  daily.context = nullptr;
}
