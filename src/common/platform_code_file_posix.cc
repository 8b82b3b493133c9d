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

// The code file's update. The new file's name is also where the handler of
// an interruption finds it: a pointer that a signal handler may read (a
// lock-free atomic), set once the file exists and cleared once it has been
// renamed or removed. The program makes one update in a run.
struct CodeFileUpdate {
  std::string target;  // the code file, its links followed
  std::string fresh;   // the new file beside it; "" when written in place
  FILE* records = nullptr;
  struct sigaction previous[3];  // of kInterruptions, restored at the end
  bool caught[3] = {};           // the handler is installed for that signal
};

const int kInterruptions[3] = {SIGINT, SIGTERM, SIGHUP};
static std::atomic<const char*> fresh_file_to_remove{nullptr};
static_assert(ATOMIC_POINTER_LOCK_FREE == 2, "read in a signal handler");

// Only async-signal-safe calls: the name was made beforehand.
static void remove_fresh_file_and_end(int signal_number) {
  const char* fresh = fresh_file_to_remove.exchange(nullptr);
  if (fresh != nullptr) unlink(fresh);
  // SA_RESETHAND put back the default action: the signal, blocked while
  // this runs, ends the process once it returns, as if never caught.
  raise(signal_number);
}

// The signals that the user may have ignored (nohup, a background job)
// stay ignored; the others remove the new file first.
static void catch_interruptions(CodeFileUpdate* update) {
  for (int i = 0; i < 3; ++i) {
    if (sigaction(kInterruptions[i], nullptr, &update->previous[i]) != 0 ||
        update->previous[i].sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_handler = remove_fresh_file_and_end;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);  // one interruption ends the run
    for (int s : kInterruptions) sigaddset(&action.sa_mask, s);
    update->caught[i] = sigaction(kInterruptions[i], &action, nullptr) == 0;
  }
}

static void release_interruptions(CodeFileUpdate* update) {
  fresh_file_to_remove.store(nullptr);
  for (int i = 0; i < 3; ++i) {
    if (update->caught[i])
      sigaction(kInterruptions[i], &update->previous[i], nullptr);
  }
}

// The folder part of a path, with its last '/' ("" for none).
static std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The code file with its symbolic links followed, as an open for writing
// would follow them, and its status: *exists false when nothing is there
// (a link may point to nothing yet). false: a link that cannot be read,
// or that goes round (ELOOP, as the open would give). The name is used as
// it is: a backslash in a code is a byte of the code file's name.
static bool follow_code_file_links(const std::string& name, std::string* target,
                                   struct stat* info, bool* exists) {
  *target = name;
  const int kMaxLinks = 40;  // Linux's own limit for one path
  for (int links = 0; links <= kMaxLinks; ++links) {
    if (lstat(target->c_str(), info) != 0) {
      *exists = false;
      return errno == ENOENT;
    }
    *exists = true;
    if (!S_ISLNK(info->st_mode)) return true;
    std::string link(static_cast<size_t>(info->st_size) + 1, '\0');
    ssize_t size = readlink(target->c_str(), link.data(), link.size());
    // A link changed since lstat reads longer: it is taken as unreadable.
    if (size <= 0 || static_cast<size_t>(size) >= link.size()) return false;
    link.resize(static_cast<size_t>(size));
    *target = link[0] == '/' ? link : folder_of(*target) + link;
  }
  return false;
}

