#include "extract/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "os/os_calls.h"

// ---- The hand-over, with plain numbers for outcomes.

// Takers that each write their ticket as its outcome, and check as they
// take it that it lies inside the window: before the run hands a ticket
// back, it counts it in run_done.
struct Takers {
  HandOver* hand_over;
  size_t window;
  std::atomic<size_t> run_done{0};
  std::atomic<size_t> past_window{0};
  std::atomic<size_t> taken{0};
};

static void take_all(Takers* takers, size_t taker) {
  size_t ticket = 0;
  while (take_ticket(takers->hand_over, taker, &ticket)) {
    if (ticket >= takers->run_done.load() + takers->window)
      takers->past_window.fetch_add(1);
    takers->taken.fetch_add(1);
    size_t* outcome =
        static_cast<size_t*>(ticket_outcome(takers->hand_over, ticket));
    *outcome = ticket * 7;
    publish_outcome(takers->hand_over, ticket);
  }
}

TEST(HandOver, KeepsListOrderAndNeverExceedsTheWindow) {
  struct Case {
    size_t count;
    size_t window;
    size_t takers;
    size_t batch;
  };
  const Case cases[] = {
      {2000, 8, 4, 1},
      {2000, 8, 4, 64},
      {2000, 1, 3, 8},
      {500, 256, 16, 128},
  };
  for (const Case& c : cases) {
    Takers takers;
    takers.hand_over = make_hand_over(c.count, c.window, sizeof(size_t));
    takers.window = c.window;
    set_active_threads(takers.hand_over, c.takers);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < c.takers; ++t)
      threads.emplace_back(take_all, &takers, t);
    size_t out_of_order = 0;
    for (size_t ticket = 0; ticket < c.count; ++ticket) {
      const size_t* outcome = static_cast<const size_t*>(
          await_outcome(takers.hand_over, ticket, c.batch));
      if (*outcome != ticket * 7) ++out_of_order;
      takers.run_done.store(ticket + 1);
      hand_back(takers.hand_over, ticket);
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0u, out_of_order) << c.window << " " << c.takers;
    EXPECT_EQ(0u, takers.past_window.load()) << c.window << " " << c.takers;
    EXPECT_EQ(c.count, takers.taken.load());
    free_hand_over(takers.hand_over);
  }
}

// Only the first active takers take tickets: the others sleep until the
// run lets more of them in, or until the end.
TEST(HandOver, TakersPastTheActiveOnesTakeNothing) {
  Takers takers;
  takers.hand_over = make_hand_over(100, 16, sizeof(size_t));
  takers.window = 16;
  set_active_threads(takers.hand_over, 1);
  std::atomic<size_t> by_second{0};
  std::thread first(take_all, &takers, 0);
  std::thread second([&] {
    size_t ticket = 0;
    while (take_ticket(takers.hand_over, 1, &ticket)) {
      by_second.fetch_add(1);
      publish_outcome(takers.hand_over, ticket);
    }
  });
  for (size_t ticket = 0; ticket < 100; ++ticket) {
    await_outcome(takers.hand_over, ticket, 1);
    hand_back(takers.hand_over, ticket);
  }
  first.join();
  close_hand_over(takers.hand_over);  // as the run's end does
  second.join();
  EXPECT_EQ(0u, by_second.load());
  free_hand_over(takers.hand_over);
}

// A closed hand-over hands out nothing more, and wakes a taker that
// sleeps in a full window.
TEST(HandOver, ClosedWakesTheSleepers) {
  HandOver* hand_over = make_hand_over(100, 2, sizeof(size_t));
  set_active_threads(hand_over, 1);
  size_t ticket = 0;
  ASSERT_TRUE(take_ticket(hand_over, 0, &ticket));
  ASSERT_TRUE(take_ticket(hand_over, 0, &ticket));
  std::thread sleeper([&] {
    size_t more = 0;
    EXPECT_FALSE(take_ticket(hand_over, 0, &more));
  });
  close_hand_over(hand_over);
  sleeper.join();
  free_hand_over(hand_over);
}

