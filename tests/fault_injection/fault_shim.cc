// Fault shim of kestrova_fault_injected, a test-only build of the program.
//
// The executable is linked with -Wl,--wrap=X for each call X below, so the
// program's calls of X come here (__wrap_X) and reach the C library through
// __real_X. Linking decides it, not LD_PRELOAD: glibc's stdio calls its own
// internal write and open, which a preloaded library cannot see, and the
// sanitizer runtimes, linked into the executable, would shadow one.
//
// Read by this file only, never by the program:
//   KESTROVA_FAULT=kind:N:errno[:NAME]  the Nth call of that kind (from 1)
//     fails with that errno (EIO, ENOSPC, EINTR, ... or a number). With
//     NAME only the calls on a file whose path ends with NAME are counted:
//     open, openat, fopen and opendir by their path; the other calls by the
//     descriptor, stream or directory that a wrapped call opened for that
//     path. stdout and stderr are the paths "<stdout>" and "<stderr>". A
//     NAME that ends with '*' counts the calls on a path that holds NAME
//     without it anywhere (".kestrova.*": the code file's new file,
//     whatever its suffix).
//   KESTROVA_FAULT=read_at:N:errno:NAME  the reads of that file fail from
//     its Nth byte on (from 1), as at a block that the disk cannot read,
//     whatever their sizes: a read that reaches the byte gives those
//     before it, and a read from there fails.
//     Several faults, each counted on its own, are joined by commas (a full
//     disk and an unreadable file in one run); a NAME then holds no comma.
//   KESTROVA_FAULT_REPORT=path  at the process end, the calls of each kind
//     (in all, and on each path), and the faults injected, written to that
//     file.
//
// A path that openat takes relative to a directory descriptor is that
// directory's path and the name, as the program's messages write it.
//
// The program may read files in several threads: the counters are atomic,
// the tables of open files are behind one mutex (a descriptor known by its
// thread's table where that thread took one of its own), and nothing here
// uses stdio, whose calls are the ones being counted.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// One kind per call that the program makes and that can fail. "write" is
// every output call: the stdio ones (fwrite, fputc, putc, fputs), whatever
// the stream, and write(2), by its descriptor (the code file's records).
// To wrap one more call: a kind here (or an existing one), its __wrap_ and
// __real_ functions below, and its name in the list of tests/CMakeLists.txt.
enum Kind {
  kOpen,
  kOpenat,
  kRead,
  kClose,
  kFstat,
  kFadvise,
  kOpendir,
  kReaddir,
  kClosedir,
  kFopen,
  kWrite,
  kFflush,
  kFclose,
  kFcntl,
  kGetrlimit,
  kPthreadCreate,
  kFdopen,
  kFsync,
  kFchmod,
  kFtruncate,
  kPread,
  kRename,
  kUnlink,
  kLstat,
  kReadlink,
  kCloseRange,
  kFchown,
  kStat,
  kPwrite,
  kFlistxattr,
  kFgetxattr,
  kFsetxattr,
  kFremovexattr,
  kIoctl,
  kGetrandom,
  kKindCount
};

const char* const kKindNames[kKindCount] = {
    "open",           "openat",    "read",         "close",    "fstat",
    "fadvise",        "opendir",   "readdir",      "closedir", "fopen",
    "write",          "fflush",    "fclose",       "fcntl",    "getrlimit",
    "pthread_create", "fdopen",    "fsync",        "fchmod",   "ftruncate",
    "pread",          "rename",    "unlink",       "lstat",    "readlink",
    "close_range",    "fchown",    "stat",         "pwrite",   "flistxattr",
    "fgetxattr",      "fsetxattr", "fremovexattr", "ioctl",    "getrandom"};

struct ErrnoName {
  const char* name;
  int value;
};

