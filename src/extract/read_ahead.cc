#include "extract/read_ahead.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

// How it works. Each name of the list is a ticket, its index. Threads take
// tickets in order from an atomic counter, open the ticket's file, read its
// first bytes into the ticket's slot and mark the slot ready; the scan takes
// the slots in ticket order and hands each back when it is done. A ticket
// is taken only inside the window: fewer than window_files tickets past
// the last one handed back (kAheadFiles, fewer when reading deep, more
// with many threads), so at most that many files are open ahead, and
// their bytes are bounded. Deep reads come when the last file scanned
// needed more than its first block: a first block alone then helps little,
// as every further read of the scan would wait on the disk.
//
// Each read is a round trip to a share, so a file is read ahead in as few
// as it takes: one read of all that the scan will want, or of the whole
// file where the open told a smaller size, and no read for its end once
// that size is reached. The bytes are those that the scan's own reads
// would take, whatever their sizes: a file's bytes from its start, up to a
// 0x1A, a failed read or the end; what follows is read by the scan.
//
// Who owns a descriptor: the thread that opened it, until the slot is
// marked ready; then the scan, from next_ahead_file to release_ahead_file;
// at the end, whoever turns a ready slot into a swept one. A thread that
// reads a file to its end (or to a failed read, or a 0x1A) closes it
// itself, so the scan of a small file makes no system call at all. The
// rest of a slot (its bytes, what the AheadScan found in them, the record
// it built) has the same owners at the same times. Where the platform
// gives each thread a table of descriptors of its own (Linux), no
// descriptor leaves its thread: the thread reads each file on as far as
// the scan would, FIFOs and devices too, and the slot holds only what it
// found. Each open and close then takes the thread's table, not the one
// that all the threads of a process otherwise contend for.
//
// Threads start lazily: one when the list is long enough to be worth it,
// and one more each time the scan has to wait, up to kQuickThreads; more
// only once the files have shown that they come from a disk or a share.
// From the page cache those threads, which scan the files too, bring them
// nearly as fast as the machine gives them to one process; more of them
// only contend for the cores, the memory and the scan's wake-ups. On slow
// storage the threads go to kColdThreads at once, and then double,
// with the window, as long as the scan still waits and each doubling
// brings the files at least kGrowthThatPays times as fast as the level
// before (as on a share, whose latency only many calls in flight hide);
// they stop at max_threads, or where the storage gives no more. A thread
// that finds the window full sleeps; the scan wakes them all when half the
// window is free again, or when it waits itself, and not again before one
// has gone back to sleep: waking a sleeper for each freed slot costs more
// than the reads it saves.
// Each file is read into its thread's own block and scanned there, while
// its bytes are in that core's cache; a slot's block gets only the bytes
// that the scan reads on from.

const size_t kWindowFiles = kAheadMostFiles;          // slots
const size_t kDeepWindowFiles = kAheadMostDeepFiles;  // deep blocks
const size_t kDeepReadSize = kAheadDeepReadSize;      // bytes
// Fewer names are opened by the scan itself: a thread costs about as much
// to start as a few small files cost to read.
const size_t kShortList = 4;
// From the page cache: a file costs a thread its system calls, and when
// read past its first block its copy and its scan, which twelve threads
// share better than fewer. More of them only take the cores from the scan.
const size_t kQuickThreads = 12;
const size_t kColdThreads = 16;
const double kGrowthThatPays = 1.2;
// A file that takes a thread longer than 50 us to open and read ahead, and
// 1 ns more for each byte read, comes from a disk or a share: from the page
// cache an open and a read take a few microseconds, and bytes come at
// several per nanosecond. A few such files in a row, and the run's files
// are cold; one alone may be a thread that the machine set aside a while.
// Counted over all the threads, so that the first few files in flight
// tell it. A file begun once some file came slowly counts only if its
// thread waited in it (thread_wait_count, where the platform tells): a
// busy machine sets threads aside too, and more threads would only make
// it busier. So the streak is longer than the files that kQuickThreads
// have in flight, and some of it must have waited: a virtual machine may
// stall all its cores at once for 50 to 150 us, now and then, which makes
// every file in flight slow at one moment, and none after it.
const std::chrono::microseconds kSlowOpen(50);
const int kSlowFilesInARow = 16;
static_assert(kSlowFilesInARow > static_cast<int>(kQuickThreads),
              "a slow streak holds files begun after its first came");
