#include "extract/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Stand-in files, named "000017.txt" after their index in the list, and a
// record of every call the read-ahead makes on them, so that the tests see
// what was opened and read ahead of the scan, and when.
const size_t kTrueSize = SIZE_MAX;
const size_t kNowhere = SIZE_MAX;

const std::chrono::milliseconds kShareRoundTrip(40);

struct FakeFile {
  std::string bytes;
  bool open_fails = false;
  // Reads fail from this byte on, as at a block that the disk cannot read:
  // a read that reaches it gives the bytes before it, the next one fails.
  size_t failing_at = kNowhere;
  // The size that the open tells: the file's, or one that it had before it
  // grew or shrank (0: not told).
  size_t told_size = kTrueSize;
  bool stream = false;      // read only as asked, as a FIFO
  bool open_waits = false;  // its open waits until the test lets it go
  bool slow_open = false;   // its open takes 5 ms, as a busy disk's
  // Its open takes kShareRoundTrip, as a share's round trip: long beside
  // the CPU a file costs, even under a sanitizer or wine on two busy cores,
  // so that more threads pay only by waiting on more round trips at once.
  bool share_open = false;
  int no_descriptor = 0;  // its first opens find none free
};

struct FakeFolder {
  std::vector<FakeFile> files;
  std::mutex mutex;
  std::condition_variable changed;
  struct Open {
    size_t index;
    size_t offset;
    size_t reads;
  };
  std::map<int, Open> open;
  int next_fd = 3;
  size_t opens = 0;
  size_t closes = 0;
  size_t most_open = 0;
  size_t taken = 0;           // files the test's scan got: those below it
  size_t handed_back = 0;     // files it is done with: those below it
  size_t furthest_ahead = 0;  // most of index - handed_back as an open starts
  size_t bytes_ahead = 0;     // read from files not taken yet
  size_t most_bytes_ahead = 0;
  std::vector<size_t> read_ahead;  // per file: bytes read before it was taken
  struct Read {
    size_t asked;
    size_t got;
  };
  std::vector<std::vector<Read>> reads;  // per file, in order
  size_t highest_opened = 0;
  bool stream_read_ahead = false;
  size_t opening = 0;  // opens under way
  size_t most_opening = 0;
  // Opens that the storage serves at once; more wait their turn (0: as
  // many as come).
  size_t storage_calls = 0;
  // When each of those calls is free again.
  std::vector<std::chrono::steady_clock::time_point> storage_free;
  std::set<std::thread::id> openers;  // the threads that opened files
  bool waiting_open_started = false;
  bool let_opens_go = false;
  int releases = 0;
};

static size_t index_of(const SpelledName& name) {
  return static_cast<size_t>(std::stoul(name.bytes));
}

static DailyFileOpen fake_open(void* context, const SpelledName& name,
                               int* file, size_t* size) {
  FakeFolder* folder = static_cast<FakeFolder*>(context);
  size_t index = index_of(name);
  std::unique_lock<std::mutex> lock(folder->mutex);
  FakeFile& fake = folder->files[index];
  folder->openers.insert(std::this_thread::get_id());
  if (index >= folder->handed_back)
    folder->furthest_ahead =
        std::max(folder->furthest_ahead, index - folder->handed_back);
  if (fake.share_open) {
    folder->most_opening = std::max(folder->most_opening, ++folder->opening);
    // Storage of a few calls at once books each call on the call that
    // frees first, so that it serves exactly that many per round trip,
    // however long a woken thread takes to come back on a busy CPU.
    auto now = std::chrono::steady_clock::now();
    auto done = now + kShareRoundTrip;
    if (folder->storage_calls > 0) {
      if (folder->storage_free.empty())
        folder->storage_free.assign(folder->storage_calls, now);
      auto& first_free = *std::min_element(folder->storage_free.begin(),
                                           folder->storage_free.end());
      done = std::max(now, first_free) + kShareRoundTrip;
      first_free = done;
    }
    lock.unlock();
    std::this_thread::sleep_until(done);
    lock.lock();
    --folder->opening;
  }
  if (fake.slow_open) {
    folder->most_opening = std::max(folder->most_opening, ++folder->opening);
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lock.lock();
    --folder->opening;
  }
  if (fake.open_waits) {
    folder->waiting_open_started = true;
    folder->changed.notify_all();
    folder->changed.wait(lock, [folder] { return folder->let_opens_go; });
  }
  if (fake.no_descriptor > 0) {
    --fake.no_descriptor;
    return DailyFileOpen::too_many;
  }
  if (fake.open_fails) return DailyFileOpen::failed;
  int fd = folder->next_fd++;
  folder->open[fd] = FakeFolder::Open{index, 0, 0};
  if (!fake.stream)
    *size = fake.told_size == kTrueSize ? fake.bytes.size() : fake.told_size;
  ++folder->opens;
  folder->highest_opened = std::max(folder->highest_opened, index);
  folder->changed.notify_all();
  folder->most_open = std::max(folder->most_open, folder->open.size());
  *file = fd;
  return fake.stream ? DailyFileOpen::stream : DailyFileOpen::regular;
}