#define ERRNO_NAME(e) \
  { #e, e }
const ErrnoName kErrnoNames[] = {
    ERRNO_NAME(EIO),     ERRNO_NAME(ENOSPC),       ERRNO_NAME(EINTR),
    ERRNO_NAME(EACCES),  ERRNO_NAME(EMFILE),       ERRNO_NAME(ENFILE),
    ERRNO_NAME(ENOENT),  ERRNO_NAME(ENOMEM),       ERRNO_NAME(EAGAIN),
    ERRNO_NAME(EBADF),   ERRNO_NAME(EPIPE),        ERRNO_NAME(EFBIG),
    ERRNO_NAME(EDQUOT),  ERRNO_NAME(EROFS),        ERRNO_NAME(EISDIR),
    ERRNO_NAME(ENOTDIR), ERRNO_NAME(ELOOP),        ERRNO_NAME(EPERM),
    ERRNO_NAME(ESTALE),  ERRNO_NAME(ENAMETOOLONG), ERRNO_NAME(ENOSYS)};
#undef ERRNO_NAME

// One fault of KESTROVA_FAULT.
struct Fault {
  Kind kind = kOpen;
  uint64_t n = 0;          // the counted call that fails, from 1
  int error = 0;           // errno of the failure
  std::string error_name;  // as given, for the report
  std::string name;        // only calls on a path ending so are counted
  bool at_byte = false;    // read_at: n is the first byte that fails
  std::atomic<uint64_t> matched{0};  // the calls counted towards n
};

const int kMaxFaults = 4;

struct Plan {
  Fault faults[kMaxFaults];
  int count = 0;  // faults[0, count) are asked for
};

// The open files that wrapped calls made, by what the program holds: a
// descriptor, a DIR* or a FILE*; the streams whose failure was injected,
// for ferror; and what each fault hit, for the report.
struct Tables {
  std::mutex lock;
  std::unordered_map<uint64_t, std::string> fds;  // by descriptor_key
  std::unordered_map<const void*, std::string> handles;
  std::unordered_set<const void*> failed_streams;
  bool injected[kMaxFaults] = {};
  std::string target[kMaxFaults];  // a path, "<stdout>", "<stderr>" or "?"
  std::map<std::pair<int, std::string>, uint64_t> on_path;  // kind, path
};

std::atomic<uint64_t> calls[kKindCount];

// A sanitizer's runtime, linked into the executable, makes some of the
// wrapped calls too, even before it has set itself up (getrlimit, at its
// start): until the shim's own constructor has run, before main and any
// thread, they go straight through, from code that no sanitizer
// instruments.
bool shim_ready = false;
#if defined(__has_attribute) && \
    __has_attribute(disable_sanitizer_instrumentation)
// No check, and no entry hook either: ThreadSanitizer's no_sanitize keeps
// the function's entry hook, which needs the runtime set up.
#define KESTROVA_UNINSTRUMENTED                                 \
  __attribute__((no_sanitize("address", "thread", "undefined"), \
                 disable_sanitizer_instrumentation))
#else
#define KESTROVA_UNINSTRUMENTED \
  __attribute__((no_sanitize("address", "thread", "undefined")))
#endif

}  // namespace

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);

namespace {

void say_and_stop(const std::string& message) {
  std::string text = "fault shim: " + message + "\n";
  ssize_t ignored = __real_write(2, text.data(), text.size());
  (void)ignored;
  _exit(125);  // not a status that the program gives
}

bool read_number(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 18) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// kind:N:errno, then optionally :NAME, which may itself hold ':'.
void read_fault(const std::string& text, Fault* fault) {
  size_t first = text.find(':');
  size_t second =
      first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos)
    say_and_stop("KESTROVA_FAULT is kind:N:errno[:NAME], not " + text);
  size_t third = text.find(':', second + 1);
  std::string kind = text.substr(0, first);
  std::string number = text.substr(first + 1, second - first - 1);
  fault->error_name =
      text.substr(second + 1, third == std::string::npos ? std::string::npos
                                                         : third - second - 1);
  if (third != std::string::npos) fault->name = text.substr(third + 1);
  if (kind == "read_at") {
    if (fault->name.empty()) say_and_stop("read_at needs a NAME: " + text);
    kind = "read";
    fault->at_byte = true;
  }
  int k = 0;
  while (k < kKindCount && kind != kKindNames[k]) ++k;
  if (k == kKindCount) say_and_stop("unknown kind of call: " + kind);
  fault->kind = static_cast<Kind>(k);
  if (!read_number(number, &fault->n) || fault->n == 0)
    say_and_stop("N is a number from 1: " + number);
  uint64_t error = 0;
  for (const ErrnoName& e : kErrnoNames) {
    if (fault->error_name == e.name) error = static_cast<uint64_t>(e.value);
  }
  if (error == 0 &&
      (!read_number(fault->error_name, &error) || error == 0 || error > 4095))
    say_and_stop("unknown errno: " + fault->error_name);
  fault->error = static_cast<int>(error);
}

