#include "os/platform_code_file_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestrova_platform_checks.h"
#if KESTROVA_HAVE_SYS_XATTR_H
#include <sys/xattr.h>
#endif
#if KESTROVA_HAVE_FS_IOC_GETFLAGS
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#if KESTROVA_HAVE_GETRANDOM
#include <sys/random.h>
#endif

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "os/os_calls.h"
#include "os/posix_support.h"

// The signals whose default action ends the process (Term or Core) and
// that only come from outside the program's code: a user, a service
// manager, a timer, a limit. Each puts the earlier file back first, then
// ends the process as it would have ended. SIGXFSZ is ignored instead, so
// that a write past the file-size limit fails (EFBIG) and is told. SIGPIPE
// is listed for a host that lets it end the process: the run ignores it.
static const int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE,
#ifdef SIGXCPU
    SIGXCPU,
#endif
#ifdef SIGIO
    SIGIO,
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The signals that the program's own faults raise too. One that the kernel
// raises for the program's code (si_code > 0) or that the process raises
// itself (abort) keeps its default action, its core dump and the
// sanitizers' reports; one that another process sends ends the run as
// SIGTERM does.
static const int kFaultSignals[] = {
    SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
#ifdef SIGTRAP
    SIGTRAP,
#endif
#ifdef SIGSYS
    SIGSYS,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
const size_t kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

// Those of the faults that the kernel raises in the faulting thread. They
// are never blocked in a thread: a blocked one would skip every handler,
// the sanitizers' too. SIGABRT and SIGSYS may be blocked: abort() unblocks
// SIGABRT, and a blocked SIGSYS ends the process as its default does.
static bool is_raised_in_faulting_thread(int signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGBUS ||
         signal_number == SIGFPE || signal_number == SIGILL
#ifdef SIGTRAP
         || signal_number == SIGTRAP
#endif
#ifdef SIGEMT
         || signal_number == SIGEMT
#endif
      ;
}

// Where the handler finds the new file's name: a pointer that a signal
// handler may read (a lock-free atomic), set while the file may exist.
static std::atomic<const char*> fresh_file_to_remove{nullptr};
static_assert(ATOMIC_POINTER_LOCK_FREE == 2, "read in a signal handler");

// Where the handler finds the earlier bytes of a code file written in
// place, set once they are kept: the file is made those of `kept` again.
struct EarlierBytes {
  int file;
  int kept;
};
static EarlierBytes earlier_bytes;
static std::atomic<const EarlierBytes*> earlier_to_restore{nullptr};

// Whether a handler has begun putting the file back: only the first does,
// and ends the process once it is done; any later one returns and lets it.
static std::atomic<bool> restoring{false};
static_assert(ATOMIC_BOOL_LOCK_FREE == 2, "read in a signal handler");

// A fault signal that another process sent and that another thread took,
// passed on to the watching thread: there it comes as raised by the process
// itself, and this tells it apart. One per entry of kFaultSignals.
static std::atomic<bool> passed_on[kFaultSignalCount];

// The thread that watches, the one that writes the code file: set at each
// start of the watch and never cleared, so that a handler late after the
// watch's end still finds it.
static pthread_t watching_thread;

// Room for every signal caught: both lists and the real-time signals.
const size_t kMostCaughtSignals =
    sizeof kEndingSignals / sizeof kEndingSignals[0] + kFaultSignalCount + 64;

// The watch's state, from the main thread only: the actions that it
// replaced, put back at its end.
struct InterruptionWatch {
  bool watching = false;
  struct sigaction file_size_limit;
  size_t count = 0;  // caught[0, count) hold our handler
  int caught[kMostCaughtSignals];
  struct sigaction previous[kMostCaughtSignals];
};
static InterruptionWatch watch;

// The real-time signals, where the system has them (not every POSIX
// system does): the first and how many.
#if defined(SIGRTMIN) && defined(SIGRTMAX)
static int first_realtime_signal() { return SIGRTMIN; }
static int realtime_signal_count() { return SIGRTMAX - SIGRTMIN + 1; }
#else
static int first_realtime_signal() { return 0; }
static int realtime_signal_count() { return 0; }
#endif

// The signals that only the watching thread may take: all the ending ones
// and the faults that are not raised in the faulting thread.
static void ending_signal_set(sigset_t* set) {
  sigemptyset(set);
  for (int s : kEndingSignals) sigaddset(set, s);
  for (int s : kFaultSignals) {
    if (!is_raised_in_faulting_thread(s)) sigaddset(set, s);
  }
  for (int i = 0; i < realtime_signal_count(); ++i)
    sigaddset(set, first_realtime_signal() + i);
}

// Makes `to` the bytes of `from`, holes and all: given the size of `from`
// over nothing, then each run of data copied at its offset (the whole file
// as one run where the system tells no holes). Only async-signal-safe
// calls (fstat, ftruncate, lseek, read, pwrite), through `buffer`, so that
// the interruption handler copies with it too. It moves the position of
// `from`, never that of `to`.
static bool copy_holes_and_all(int from, int to, char* buffer, size_t size) {
  struct stat info;
  if (fstat(from, &info) != 0) return false;
  const off_t end = info.st_size;
  if (ftruncate(to, 0) != 0 || ftruncate(to, end) != 0) return false;
  for (off_t at = 0; at < end;) {
    off_t data = at, hole = end;
#if KESTROVA_HAVE_SEEK_DATA
    data = lseek(from, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    if (data < 0) {
      data = at;  // no holes told here
    } else {
      hole = lseek(from, data, SEEK_HOLE);
      if (hole < 0 || hole > end) hole = end;
    }
#endif
    if (lseek(from, data, SEEK_SET) != data) return false;
    for (off_t position = data; position < hole;) {
      off_t left = hole - position;
      size_t asked =
          left < static_cast<off_t>(size) ? static_cast<size_t>(left) : size;
      ssize_t got = read(from, buffer, asked);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      for (ssize_t done = 0; done < got;) {
        ssize_t wrote =
            pwrite(to, buffer + done, static_cast<size_t>(got - done),
                   position + done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += wrote;
      }
      position += got;
    }
    at = hole;
  }
  return true;
}

// The handler's own buffer: a signal may come while the main thread copies
// through its own.
static char handler_buffer[64 * 1024];

// Every signal that the watch may catch: blocked while a handler runs.
static void caught_signal_set(sigset_t* set) {
  ending_signal_set(set);
  for (int s : kFaultSignals) sigaddset(set, s);
}

static int fault_index(int signal_number) {
  for (size_t i = 0; i < kFaultSignalCount; ++i) {
    if (kFaultSignals[i] == signal_number) return static_cast<int>(i);
  }
  return -1;
}

// Whether a fault signal is the program's own: raised by the kernel for
// its code, or sent by this process to itself (raise, abort), unless
// another thread passed it on.
static bool is_own_fault(int fault, const siginfo_t* info) {
  bool passed = passed_on[fault].exchange(false);
  if (info == nullptr || info->si_code > 0) return true;
  bool sent = info->si_code == SI_USER || info->si_code == SI_QUEUE
#ifdef SI_TKILL
              || info->si_code == SI_TKILL
#endif
      ;
  return sent && info->si_pid == getpid() && !passed;
}

// The default action again, and the signal raised: blocked while the
// handler runs, it ends the process once the handler returns, as if never
// caught. A fault of the code is raised again by its instruction too.
static void end_as_by_default(int signal_number) {
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  sigaction(signal_number, &by_default, nullptr);
  raise(signal_number);
}

// Only async-signal-safe calls: the name was made beforehand. Only the
// watching thread puts the file back, as no other thread writes it while
// it runs; another that takes a signal passes it on there.
static void remove_fresh_file_and_end(int signal_number, siginfo_t* info,
                                      void*) {
  int saved_errno = errno;  // for the code that a returning handler resumes
  int fault = fault_index(signal_number);
  if (fault >= 0 && is_own_fault(fault, info)) {
    end_as_by_default(signal_number);
  } else if (!pthread_equal(pthread_self(), watching_thread)) {
    if (!restoring.load()) {
      if (fault >= 0) passed_on[fault].store(true);
      pthread_kill(watching_thread, signal_number);
    }
  } else if (!restoring.exchange(true)) {
    const EarlierBytes* earlier = earlier_to_restore.load();
    if (earlier != nullptr)
      copy_holes_and_all(earlier->kept, earlier->file, handler_buffer,
                         sizeof handler_buffer);
    const char* fresh = fresh_file_to_remove.load();
    if (fresh != nullptr) unlink(fresh);
    end_as_by_default(signal_number);
    // Ended here, not on return: the run must not go on writing over the
    // bytes put back, as it did under a host that delivers signals late
    // (ThreadSanitizer). Where even the unblocked signal does not end it,
    // the status is the one a shell gives for that signal.
    sigset_t raised;
    sigemptyset(&raised);
    sigaddset(&raised, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &raised, nullptr);
    _exit(128 + signal_number);
  }
  errno = saved_errno;
}

// Only a signal at its default action is caught: one that the user
// ignored (nohup, a background job) stays ignored, and one that a host of
// the program handles (a fuzzer's timer, a sanitizer's fault report) stays
// the host's.
static bool catch_ending_signal(int signal_number, struct sigaction* previous) {
  if (sigaction(signal_number, nullptr, previous) != 0 ||
      (previous->sa_flags & SA_SIGINFO) != 0 || previous->sa_handler != SIG_DFL)
    return false;
  struct sigaction action = {};
  action.sa_sigaction = remove_fresh_file_and_end;
  action.sa_flags = SA_SIGINFO;
  caught_signal_set(&action.sa_mask);  // one handler at a time
  return sigaction(signal_number, &action, nullptr) == 0;
}

// Each signal once, where a system gives two names one number.
static void watch_signal(int signal_number, sigset_t* seen) {
  if (signal_number <= 0 || sigismember(seen, signal_number) == 1 ||
      watch.count == kMostCaughtSignals)
    return;
  sigaddset(seen, signal_number);
  if (catch_ending_signal(signal_number, &watch.previous[watch.count]))
    watch.caught[watch.count++] = signal_number;
}

static void start_interruption_watch(void*) {
  if (watch.watching) return;
  watching_thread = pthread_self();
  restoring.store(false);
  sigset_t seen;
  sigemptyset(&seen);
  for (int s : kEndingSignals) watch_signal(s, &seen);
  for (int s : kFaultSignals) watch_signal(s, &seen);
  for (int i = 0; i < realtime_signal_count(); ++i)
    watch_signal(first_realtime_signal() + i, &seen);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &watch.file_size_limit);
  watch.watching = true;
}

static void remove_on_interruption(void*, const std::string* path) {
  fresh_file_to_remove.store(path == nullptr ? nullptr : path->c_str());
}

static void restore_on_interruption(void*, int file, int kept) {
  earlier_to_restore.store(nullptr);
  if (kept < 0) return;
  earlier_bytes = EarlierBytes{file, kept};
  earlier_to_restore.store(&earlier_bytes);
}

static void end_interruption_watch(void*) {
  fresh_file_to_remove.store(nullptr);
  earlier_to_restore.store(nullptr);
  if (!watch.watching) return;
  for (size_t i = 0; i < watch.count; ++i)
    sigaction(watch.caught[i], &watch.previous[i], nullptr);
  sigaction(SIGXFSZ, &watch.file_size_limit, nullptr);
  watch = InterruptionWatch();
}

void block_ending_signals_in_this_thread() {
  sigset_t ending;
  ending_signal_set(&ending);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

int create_thread_blocking_ending_signals(pthread_t* thread,
                                          void* (*body)(void*),
                                          void* argument) {
  sigset_t ending, own;
  ending_signal_set(&ending);
  int blocked = pthread_sigmask(SIG_BLOCK, &ending, &own);
  if (blocked != 0) return blocked;
  int created = pthread_create(thread, nullptr, body, argument);
  pthread_sigmask(SIG_SETMASK, &own, nullptr);
  return created;
}

// The folder of a path, with its last '/' ("" for none).
static std::string folder_with_separator(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

static void tell_facts(const struct stat& info, FileFacts* facts) {
  facts->mode = static_cast<uint32_t>(info.st_mode & 07777);
  facts->owner = info.st_uid;
  facts->group = info.st_gid;
}

// The value of a kernel setting of /proc/sys (0 where there is none).
static int kernel_setting(const char* path) {
  int fd = retry_on_eintr(
      [&] { return open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return 0;
  char text[4] = {};
  ssize_t got = retry_on_eintr([&] { return read(fd, text, 1); });
  close(fd);
  return got == 1 && text[0] >= '0' && text[0] <= '9' ? text[0] - '0' : 0;
}

static bool follow_links(void*, const std::string& name, std::string* target,
                         std::string* folder);

// What fs.protected_regular and fs.protected_fifos refuse to an open that
// may create (`>`), which the open without O_CREAT does not check: another
// user's file or FIFO in a sticky folder that all (1), or its group (2),
// may write, unless the folder's owner owns it; root too.
static bool refused_in_sticky_folder(const std::string& name,
                                     const struct stat& file) {
  int level =
      S_ISREG(file.st_mode) ? kernel_setting("/proc/sys/fs/protected_regular")
      : S_ISFIFO(file.st_mode) ? kernel_setting("/proc/sys/fs/protected_fifos")
                               : 0;
  std::string target, folder;
  struct stat parent;
  if (level == 0 || !follow_links(nullptr, name, &target, &folder) ||
      stat(folder.empty() ? "." : folder.c_str(), &parent) != 0)
    return false;
  if ((parent.st_mode & S_ISVTX) == 0 || file.st_uid == parent.st_uid ||
      file.st_uid == geteuid())
    return false;
  return (parent.st_mode & S_IWOTH) != 0 ||
         (level >= 2 && (parent.st_mode & S_IWGRP) != 0);
}

// The name is used as it is: a backslash in a code is a byte of the code
// file's name. No O_CREAT: nothing is made at the name before the end of
// the run; the checks of an open that may create are made as the kernel
// makes them. O_NONBLOCK is not given: a FIFO waits for its reader, as a
// plain open does.
static CodeFileFound open_code_file(void*, const std::string& name,
                                    OpenedCodeFile* opened) {
  *opened = OpenedCodeFile();
  const int kWrite = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  struct stat seen;
  if (stat(name.c_str(), &seen) == 0 && refused_in_sticky_folder(name, seen)) {
    errno = EACCES;
    return CodeFileFound::refused;
  }
  int fd = retry_on_eintr([&] { return open(name.c_str(), kWrite); });
  if (fd < 0)
    return errno == ENOENT ? CodeFileFound::none : CodeFileFound::refused;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    close(fd);
    return CodeFileFound::refused;
  }
  opened->file = fd;
  if (!S_ISREG(info.st_mode)) return CodeFileFound::other;
  // Open for reading too where it may be, so that a code file written in
  // place can be given its earlier bytes back: the same file by the same
  // name.
  int both = retry_on_eintr(
      [&] { return open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); });
  struct stat again;
  if (both >= 0 && fstat(both, &again) == 0 && again.st_dev == info.st_dev &&
      again.st_ino == info.st_ino) {
    close(fd);
    opened->file = both;
    opened->readable = true;
  } else if (both >= 0) {
    close(both);
  }
  tell_facts(info, &opened->facts);
  return CodeFileFound::regular;
}

// The lock of the whole file, held by the open file itself (an OFD lock,
// which no other descriptor's close lets go); where the system has none,
// the process's lock, which any close of the file lets go. A file system
// without locks (ENOLCK, an old kernel's EINVAL) runs unlocked, as a plain
// write does.
static bool lock_file(void*, int file, bool* held) {
  *held = false;
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;
  int result = -1;
#if KESTROVA_HAVE_OFD_LOCKS
  result = retry_on_eintr([&] { return fcntl(file, F_OFD_SETLKW, &whole); });
  *held = result == 0;
  if (result == 0) return true;
  if (errno != EINVAL) return errno == ENOLCK || errno == EOPNOTSUPP;
#endif
  result = retry_on_eintr([&] { return fcntl(file, F_SETLKW, &whole); });
  *held = result == 0;
  return result == 0 || errno == ENOLCK || errno == EINVAL ||
         errno == EOPNOTSUPP;
}

// The links of `name` followed as an open follows them.
static bool follow_links(void*, const std::string& name, std::string* target,
                         std::string* folder) {
  *target = name;
  const int kMaxLinks = 40;  // Linux's own limit for one path
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info;
    bool missing = lstat(target->c_str(), &info) != 0;
    if (missing && errno != ENOENT) return false;
    if (missing || !S_ISLNK(info.st_mode)) {
      *folder = folder_with_separator(*target);
      return true;
    }
    std::string link(static_cast<size_t>(info.st_size) + 1, '\0');
    ssize_t size = readlink(target->c_str(), link.data(), link.size());
    // A link changed since lstat reads longer: it is taken as unreadable.
    if (size <= 0 || static_cast<size_t>(size) >= link.size()) return false;
    link.resize(static_cast<size_t>(size));
    *target = link[0] == '/' ? link : folder_with_separator(*target) + link;
  }
  return false;
}

static bool is_same_file(void*, int file, const std::string& path) {
  struct stat opened, found;
  return fstat(file, &opened) == 0 && lstat(path.c_str(), &found) == 0 &&
         opened.st_dev == found.st_dev && opened.st_ino == found.st_ino;
}

static bool folder_facts(void*, const std::string& folder, FolderFacts* facts) {
  std::string path = folder.empty() ? "." : folder;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  facts->owner = info.st_uid;
  facts->sticky = (info.st_mode & S_ISVTX) != 0;
  facts->append_only = false;
#if KESTROVA_HAVE_FS_IOC_GETFLAGS
  // A folder that may be written but not read tells no flags: taken as
  // none.
  int fd = retry_on_eintr([&] {
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  });
  if (fd >= 0) {
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
      facts->append_only = (flags & FS_APPEND_FL) != 0;
    close(fd);
  }
#endif
  return true;
}

static int64_t process_user(void*) { return geteuid(); }

static CallError create_exclusive(void*, const std::string& path, uint32_t mode,
                                  int* file) {
  *file = retry_on_eintr([&] {
    return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                static_cast<mode_t>(mode & 0777));
  });
  if (*file >= 0) return CallError::none;
  if (errno == EEXIST) return CallError::exists;
  if (errno == EACCES || errno == EPERM || errno == EROFS)
    return CallError::denied;
  return CallError::other;
}

static bool new_file_pattern(void*, const std::string& folder, int* file,
                             FileFacts* facts) {
  *file = -1;
#if KESTROVA_HAVE_O_TMPFILE
  std::string path = folder.empty() ? "." : folder;
  int fd = retry_on_eintr(
      [&] { return open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); });
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) == 0) {
    tell_facts(info, facts);
    *file = fd;
    return true;
  }
  if (fd >= 0) close(fd);