static size_t fake_read(void* context, int file, char* destination,
                        size_t capacity) {
  FakeFolder* folder = static_cast<FakeFolder*>(context);
  std::lock_guard<std::mutex> lock(folder->mutex);
  if (folder->open.count(file) == 0) {
    ADD_FAILURE() << "read of a closed file " << file;
    return kReadFailed;
  }
  FakeFolder::Open& open = folder->open.at(file);
  const FakeFile& fake = folder->files[open.index];
  ++open.reads;
  size_t readable = std::min(fake.failing_at, fake.bytes.size());
  if (open.offset == readable && readable < fake.bytes.size()) {
    folder->reads[open.index].push_back({capacity, kReadFailed});
    return kReadFailed;
  }
  size_t n = std::min(capacity, readable - open.offset);
  memcpy(destination, fake.bytes.data() + open.offset, n);
  open.offset += n;
  folder->reads[open.index].push_back({capacity, n});
  if (open.index >= folder->taken) {
    if (fake.stream) folder->stream_read_ahead = true;
    folder->read_ahead[open.index] += n;
    folder->bytes_ahead += n;
    folder->most_bytes_ahead =
        std::max(folder->most_bytes_ahead, folder->bytes_ahead);
  }
  return n;
}

static void fake_close(void* context, int file) {
  FakeFolder* folder = static_cast<FakeFolder*>(context);
  std::lock_guard<std::mutex> lock(folder->mutex);
  ASSERT_EQ(1u, folder->open.erase(file)) << "closed twice or never opened";
  ++folder->closes;
  folder->changed.notify_all();
}

static void fake_release(void* context) {
  FakeFolder* folder = static_cast<FakeFolder*>(context);
  std::lock_guard<std::mutex> lock(folder->mutex);
  ++folder->releases;
  folder->changed.notify_all();
}

static std::vector<SpelledName> names_of(size_t count) {
  std::vector<SpelledName> names;
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "%06zu.txt", i);
    names.push_back(plain_name(name));
  }
  return names;
}

static ReadAhead* start_fake(FakeFolder* folder, bool read_bytes,
                             size_t threads) {
  folder->read_ahead.assign(folder->files.size(), 0);
  folder->reads.assign(folder->files.size(), {});
  DailyFileCalls calls{fake_open,    fake_read, fake_close,
                       fake_release, folder,    nullptr};
  return start_read_ahead(names_of(folder->files.size()), read_bytes, calls,
                          threads, AheadScan{});
}

// Waits, with a bound against a hang only, until the threads that the end
// left alone are gone: every file closed and the calls released.
static bool all_closed_and_released(FakeFolder* folder) {
  std::unique_lock<std::mutex> lock(folder->mutex);
  return folder->changed.wait_for(lock, std::chrono::seconds(60), [folder] {
    return folder->releases == 1 && folder->opens == folder->closes;
  });
}

// What a file gives the scan: whether it opened, its bytes as the reader
// takes them (the reads it asks, cut at a 0x1A), and whether a read failed.
struct Seen {
  DailyFileOpen opened;
  std::string bytes;
  bool failed;

  bool operator==(const Seen& other) const {
    return opened == other.opened && bytes == other.bytes &&
           failed == other.failed;
  }
};

