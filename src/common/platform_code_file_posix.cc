#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "common/platform_code_file.h"
#include "common/posix_support.h"
#include "kestrova_platform_checks.h"

// The signals whose default action ends the process and that come from
// outside it: each removes the new file first. SIGXFSZ is ignored instead,
// so that a write past the file-size limit fails (EFBIG) and is told. The
// faults of the program itself (SIGSEGV, SIGBUS, ...) keep their default,
// and the sanitizers' reports.
static const int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT,
                                     SIGTERM, SIGUSR1,   SIGUSR2,
                                     SIGALRM, SIGVTALRM, SIGPROF};

// Where the handler finds the new file's name: a pointer that a signal
// handler may read (a lock-free atomic), set while the file may exist.
static std::atomic<const char*> fresh_file_to_remove{nullptr};
static_assert(ATOMIC_POINTER_LOCK_FREE == 2, "read in a signal handler");

// The watch's state, from the main thread only: the actions that it
// replaced, put back at its end.
struct InterruptionWatch {
  bool watching = false;
  struct sigaction file_size_limit;
  int realtime_count = 0;
  struct sigaction previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];
  bool caught[sizeof kEndingSignals / sizeof kEndingSignals[0]] = {};
  struct sigaction previous_realtime[64];
  bool caught_realtime[64] = {};
};
static InterruptionWatch watch;

static void ending_signal_set(sigset_t* set) {
  sigemptyset(set);
  for (int s : kEndingSignals) sigaddset(set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(set, s);
}

// Only async-signal-safe calls: the name was made beforehand. Every thread
// that takes such a signal removes the file before it re-raises, so
// whichever ends the process, the file is gone.
static void remove_fresh_file_and_end(int signal_number) {
  const char* fresh = fresh_file_to_remove.load();
  if (fresh != nullptr) unlink(fresh);
  // SA_RESETHAND put back the default action: the signal, blocked while
  // this runs, ends the process once it returns, as if never caught.
  raise(signal_number);
}

// Only a signal at its default action is caught: one that the user
// ignored (nohup, a background job) stays ignored, and one that a host of
// the program handles (a fuzzer's timer) stays the host's.
static bool catch_ending_signal(int signal_number, struct sigaction* previous) {
  if (sigaction(signal_number, nullptr, previous) != 0 ||
      (previous->sa_flags & SA_SIGINFO) != 0 || previous->sa_handler != SIG_DFL)
    return false;
  struct sigaction action = {};
  action.sa_handler = remove_fresh_file_and_end;
  action.sa_flags = SA_RESETHAND;
  ending_signal_set(&action.sa_mask);  // one handler at a time
  return sigaction(signal_number, &action, nullptr) == 0;
}

static void start_interruption_watch() {
  const size_t kCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
  for (size_t i = 0; i < kCount; ++i)
    watch.caught[i] =
        catch_ending_signal(kEndingSignals[i], &watch.previous[i]);
  watch.realtime_count = SIGRTMAX - SIGRTMIN + 1;
  if (watch.realtime_count > 64) watch.realtime_count = 64;
  for (int i = 0; i < watch.realtime_count; ++i)
    watch.caught_realtime[i] =
        catch_ending_signal(SIGRTMIN + i, &watch.previous_realtime[i]);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &watch.file_size_limit);
  watch.watching = true;
}

static void remove_on_interruption(void*, const std::string* path) {
  if (!watch.watching) start_interruption_watch();
  fresh_file_to_remove.store(path == nullptr ? nullptr : path->c_str());
}

static void end_interruption_watch(void*) {
  fresh_file_to_remove.store(nullptr);
  if (!watch.watching) return;
  const size_t kCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
  for (size_t i = 0; i < kCount; ++i) {
    if (watch.caught[i])
      sigaction(kEndingSignals[i], &watch.previous[i], nullptr);
  }
  for (int i = 0; i < watch.realtime_count; ++i) {
    if (watch.caught_realtime[i])
      sigaction(SIGRTMIN + i, &watch.previous_realtime[i], nullptr);
  }
  sigaction(SIGXFSZ, &watch.file_size_limit, nullptr);
  watch = InterruptionWatch();
}