const size_t kNoTicket = SIZE_MAX;
// The files that the scan waits for at once from the page cache, for each
// thread: a sleep and a wake-up cost about what a small file does, and on
// a virtual machine as much as half a daily file of 1,500 lines.
const size_t kBatchFilesPerThread = 8;
const std::chrono::microseconds kBatchPatience(500);

enum SlotState : int {
  kSlotEmpty,  // its ticket is not ready (or the slot waits for one)
  kSlotReady,  // `file` is complete: the scan's, or the sweep's at the end
  kSlotSwept,  // closed at the end of the run
};

// What the scan takes of a slot lies together, in its first lines: the
// state, the file and the record.
struct AheadSlot {
  std::atomic<int> state{kSlotEmpty};
  AheadFile file = {};
  char record[kAheadRecordSize];  // built by the scan of AheadScan
  char first_block[kFirstReadSize];
};

// A thread's block, on a line of its own: a copy into it from the page
// cache writes whole lines.
struct alignas(64) ThreadBlock {
  char bytes[kDeepReadSize];
};

// Shared by the scan and the threads; the last of them frees it.
struct AheadShared {
  std::vector<SpelledName> names;
  bool read_bytes = true;
  DailyFileCalls calls = {};
  AheadScan scan = {};
  std::unique_ptr<AheadSlot[]> slots;   // kWindowFiles; ticket t in t % size
  std::unique_ptr<char[]> deep_blocks;  // kDeepWindowFiles of kDeepReadSize
  // The blocks of the threads from the page cache, kQuickThreads of
  // kDeepReadSize, in one allocation that outlives them: a thread that
  // unmapped a block of its own as it left would interrupt each core that
  // runs the others.
  std::unique_ptr<ThreadBlock[]> thread_blocks;
  std::atomic<size_t> thread_blocks_taken{0};
  // Some thread reads deep files into deep blocks, and so takes deep
  // tickets only within the deep window. Set before its first ticket.
  std::atomic<bool> deep_blocks_used{false};

  // Each on a line of its own: taken, handed back and read by different
  // threads, many times a file.
  alignas(64) std::atomic<size_t> next_ticket{0};
  alignas(64) std::atomic<size_t> handed_back{0};  // tickets done by the scan
  alignas(64) std::atomic<size_t> scan_waits_for{kNoTicket};
  alignas(64) std::atomic<int> sleepers{0};
  size_t naps = 0;  // waits begun by sleepers so far; under the mutex
  std::atomic<int> slow_in_a_row{0};  // files that came slowly, lately
  std::atomic<size_t> file_limit{kWindowFiles};  // descriptors to be had
  // The window as the threads reading ahead make it: kAheadFiles and
  // kAheadDeepFiles, more with many threads. Set by the scan.
  std::atomic<size_t> window{kAheadFiles};
  std::atomic<size_t> deep_window{kAheadDeepFiles};
  std::atomic<bool> deep{false};  // the last file scanned went deep
  std::atomic<bool> cold{false};  // files come from a disk: set once
  std::atomic<bool> stop{false};
  std::atomic<int> users{1};  // the scan and each thread

  std::mutex mutex;  // only for the two waits
  std::condition_variable wake_threads;
  std::condition_variable wake_scan;
};