// A ticket whose outcome ends the run is the last handed out: of several,
// the lowest; the run may still claim the ones past it, which no taker has.
TEST(HandOver, HandsOutNoTicketPastOneThatEndsTheRun) {
  struct Case {
    size_t taken;              // tickets taken before the ends are known
    std::vector<size_t> ends;  // tickets told to end the run, in turn
    size_t next_claimable;     // the first ticket that the run may claim
  };
  const Case cases[] = {
      {1, {0}, 1}, {6, {5}, 6}, {6, {5, 3}, 6}, {6, {3, 5}, 6}, {2, {}, 100},
  };
  for (const Case& c : cases) {
    HandOver* hand_over = make_hand_over(100, 16, sizeof(size_t));
    set_active_threads(hand_over, 1);
    size_t ticket = 0;
    for (size_t i = 0; i < c.taken; ++i) {
      ASSERT_TRUE(take_ticket(hand_over, 0, &ticket));
      EXPECT_EQ(i, ticket);
    }
    for (size_t end : c.ends) hand_out_none_past(hand_over, end);
    if (c.ends.empty()) {
      EXPECT_TRUE(take_ticket(hand_over, 0, &ticket));
      EXPECT_FALSE(claim_ticket_past_end(hand_over, ticket + 1));
    } else {
      EXPECT_FALSE(take_ticket(hand_over, 0, &ticket)) << c.taken;
      // Taken by the taker before the end was known: not the run's.
      EXPECT_FALSE(claim_ticket_past_end(hand_over, c.taken - 1));
      EXPECT_TRUE(claim_ticket_past_end(hand_over, c.next_claimable));
      EXPECT_FALSE(take_ticket(hand_over, 0, &ticket));
    }
    free_hand_over(hand_over);
  }
}

// ---- How many threads, over timelines of what the run sees.

// A run as the plan meets it: the items per second that `threads` bring,
// the cores that they keep busy meanwhile (negative: a system that does
// not tell), and the items per second that the run itself can write out.
// At each of the run's waits the plan is asked, as the read-ahead asks it;
// the run then waits for a batch, or writes out what came without waiting.
struct Timeline {
  const char* what;
  double (*rate)(size_t threads);
  double (*busy_cores)(size_t threads);
  double run_rate;
  size_t max_threads;
  size_t cores;
  size_t settles_at;  // the threads at the end
};

static size_t threads_at_the_end(const Timeline& timeline, size_t items) {
  ThreadPlan plan = first_thread_plan(timeline.max_threads, timeline.cores);
  RunProgress seen{0, 0, 0, 0};
  while (seen.items < items) {
    plan = next_thread_plan(plan, seen, timeline.max_threads);
    size_t batch = std::max<size_t>(plan.threads * kBatchPerThread / 2, 1);
    double brought = static_cast<double>(batch) / timeline.rate(plan.threads);
    double written = static_cast<double>(batch) / timeline.run_rate;
    double spent = std::max(brought, written);
    seen.items += batch;
    seen.seconds += spent;
    if (brought > written) seen.waited_seconds += brought - written;
    double busy = timeline.busy_cores(plan.threads);
    seen.cpu_seconds = busy < 0 ? -1 : seen.cpu_seconds + busy * spent;
  }
  return plan.threads;
}