void block_interruptions_in_this_thread() {
  sigset_t ending;
  ending_signal_set(&ending);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

// The folder of a path, with its last '/' ("" for none).
static std::string folder_with_separator(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name is used as it is: a backslash in a code is a byte of the code
// file's name. O_NONBLOCK is not given: a FIFO waits for its reader, as a
// plain open does.
static CodeFileFound open_code_file(void*, const std::string& name, int* file,
                                    CodeFileFacts* facts) {
  *file = retry_on_eintr(
      [&] { return open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); });
  if (*file < 0) {
    struct stat link;
    if (errno == ENOENT && lstat(name.c_str(), &link) == 0 &&
        S_ISLNK(link.st_mode))
      return CodeFileFound::dangling;
    return errno == ENOENT ? CodeFileFound::nothing : CodeFileFound::refused;
  }
  struct stat info;
  if (fstat(*file, &info) != 0) {
    close(*file);
    *file = -1;
    return CodeFileFound::refused;
  }
  if (!S_ISREG(info.st_mode)) return CodeFileFound::other;
  // Open for reading too where it may be, so that a code file written in
  // place can be cut after its last record: the same file by the same name.
  int both = retry_on_eintr(
      [&] { return open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); });
  struct stat again;
  if (both >= 0 && fstat(both, &again) == 0 && again.st_dev == info.st_dev &&
      again.st_ino == info.st_ino) {
    close(*file);
    *file = both;
  } else if (both >= 0) {
    close(both);
  }
  facts->mode = static_cast<uint32_t>(info.st_mode & 07777);
  facts->owner = info.st_uid;
  facts->group = info.st_gid;
  return CodeFileFound::regular;
}

static bool create_in_place(void*, const std::string& name, int* file) {
  *file = retry_on_eintr([&] {
    return open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC,
                0666);
  });
  return *file >= 0;
}

// The links of `name` followed as an open follows them. false: a link
// that cannot be read, or that goes round.
static bool follow_links(const std::string& name, std::string* target) {
  *target = name;
  const int kMaxLinks = 40;  // Linux's own limit for one path
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info;
    if (lstat(target->c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISLNK(info.st_mode)) return true;
    std::string link(static_cast<size_t>(info.st_size) + 1, '\0');
    ssize_t size = readlink(target->c_str(), link.data(), link.size());
    // A link changed since lstat reads longer: it is taken as unreadable.
    if (size <= 0 || static_cast<size_t>(size) >= link.size()) return false;
    link.resize(static_cast<size_t>(size));
    *target = link[0] == '/' ? link : folder_with_separator(*target) + link;
  }
  return false;
}

// Only the file that the check opened is followed: its links must lead to
// it. In a sticky folder only the file's owner, the folder's and root may
// rename over a file.
static bool replacement_place(void*, const std::string& name, int file,
                              const CodeFileFacts* facts, std::string* target,
                              std::string* folder) {
  if (!follow_links(name, target)) return false;
  *folder = folder_with_separator(*target);
  if (file < 0) return *target == name;
  struct stat opened, found, folder_info;
  if (fstat(file, &opened) != 0 || lstat(target->c_str(), &found) != 0 ||
      opened.st_dev != found.st_dev || opened.st_ino != found.st_ino)
    return false;
  std::string folder_path = folder->empty() ? "." : *folder;
  if (stat(folder_path.c_str(), &folder_info) != 0) return false;
  uid_t self = geteuid();
  return (folder_info.st_mode & S_ISVTX) == 0 || self == 0 ||
         static_cast<int64_t>(self) == facts->owner ||
         self == folder_info.st_uid;
}

// Created with the code file's permission bits, which the umask may narrow
// (keep_owner_and_mode widens them again): never more.
static bool create_exclusive(void*, const std::string& path,
                             const CodeFileFacts* facts, int* file,
                             bool* taken) {
  mode_t mode = facts == nullptr ? 0666 : facts->mode & 0777;
  *file = retry_on_eintr([&] {
    return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                mode);
  });
  *taken = *file < 0 && errno == EEXIST;
  return *file >= 0;
}

// The owner first: a change of owner may clear the set-id bits.
static bool keep_owner_and_mode(void*, int file, const CodeFileFacts& facts) {
  struct stat now;
  if (fstat(file, &now) != 0) return false;
  if ((static_cast<int64_t>(now.st_uid) != facts.owner ||
       static_cast<int64_t>(now.st_gid) != facts.group) &&
      fchown(file, static_cast<uid_t>(facts.owner),
             static_cast<gid_t>(facts.group)) != 0)
    return false;
  return ((now.st_mode & 07777) == facts.mode &&
          static_cast<int64_t>(now.st_uid) == facts.owner) ||
         fchmod(file, static_cast<mode_t>(facts.mode)) == 0;
}

static FILE* stream(void*, int file) { return fdopen(file, "wb"); }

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

static bool truncate_file(void*, int file, uint64_t size) {
  return retry_on_eintr([&] {
           return static_cast<ssize_t>(
               ftruncate(file, static_cast<off_t>(size)));
         }) == 0;
}

static void close_file(void*, int file) { close(file); }

static bool replace(void*, const std::string& fresh,
                    const std::string& target) {
  return rename(fresh.c_str(), target.c_str()) == 0;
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

static uint32_t process_number(void*) {
  return static_cast<uint32_t>(getpid());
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