Plan* read_plan() {
  Plan* plan = new Plan;  // never freed: wrapped calls may come very late
  const char* asked = getenv("KESTROVA_FAULT");
  if (asked == nullptr || *asked == '\0') return plan;
  std::string text = asked;
  for (size_t start = 0; start <= text.size();) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (plan->count == kMaxFaults) say_and_stop("too many faults: " + text);
    read_fault(text.substr(start, comma - start), &plan->faults[plan->count++]);
    start = comma + 1;
  }
  return plan;
}

// Read once; after that only the atomic counts of its faults change.
Plan& plan() {
  static Plan* const the_plan = read_plan();
  return *the_plan;
}

// A thread that took a table of descriptors of its own (close_range's
// CLOSE_RANGE_UNSHARE) numbers
// its descriptors apart from the other threads': the same number may be
// another file there. 0: the process's table.
thread_local uint64_t own_table = 0;
std::atomic<uint64_t> tables_made{0};

uint64_t descriptor_key(int fd) {
  return own_table << 32 | static_cast<uint32_t>(fd);
}

Tables& tables() {
  static Tables* const the_tables = new Tables;  // never freed, as the plan
  return *the_tables;
}

// What a call acts on: a path it is given, or a descriptor, directory or
// stream (held in `handle`) that an earlier wrapped call opened.
struct Target {
  const char* path = nullptr;
  int fd = -1;
  const void* handle = nullptr;
};

Target path_target(const char* path) {
  Target t;
  t.path = path;
  return t;
}

Target fd_target(int fd) {
  Target t;
  t.fd = fd;
  return t;
}

Target handle_target(const void* handle) {
  Target t;
  t.handle = handle;
  return t;
}

Target no_target() { return Target{}; }

// The target's path; the caller holds the lock.
std::string path_of(const Target& t, Tables& tab) {
  if (t.path != nullptr) return t.path;
  if (t.handle != nullptr) {
    if (t.handle == stdout) return "<stdout>";
    if (t.handle == stderr) return "<stderr>";
    auto found = tab.handles.find(t.handle);
    return found != tab.handles.end() ? found->second : "?";
  }
  auto found = tab.fds.find(descriptor_key(t.fd));
  if (found != tab.fds.end()) return found->second;
  if (t.fd == 1) return "<stdout>";
  if (t.fd == 2) return "<stderr>";
  return "?";
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A fault's NAME: the end of the path, or with a final '*' a part of it.
bool names_path(const std::string& name, const std::string& path) {
  if (name.empty() || name.back() != '*') return ends_with(path, name);
  return path.find(name.substr(0, name.size() - 1)) != std::string::npos;
}

// Counts one call of `kind` on `target`; true when it is one to fail, and
// then *error is the errno to set once the call has been undone.
bool fails_now(Kind kind, const Target& target, int* error) {
  calls[kind].fetch_add(1);
  Plan& p = plan();
  Tables& tab = tables();
  static const bool kReported = getenv("KESTROVA_FAULT_REPORT") != nullptr;
  if (kReported) {
    std::lock_guard<std::mutex> hold(tab.lock);
    ++tab.on_path[{kind, path_of(target, tab)}];
  }
  bool fails = false;
  for (int i = 0; i < p.count; ++i) {
    Fault& f = p.faults[i];
    if (f.kind != kind || f.at_byte) continue;
    std::string path;
    if (!f.name.empty()) {
      std::lock_guard<std::mutex> hold(tab.lock);
      path = path_of(target, tab);
      if (!names_path(f.name, path)) continue;
    }
    if (f.matched.fetch_add(1) + 1 != f.n) continue;
    std::lock_guard<std::mutex> hold(tab.lock);
    tab.injected[i] = true;
    tab.target[i] = f.name.empty() ? path_of(target, tab) : path;
    fails = true;
    *error = f.error;
  }
  return fails;
}

// The read_at faults: true when a read of `fd` from where it is fails
// (*error its errno); otherwise *size is cut so that the read stops short
// of a byte that fails.
bool fails_at_byte(int fd, size_t* size, int* error) {
  Plan& p = plan();
  Tables& tab = tables();
  for (int i = 0; i < p.count; ++i) {
    Fault& f = p.faults[i];
    if (!f.at_byte) continue;
    std::lock_guard<std::mutex> hold(tab.lock);
    std::string path = path_of(fd_target(fd), tab);
    if (!ends_with(path, f.name)) continue;
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) continue;
    uint64_t bad = f.n - 1;
    uint64_t from = static_cast<uint64_t>(at);
    if (from >= bad) {
      tab.injected[i] = true;
      tab.target[i] = path;
      *error = f.error;
      return true;
    }
    if (from + *size > bad) *size = static_cast<size_t>(bad - from);
  }
  return false;
}