#else
  (void)folder;
#endif
  // Read by setting it: no thread makes a file meanwhile (the read-ahead
  // starts after the update's beginning).
  mode_t mask = umask(0);
  umask(mask);
  facts->mode = 0666 & ~static_cast<uint32_t>(mask);
  facts->owner = geteuid();
  facts->group = -1;
  return true;
}

static bool file_facts(void*, int file, FileFacts* facts) {
  struct stat info;
  if (fstat(file, &info) != 0) return false;
  tell_facts(info, facts);
  return true;
}

static bool set_owner(void*, int file, int64_t owner, int64_t group) {
  return fchown(file, static_cast<uid_t>(owner), static_cast<gid_t>(group)) ==
         0;
}

static bool set_mode(void*, int file, uint32_t mode) {
  return fchmod(file, static_cast<mode_t>(mode)) == 0;
}

#if KESTROVA_HAVE_SYS_XATTR_H
// A file system that keeps no attributes has none to carry.
static bool attribute_names(void*, int file, std::vector<std::string>* names) {
  names->clear();
  std::string list;
  for (;;) {
    ssize_t size = flistxattr(file, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    list.assign(static_cast<size_t>(size), '\0');
    size = flistxattr(file, list.data(), list.size());
    if (size >= 0) {
      list.resize(static_cast<size_t>(size));
      break;
    }
    if (errno != ERANGE) return false;  // grown since: asked again
  }
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) names->push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

static bool attribute(void*, int file, const std::string& name,
                      std::string* value) {
  for (;;) {
    ssize_t size = fgetxattr(file, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value->assign(static_cast<size_t>(size), '\0');
    size = fgetxattr(file, name.c_str(), value->data(), value->size());
    if (size >= 0) {
      value->resize(static_cast<size_t>(size));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

static bool set_attribute(void*, int file, const std::string& name,
                          const std::string& value) {
  return fsetxattr(file, name.c_str(), value.data(), value.size(), 0) == 0;
}

static bool remove_attribute(void*, int file, const std::string& name) {
  return fremovexattr(file, name.c_str()) == 0;
}
#else
// Without the attribute calls, no attribute is seen: the mode bits are
// all that is carried.
static bool attribute_names(void*, int, std::vector<std::string>* names) {
  names->clear();
  return true;
}
static bool attribute(void*, int, const std::string&, std::string*) {
  return false;
}
static bool set_attribute(void*, int, const std::string&, const std::string&) {
  return false;
}
static bool remove_attribute(void*, int, const std::string&) { return false; }
#endif

#if KESTROVA_HAVE_FS_IOC_GETFLAGS
// The flags that a file's owner may set (chattr's), No_COW among them,
// which FS_FL_USER_MODIFIABLE leaves out.
static const uint32_t kCarriedFlags = FS_FL_USER_MODIFIABLE | FS_NOCOW_FL;

static bool inode_flags(void*, int file, uint32_t* flags) {
  int all = 0;
  if (ioctl(file, FS_IOC_GETFLAGS, &all) != 0) return false;
  *flags = static_cast<uint32_t>(all) & kCarriedFlags;
  return true;
}

static bool set_inode_flags(void*, int file, uint32_t flags) {
  int all = 0;
  if (ioctl(file, FS_IOC_GETFLAGS, &all) != 0) return false;
  all = static_cast<int>((static_cast<uint32_t>(all) & ~kCarriedFlags) |
                         (flags & kCarriedFlags));
  return ioctl(file, FS_IOC_SETFLAGS, &all) == 0;
}
#else
static bool inode_flags(void*, int, uint32_t*) { return false; }
static bool set_inode_flags(void*, int, uint32_t) { return false; }
#endif

static bool random_bytes(void*, unsigned char* bytes, size_t count) {
#if KESTROVA_HAVE_GETRANDOM
  size_t done = 0;
  while (done < count) {
    ssize_t got = getrandom(bytes + done, count - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
#else
  int fd = retry_on_eintr(
      [&] { return open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return false;
  size_t done = 0;
  while (done < count) {
    ssize_t got =
        retry_on_eintr([&] { return read(fd, bytes + done, count - done); });
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  return done == count;
#endif
}

static bool duplicate(void*, int file, int* copy) {
  *copy = fcntl(file, F_DUPFD_CLOEXEC, 0);
  return *copy >= 0;
}

static bool write_file(void*, int file, const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t wrote =
        retry_on_eintr([&] { return write(file, bytes + done, size - done); });
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

static bool open_to_read(void*, const std::string& path, int* file) {
  *file = retry_on_eintr(
      [&] { return open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); });
  return *file >= 0;
}

static void start_writeback(void*, int file) {
#if KESTROVA_HAVE_SYNC_FILE_RANGE
  sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;  // the sync at the end writes it all
#endif
}

static bool sync_file(void*, int file) {
  return retry_on_eintr([&] { return static_cast<ssize_t>(fsync(file)); }) == 0;
}

static bool file_size(void*, int file, uint64_t* bytes) {
  struct stat info;
  if (fstat(file, &info) != 0) return false;
  *bytes = static_cast<uint64_t>(info.st_size);
  return true;
}

static bool read_at(void*, int file, uint64_t offset, char* bytes,
                    size_t wanted, size_t* got) {
  *got = 0;
  while (*got < wanted) {
    ssize_t read = retry_on_eintr([&] {
      return pread(file, bytes + *got, wanted - *got,
                   static_cast<off_t>(offset + *got));
    });
    if (read < 0) return false;
    if (read == 0) break;
    *got += static_cast<size_t>(read);
  }
  return true;
}

static bool write_at(void*, int file, uint64_t offset, const char* bytes,
                     size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t wrote = retry_on_eintr([&] {
      return pwrite(file, bytes + done, size - done,
                    static_cast<off_t>(offset + done));
    });
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

static bool truncate_file(void*, int file, uint64_t size) {
  return retry_on_eintr([&] {
           return static_cast<ssize_t>(
               ftruncate(file, static_cast<off_t>(size)));
         }) == 0;
}

static uint64_t size_limit(void*) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

// An unnamed file for reading and writing, the owner's alone: O_TMPFILE
// where the system and the file system make one, else a name made and
// removed at once.
static int unnamed_file(const std::string& folder) {
#if KESTROVA_HAVE_O_TMPFILE
  int fd = retry_on_eintr([&] {
    return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  });
  if (fd >= 0) return fd;
#endif
  std::string name = folder + "/.kestrova.XXXXXX";
  int made = mkstemp(name.data());
  if (made < 0) return -1;
  unlink(name.c_str());
  fcntl(made, F_SETFD, FD_CLOEXEC);
  return made;
}

// The buffer of the copies of the main thread.
static char copy_buffer[64 * 1024];

// In the code file's folder first: the same disk as the code file, not
// the temporary folder's memory where that is a tmpfs. The code file's
// position is put back: the records are written from it.
static bool keep_bytes(void*, int file, const std::string& folder, int* kept) {
  *kept = unnamed_file(folder.empty() ? "." : folder);
  if (*kept < 0) *kept = unnamed_file(P_tmpdir);
  if (*kept < 0) return false;
  off_t position = lseek(file, 0, SEEK_CUR);
  bool copied =
      position >= 0 &&
      copy_holes_and_all(file, *kept, copy_buffer, sizeof copy_buffer) &&
      lseek(file, position, SEEK_SET) == position;
  if (copied) return true;
  close(*kept);
  *kept = -1;
  return false;
}

static bool put_back(void*, int kept, int file) {
  return copy_holes_and_all(kept, file, copy_buffer, sizeof copy_buffer);
}

static bool close_file(void*, int file) { return close(file) == 0; }

static CallError replace(void*, const std::string& fresh,
                         const std::string& target) {
  if (rename(fresh.c_str(), target.c_str()) == 0) return CallError::none;
  return errno == EBUSY ? CallError::busy : CallError::other;
}

static bool remove_file(void*, const std::string& path) {
  return unlink(path.c_str()) == 0;
}

// Whether the rename has reached the disk. A file system that cannot sync
// a folder (EINVAL) keeps its names by other means.
static FolderSync sync_folder(void*, const std::string& folder) {
  std::string path = folder.empty() ? "." : folder;
  int fd = retry_on_eintr(
      [&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return FolderSync::unopened;
  bool synced = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return synced ? FolderSync::synced : FolderSync::failed;
}

void add_code_file_calls(OsCalls* os) {
  ProcessCalls& process = os->process;
  process.process_user = process_user;
  process.random_bytes = random_bytes;
  process.size_limit = size_limit;
  process.start_interruption_watch = start_interruption_watch;
  process.remove_on_interruption = remove_on_interruption;
  process.restore_on_interruption = restore_on_interruption;
  process.end_interruption_watch = end_interruption_watch;
  FileCalls& files = os->files;
  files.read_at = read_at;
  files.write = write_file;
  files.write_at = write_at;
  files.start_writeback = start_writeback;
  files.sync = sync_file;
  files.size = file_size;
  files.truncate = truncate_file;
  files.lock = lock_file;
  files.duplicate = duplicate;
  files.close = close_file;
  files.context = nullptr;
  CodeFileCalls& code = os->code_file;
  code.open_code_file = open_code_file;
  code.follow_links = follow_links;
  code.is_same_file = is_same_file;
  code.folder_facts = folder_facts;
  code.create_exclusive = create_exclusive;
  code.new_file_pattern = new_file_pattern;
  code.file_facts = file_facts;
  code.set_owner = set_owner;
  code.set_mode = set_mode;
  code.attribute_names = attribute_names;
  code.attribute = attribute;
  code.set_attribute = set_attribute;
  code.remove_attribute = remove_attribute;
  code.inode_flags = inode_flags;
  code.set_inode_flags = set_inode_flags;
  code.open_to_read = open_to_read;
  code.keep_bytes = keep_bytes;
  code.put_back = put_back;
  code.replace = replace;
  code.remove = remove_file;
  code.sync_folder = sync_folder;
  code.context = nullptr;
}