struct ReadAhead {
  AheadShared* shared;
  size_t next = 0;  // the ticket that next_ahead_file hands out next
  size_t max_threads = 0;
  bool no_more_threads = false;  // a thread could not be started
  std::vector<std::thread> threads;
  // On slow storage: the threads wanted (0: not slow, or not known yet to
  // be), and the measure of how fast they bring the files, from the ticket
  // `level_begin` on, once the scan reached it at `level_start`.
  size_t level_threads = 0;
  size_t level_begin = 0;
  bool measuring = false;
  std::chrono::steady_clock::time_point level_start;
  double level_before = 0;  // files per second with half the threads
  bool grown = false;       // more threads stopped paying
  size_t naps_woken = 0;    // the naps that the last wake-up ended
};

static void leave(AheadShared* shared) {
  if (shared->users.fetch_sub(1) != 1) return;
  if (shared->calls.release != nullptr)
    shared->calls.release(shared->calls.context);
  if (shared->scan.release != nullptr)
    shared->scan.release(shared->scan.context);
  delete shared;
}

// Deep files are bounded by the deep blocks that they take: a thread with
// descriptors of its own reads them in its own block, and takes none.
static size_t window_files(const AheadShared* shared, bool deep) {
  deep = deep && shared->deep_blocks_used.load(std::memory_order_relaxed);
  size_t window = deep ? shared->deep_window.load(std::memory_order_relaxed)
                       : shared->window.load(std::memory_order_relaxed);
  size_t limit = shared->file_limit.load(std::memory_order_relaxed);
  return limit < window ? limit : window;
}

static bool window_admits(const AheadShared* shared, size_t ticket, bool deep) {
  return ticket < shared->handed_back.load() + window_files(shared, deep);
}

// Opens the file of `ticket`; when it is a regular file and bytes are
// wanted, reads its first `capacity` bytes, in one read where it can.
// Where the open told the size, a read of what is left and one byte more
// comes back short at the end, and that ends the file: so a small file
// costs one read. Otherwise, after a short read, one more read tells
// whether the file ended there. A file that ends here is closed here. A
// stream is read by the scan alone: a read ahead of it could wait for a
// writer that waits for the scan.
static void prepare_file(const AheadShared* shared, size_t ticket, char* buffer,
                         size_t capacity, AheadFile* file) {
  const DailyFileCalls& calls = shared->calls;
  *file = AheadFile{};
  file->name = &shared->names[ticket];
  file->file = -1;
  file->tail = AheadTail::more;
  file->calls = &shared->calls;
  size_t known_size = 0;
  file->opened =
      calls.open(calls.context, *file->name, &file->file, &known_size);
  if (file->opened != DailyFileOpen::regular &&
      file->opened != DailyFileOpen::stream) {
    file->file = -1;
    return;
  }
  if (!shared->read_bytes) {
    calls.close(calls.context, file->file);
    file->file = -1;
    return;
  }
  if (file->opened == DailyFileOpen::stream || capacity == 0) return;
  // One read asks it all, so that a cold disk fetches it in one request:
  // no hint to the OS first, which a share would answer with a read of
  // its own.
  file->bytes = buffer;
  bool after_short_read = false;
  while (file->size < capacity) {
    size_t ask = capacity - file->size;
    if (known_size >= file->size && known_size - file->size < ask)
      ask = known_size - file->size + 1;
    size_t got =
        calls.read(calls.context, file->file, buffer + file->size, ask);
    ++file->reads;
    if (got == kReadFailed) {
      file->tail = AheadTail::failed;
      break;
    }
    if (got == 0) {
      file->tail = AheadTail::end;
      break;
    }
    bool ended = false;
    file->size += text_mode_size(buffer + file->size, got, &ended);
    // Short at the size of the open: its end, as a further read would
    // find it, unless the file grew in between (then it ends here for the
    // scan, as if read a moment earlier).
    if (ended || (got < ask && file->size == known_size)) {
      file->tail = AheadTail::end;
      break;
    }
    if (after_short_read) break;  // a file that grows: the scan reads on
    after_short_read = got < ask;
  }
  if (file->tail != AheadTail::more) {
    calls.close(calls.context, file->file);
    file->file = -1;
  }
}