static Seen take_file(FakeFolder* folder, size_t index, AheadFile* file,
                      bool read = true) {
  {
    std::lock_guard<std::mutex> lock(folder->mutex);
    folder->taken = index + 1;
    folder->bytes_ahead -= folder->read_ahead[index];
  }
  Seen seen{file->opened, "", false};
  if (file->opened == DailyFileOpen::failed || !read) return seen;
  if (file->reads > 0) seen.bytes.assign(file->bytes, file->size);
  ByteSource source = ahead_file_source(file);
  size_t reads = file->reads;
  bool ended = false;
  while (!ended) {
    char block[kReadBlockSize];
    size_t ask = reads++ == 0 ? kFirstReadSize : kReadBlockSize;
    size_t got = source.read(source.context, block, ask);
    if (got == kReadFailed) seen.failed = true;
    if (got == 0 || got == kReadFailed) break;
    seen.bytes.append(block, text_mode_size(block, got, &ended));
  }
  file->scanned = seen.bytes.size();
  return seen;
}

static void hand_back(FakeFolder* folder, size_t index, ReadAhead* ahead,
                      AheadFile* file) {
  {
    // Before the read-ahead knows it, so that it never runs ahead of this.
    std::lock_guard<std::mutex> lock(folder->mutex);
    folder->handed_back = index + 1;
  }
  release_ahead_file(ahead, file);
}

// Every file, in order, as the scan sees it, and the name it came with.
static std::vector<Seen> scan_all(FakeFolder* folder, size_t threads) {
  ReadAhead* ahead = start_fake(folder, true, threads);
  std::vector<Seen> seen;
  std::vector<SpelledName> names = names_of(folder->files.size());
  AheadFile file;
  while (next_ahead_file(ahead, &file)) {
    EXPECT_EQ(names[seen.size()].bytes, file.name->bytes);
    seen.push_back(take_file(folder, seen.size(), &file));
    hand_back(folder, seen.size() - 1, ahead, &file);
  }
  finish_read_ahead(ahead);
  EXPECT_EQ(folder->files.size(), seen.size());
  return seen;
}

static std::string pattern(size_t size, size_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>("0123456789;\r\n"[(i * 7 + seed) % 13]);
  return bytes;
}

// Sizes about the read boundaries: the first block, the deep reads' end,
// and files that need the scan's own reads after them.
const size_t kSizes[] = {0,      1,      60,     4095,   4096,
                         4097,   69632,  69633,  135168, 135169,
                         300000, 200000, 100000, 5000,   70};

static std::vector<FakeFile> mixed_files(size_t count) {
  std::vector<FakeFile> files(count);
  for (size_t i = 0; i < count; ++i)
    files[i].bytes = pattern(kSizes[i % (sizeof kSizes / sizeof kSizes[0])], i);
  files[7].open_fails = true;
  files[21].bytes.at(100) = 0x1A;  // text mode ends the file there
  files[22].bytes.at(5000) = 0x1A;
  // Failed reads at the start, about the first block and the deep reads'
  // end, and at the last byte.
  const size_t kFailures[] = {0, 1, 4095, 4096, 4097, 69632, 135167, 135168};
  for (size_t i = 30; i < 45; ++i) {
    size_t at = kFailures[i % (sizeof kFailures / sizeof kFailures[0])];
    if (files[i].bytes.size() <= at) at = files[i].bytes.size() - 1;
    files[i].failing_at = at;
  }
  files[50].stream = true;
  files[51].no_descriptor = 1;
  // Sizes that the open tells wrong: the file grew or shrank since, or a
  // size it does not tell.
  for (size_t i = 60; i < 75; ++i) {
    size_t size = files[i].bytes.size();
    files[i].told_size = i % 3 == 0 ? 0 : i % 3 == 1 ? size / 2 : size + 100;
  }
  return files;
}

