#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "common/platform_listing.h"
#include "common/posix_support.h"
#include "common/wildcard.h"

size_t drive_prefix_length(std::string_view) { return 0; }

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
  bool opened = false;            // its reader had the directory to read
  bool failed = false;            // readdir broke off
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
