#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "common/wildcard.h"

// Linux reads 128 KiB ahead of a file by itself, a whole daily file; the
// hint of sequential reading (a window twice that size) pays only beyond.
const off_t kReadAheadHintSize = 256 * 1024;  // bytes

// A path as the OS takes it: every backslash becomes '/'.
static std::string native_path(std::string_view path) {
  std::string native(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

// Names are bytes here: the arguments are carried as given.
std::vector<std::string> program_arguments(int argc, char* argv[]) {
  return std::vector<std::string>(argv, argv + argc);
}

size_t drive_prefix_length(std::string_view) { return 0; }

void ignore_closed_pipes() { signal(SIGPIPE, SIG_IGN); }

bool stream_is_terminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

// The device of the terminal that a stream writes to; false for anything
// but a terminal. Through /dev/tty or /dev/console it is the terminal they
// stand for, where st_rdev would give their own device numbers.
static bool terminal_device(FILE* stream, unsigned int* device) {
  return ioctl(fileno(stream), TIOCGDEV, device) == 0;
}

bool streams_share_terminal(FILE* first, FILE* second) {
  unsigned int first_device = 0;
  unsigned int second_device = 0;
  return terminal_device(first, &first_device) &&
         terminal_device(second, &second_device) &&
         first_device == second_device;
}

bool terminal_takes_utf8() {
  if (setlocale(LC_CTYPE, "") == nullptr) return false;
  std::string_view codeset = nl_langinfo(CODESET);
  bool utf8 = codeset == "UTF-8" || codeset == "utf8";
  setlocale(LC_CTYPE, "C");
  return utf8;
}

void write_to_terminal(FILE* stream, std::string_view text) {
  if (!text.empty()) fwrite(text.data(), 1, text.size(), stream);
}

// All matching names, read and ordered at open: the order that Windows
// gives is only known once the whole directory has been read. The names lie
// end to end in one text, each after a byte that holds its length (a name
// has at most 255 bytes: NAME_MAX), and the order is a table of their places:
// 100,000 daily files cost about 2 MB and no allocation each.
struct ListedName {
  uint64_t key;  // the listing order of the name's first 8 bytes
  size_t place;  // in DirScan::names
};

struct DirScan {
  std::string names;              // length byte, name bytes; one after another
  std::vector<ListedName> order;  // in listing order
  size_t next = 0;                // order[next] is the entry yielded next
  std::string_view last;          // the entry yielded last
  bool failed = false;            // readdir broke off: no entry is yielded
};

static_assert(sizeof(dirent::d_name) <= 256,
              "an entry's name and its NUL fit the length byte's range");

static std::string_view name_at(const std::string& names, size_t place) {
  size_t size = static_cast<unsigned char>(names[place]);
  return std::string_view(names).substr(place + 1, size);
}

// Names whose keys differ are listed in the order of their keys, so that
// sorting compares two numbers where it can: "." and ".." get 0 and 1,
// other names their first 8 bytes, ASCII letters upper-cased, as a
// big-endian number (a shorter name padded with 0 bytes, which no name
// holds, so that it comes before the longer names it starts). Equal keys
// leave the order to entry_listed_before.
static uint64_t listing_key(std::string_view name) {
  if (name == ".") return 0;
  if (name == "..") return 1;
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    key = key << 8 | c;
  }
  return key;
}

// Puts the names in listing order: by their keys a byte at a time, from
// the last (a stable pass for each byte in which some keys differ), then
// each run of equal keys by entry_listed_before. For 100,000 names a few
// passes over the table cost a fraction of what comparing them does.
static void order_listed_names(const std::string& names,
                               std::vector<ListedName>* order) {
  std::vector<ListedName>& listed = *order;
  uint64_t differing = 0;  // the bits in which some key differs
  for (const ListedName& name : listed) differing |= name.key ^ listed[0].key;
  std::vector<ListedName> spare;
  for (int shift = 0; shift < 64; shift += 8) {
    if ((differing >> shift & 0xFF) == 0) continue;
    spare.resize(listed.size());
    size_t start[257] = {};  // start[b]: where the keys of byte b go
    for (const ListedName& name : listed)
      ++start[(name.key >> shift & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (const ListedName& name : listed)
      spare[start[name.key >> shift & 0xFF]++] = name;
    listed.swap(spare);
  }
  for (size_t begin = 0; begin < listed.size();) {
    size_t end = begin + 1;
    while (end < listed.size() && listed[end].key == listed[begin].key) ++end;
    if (end - begin > 1) {
      std::sort(listed.begin() + static_cast<ptrdiff_t>(begin),
                listed.begin() + static_cast<ptrdiff_t>(end),
                [&names](const ListedName& a, const ListedName& b) {
                  return entry_listed_before(name_at(names, a.place),
                                             name_at(names, b.place));
                });
    }
    begin = end;
  }
}

// The entries of one reader of a directory, as DirScan keeps them.
struct ListedShare {
  std::string names;
  std::vector<ListedName> order;  // places in `names`
  bool opened = false;  // its reader had the directory to read
  bool failed = false;  // readdir broke off
};

const long kToTheEnd = LONG_MAX;

// Reads `dir` on from where it stands, up to the entry whose position
// (telldir) is `end` or past it, or to its end, keeping the names that the
// mask matches.
static void list_entries(DIR* dir, long end, WildcardMask* wildcard,
                         ListedShare* share) {
  for (;;) {
    if (end != kToTheEnd && telldir(dir) >= end) break;
    errno = 0;  // readdir's NULL is the end unless it sets errno
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      share->failed = errno != 0;
      break;
    }
    std::string_view name = entry->d_name;
    if (!wildcard_mask_matches(wildcard, name)) continue;
    share->order.push_back(ListedName{listing_key(name), share->names.size()});
    share->names += static_cast<char>(name.size());
    share->names += name;
  }
}

// ext4 hands a directory's entries out in the order of their names'
// hashes, and a position in it (telldir, seekdir) is the hash of the entry
// found there. So readers set at positions spread evenly over the hashes
// read a share each, at once, and their shares end to end are what one
// reader reads, in the same order. The kernel's part of a listing, about
// 0.3 us an entry, is most of it; 100,000 names took 30 ms of it on one
// thread. Elsewhere a position may mean anything: one reader lists it.
const long kExt4Magic = 0xEF53;  // EXT4_SUPER_MAGIC, ext2 and ext3 too
const size_t kMostListingReaders = 8;
const off_t kDirectoryBytesPerReader = 32 * 1024;  // about 1,000 entries

static size_t listing_readers(DIR* dir) {
  struct statfs volume;
  if (fstatfs(dirfd(dir), &volume) != 0 || volume.f_type != kExt4Magic)
    return 1;
  struct stat info;
  if (fstat(dirfd(dir), &info) != 0) return 1;
  off_t readers = info.st_size / kDirectoryBytesPerReader;
  return readers < static_cast<off_t>(kMostListingReaders)
             ? static_cast<size_t>(readers > 1 ? readers : 1)
             : kMostListingReaders;
}

// Share i of `readers` covers the positions [share_start, share_end).
static long share_start(size_t i, size_t readers) {
  return LONG_MAX / static_cast<long>(readers) * static_cast<long>(i);
}

static long share_end(size_t i, size_t readers) {
  return i + 1 < readers ? share_start(i + 1, readers) : kToTheEnd;
}

// Share i from its own opening of the directory. Its first entry is the
// first at or after its start: past its end when the share has none of
// its own, and then a later share's too (dir_scan_next lists it once).
static void list_share(const std::string& directory, size_t i, size_t readers,
                       WildcardMask wildcard, ListedShare* share) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  share->opened = true;
  seekdir(dir, share_start(i, readers));
  list_entries(dir, share_end(i, readers), &wildcard, share);
  closedir(dir);
}

// The listing of `dir` (opened at its start) in `readers` shares, into
// *found; false: some reader could not open the folder, and nothing is
// listed.
static bool list_in_shares(const std::string& directory, DIR* dir,
                           size_t readers, const WildcardMask& wildcard,
                           DirScan* found) {
  std::vector<ListedShare> shares(readers);
  std::vector<std::thread> threads;
  for (size_t i = 1; i < readers; ++i) {
    // std::thread reports a thread that the system refuses only by
    // throwing: that share is read here after the others.
    try {
      threads.emplace_back(list_share, directory, i, readers, wildcard,
                           &shares[i]);
    } catch (const std::system_error&) {
      break;
    }
  }
  WildcardMask own = wildcard;
  shares[0].opened = true;
  list_entries(dir, share_end(0, readers), &own, &shares[0]);
  for (std::thread& thread : threads) thread.join();
  for (size_t i = threads.size() + 1; i < readers; ++i)
    list_share(directory, i, readers, wildcard, &shares[i]);
  for (const ListedShare& share : shares) {
    if (!share.opened) return false;
    if (share.failed) {
      found->failed = true;
      return true;
    }
  }
  for (const ListedShare& share : shares) {
    size_t base = found->names.size();
    for (ListedName name : share.order) {
      name.place += base;
      found->order.push_back(name);
    }
    found->names += share.names;
  }
  return true;
}

bool dir_scan_open(const std::string& mask, DirScan** scan) {
  *scan = nullptr;
  size_t slash = mask.find_last_of("\\/");
  std::string directory = ".";
  std::string_view pattern = mask;
  if (slash != std::string::npos) {
    directory =
        slash == 0 ? std::string("/") : native_path(mask.substr(0, slash));
    pattern = std::string_view(mask).substr(slash + 1);
  }
  DIR* dir;
  do {
    dir = opendir(directory.c_str());
  } while (dir == nullptr && errno == EINTR);
  if (dir == nullptr) return false;
  DirScan* found = new DirScan;
  WildcardMask wildcard = read_wildcard_mask(pattern);
  size_t readers = listing_readers(dir);
  if (readers < 2 ||
      !list_in_shares(directory, dir, readers, wildcard, found)) {
    rewinddir(dir);
    ListedShare whole;
    list_entries(dir, kToTheEnd, &wildcard, &whole);
    found->names = std::move(whole.names);
    found->order = std::move(whole.order);
    found->failed = whole.failed;
  }
  closedir(dir);  // the listing is complete or failed already
  if (found->failed) {
    // The order of what was read is not that of the whole directory.
    found->order.clear();
    *scan = found;
    return true;
  }
  if (found->order.empty()) {
    delete found;
    return false;
  }
  order_listed_names(found->names, &found->order);
  *scan = found;
  return true;
}

// In listing order the names lie all over the text, and each would wait
// on memory: the name some entries ahead is asked for before it is used.
const size_t kNamesPrefetched = 16;

bool dir_scan_next(DirScan* scan, std::string_view* name) {
  for (;;) {
    if (scan->next == scan->order.size()) return false;
    if (scan->next + kNamesPrefetched < scan->order.size())
      __builtin_prefetch(scan->names.data() +
                         scan->order[scan->next + kNamesPrefetched].place);
    std::string_view next =
        name_at(scan->names, scan->order[scan->next++].place);
    // A folder holds a name once: the same name again, beside it in
    // listing order, is an entry that two readers of its shares both read.
    if (scan->next > 1 && next == scan->last) continue;
    scan->last = next;
    *name = next;
    return true;
  }
}

bool dir_scan_failed(const DirScan* scan) { return scan->failed; }

void dir_scan_close(DirScan* scan) { delete scan; }

// fd: the folder opened for openat, AT_FDCWD for the working directory, or
// -1 where it could not be opened: then path + name is opened.
struct DailyFolder {
  int fd;
  std::string path;  // the prefix with '/' for '\\'
};

DailyFolder* open_daily_folder(std::string_view prefix) {
  DailyFolder* folder = new DailyFolder{AT_FDCWD, native_path(prefix)};
  if (folder->path.empty()) return folder;
  do {
    folder->fd = open(folder->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (folder->fd < 0 && errno == EINTR);
  return folder;
}

void close_daily_folder(DailyFolder* folder) {
  if (folder->fd >= 0) close(folder->fd);
  delete folder;
}

DailyFileOpen open_daily_file(const DailyFolder* folder,
                              const std::string& name, int* file,
                              size_t* size) {
  // A backslash in an entry's own name is a byte of it.
  std::string path;
  if (folder->fd == -1) path = folder->path + name;
  const char* opened = folder->fd == -1 ? path.c_str() : name.c_str();
  int at = folder->fd == -1 ? AT_FDCWD : folder->fd;
  int fd;
  do {
    fd = openat(at, opened, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errno == EMFILE || errno == ENFILE ? DailyFileOpen::too_many
                                              : DailyFileOpen::failed;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return DailyFileOpen::failed;
  }
  // A system call of its own: not spent on the files it cannot help.
  if (info.st_size > kReadAheadHintSize)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  *file = fd;
  if (!S_ISREG(info.st_mode)) return DailyFileOpen::stream;
  // The attributes of a file just opened: a share's open brought them, and
  // an empty size may be a file of /proc, whose bytes are made as read.
  if (size != nullptr) *size = static_cast<size_t>(info.st_size);
  return DailyFileOpen::regular;
}

// Descriptors are numbers below the soft limit: a file can be opened while
// one of them is free.
size_t openable_file_count(size_t wanted) {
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

bool own_descriptor_table() {
#if defined(KESTROVA_ONE_DESCRIPTOR_TABLE)
  return false;
#else
  return unshare(CLONE_FILES) == 0;
#endif
}

bool thread_wait_count(uint64_t* count) {
  struct rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return false;
  *count = static_cast<uint64_t>(usage.ru_nvcsw);
  return true;
}

size_t read_daily_file(int file, char* destination, size_t capacity) {
  ssize_t got;
  do {
    got = read(file, destination, capacity);
  } while (got < 0 && errno == EINTR);
  return got >= 0 ? static_cast<size_t>(got) : kReadFailed;
}

void close_daily_file(int file) { close(file); }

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

bool begin_code_file_update(const std::string& code_file_name,
                            CodeFileUpdate** update, FILE** records) {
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