// The bytes that the scan's reader alone takes (4096 bytes, then 65,536 at
// a time): the same faults give the same bytes and failures whether the
// files are read ahead by threads, in reads of their own sizes, or by the
// scan alone. Read ahead, a file of a size that the open told takes one
// read, up to the first block or the deep reads' end.
TEST(ReadAhead, HandsOutEveryFileInListOrderAsTheScanWouldReadIt) {
  FakeFolder sequential;
  sequential.files = mixed_files(300);
  std::vector<Seen> reference = scan_all(&sequential, 0);
  for (size_t i = 0; i < reference.size(); ++i) {
    // What the reader alone gets: its reads, until the end, a 0x1A or the
    // failing one.
    const FakeFile& fake = sequential.files[i];
    Seen want{fake.open_fails ? DailyFileOpen::failed
              : fake.stream   ? DailyFileOpen::stream
                              : DailyFileOpen::regular,
              "", false};
    size_t offset = 0;
    size_t readable = std::min(fake.failing_at, fake.bytes.size());
    for (size_t n = 1; !fake.open_fails; ++n) {
      if (offset == readable && readable < fake.bytes.size()) {
        want.failed = true;
        break;
      }
      size_t got =
          std::min(n == 1 ? kFirstReadSize : kReadBlockSize, readable - offset);
      std::string fresh = fake.bytes.substr(offset, got);
      offset += got;
      want.bytes += fresh.substr(0, fresh.find('\x1A'));
      if (got == 0 || fresh.find('\x1A') != std::string::npos) break;
    }
    EXPECT_TRUE(want == reference[i]) << "file " << i;
  }
  // Failed inside the reads ahead, and at the last byte.
  EXPECT_TRUE(reference[37].failed && reference[37].bytes.size() == 69632);
  EXPECT_TRUE(reference[39].failed && reference[39].bytes.size() == 135168);
  EXPECT_TRUE(reference[44].failed && reference[44].bytes.size() == 69);
  EXPECT_EQ(1u, sequential.most_open);  // each opened at its turn
  EXPECT_EQ(0u, sequential.most_bytes_ahead);

  for (size_t threads : {1, 2, 16}) {
    FakeFolder folder;
    folder.files = mixed_files(300);
    std::vector<Seen> seen = scan_all(&folder, threads);
    for (size_t i = 0; i < seen.size(); ++i)
      EXPECT_TRUE(reference[i] == seen[i])
          << threads << " threads, file " << i << ": " << int(seen[i].opened)
          << " " << seen[i].bytes.size() << " " << seen[i].failed << " want "
          << int(reference[i].opened) << " " << reference[i].bytes.size() << " "
          << reference[i].failed;
    EXPECT_FALSE(folder.stream_read_ahead) << threads;
    EXPECT_TRUE(all_closed_and_released(&folder)) << threads;
    EXPECT_GT(folder.most_bytes_ahead, 0u) << threads;
    // A file of a told size within the reads ahead takes one read for
    // all of it, and none for its end, whether the scan went deep or not.
    for (size_t i = 0; i < folder.reads.size(); ++i) {
      const FakeFile& fake = folder.files[i];
      if (fake.open_fails || fake.stream || fake.failing_at != kNowhere ||
          fake.told_size != kTrueSize || fake.no_descriptor > 0 ||
          fake.bytes.find('\x1A') != std::string::npos ||
          folder.read_ahead[i] == 0 || fake.bytes.size() >= kFirstReadSize)
        continue;
      EXPECT_EQ(1u, folder.reads[i].size())
          << threads << " threads, file " << i;
    }
  }
}

// The window holds at most kAheadFiles files ahead, fewer when reading
// deep, and at most the bytes that makes.
TEST(ReadAhead, KeepsTheWindowWithinItsFilesAndBytes) {
  for (size_t size : {100, 200000}) {
    FakeFolder folder;
    folder.files.resize(600);
    for (FakeFile& f : folder.files) f.bytes = pattern(size, 1);
    scan_all(&folder, 16);
    EXPECT_TRUE(all_closed_and_released(&folder));
    EXPECT_LT(folder.furthest_ahead, kAheadFiles) << size;
    EXPECT_LE(folder.most_open, kAheadFiles) << size;
    EXPECT_LE(folder.most_bytes_ahead,
              kAheadDeepFiles * kAheadDeepReadSize +
                  (kAheadFiles - kAheadDeepFiles) * kFirstReadSize)
        << size;
    // Deep reads, once the scan went past the first block of a file.
    size_t most_read_ahead =
        *std::max_element(folder.read_ahead.begin(), folder.read_ahead.end());
    EXPECT_EQ(size > kFirstReadSize ? kAheadDeepReadSize : size,
              most_read_ahead);
  }
}