void remember_fd(int fd, const char* path) {
  if (fd < 0) return;
  Tables& tab = tables();
  std::lock_guard<std::mutex> hold(tab.lock);
  tab.fds[descriptor_key(fd)] = path;
}

void forget_fd(int fd) {
  Tables& tab = tables();
  std::lock_guard<std::mutex> hold(tab.lock);
  tab.fds.erase(descriptor_key(fd));
}

void remember_handle(const void* handle, const char* path) {
  if (handle == nullptr) return;
  Tables& tab = tables();
  std::lock_guard<std::mutex> hold(tab.lock);
  tab.handles[handle] = path;
  tab.failed_streams.erase(handle);  // a new stream at a freed one's address
}

void forget_handle(const void* handle) {
  Tables& tab = tables();
  std::lock_guard<std::mutex> hold(tab.lock);
  tab.handles.erase(handle);
  tab.failed_streams.erase(handle);
}

// A stream whose write or flush failed here: its error indicator, which
// only a real failure could set, is kept by the shim's ferror.
void mark_failed(const void* stream) {
  Tables& tab = tables();
  std::lock_guard<std::mutex> hold(tab.lock);
  tab.failed_streams.insert(stream);
}

bool marked_failed(const void* stream) {
  Tables& tab = tables();
  std::lock_guard<std::mutex> hold(tab.lock);
  return tab.failed_streams.count(stream) != 0;
}

}  // namespace

extern "C" {

int __real_open(const char* path, int flags, ...);
int __real_openat(int dir, const char* path, int flags, ...);
ssize_t __real_read(int fd, void* data, size_t size);
int __real_close(int fd);
int __real_fstat(int fd, struct stat* info);
int __real_posix_fadvise(int fd, off_t offset, off_t size, int advice);
DIR* __real_opendir(const char* path);
struct dirent* __real_readdir(DIR* dir);
int __real_closedir(DIR* dir);
FILE* __real_fopen(const char* path, const char* mode);
size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* s);
int __real_fputc(int c, FILE* s);
int __real_putc(int c, FILE* s);
int __real_fputs(const char* text, FILE* s);
int __real_fflush(FILE* s);
int __real_fclose(FILE* s);
int __real_ferror(FILE* s);
int __real_fcntl(int fd, int command, ...);
int __real_getrlimit(__rlimit_resource_t resource, struct rlimit* limit);
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*start)(void*), void* argument);
FILE* __real_fdopen(int fd, const char* mode);
int __real_fsync(int fd);
int __real_fchmod(int fd, mode_t mode);
int __real_ftruncate(int fd, off_t size);
ssize_t __real_pread(int fd, void* data, size_t size, off_t offset);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_lstat(const char* path, struct stat* info);
ssize_t __real_readlink(const char* path, char* text, size_t size);
int __real_fchown(int fd, uid_t owner, gid_t group);
int __real_stat(const char* path, struct stat* info);
ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t offset);
ssize_t __real_flistxattr(int fd, char* list, size_t size);
ssize_t __real_fgetxattr(int fd, const char* name, void* value, size_t size);
int __real_fsetxattr(int fd, const char* name, const void* value, size_t size,
                     int flags);
int __real_fremovexattr(int fd, const char* name);
int __real_ioctl(int fd, unsigned long request, ...);
ssize_t __real_getrandom(void* bytes, size_t size, unsigned int flags);

// The mode argument exists only when the flags create a file.
static mode_t mode_argument(int flags, va_list args) {
  bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? static_cast<mode_t>(va_arg(args, unsigned int)) : 0;
}

int __wrap_open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  int error = 0;
  if (fails_now(kOpen, path_target(path), &error)) {
    errno = error;
    return -1;
  }
  int fd = __real_open(path, flags, mode);
  remember_fd(fd, path);
  return fd;
}