// From the page cache of eight cores free for the threads: files come as
// fast as the cores that decide them, which the threads keep busy.
static double page_cache(size_t threads) {
  return 200e3 * static_cast<double>(std::min<size_t>(threads, 8));
}
static double eight_cores_busy(size_t threads) {
  return static_cast<double>(std::min<size_t>(threads, 8));
}
// The same files on two cores.
static double page_cache_of_two_cores(size_t threads) {
  return 200e3 * static_cast<double>(std::min<size_t>(threads, 2));
}
static double two_cores_busy(size_t threads) {
  return static_cast<double>(std::min<size_t>(threads, 2));
}
static double cpu_time_not_told(size_t) { return -1; }
// A cold disk that serves 32 requests at once, each in 0.5 ms, and a
// share: each file two round trips of 1 ms, as many at once as asked.
// Their threads wait for the reads; a file costs 25 us of a core.
static double cold_disk(size_t threads) {
  return 2e3 * static_cast<double>(std::min<size_t>(threads, 32));
}
static double share(size_t threads) {
  return 500 * static_cast<double>(threads);
}
static double cold_disk_cores(size_t threads) {
  return cold_disk(threads) * 25e-6;
}
static double share_cores(size_t threads) { return share(threads) * 25e-6; }
// A machine whose cores other programs keep busy: more threads bring
// nothing, and each of them is on a core for a small share of its time.
static double busy_machine(size_t) { return 50e3; }
static double busy_machine_cores(size_t) { return 1; }
// Files that threads bring faster than the run writes them out.
static double quick_files(size_t threads) {
  return 1e6 * static_cast<double>(threads);
}
static double quick_files_cores(size_t) { return 1; }
// More threads that bring a little more each, less than what pays; they
// wait for something else than a core, a lock that they all take.
static double little_gain(size_t threads) {
  double rate = 100e3;
  for (size_t n = 8; n < threads; n *= 2) rate *= (1 + kGrowthThatPays) / 2;
  return rate;
}
static double little_gain_cores(size_t) { return 2; }

TEST(ThreadPlan, GrowsOnlyWhereMoreThreadsBringFilesFaster) {
  // Ten cores: eight threads at the start.
  const Timeline timelines[] = {
      {"page cache", page_cache, eight_cores_busy, 2e6, 128, 10, 8},
      {"page cache, two cores", page_cache_of_two_cores, two_cores_busy, 2e6,
       128, 2, kFirstThreads},
      {"page cache, CPU time not told", page_cache, cpu_time_not_told, 2e6, 128,
       10, 8},
      {"cold disk", cold_disk, cold_disk_cores, 2e6, 128, 10, 32},
      {"share", share, share_cores, 2e6, 128, 10, 128},
      {"share, fewer threads allowed", share, share_cores, 2e6, 48, 10, 48},
      {"busy machine", busy_machine, busy_machine_cores, 2e6, 128, 10, 8},
      {"threads keep up", quick_files, quick_files_cores, 1e6, 128, 10, 8},
      {"little gain", little_gain, little_gain_cores, 2e6, 128, 10, 8},
  };
  for (const Timeline& timeline : timelines)
    EXPECT_EQ(timeline.settles_at, threads_at_the_end(timeline, 100000))
        << timeline.what;
}