// The run ends at a file that fails; what was opened ahead past it is
// closed, by the end or by the threads that were opening it.
TEST(ReadAhead, AnEarlyEndClosesWhatWasOpenedAhead) {
  for (bool read_bytes : {true, false}) {
    FakeFolder folder;
    folder.files.resize(500);
    for (FakeFile& f : folder.files) f.bytes = pattern(10000, 2);
    folder.files[40].open_fails = true;
    ReadAhead* ahead = start_fake(&folder, read_bytes, 16);
    AheadFile file;
    size_t index = 0;
    while (next_ahead_file(ahead, &file)) {
      if (index == 40) {
        // The end comes once files past it have been opened ahead.
        std::unique_lock<std::mutex> lock(folder.mutex);
        ASSERT_TRUE(folder.changed.wait_for(
            lock, std::chrono::seconds(60),
            [&] { return folder.highest_opened > 50; }));
      }
      Seen seen = take_file(&folder, index, &file, read_bytes);
      hand_back(&folder, index, ahead, &file);
      if (seen.opened == DailyFileOpen::failed) break;
      ++index;
    }
    EXPECT_EQ(40u, index);
    finish_read_ahead(ahead);
    EXPECT_TRUE(all_closed_and_released(&folder)) << read_bytes;
  }
}

// A file whose open waits (a FIFO that no program writes, a stalled share)
// past the end of the run does not hold up the end: the thread in it is
// left alone, and closes what it opened once the open returns.
TEST(ReadAhead, AnOpenThatWaitsPastTheEndDoesNotHoldItUp) {
  FakeFolder folder;
  folder.files.resize(100);
  folder.files[5].open_fails = true;
  folder.files[9].open_waits = true;
  ReadAhead* ahead = start_fake(&folder, true, 16);
  AheadFile file;
  size_t index = 0;
  while (next_ahead_file(ahead, &file)) {
    if (index == 5) {
      // The scan ends the run here, once a thread waits in the open of 9.
      std::unique_lock<std::mutex> lock(folder.mutex);
      ASSERT_TRUE(folder.changed.wait_for(lock, std::chrono::seconds(60), [&] {
        return folder.waiting_open_started;
      }));
    }
    Seen seen = take_file(&folder, index, &file);
    hand_back(&folder, index, ahead, &file);
    if (seen.opened == DailyFileOpen::failed) break;
    ++index;
  }
  finish_read_ahead(ahead);
  {
    std::lock_guard<std::mutex> lock(folder.mutex);
    EXPECT_EQ(0, folder.releases);  // the waiting thread still uses them
    folder.let_opens_go = true;
    folder.changed.notify_all();
  }
  EXPECT_TRUE(all_closed_and_released(&folder));
}

// With only opens wanted (a code that selects nothing), nothing is read.
TEST(ReadAhead, OpensWithoutReadingWhenNoLineIsWanted) {
  FakeFolder folder;
  folder.files.resize(200);
  for (FakeFile& f : folder.files) f.bytes = "x;1\n";
  folder.files[150].open_fails = true;
  ReadAhead* ahead = start_fake(&folder, false, 16);
  AheadFile file;
  size_t index = 0;
  while (next_ahead_file(ahead, &file)) {
    EXPECT_EQ(index == 150 ? DailyFileOpen::failed : DailyFileOpen::regular,
              file.opened)
        << index;
    EXPECT_EQ(-1, file.file) << index;  // closed already
    hand_back(&folder, index++, ahead, &file);
  }
  finish_read_ahead(ahead);
  EXPECT_TRUE(all_closed_and_released(&folder));
  for (const auto& reads : folder.reads) EXPECT_TRUE(reads.empty());
}

// Files that come slowly, as from a disk, to a scan that is quick with
// them: more threads wait on them at once than the four that keep up with
// a warm cache, and each file read deep comes in one read.
TEST(ReadAhead, OnAColdDiskOpensMoreAtOnceAndReadsDeepInOneRead) {
  FakeFolder folder;
  folder.files.resize(300);
  for (FakeFile& f : folder.files) {
    f.bytes = pattern(5000, 3);
    f.slow_open = true;
  }
  std::vector<Seen> seen = scan_all(&folder, 16);
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(folder.files[i].bytes, seen[i].bytes) << i;
  EXPECT_TRUE(all_closed_and_released(&folder));
  EXPECT_GT(folder.most_opening, 4u);
  size_t deep = 0;
  for (size_t i = 0; i < folder.reads.size(); ++i) {
    if (folder.read_ahead[i] <= kFirstReadSize) continue;
    ++deep;
    EXPECT_EQ(1u, folder.reads[i].size()) << i;
  }
  EXPECT_GT(deep, 200u);
}