int __wrap_openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  std::string whole = path;
  if (dir != AT_FDCWD && path[0] != '/') {
    Tables& tab = tables();
    std::lock_guard<std::mutex> hold(tab.lock);
    std::string folder = path_of(fd_target(dir), tab);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    whole = folder + path;
  }
  int error = 0;
  if (fails_now(kOpenat, path_target(whole.c_str()), &error)) {
    errno = error;
    return -1;
  }
  int fd = __real_openat(dir, path, flags, mode);
  remember_fd(fd, whole.c_str());
  return fd;
}

ssize_t __wrap_read(int fd, void* data, size_t size) {
  int error = 0;
  if (fails_now(kRead, fd_target(fd), &error) ||
      fails_at_byte(fd, &size, &error)) {
    errno = error;
    return -1;
  }
  return __real_read(fd, data, size);
}

// Linux frees the descriptor even when close fails, so a failed close
// closes it too. Each table entry goes before the real release: after it,
// another thread may be given the same descriptor or address.
int __wrap_close(int fd) {
  int error = 0;
  bool fails = fails_now(kClose, fd_target(fd), &error);
  forget_fd(fd);
  int result = __real_close(fd);
  if (!fails) return result;
  errno = error;
  return -1;
}

int __wrap_fstat(int fd, struct stat* info) {
  int error = 0;
  if (fails_now(kFstat, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_fstat(fd, info);
}

// A hint: its failure must change nothing. It returns the error number.
int __wrap_posix_fadvise(int fd, off_t offset, off_t size, int advice) {
  int error = 0;
  if (fails_now(kFadvise, fd_target(fd), &error)) return error;
  return __real_posix_fadvise(fd, offset, size, advice);
}

DIR* __wrap_opendir(const char* path) {
  int error = 0;
  if (fails_now(kOpendir, path_target(path), &error)) {
    errno = error;
    return nullptr;
  }
  DIR* dir = __real_opendir(path);
  remember_handle(dir, path);
  return dir;
}

// NULL with errno set is a failed listing; NULL with errno unchanged is
// its end.
struct dirent* __wrap_readdir(DIR* dir) {
  int error = 0;
  if (fails_now(kReaddir, handle_target(dir), &error)) {
    errno = error;
    return nullptr;
  }
  return __real_readdir(dir);
}

int __wrap_closedir(DIR* dir) {
  int error = 0;
  bool fails = fails_now(kClosedir, handle_target(dir), &error);
  forget_handle(dir);
  int result = __real_closedir(dir);
  if (!fails) return result;
  errno = error;
  return -1;
}

FILE* __wrap_fopen(const char* path, const char* mode) {
  int error = 0;
  if (fails_now(kFopen, path_target(path), &error)) {
    errno = error;
    return nullptr;
  }
  FILE* stream = __real_fopen(path, mode);
  remember_handle(stream, path);
  return stream;
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  int error = 0;
  if (fails_now(kWrite, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_write(fd, data, size);
}

// A failed output call writes nothing, returns its failure and leaves the
// stream's error indicator set, as a failed write(2) beneath it would.
static bool write_fails(FILE* stream) {
  int error = 0;
  if (!fails_now(kWrite, handle_target(stream), &error)) return false;
  mark_failed(stream);
  errno = error;
  return true;
}

size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* s) {
  if (write_fails(s)) return 0;
  return __real_fwrite(data, size, count, s);
}

int __wrap_fputc(int c, FILE* s) {
  if (write_fails(s)) return EOF;
  return __real_fputc(c, s);
}

int __wrap_putc(int c, FILE* s) {
  if (write_fails(s)) return EOF;
  return __real_putc(c, s);
}

int __wrap_fputs(const char* text, FILE* s) {
  if (write_fails(s)) return EOF;
  return __real_fputs(text, s);
}

// A failed flush writes nothing now; the buffer stays for a later one.
int __wrap_fflush(FILE* s) {
  int error = 0;
  if (!fails_now(kFflush, handle_target(s), &error)) return __real_fflush(s);
  if (s != nullptr) mark_failed(s);
  errno = error;
  return EOF;
}

// A failed fclose still releases the stream, as the C library's does.
int __wrap_fclose(FILE* s) {
  int error = 0;
  bool fails = fails_now(kFclose, handle_target(s), &error);
  forget_handle(s);
  int result = __real_fclose(s);
  if (!fails) return result;
  errno = error;
  return EOF;
}

// The stream takes the path of its descriptor.
FILE* __wrap_fdopen(int fd, const char* mode) {
  int error = 0;
  if (fails_now(kFdopen, fd_target(fd), &error)) {
    errno = error;
    return nullptr;
  }
  FILE* stream = __real_fdopen(fd, mode);
  std::string path;
  {
    Tables& tab = tables();
    std::lock_guard<std::mutex> hold(tab.lock);
    path = path_of(fd_target(fd), tab);
  }
  remember_handle(stream, path.c_str());
  return stream;
}

int __wrap_fsync(int fd) {
  int error = 0;
  if (fails_now(kFsync, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_fsync(fd);
}

int __wrap_fchmod(int fd, mode_t mode) {
  int error = 0;
  if (fails_now(kFchmod, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_fchmod(fd, mode);
}

int __wrap_ftruncate(int fd, off_t size) {
  int error = 0;
  if (fails_now(kFtruncate, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_ftruncate(fd, size);
}

ssize_t __wrap_pread(int fd, void* data, size_t size, off_t offset) {
  int error = 0;
  if (fails_now(kPread, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_pread(fd, data, size, offset);
}

// Counted on the path that is renamed, not on its new name.
int __wrap_rename(const char* from, const char* to) {
  int error = 0;
  if (fails_now(kRename, path_target(from), &error)) {
    errno = error;
    return -1;
  }
  return __real_rename(from, to);
}

int __wrap_unlink(const char* path) {
  int error = 0;
  if (fails_now(kUnlink, path_target(path), &error)) {
    errno = error;
    return -1;
  }
  return __real_unlink(path);
}

int __wrap_lstat(const char* path, struct stat* info) {
  int error = 0;
  if (fails_now(kLstat, path_target(path), &error)) {
    errno = error;
    return -1;
  }
  return __real_lstat(path, info);
}

ssize_t __wrap_readlink(const char* path, char* text, size_t size) {
  int error = 0;
  if (fails_now(kReadlink, path_target(path), &error)) {
    errno = error;
    return -1;
  }
  return __real_readlink(path, text, size);
}

ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset) {
  int error = 0;
  if (fails_now(kPwrite, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_pwrite(fd, data, size, offset);
}

ssize_t __wrap_flistxattr(int fd, char* list, size_t size) {
  int error = 0;
  if (fails_now(kFlistxattr, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_flistxattr(fd, list, size);
}

ssize_t __wrap_fgetxattr(int fd, const char* name, void* value, size_t size) {
  int error = 0;
  if (fails_now(kFgetxattr, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_fgetxattr(fd, name, value, size);
}

int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size,
                     int flags) {
  int error = 0;
  if (fails_now(kFsetxattr, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_fsetxattr(fd, name, value, size, flags);
}

int __wrap_fremovexattr(int fd, const char* name) {
  int error = 0;
  if (fails_now(kFremovexattr, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_fremovexattr(fd, name);
}

// The terminal's device and the code file's inode flags.
int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  int error = 0;
  if (fails_now(kIoctl, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_ioctl(fd, request, argument);
}

ssize_t __wrap_getrandom(void* bytes, size_t size, unsigned int flags) {
  int error = 0;
  if (fails_now(kGetrandom, no_target(), &error)) {
    errno = error;
    return -1;
  }
  return __real_getrandom(bytes, size, flags);
}

int __wrap_fchown(int fd, uid_t owner, gid_t group) {
  int error = 0;
  if (fails_now(kFchown, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_fchown(fd, owner, group);
}

int __wrap_stat(const char* path, struct stat* info) {
  int error = 0;
  if (fails_now(kStat, path_target(path), &error)) {
    errno = error;
    return -1;
  }
  return __real_stat(path, info);
}

int __wrap_ferror(FILE* s) { return __real_ferror(s) || marked_failed(s); }

// Every command the program gives takes at most one argument, an int or a
// pointer, passed on as a pointer-sized word (as the C library does).
KESTROVA_UNINSTRUMENTED int __wrap_fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (!shim_ready) return __real_fcntl(fd, command, argument);
  int error = 0;
  if (fails_now(kFcntl, fd_target(fd), &error)) {
    errno = error;
    return -1;
  }
  return __real_fcntl(fd, command, argument);
}

KESTROVA_UNINSTRUMENTED int __wrap_getrlimit(__rlimit_resource_t resource,
                                             struct rlimit* limit) {
  if (!shim_ready) return __real_getrlimit(resource, limit);
  int error = 0;
  if (fails_now(kGetrlimit, no_target(), &error)) {
    errno = error;
    return -1;
  }
  return __real_getrlimit(resource, limit);
}

// Reached from std::thread when the C++ library is linked in statically.
// It returns the error number.
KESTROVA_UNINSTRUMENTED int __wrap_pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
    void* argument) {
  if (!shim_ready)
    return __real_pthread_create(thread, attributes, start, argument);
  int error = 0;
  if (fails_now(kPthreadCreate, no_target(), &error)) return error;
  return __real_pthread_create(thread, attributes, start, argument);
}

int __real_close_range(unsigned int first, unsigned int last, int flags);

// A failure leaves the thread's descriptors as they were, on the table it
// had.
int __wrap_close_range(unsigned int first, unsigned int last, int flags) {
  int error = 0;
  if (fails_now(kCloseRange, no_target(), &error)) {
    errno = error;
    return -1;
  }
  int result = __real_close_range(first, last, flags);
  if (result != 0) return result;
  Tables& tab = tables();
  std::lock_guard<std::mutex> hold(tab.lock);
  if ((flags & CLOSE_RANGE_UNSHARE) != 0) {
    // The new table is a copy of the one the thread had: so are its paths.
    uint64_t before = descriptor_key(0);
    own_table = ++tables_made;
    std::vector<std::pair<uint64_t, std::string>> copied;
    for (const auto& entry : tab.fds) {
      if ((entry.first & ~uint64_t{0xFFFFFFFF}) == before)
        copied.emplace_back(descriptor_key(static_cast<int>(entry.first)),
                            entry.second);
    }
    tab.fds.insert(copied.begin(), copied.end());
  }
  uint64_t table = descriptor_key(0);
  for (auto entry = tab.fds.begin(); entry != tab.fds.end();) {
    uint32_t fd = static_cast<uint32_t>(entry->first);
    if ((entry->first & ~uint64_t{0xFFFFFFFF}) == table && fd >= first &&
        fd <= last) {
      entry = tab.fds.erase(entry);
    } else {
      ++entry;
    }
  }
  return result;
}

}  // extern "C"

namespace {

void append_line(std::string* text, const std::string& line) {
  *text += line;
  *text += '\n';
}

// Lines "calls KIND COUNT" for each kind; "on KIND COUNT PATH" for the
// calls of each kind on each path; then for each fault, in the order
// asked, "matched COUNT" when a NAME restricts its counted calls, and
// "injected KIND N ERRNO TARGET" when it happened; TARGET and PATH, last,
// may hold spaces.
void write_report() {
  const char* report = getenv("KESTROVA_FAULT_REPORT");
  if (report == nullptr || *report == '\0') return;
  Plan& p = plan();
  std::string text;
  for (int k = 0; k < kKindCount; ++k)
    append_line(&text, std::string("calls ") + kKindNames[k] + " " +
                           std::to_string(calls[k].load()));
  Tables& tab = tables();
  {
    std::lock_guard<std::mutex> hold(tab.lock);
    for (const auto& [what, count] : tab.on_path)
      append_line(&text, std::string("on ") + kKindNames[what.first] + " " +
                             std::to_string(count) + " " + what.second);
  }
  for (int i = 0; i < p.count; ++i) {
    const Fault& f = p.faults[i];
    if (!f.name.empty())
      append_line(&text, "matched " + std::to_string(f.matched.load()));
    std::lock_guard<std::mutex> hold(tab.lock);
    if (tab.injected[i])
      append_line(&text, std::string("injected ") +
                             (f.at_byte ? "read_at" : kKindNames[f.kind]) +
                             " " + std::to_string(f.n) + " " + f.error_name +
                             " " + tab.target[i]);
  }
  int fd = __real_open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) say_and_stop(std::string("cannot write the report ") + report);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = __real_write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) say_and_stop(std::string("cannot write the report ") + report);
    done += static_cast<size_t>(n);
  }
  __real_close(fd);
}

// Constructed before main, so a malformed KESTROVA_FAULT stops the program
// before it prints anything; destroyed at exit, after main has returned.
struct ReportAtExit {
  ReportAtExit() {
    plan();
    shim_ready = true;
  }
  ~ReportAtExit() { write_report(); }
} report_at_exit;

}  // namespace