// A level is measured from the first wait after the files that its
// threads found in flight, over kLevelItems files and kLevelSeconds at
// least; threads that keep their cores busy settle it.
TEST(ThreadPlan, MeasuresAWholeLevelOfItsOwnFilesOnly) {
  EXPECT_EQ(1u, first_thread_plan(1, 8).threads);
  EXPECT_TRUE(first_thread_plan(1, 8).settled);
  EXPECT_EQ(kFirstThreads, first_thread_plan(128, 1).threads);
  EXPECT_EQ(48u, first_thread_plan(48, 64).threads);
  EXPECT_EQ(16 - kCoresLeft, first_thread_plan(128, 16).threads);
  ThreadPlan plan = first_thread_plan(128, 1);
  // The files in flight: not measured. Then the measure begins, here at
  // 1 s, waiting all the time.
  EXPECT_FALSE(
      next_thread_plan(plan, RunProgress{kFirstThreads - 1, 1, 1, 0}, 128)
          .measuring);
  plan = next_thread_plan(plan, RunProgress{kFirstThreads, 1, 1, 0}, 128);
  EXPECT_TRUE(plan.measuring);
  size_t level_end = kFirstThreads + kLevelItems;
  EXPECT_EQ(
      kFirstThreads,
      next_thread_plan(plan, RunProgress{level_end - 1, 2, 2, 0}, 128).threads);
  double short_end = 1 + kLevelSeconds / 2;
  EXPECT_EQ(kFirstThreads,
            next_thread_plan(
                plan, RunProgress{level_end, short_end, short_end, 0}, 128)
                .threads);
  EXPECT_EQ(
      2 * kFirstThreads,
      next_thread_plan(plan, RunProgress{level_end, 2, 2, 0}, 128).threads);
  // Waiting less than kWaitThatCalls of the level's time: no more threads.
  double waited = 1 + kWaitThatCalls / 2;
  EXPECT_EQ(kFirstThreads,
            next_thread_plan(plan, RunProgress{level_end, 2, waited, 0}, 128)
                .threads);
  // Threads on a core kCoreShareThatSettles of their time: settled where it is.
  double busy = kCoreShareThatSettles * static_cast<double>(kFirstThreads);
  ThreadPlan settled =
      next_thread_plan(plan, RunProgress{level_end, 2, 2, busy}, 128);
  EXPECT_EQ(kFirstThreads, settled.threads);
  EXPECT_TRUE(settled.settled);
  EXPECT_FALSE(
      next_thread_plan(plan, RunProgress{level_end, 2, 2, busy * 0.9}, 128)
          .settled);
}

// ---- The read-ahead, with stand-in work.

const size_t kFakeScratchSize = 100;

struct FakeWork {
  std::atomic<size_t> decided{0};
  std::atomic<int> released{0};
  std::thread::id run_thread;
  std::atomic<size_t> by_run{0};
  // The item whose decision waits until the test lets it go (SIZE_MAX: none).
  size_t held_item = SIZE_MAX;
  // The item whose outcome ends the run (SIZE_MAX: none); with
  // hold_past_end, the items past it wait until the test lets them go.
  size_t ending_item = SIZE_MAX;
  bool hold_past_end = false;
  std::atomic<size_t> past_end{0};  // items past it decided by a thread
  std::mutex mutex;
  std::condition_variable changed;
  bool let_go = false;
  // Under the mutex: the scratch of each thread that decided, and whether
  // a thread was ever given another one, or one that another thread had.
  std::vector<std::pair<std::thread::id, void*>> scratches;
  bool scratch_changed_hands = false;
};

static void note_scratch(FakeWork* work, void* scratch) {
  std::lock_guard<std::mutex> lock(work->mutex);
  std::thread::id self = std::this_thread::get_id();
  bool known = false;
  for (const auto& held : work->scratches) {
    if ((held.first == self) != (held.second == scratch))
      work->scratch_changed_hands = true;
    known = known || held.first == self;
  }
  if (!known) work->scratches.emplace_back(self, scratch);
}

static void release_fake(void* context) {
  FakeWork* work = static_cast<FakeWork*>(context);
  std::lock_guard<std::mutex> lock(work->mutex);
  work->released.fetch_add(1);
  work->changed.notify_all();
}

static bool decide_fake(void* context, size_t item, void* scratch,
                        void* outcome) {
  FakeWork* work = static_cast<FakeWork*>(context);
  note_scratch(work, scratch);
  memset(scratch, 0x5A, kFakeScratchSize);  // the whole room is the work's
  bool by_run = std::this_thread::get_id() == work->run_thread;
  if (item == work->held_item ||
      (work->hold_past_end && !by_run && item > work->ending_item)) {
    std::unique_lock<std::mutex> lock(work->mutex);
    work->changed.wait(lock, [&] { return work->let_go; });
  }
  if (by_run) work->by_run.fetch_add(1);
  if (!by_run && item > work->ending_item) work->past_end.fetch_add(1);
  work->decided.fetch_add(1);
  size_t value = item * 3 + 1;
  memcpy(outcome, &value, sizeof value);
  return item == work->ending_item;
}