// Creates the new file: "." + the code file's name + "." + the process id,
// and "-2", "-3", ... after it while a file of that name is there (left by
// a process that had the same id and was killed). Open for reading too:
// after a failed write its end is read back.
static int create_fresh_file(const std::string& target, std::string* fresh) {
  size_t slash = target.rfind('/');
  std::string stem = folder_of(target) + "." +
                     target.substr(slash == std::string::npos ? 0 : slash + 1) +
                     "." + std::to_string(getpid());
  const int kAttempts = 100;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    *fresh = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
    int fd;
    do {
      fd = open(fresh->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The new file gets the permission bits of the code file it replaces; a
// new code file those that the umask gives, as a plain open would.
static bool copy_permissions(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  mode_t wanted = old.st_mode & 0777;
  return (now.st_mode & 0777) == wanted || fchmod(fd, wanted) == 0;
}

bool begin_code_file_update(const SpelledName& spelled, CodeFileUpdate** update,
                            FILE** records) {
  const std::string& code_file_name = spelled.bytes;  // its bytes here
  CodeFileUpdate* made = new CodeFileUpdate;
  struct stat old;
  bool exists = false;
  if (!follow_code_file_links(code_file_name, &made->target, &old, &exists) ||
      (exists && S_ISDIR(old.st_mode))) {
    delete made;
    return false;
  }
  if (exists && !S_ISREG(old.st_mode)) {
    // A device or a FIFO takes the records as they come, as before; a
    // rename would put a plain file in its place.
    made->records = fopen(made->target.c_str(), "wb");
    if (made->records == nullptr) {
      delete made;
      return false;
    }
    *update = made;
    *records = made->records;
    return true;
  }
  if (exists) {
    // A rename would replace a read-only file too; the user asked that it
    // not be written.
    int check;
    do {
      check = open(made->target.c_str(), O_WRONLY | O_CLOEXEC);
    } while (check < 0 && errno == EINTR);
    if (check < 0) {
      delete made;
      return false;
    }
    close(check);
  }
  // No thread runs yet: with the interruptions blocked, none can come
  // between the file's creation and the handler's knowing its name.
  sigset_t interruptions, before;
  sigemptyset(&interruptions);
  for (int s : kInterruptions) sigaddset(&interruptions, s);
  pthread_sigmask(SIG_BLOCK, &interruptions, &before);
  catch_interruptions(made);
  int fd = create_fresh_file(made->target, &made->fresh);
  bool made_whole = fd >= 0 && (!exists || copy_permissions(fd, old));
  if (made_whole) made->records = fdopen(fd, "wb");
  if (made->records != nullptr) fresh_file_to_remove.store(made->fresh.c_str());
  if (made->records == nullptr) {
    if (fd >= 0) {
      close(fd);
      unlink(made->fresh.c_str());
    }
    release_interruptions(made);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (made->records == nullptr) {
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
static bool cut_after_last_record(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  const off_t kBlock = 512;  // bytes looked at in one read, from the end
  char block[kBlock];
  off_t end = info.st_size;  // [end, st_size) holds no LF
  while (end > 0) {
    off_t start = end > kBlock ? end - kBlock : 0;
    ssize_t got;
    do {
      got = pread(fd, block, static_cast<size_t>(end - start), start);
    } while (got < 0 && errno == EINTR);
    if (got != end - start) return false;
    const void* last = memrchr(block, '\n', static_cast<size_t>(got));
    if (last != nullptr) {
      end = start + (static_cast<const char*>(last) - block) + 1;
      break;
    }
    end = start;
  }
  return end == info.st_size || ftruncate(fd, end) == 0;
}

// Whether the rename has reached the disk. A file system that cannot sync
// a folder (EINVAL) keeps its names by other means.
static bool sync_folder_of(const std::string& path) {
  std::string folder = folder_of(path);
  if (folder.empty()) folder = ".";
  int fd;
  do {
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return synced;
}

void start_code_file_writeback(CodeFileUpdate* update) {
  if (update->fresh.empty() || fflush(update->records) != 0) return;
  sync_file_range(fileno(update->records), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool finish_code_file_update(CodeFileUpdate* update) {
  FILE* records = update->records;
  bool written = fflush(records) == 0 && !ferror(records);
  if (update->fresh.empty()) {
    written = fclose(records) == 0 && written;
    delete update;
    return written;
  }
  int fd = fileno(records);
  bool kept = written || cut_after_last_record(fd);
  int synced;
  do {
    synced = fsync(fd);
  } while (synced != 0 && errno == EINTR);
  bool closed = fclose(records) == 0;
  bool replaced = kept && synced == 0 && closed &&
                  rename(update->fresh.c_str(), update->target.c_str()) == 0;
  if (!replaced) unlink(update->fresh.c_str());
  release_interruptions(update);
  bool durable = replaced && sync_folder_of(update->target);
  delete update;
  return written && durable;
}