// One-line daily files whose opens, from the 500th on, all wait out the
// same stalls of 200 us, one every 2 ms, as when a virtual machine's cores
// all stop at once. Nothing else waits: the calls share no lock.
struct StallingFolder {
  std::vector<std::atomic<size_t>> offsets;  // read so far, by descriptor
  std::atomic<int64_t> stall_end{0};         // steady_clock nanoseconds
  std::atomic<int> openers{0};
  std::atomic<int> releases{0};
  explicit StallingFolder(size_t count) : offsets(count) {}
};

const size_t kFirstStalled = 500;
const int64_t kStallNs = 200 * 1000;
const int64_t kBetweenStallsNs = 2 * 1000 * 1000;
const char kStalledLine[] = "x;1\n";
thread_local const StallingFolder* counted_opener = nullptr;

static DailyFileOpen stalling_open(void* context, const SpelledName& name,
                                   int* file, size_t* size) {
  StallingFolder* folder = static_cast<StallingFolder*>(context);
  if (counted_opener != folder) {
    counted_opener = folder;
    ++folder->openers;
  }
  size_t index = index_of(name);
  if (index >= kFirstStalled) {
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    int64_t end = folder->stall_end.load();
    if (now >= end + kBetweenStallsNs &&
        folder->stall_end.compare_exchange_strong(end, now + kStallNs))
      end = now + kStallNs;
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(end)));
  }
  *file = static_cast<int>(index);
  *size = sizeof kStalledLine - 1;
  return DailyFileOpen::regular;
}

static size_t stalling_read(void* context, int file, char* destination,
                            size_t capacity) {
  StallingFolder* folder = static_cast<StallingFolder*>(context);
  std::atomic<size_t>& offset = folder->offsets[static_cast<size_t>(file)];
  size_t at = offset.load();
  size_t n = std::min(capacity, sizeof kStalledLine - 1 - at);
  memcpy(destination, kStalledLine + at, n);
  offset.store(at + n);
  return n;
}

static void stalling_close(void*, int) {}

static void stalling_release(void* context) {
  ++static_cast<StallingFolder*>(context)->releases;
}

// Stalls of all the threads at once make every file in flight slow at one
// moment, and none after it: that is no disk, and the threads stay those
// of a warm cache, however many the run may have.
TEST(ReadAhead, StallsOfEveryThreadAtOnceAreNoColdDisk) {
  const size_t kFiles = 20000;
  StallingFolder folder(kFiles);
  DailyFileCalls calls{stalling_open,    stalling_read, stalling_close,
                       stalling_release, &folder,       nullptr};
  ReadAhead* ahead =
      start_read_ahead(names_of(kFiles), true, calls, 128, AheadScan{});
  AheadFile file;
  size_t taken = 0;
  while (next_ahead_file(ahead, &file)) {
    EXPECT_EQ(DailyFileOpen::regular, file.opened) << taken;
    EXPECT_EQ(kStalledLine, std::string(file.bytes, file.size)) << taken;
    release_ahead_file(ahead, &file);
    ++taken;
  }
  finish_read_ahead(ahead);
  EXPECT_EQ(kFiles, taken);
  EXPECT_EQ(1, folder.releases.load());
  EXPECT_GE(folder.openers.load(), 8);
  EXPECT_LE(folder.openers.load(), 12);
}

// A file that found no descriptor free when a thread opened it is opened
// by the scan when it gets there, after the files before it are closed.
TEST(ReadAhead, OpensAtItsTurnAFileThatFoundNoDescriptorAhead) {
  for (size_t threads : {0, 4}) {
    FakeFolder folder;
    folder.files.resize(100);
    for (FakeFile& f : folder.files) f.bytes = "x;1\n";
    for (size_t i = 10; i < 100; i += 10) folder.files[i].no_descriptor = 1;
    folder.files[95].no_descriptor = 2;  // none at its turn either
    std::vector<Seen> seen = scan_all(&folder, threads);
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(i == 95 ? DailyFileOpen::failed : DailyFileOpen::regular,
                seen[i].opened)
          << threads << " threads, file " << i;
    }
    EXPECT_TRUE(all_closed_and_released(&folder));
  }
}