// The OS's threads on four cores, with a CPU time that tells nothing, so
// that only the items and the waits move the plan.
static ProcessCalls fake_process() {
  ProcessCalls process = platform_os_calls().process;
  process.usable_core_count = [](void*) -> size_t { return 4; };
  process.cpu_seconds = [](void*) { return -1.0; };
  return process;
}

static AheadWork fake_work(FakeWork* work) {
  return AheadWork{nullptr,        decide_fake,      release_fake,  work,
                   sizeof(size_t), kFakeScratchSize, fake_process()};
}

// fake_process's threads, of which the system gives `left` more at most.
struct RationedThreads {
  ProcessCalls real;
  size_t left;
};

static ProcessCalls rationed_process(RationedThreads* rationed) {
  ProcessCalls process = rationed->real;
  process.context = rationed;
  process.start_thread = [](void* context, void (*body)(void*), void* argument,
                            Thread** thread) {
    RationedThreads* threads = static_cast<RationedThreads*>(context);
    if (threads->left == 0) return false;  // the run alone starts threads
    --threads->left;
    return threads->real.start_thread(threads->real.context, body, argument,
                                      thread);
  };
  process.join_thread = [](void* context, Thread* thread) {
    RationedThreads* threads = static_cast<RationedThreads*>(context);
    threads->real.join_thread(threads->real.context, thread);
  };
  process.detach_thread = [](void* context, Thread* thread) {
    RationedThreads* threads = static_cast<RationedThreads*>(context);
    threads->real.detach_thread(threads->real.context, thread);
  };
  return process;
}

static void let_go(FakeWork* work) {
  std::lock_guard<std::mutex> lock(work->mutex);
  work->let_go = true;
  work->changed.notify_all();
}

static void wait_for_release(FakeWork* work) {
  std::unique_lock<std::mutex> lock(work->mutex);
  work->changed.wait(lock, [&] { return work->released.load() == 1; });
}

// Whatever the threads, and however few the system gives (none: the run
// decides each item itself), every outcome comes once, in order.
TEST(ReadAhead, HandsEveryOutcomeInOrderWhateverTheThreads) {
  const size_t kAny = static_cast<size_t>(-1);
  struct Case {
    size_t count;
    size_t max_threads;
    bool by_run;           // the run decides every item itself
    size_t threads_given;  // by the system, at most
  };
  const Case cases[] = {
      {3000, 0, true, kAny},    {kShortList - 1, 128, true, kAny},
      {3000, 1, false, kAny},   {3000, 3, false, kAny},
      {3000, 128, false, kAny}, {kShortList, 128, false, kAny},
      {3000, 128, true, 0},     {3000, 128, false, 1},
      {3000, 128, false, 5}};
  for (const Case& c : cases) {
    FakeWork work;
    work.run_thread = std::this_thread::get_id();
    RationedThreads rationed{fake_process(), c.threads_given};
    AheadWork ahead_work = fake_work(&work);
    ahead_work.process = rationed_process(&rationed);
    ReadAhead* ahead = start_read_ahead(c.count, c.max_threads, ahead_work);
    size_t wrong = 0;
    for (size_t item = 0; item < c.count; ++item) {
      size_t value = 0;
      memcpy(&value, next_outcome(ahead), sizeof value);
      if (value != item * 3 + 1) ++wrong;
      release_outcome(ahead);
    }
    finish_read_ahead(ahead);
    EXPECT_EQ(0u, wrong) << c.count << " " << c.max_threads << " "
                         << c.threads_given;
    EXPECT_EQ(c.count, work.decided.load());
    EXPECT_EQ(1, work.released.load());
    EXPECT_EQ(c.by_run, work.by_run.load() == c.count)
        << c.count << " " << c.max_threads << " " << c.threads_given;
    // Each thread, the run too, kept one scratch of its own throughout.
    EXPECT_FALSE(work.scratch_changed_hands) << c.max_threads;
  }
}