// Closes the file of a ready slot, unless the scan or the other side of
// the end already took it: exactly one of them turns it into swept.
static void sweep_slot(const AheadShared* shared, AheadSlot* slot) {
  int ready = kSlotReady;
  if (!slot->state.compare_exchange_strong(ready, kSlotSwept)) return;
  if (slot->file.file >= 0)
    shared->calls.close(shared->calls.context, slot->file.file);
}

// Takes the next ticket that the window admits, sleeping while it admits
// none. false: every ticket is taken, or the run's reading is over.
static bool take_ticket(AheadShared* shared, size_t* ticket, bool* deep) {
  size_t count = shared->names.size();
  size_t next = shared->next_ticket.load();
  for (;;) {
    if (next >= count || shared->stop.load()) return false;
    bool deep_now =
        shared->read_bytes && shared->deep.load(std::memory_order_relaxed);
    if (!window_admits(shared, next, deep_now)) {
      std::unique_lock<std::mutex> lock(shared->mutex);
      // Counted before the window is looked at again, so that the scan,
      // which hands back before it counts sleepers, cannot miss this one.
      shared->sleepers.fetch_add(1);
      for (;;) {
        next = shared->next_ticket.load();
        bool deep_then =
            shared->read_bytes && shared->deep.load(std::memory_order_relaxed);
        if (next >= count || shared->stop.load() ||
            window_admits(shared, next, deep_then))
          break;
        ++shared->naps;
        shared->wake_threads.wait(lock);
      }
      shared->sleepers.fetch_sub(1);
      continue;
    }
    if (shared->next_ticket.compare_exchange_weak(next, next + 1)) {
      *ticket = next;
      *deep = deep_now;
      return true;
    }
  }
}

// The bytes of a slot, where the scan finds them: its first block, or
// when deep its deep block. Free: a deep ticket of a thread that reads
// into deep blocks lies fewer than kDeepWindowFiles past the last one
// handed back, so the last user of this block is done with it; a thread
// with descriptors of its own writes none, as the AheadScan decides each
// of its files (read on through the descriptor, or ended at the bytes).
static char* slot_bytes(AheadShared* shared, AheadSlot* slot, size_t ticket,
                        bool deep) {
  if (!deep) return slot->first_block;
  return &shared->deep_blocks[ticket % kDeepWindowFiles * kDeepReadSize];
}