// A share: each open a round trip of 2 ms, as many at once as come. The
// threads grow past the 16 that a disk wants, to as many files in flight
// as the window holds, and the window with them; no more than asked.
TEST(ReadAhead, OnAShareKeepsManyMoreFilesInFlight) {
  FakeFolder folder;
  folder.files.resize(1500);
  for (FakeFile& f : folder.files) {
    f.bytes = "x;1\n";
    f.share_open = true;
  }
  std::vector<Seen> seen = scan_all(&folder, 128);
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(folder.files[i].bytes, seen[i].bytes) << i;
  EXPECT_TRUE(all_closed_and_released(&folder));
  EXPECT_GE(folder.most_opening, 64u);
  EXPECT_LE(folder.openers.size(), 128u);
  EXPECT_GT(folder.furthest_ahead, kAheadFiles);
  EXPECT_LT(folder.furthest_ahead, kAheadMostFiles);
}

// Storage that serves 8 calls at once, however many wait: the threads
// stop growing where more of them bring the files no faster.
TEST(ReadAhead, StopsAddingThreadsWhereTheStorageGivesNoMore) {
  FakeFolder folder;
  folder.storage_calls = 8;
  folder.files.resize(600);
  for (FakeFile& f : folder.files) {
    f.bytes = "x;1\n";
    f.share_open = true;
  }
  std::vector<Seen> seen = scan_all(&folder, 128);
  EXPECT_EQ(folder.files.size(), seen.size());
  EXPECT_TRUE(all_closed_and_released(&folder));
  // Slow: more than the quick few; 16 and 32 bring them as fast.
  EXPECT_GT(folder.openers.size(), 4u);
  EXPECT_LE(folder.openers.size(), 64u);
}

// What a thread with descriptors of its own makes of a file: it reads it
// on to its end, as the scan would, and finds no line in it.
static void read_whole_scan(const void*, AheadFile* file, char*) {
  ByteSource source = ahead_file_source(file);
  size_t scanned = file->size;
  for (size_t got; (got = source.read(source.context, file->reader_block,
                                      file->reader_block_size)) != 0 &&
                   got != kReadFailed;)
    scanned += got;
  file->scanned = scanned;
  file->finding = AheadFinding::absent;
}

static bool own_descriptors(void*) { return true; }

// A thread with descriptors of its own reads a deep file whole in its own
// block and leaves none of its bytes in the slot: deep files then go as
// far ahead as the window of small ones, not the deep window's blocks.
TEST(ReadAhead, ThreadsWithTheirOwnDescriptorsTakeDeepFilesAsFarAhead) {
  FakeFolder folder;
  folder.files.resize(kAheadMostFiles + 100);
  for (FakeFile& f : folder.files) f.bytes = pattern(200000, 1);
  // The threads get past the first two files only once the scan has gone
  // deep in them, so that every file after is taken as deep.
  for (size_t i = 2; i < folder.files.size(); ++i)
    folder.files[i].open_waits = true;
  folder.read_ahead.assign(folder.files.size(), 0);
  folder.reads.assign(folder.files.size(), {});
  DailyFileCalls calls{fake_open,    fake_read, fake_close,
                       fake_release, &folder,   own_descriptors};
  ReadAhead* ahead =
      start_read_ahead(names_of(folder.files.size()), true, calls, 4,
                       AheadScan{read_whole_scan, nullptr, nullptr});
  AheadFile file;
  size_t taken = 0;
  while (next_ahead_file(ahead, &file)) {
    EXPECT_EQ(AheadFinding::absent, file.finding) << taken;
    EXPECT_EQ(200000u, file.scanned) << taken;
    EXPECT_EQ(-1, file.file) << taken;  // closed by its thread
    hand_back(&folder, taken, ahead, &file);
    if (++taken == 2) {
      // The last file went deep: the threads read on while the scan waits
      // here, until the window is full.
      std::unique_lock<std::mutex> lock(folder.mutex);
      folder.let_opens_go = true;
      folder.changed.notify_all();
      folder.changed.wait_for(lock, std::chrono::seconds(60), [&folder] {
        return folder.highest_opened >= kAheadMostFiles;
      });
      EXPECT_GE(folder.highest_opened, kAheadMostFiles);
    }
  }
  finish_read_ahead(ahead);
  EXPECT_EQ(folder.files.size(), taken);
  EXPECT_TRUE(all_closed_and_released(&folder));
  EXPECT_LT(folder.furthest_ahead, kAheadMostFiles);
}