// A run that ends early, while a thread is still held in an item (a FIFO
// that nobody writes), does not wait for it; the work is released once
// that thread is done.
TEST(ReadAhead, AnEarlyEndWaitsForNoThread) {
  FakeWork work;
  work.held_item = 7;
  ReadAhead* ahead = start_read_ahead(100, 4, fake_work(&work));
  for (size_t item = 0; item < 5; ++item) {
    next_outcome(ahead);
    release_outcome(ahead);
  }
  EXPECT_TRUE(finish_read_ahead(ahead));  // a thread is left in item 7
  EXPECT_EQ(0, work.released.load());
  let_go(&work);
  wait_for_release(&work);
  wait_for_deciding_threads();
}

// A host can wait for the threads that a run's end left behind: once they
// have all ended, the last of them has released the work.
TEST(ReadAhead, AHostWaitsForTheThreadsLeftBehind) {
  FakeWork work;
  work.held_item = 7;
  ReadAhead* ahead = start_read_ahead(100, 4, fake_work(&work));
  for (size_t item = 0; item < 5; ++item) {
    next_outcome(ahead);
    release_outcome(ahead);
  }
  EXPECT_TRUE(finish_read_ahead(ahead));
  let_go(&work);
  wait_for_deciding_threads();
  EXPECT_EQ(1, work.released.load());
}

// Once an item's outcome ends the run, no thread is handed an item past
// it: only those taken while it was being decided, one for each other
// thread at most (each is held in the first it took, until the run has
// the ending outcome). With one thread, none at all.
TEST(ReadAhead, HandsNoItemPastOneThatEndsTheRun) {
  struct Case {
    size_t max_threads;
    size_t ending_item;
  };
  const Case cases[] = {{1, 40}, {1, 0}, {4, 40}, {4, 1000}, {16, 3}};
  for (const Case& c : cases) {
    FakeWork work;
    work.run_thread = std::this_thread::get_id();
    work.ending_item = c.ending_item;
    work.hold_past_end = true;
    ReadAhead* ahead = start_read_ahead(3000, c.max_threads, fake_work(&work));
    for (size_t item = 0; item <= c.ending_item; ++item) {
      next_outcome(ahead);
      release_outcome(ahead);
    }
    bool left_behind = finish_read_ahead(ahead);
    let_go(&work);
    wait_for_release(&work);
    wait_for_deciding_threads();
    EXPECT_LE(work.past_end.load(), c.max_threads - 1)
        << c.max_threads << " " << c.ending_item;
    EXPECT_EQ(0u, work.by_run.load());
    // The run did not take every item: threads were left to end alone.
    EXPECT_TRUE(left_behind);
  }
}

// A run that goes on past the outcome that was to end it gets every later
// outcome still, in order: decided by the run itself, as no thread takes
// them.
TEST(ReadAhead, ARunThatGoesOnPastTheEndDecidesTheRestItself) {
  FakeWork work;
  work.run_thread = std::this_thread::get_id();
  work.ending_item = 40;
  ReadAhead* ahead = start_read_ahead(300, 1, fake_work(&work));
  size_t wrong = 0;
  for (size_t item = 0; item < 300; ++item) {
    size_t value = 0;
    memcpy(&value, next_outcome(ahead), sizeof value);
    if (value != item * 3 + 1) ++wrong;
    release_outcome(ahead);
  }
  EXPECT_FALSE(finish_read_ahead(ahead));
  EXPECT_EQ(0u, wrong);
  EXPECT_EQ(300u, work.decided.load());
  EXPECT_EQ(300u - 41, work.by_run.load());
  EXPECT_EQ(0u, work.past_end.load());
}
