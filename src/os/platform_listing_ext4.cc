#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "os/platform_code_file_posix.h"
#include "os/platform_listing_posix.h"
#include "os/posix_support.h"

// ext4 hands a directory's entries out in the order of their names'
// hashes, and a position in it (telldir, seekdir) is the hash of the entry
// found there. So readers set at positions spread evenly over the hashes
// read a share each, at once, and their shares end to end are what one
// reader reads, in the same order: the kernel's part of a listing is most
// of its time. Elsewhere a position may mean anything: one reader lists it.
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

// A reader of its own thread: what list_share needs, the thread's alone.
struct ShareReader {
  pthread_t thread;
  const std::string* directory;
  size_t i;
  size_t readers;
  WildcardMask wildcard;
  ListedShare* share;
};

static void* read_share(void* context) {
  ShareReader* reader = static_cast<ShareReader*>(context);
  list_share(*reader->directory, reader->i, reader->readers, reader->wildcard,
             reader->share);
  return nullptr;
}

bool list_in_shares(const std::string& directory, DIR* dir,
                    const WildcardMask& wildcard, ListedShare* found) {
  size_t readers = listing_readers(dir);
  if (readers < 2) return false;
  std::vector<ListedShare> shares(readers);
  std::vector<ShareReader> threads(readers);
  size_t started = 0;  // shares [1, started + 1) are read in threads
  for (size_t i = 1; i < readers; ++i) {
    threads[i] =
        ShareReader{pthread_t(), &directory, i, readers, wildcard, &shares[i]};
    // A thread that the system refuses: that share and those after it are
    // read here after the others. The signals that end the run reach the
    // main thread alone.
    if (create_thread_blocking_ending_signals(&threads[i].thread, read_share,
                                              &threads[i]) != 0)
      break;
    ++started;
  }
  WildcardMask own = wildcard;
  shares[0].opened = true;
  list_entries(dir, share_end(0, readers), &own, &shares[0]);
  for (size_t i = 1; i <= started; ++i)
    pthread_join(threads[i].thread, nullptr);
  for (size_t i = started + 1; i < readers; ++i)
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