static void read_ahead_thread(AheadShared* shared) {
  const DailyFileCalls& calls = shared->calls;
  // From the page cache, where a file costs the CPU and not the wait, the
  // few threads each have a block of their own, and descriptors of their
  // own. The slots' blocks, megabytes of them in turn, would take each
  // file's bytes from memory twice: the thread's own stays in its cache.
  // With descriptors of its own, the thread finishes each file itself,
  // since none of them can go to the scan: it reads on past the bytes read
  // ahead, in its block, and decides the file, or, without bytes wanted,
  // only opens it. Its opens and closes then no longer wait on the other
  // threads'. The many threads of slow storage read into the slots and
  // share the table, so that the bytes held stay those of the window.
  bool quick = !shared->cold.load(std::memory_order_relaxed);
  char* block = nullptr;
  if (quick && shared->thread_blocks != nullptr) {
    size_t taken = shared->thread_blocks_taken.fetch_add(1);
    if (taken < kQuickThreads) block = shared->thread_blocks[taken].bytes;
  }
  bool finishes_files = !shared->read_bytes || block != nullptr;
  bool own_descriptors = quick && finishes_files &&
                         calls.own_descriptors != nullptr &&
                         calls.own_descriptors(calls.context);
  // Its slots hold no descriptor, and its files no deep block: the window
  // may have them all, deep files as well.
  if (own_descriptors && shared->window.load() < kAheadMostFiles)
    shared->window.store(kAheadMostFiles);
  if (shared->read_bytes && !own_descriptors)
    shared->deep_blocks_used.store(true);
  size_t ticket = 0;
  bool deep = false;
  // The last file went on past its bytes read ahead: so may this one, and
  // it is read where the scan will want its bytes.
  bool went_on = false;
  while (take_ticket(shared, &ticket, &deep)) {
    AheadSlot* slot = &shared->slots[ticket % kWindowFiles];
    AheadFile* file = &slot->file;
    char* kept = slot_bytes(shared, slot, ticket, deep);
    size_t capacity = deep ? kDeepReadSize : kFirstReadSize;
    bool in_block = block != nullptr && (own_descriptors || !went_on);
    // Once some file came slowly, the files that follow show whether the
    // thread waited on them, or only on the scheduler of a busy machine.
    bool streak = !shared->cold.load(std::memory_order_relaxed) &&
                  shared->slow_in_a_row.load(std::memory_order_relaxed) != 0;
    uint64_t waits_before = 0;
    bool waits_known = streak && thread_wait_count(&waits_before);
    auto start = std::chrono::steady_clock::now();
    prepare_file(shared, ticket, in_block ? block : kept, capacity, file);
    if (file->opened == DailyFileOpen::regular && shared->read_bytes &&
        !shared->cold.load(std::memory_order_relaxed)) {
      auto slow_file = kSlowOpen + std::chrono::nanoseconds(file->size);
      bool slow = std::chrono::steady_clock::now() - start >= slow_file;
      uint64_t waits_after = 0;
      if (slow && waits_known && thread_wait_count(&waits_after))
        slow = waits_after > waits_before;
      // The files of a run lie on one disk: once cold, cold for the run.
      // The count is written only when it changes: a store for each file
      // would take the line of the flags that every thread reads from all
      // the others.
      int in_a_row = 0;
      if (slow)
        in_a_row =
            shared->slow_in_a_row.fetch_add(1, std::memory_order_relaxed) + 1;
      else if (shared->slow_in_a_row.load(std::memory_order_relaxed) != 0)
        shared->slow_in_a_row.store(0, std::memory_order_relaxed);
      if (in_a_row >= kSlowFilesInARow)
        shared->cold.store(true, std::memory_order_relaxed);
    }
    // The file's own work, which needs nothing of the other files: its
    // line found, checked and made a record here, in parallel; the scan
    // only writes the slots out in order.
    file->thread_descriptor = own_descriptors && file->file >= 0;
    bool scanned_here = file->thread_descriptor ||
                        (file->opened == DailyFileOpen::regular &&
                         file->reads > 0 && shared->scan.scan != nullptr);
    if (scanned_here) {
      if (file->thread_descriptor) {
        file->reader_block = block;
        file->reader_block_size = kDeepReadSize;
      }
      shared->scan.scan(shared->scan.context, file, slot->record);
    }
    if (file->thread_descriptor) {
      calls.close(calls.context, file->file);
      file->file = -1;
      file->thread_descriptor = false;
    }
    if (file->reads > 0)
      went_on = file->finding == AheadFinding::partial ||
                file->finding == AheadFinding::none;
    if (file->bytes != nullptr && file->bytes != kept) {
      if (went_on) memcpy(kept, file->bytes, file->size);
      file->bytes = went_on ? kept : nullptr;  // own bytes stay the thread's
    }
    if (file->opened == DailyFileOpen::too_many) {
      // The scan opens this one when it reaches it, with fewer held; fewer
      // files are opened ahead from now on.
      size_t held = shared->next_ticket.load() - shared->handed_back.load();
      size_t limit = held / 2 > 1 ? held / 2 : 1;
      if (limit < shared->file_limit.load()) shared->file_limit.store(limit);
    }
    slot->state.store(kSlotReady);
    // The stop flag is set before the end's sweep: a slot made ready after
    // the sweep passed it is swept here.
    if (shared->stop.load()) {
      sweep_slot(shared, slot);
      break;
    }
    if (shared->scan_waits_for.load() == ticket) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->wake_scan.notify_one();
    }
  }
  leave(shared);
}

