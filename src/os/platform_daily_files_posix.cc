#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "kestrova_platform_checks.h"
#include "os/os_calls.h"
#include "os/posix_support.h"

#if KESTROVA_HAVE_POSIX_FADVISE
// Linux reads 128 KiB ahead of a file by itself, a whole daily file; the
// hint of sequential reading (a window twice that size) pays only beyond.
const off_t kReadAheadHintSize = 256 * 1024;  // bytes
#endif

// fd: the folder opened for openat, AT_FDCWD for the working directory, or
// -1 where it could not be opened: then path + name is opened.
struct DailyFolder {
  int fd;
  std::string path;  // the prefix with '/' for '\\'
};

static DailyFolder* open_daily_folder(void*, const SpelledName& prefix) {
  DailyFolder* folder = new DailyFolder{AT_FDCWD, native_path(prefix.bytes)};
  if (folder->path.empty()) return folder;
  folder->fd = retry_on_eintr([&] {
    return open(folder->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  return folder;
}

static void close_daily_folder(void*, DailyFolder* folder) {
  if (folder->fd >= 0) close(folder->fd);
  delete folder;
}

static DailyFileOpen open_daily_file(void*, const DailyFolder* folder,
                                     const SpelledName& spelled, int* file,
                                     size_t* size) {
  const std::string& name = spelled.bytes;  // a name is its bytes here
  // A backslash in an entry's own name is a byte of it.
  std::string path;
  if (folder->fd == -1) path = folder->path + name;
  const char* opened = folder->fd == -1 ? path.c_str() : name.c_str();
  int at = folder->fd == -1 ? AT_FDCWD : folder->fd;
  int fd =
      retry_on_eintr([&] { return openat(at, opened, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM
               ? DailyFileOpen::too_many
               : DailyFileOpen::failed;
  }
  struct stat info;
  // The error left is the fstat's, or that of a folder: never the close's.
  int error = fstat(fd, &info) != 0   ? errno
              : S_ISDIR(info.st_mode) ? EISDIR
                                      : 0;
  if (error != 0) {
    close(fd);
    errno = error;
    return DailyFileOpen::failed;
  }
#if KESTROVA_HAVE_POSIX_FADVISE
  // A system call of its own: not spent on the files it cannot help. A
  // hint only: a refusal changes nothing.
  if (info.st_size > kReadAheadHintSize)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  *file = fd;
  if (!S_ISREG(info.st_mode)) return DailyFileOpen::stream;
  // The attributes of a file just opened: a share's open brought them, and
  // an empty size may be a file of /proc, whose bytes are made as read.
  if (size != nullptr) *size = static_cast<size_t>(info.st_size);
  return DailyFileOpen::regular;
}

static bool daily_entry_is_folder(void*, const SpelledName& prefix,
                                  const SpelledName& name) {
  // A backslash in an entry's own name is a byte of it.
  std::string path = native_path(prefix.bytes) + name.bytes;
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

static DailyFileFailure daily_failure_met(void*, const DailyFolder* folder,
                                          const SpelledName& name) {
  int error = errno;  // first: any later call may set it
  if (error == EACCES || error == EPERM) return DailyFileFailure::denied;
  if (error == EIO) return DailyFileFailure::device_error;
  // A link that leads round in circles leads nowhere either.
  if (error == ELOOP) return DailyFileFailure::link_to_nowhere;
  if (error != ENOENT) return DailyFileFailure::unknown;
  // Listed, yet not there: a link whose target is missing, or an entry
  // removed since the listing.
  std::string path;
  if (folder->fd == -1) path = folder->path + name.bytes;
  const char* looked_at = folder->fd == -1 ? path.c_str() : name.bytes.c_str();
  int at = folder->fd == -1 ? AT_FDCWD : folder->fd;
  struct stat info;
  if (fstatat(at, looked_at, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode))
    return DailyFileFailure::link_to_nowhere;
  return DailyFileFailure::missing;
}

// Descriptors are numbers below the soft limit: a file can be opened while
// one of them is free.
static size_t openable_file_count(void*, size_t wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Past this many numbers tried, the limit is no concern.
  const rlim_t kTried = 65536;
  rlim_t top = limit.rlim_cur < kTried ? limit.rlim_cur : kTried;
  size_t free_count = 0;
  for (rlim_t fd = 0; fd < top && free_count < wanted; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF)
      ++free_count;
  }
  return top == kTried && free_count < wanted ? wanted : free_count;
}

// ThreadSanitizer keeps one table of descriptors for the process, and
// would take two threads' own descriptors of one number for one shared
// between them: in its builds the threads keep the process's table.
#if defined(__SANITIZE_THREAD__)
#define KESTROVA_ONE_DESCRIPTOR_TABLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTROVA_ONE_DESCRIPTOR_TABLE 1
#endif
#endif

static bool own_descriptor_table(void*, const DailyFolder* folder) {
#if KESTROVA_HAVE_CLOSE_RANGE && !defined(KESTROVA_ONE_DESCRIPTOR_TABLE)
  // The copy and the closing of what lies below the folder's descriptor in
  // one call: its failure (a kernel without it) changes nothing.
  const unsigned int kLast = ~0U;
  if (folder->fd < 0) return close_range(0, kLast, CLOSE_RANGE_UNSHARE) == 0;
  unsigned int kept = static_cast<unsigned int>(folder->fd);
  if (kept == 0) return close_range(1, kLast, CLOSE_RANGE_UNSHARE) == 0;
  if (close_range(0, kept - 1, CLOSE_RANGE_UNSHARE) != 0) return false;
  // On the thread's own table now: only bad arguments fail this. Should it
  // fail, the thread keeps copies of what the run opened after the folder,
  // nothing at all in a run (the code file comes first), and only those.
  close_range(kept + 1, kLast, 0);
  return true;
#else
  (void)folder;
  return false;
#endif
}

static size_t read_daily_file(void*, int file, char* destination,
                              size_t capacity) {
  ssize_t got =
      retry_on_eintr([&] { return read(file, destination, capacity); });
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
