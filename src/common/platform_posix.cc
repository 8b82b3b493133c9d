#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

void ignore_closed_pipes() { signal(SIGPIPE, SIG_IGN); }

bool stream_is_terminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

bool terminal_takes_utf8() {
  if (setlocale(LC_CTYPE, "") == nullptr) return false;
  std::string_view codeset = nl_langinfo(CODESET);
  bool utf8 = codeset == "UTF-8" || codeset == "utf8";
  setlocale(LC_CTYPE, "C");
  return utf8;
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
  for (;;) {
    errno = 0;  // readdir's NULL is the end unless it sets errno
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      found->failed = errno != 0;
      break;
    }
    std::string_view name = entry->d_name;
    if (!wildcard_mask_matches(&wildcard, name)) continue;
    found->order.push_back(ListedName{listing_key(name), found->names.size()});
    found->names += static_cast<char>(name.size());
    found->names += name;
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

bool dir_scan_next(DirScan* scan, std::string_view* name) {
  if (scan->next == scan->order.size()) return false;
  *name = name_at(scan->names, scan->order[scan->next++].place);
  return true;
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

size_t read_daily_file(int file, char* destination, size_t capacity) {
  ssize_t got;
  do {
    got = read(file, destination, capacity);
  } while (got < 0 && errno == EINTR);
  return got >= 0 ? static_cast<size_t>(got) : kReadFailed;
}

void close_daily_file(int file) { close(file); }