static void start_thread(ReadAhead* ahead) {
  AheadShared* shared = ahead->shared;
  shared->users.fetch_add(1);
  // std::thread reports a thread that the system refuses (EAGAIN) only by
  // throwing: then the threads there are, or the scan itself, read on.
  try {
    ahead->threads.emplace_back(read_ahead_thread, shared);
  } catch (const std::system_error&) {
    shared->users.fetch_sub(1);
    ahead->no_more_threads = true;
  }
}

ReadAhead* start_read_ahead(std::vector<SpelledName> names, bool read_bytes,
                            DailyFileCalls calls, size_t max_threads,
                            AheadScan scan) {
  ReadAhead* ahead = new ReadAhead;
  AheadShared* shared = new AheadShared;
  ahead->shared = shared;
  shared->names = std::move(names);
  shared->read_bytes = read_bytes;
  shared->calls = calls;
  shared->scan = scan;
  if (shared->names.size() < kShortList) max_threads = 0;
  // Each ticket in the window may hold a descriptor: no more of them than
  // the process may still open, and threads only if two or more.
  if (max_threads > 0) {
    size_t openable = openable_file_count(kWindowFiles);
    shared->file_limit.store(openable < kWindowFiles ? openable : kWindowFiles);
    if (openable < 2) max_threads = 0;
  }
  ahead->max_threads = max_threads;
  if (max_threads == 0) return ahead;
  shared->slots.reset(new AheadSlot[kWindowFiles]);
  // Touched only as far as deep reads fill them.
  shared->deep_blocks.reset(new char[kDeepWindowFiles * kDeepReadSize]);
  if (read_bytes && scan.scan != nullptr)
    shared->thread_blocks.reset(new (std::nothrow) ThreadBlock[kQuickThreads]);
  ahead->threads.reserve(max_threads);
  start_thread(ahead);
  return ahead;
}

static bool slot_ready(const AheadSlot* slot) {
  return slot->state.load(std::memory_order_acquire) == kSlotReady;
}

// The threads that slow storage calls for, as the scan waits at `ticket`:
// kColdThreads first, then twice as many each time the last level brought
// the files enough faster than the level before. A level is measured over
// as many files as it has threads, once as many have gone by (those that
// the threads before it had in flight). The window grows to match.
static size_t cold_threads(ReadAhead* ahead, size_t ticket) {
  auto now = std::chrono::steady_clock::now();
  size_t level = ahead->level_threads;
  if (level > 0 && !ahead->measuring && ticket >= ahead->level_begin) {
    ahead->measuring = true;
    ahead->level_begin = ticket;
    ahead->level_start = now;
  }
  if (level == 0) {
    level = kColdThreads;
  } else if (!ahead->grown && ahead->measuring &&
             ticket >= ahead->level_begin + level) {
    std::chrono::duration<double> spent = now - ahead->level_start;
    double rate = static_cast<double>(ticket - ahead->level_begin) /
                  (spent.count() > 0 ? spent.count() : 1e-9);
    if (level >= ahead->max_threads ||
        (ahead->level_before > 0 &&
         rate < ahead->level_before * kGrowthThatPays)) {
      ahead->grown = true;
    } else {
      ahead->level_before = rate;
      level *= 2;
    }
  }
  if (level != ahead->level_threads) {
    ahead->level_threads = level;
    ahead->level_begin = ticket + level;
    ahead->measuring = false;
    AheadShared* shared = ahead->shared;
    size_t window = 2 * level < kAheadFiles ? kAheadFiles : 2 * level;
    size_t deep_window = level < kAheadDeepFiles ? kAheadDeepFiles : level;
    shared->window.store(window < kAheadMostFiles ? window : kAheadMostFiles);
    shared->deep_window.store(
        deep_window < kAheadMostDeepFiles ? deep_window : kAheadMostDeepFiles);
  }
  return level;
}

// Waits until the slot of `ticket` is ready, with more threads reading
// ahead if the window has room for them and the waits call for them, and
// every sleeping one awake. From the page cache the scan sleeps until a
// batch of files is ready, not each file: kBatchFilesPerThread for each
// thread, and while threads are still being started (one more at each
// wait) one for each. A batch held up by one file (a thread that the
// machine set aside, a FIFO) makes it wait at most kBatchPatience before
// it takes what is ready.
static void wait_for_slot(ReadAhead* ahead, size_t ticket, AheadSlot* slot) {
  AheadShared* shared = ahead->shared;
  bool cold = shared->cold.load(std::memory_order_relaxed);
  bool deep = shared->deep.load(std::memory_order_relaxed);
  size_t wanted = cold ? cold_threads(ahead, ticket) : kQuickThreads;
  if (wanted > ahead->max_threads) wanted = ahead->max_threads;
  bool room = window_admits(shared, shared->next_ticket.load(), deep);
  // One more at a time from the page cache; at once on slow storage.
  do {
    if (!room || ahead->no_more_threads || ahead->threads.size() >= wanted)
      break;
    start_thread(ahead);
  } while (cold);
  size_t threads = ahead->threads.size();
  bool all_started = threads >= wanted || ahead->no_more_threads;
  size_t batch_wanted = cold          ? 1
                        : all_started ? kBatchFilesPerThread * threads
                                      : threads;
  bool woke_threads = false;
  while (!slot_ready(slot)) {
    // Within the window, which the tickets after `ticket` all wait for.
    size_t batch = batch_wanted;
    size_t window = window_files(shared, deep);
    if (batch > window / 2) batch = window / 2 > 0 ? window / 2 : 1;
    size_t last = ticket + batch - 1;
    if (last >= shared->names.size()) last = shared->names.size() - 1;
    AheadSlot* awaited = &shared->slots[last % kWindowFiles];
    if (last != ticket && slot_ready(awaited)) {
      last = ticket;  // the rest of the batch is ready: only `ticket` is not
      awaited = slot;
    }
    // Set before the slot is looked at again, so that the thread, which
    // marks it ready before it looks here, cannot miss the scan.
    shared->scan_waits_for.store(last);
    if (awaited->state.load() == kSlotReady) continue;
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!woke_threads && room && shared->sleepers.load() > 0)
      shared->wake_threads.notify_all();
    woke_threads = true;
    while (awaited->state.load() != kSlotReady) {
      if (last == ticket) {
        shared->wake_scan.wait(lock);
      } else if (shared->wake_scan.wait_for(lock, kBatchPatience) ==
                 std::cv_status::timeout) {
        break;
      }
    }
  }
  shared->scan_waits_for.store(kNoTicket, std::memory_order_relaxed);
}

const SpelledName* next_ahead_name(const ReadAhead* ahead) {
  const std::vector<SpelledName>& names = ahead->shared->names;
  return ahead->next < names.size() ? &names[ahead->next] : nullptr;
}

bool next_ahead_file(ReadAhead* ahead, AheadFile* file) {
  AheadShared* shared = ahead->shared;
  size_t ticket = ahead->next;
  if (ticket == shared->names.size()) return false;
  ahead->next = ticket + 1;
  if (ahead->threads.empty()) {
    // No thread reads ahead: the file is opened now, and read by the scan.
    shared->next_ticket.store(ticket + 1, std::memory_order_relaxed);
    prepare_file(shared, ticket, nullptr, 0, file);
  } else {
    AheadSlot* slot = &shared->slots[ticket % kWindowFiles];
    if (!slot_ready(slot)) wait_for_slot(ahead, ticket, slot);
    *file = slot->file;
    // The lines of the next slot, written on another core, are on their way
    // while this file is written out.
    const char* next = reinterpret_cast<const char*>(
        &shared->slots[(ticket + 1) % kWindowFiles]);
    for (size_t at = 0; at < offsetof(AheadSlot, first_block); at += 64)
      __builtin_prefetch(next + at);
  }
  if (file->opened == DailyFileOpen::too_many) {
    // Opened ahead while the process held all it may; the files before it
    // are closed now. Still too many: as the sequential program would, the
    // scan reports it.
    prepare_file(shared, ticket, nullptr, 0, file);
    if (file->opened == DailyFileOpen::too_many)
      file->opened = DailyFileOpen::failed;
  }
  return true;
}

void release_ahead_file(ReadAhead* ahead, AheadFile* file) {
  AheadShared* shared = ahead->shared;
  if (file->file >= 0) {
    shared->calls.close(shared->calls.context, file->file);
    file->file = -1;
  }
  bool deep = file->scanned > kFirstReadSize;
  if (deep != shared->deep.load(std::memory_order_relaxed))
    shared->deep.store(deep, std::memory_order_relaxed);
  if (ahead->threads.empty()) {
    shared->handed_back.store(ahead->next, std::memory_order_relaxed);
    return;
  }
  shared->slots[(ahead->next - 1) % kWindowFiles].state.store(
      kSlotEmpty, std::memory_order_relaxed);
  // Hands the slot over to a later ticket: what the scan did with it
  // happens before that ticket's thread writes to it.
  size_t handed_back = ahead->next;
  shared->handed_back.store(handed_back);
  if (shared->sleepers.load() == 0) return;
  size_t held = shared->next_ticket.load() - handed_back;
  if (held <= window_files(shared, deep) / 2) {
    // Every sleeper at once, and again only once one has gone back to
    // sleep: a wake-up for each slot freed would be a system call each,
    // made while the woken threads are still on their way.
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->naps != ahead->naps_woken) {
      ahead->naps_woken = shared->naps;
      shared->wake_threads.notify_all();
    }
  }
}

static size_t read_ahead_file(void* context, char* destination,
                              size_t capacity) {
  AheadFile* file = static_cast<AheadFile*>(context);
  if (file->tail == AheadTail::end) return 0;
  if (file->tail == AheadTail::failed) return kReadFailed;
  return file->calls->read(file->calls->context, file->file, destination,
                           capacity);
}

ByteSource ahead_file_source(AheadFile* file) {
  return ByteSource{read_ahead_file, file};
}

void finish_read_ahead(ReadAhead* ahead) {
  AheadShared* shared = ahead->shared;
  // Every ticket handed back: no thread holds a file, each is leaving or
  // asleep, and may be waited for. Otherwise one may wait on a file.
  bool all_handed_back = ahead->next == shared->names.size();
  shared->stop.store(true);
  if (!ahead->threads.empty()) {
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->wake_threads.notify_all();
    }
    for (size_t t = shared->handed_back.load(); t < shared->next_ticket.load();
         ++t)
      sweep_slot(shared, &shared->slots[t % kWindowFiles]);
  }
  for (std::thread& thread : ahead->threads) {
    if (all_handed_back) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  leave(shared);
  delete ahead;
}

static DailyFileOpen open_in_folder(void* context, const SpelledName& name,
                                    int* file, size_t* size) {
  return open_daily_file(static_cast<DailyFolder*>(context), name, file, size);
}

static size_t read_in_folder(void*, int file, char* destination,
                             size_t capacity) {
  return read_daily_file(file, destination, capacity);
}

// Read only: a failure here loses nothing.
static void close_in_folder(void*, int file) { close_daily_file(file); }

static void release_folder(void* context) {
  close_daily_folder(static_cast<DailyFolder*>(context));
}

static bool own_folder_descriptors(void*) { return own_descriptor_table(); }

DailyFileCalls folder_file_calls(const SpelledName& prefix) {
  return DailyFileCalls{open_in_folder,
                        read_in_folder,
                        close_in_folder,
                        release_folder,
                        open_daily_folder(prefix),
                        own_folder_descriptors};
}
