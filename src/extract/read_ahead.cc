#include "extract/read_ahead.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

const size_t kNoTicket = SIZE_MAX;

struct HandOver {
  size_t count = 0;
  size_t window = 0;
  size_t stride = 0;  // bytes of a slot: the outcome's, in whole lines
  std::unique_ptr<std::atomic<bool>[]> ready;  // ticket t in t % window
  std::unique_ptr<char[]> outcomes;

  // Each on a line of its own: written and read by different threads,
  // once or more a ticket.
  alignas(64) std::atomic<size_t> next_ticket{0};
  // Tickets from it are handed out no more: past one whose outcome ends
  // the run, or `count`.
  std::atomic<size_t> end{0};
  alignas(64) std::atomic<size_t> handed_back{0};  // tickets done by the run
  alignas(64) std::atomic<size_t> awaited{kNoTicket};  // the run waits for it
  alignas(64) std::atomic<int> sleepers{0};  // threads in a full window
  std::atomic<size_t> active{0};             // threads below it take tickets
  std::atomic<bool> closed{false};

  std::mutex mutex;  // for the waits only
  size_t full_window_waits =
      0;  // waits begun in a full window so far; under the mutex
  size_t full_window_waits_woken =
      0;  // the run's: those that its last wake-up ended
  std::condition_variable wake_threads;  // the window has room again
  std::condition_variable wake_parked;   // more threads are active
  std::condition_variable wake_run;      // the awaited ticket is ready
};

HandOver* make_hand_over(size_t count, size_t window, size_t outcome_size) {
  HandOver* hand_over = new HandOver;
  hand_over->count = count;
  hand_over->end.store(count);
  hand_over->window = window;
  hand_over->stride = (outcome_size + 63) / 64 * 64;
  hand_over->ready.reset(new std::atomic<bool>[window]);
  for (size_t i = 0; i < window; ++i) hand_over->ready[i].store(false);
  hand_over->outcomes.reset(new char[window * hand_over->stride]);
  return hand_over;
}

void free_hand_over(HandOver* hand_over) { delete hand_over; }

static bool window_admits(const HandOver* hand_over, size_t ticket) {
  return ticket < hand_over->handed_back.load() + hand_over->window;
}

bool take_ticket(HandOver* hand_over, size_t thread_index, size_t* ticket) {
  size_t next = hand_over->next_ticket.load();
  for (;;) {
    if (next >= hand_over->end.load() || hand_over->closed.load()) return false;
    if (thread_index >= hand_over->active.load()) {
      std::unique_lock<std::mutex> lock(hand_over->mutex);
      while (thread_index >= hand_over->active.load() &&
             !hand_over->closed.load())
        hand_over->wake_parked.wait(lock);
      next = hand_over->next_ticket.load();
      continue;
    }
    if (!window_admits(hand_over, next)) {
      std::unique_lock<std::mutex> lock(hand_over->mutex);
      // Counted before the window is looked at again, so that the run,
      // which hands back before it counts sleepers, cannot miss this one.
      hand_over->sleepers.fetch_add(1);
      for (;;) {
        next = hand_over->next_ticket.load();
        if (next >= hand_over->end.load() || hand_over->closed.load() ||
            window_admits(hand_over, next))
          break;
        ++hand_over->full_window_waits;
        hand_over->wake_threads.wait(lock);
      }
      hand_over->sleepers.fetch_sub(1);
      continue;
    }
    if (hand_over->next_ticket.compare_exchange_weak(next, next + 1)) {
      *ticket = next;
      return true;
    }
  }
}

void* ticket_outcome(HandOver* hand_over, size_t ticket) {
  return &hand_over->outcomes[ticket % hand_over->window * hand_over->stride];
}

void hand_out_none_past(HandOver* hand_over, size_t ticket) {
  // The lowest such ticket wins: another may end the run sooner.
  size_t end = hand_over->end.load();
  while (ticket + 1 < end &&
         !hand_over->end.compare_exchange_weak(end, ticket + 1)) {
  }
}

void publish_outcome(HandOver* hand_over, size_t ticket) {
  // Marked before the awaited ticket is looked at, as the run sets it
  // before it looks at the mark: one of them sees the other.
  hand_over->ready[ticket % hand_over->window].store(true);
  if (hand_over->awaited.load() == ticket) {
    std::lock_guard<std::mutex> lock(hand_over->mutex);
    hand_over->wake_run.notify_one();
  }
}

void set_active_threads(HandOver* hand_over, size_t threads) {
  std::lock_guard<std::mutex> lock(hand_over->mutex);
  size_t before = hand_over->active.exchange(threads);
  if (threads > before) hand_over->wake_parked.notify_all();
}

bool outcome_ready(const HandOver* hand_over, size_t ticket) {
  return hand_over->ready[ticket % hand_over->window].load();
}

bool claim_ticket_past_end(HandOver* hand_over, size_t ticket) {
  if (ticket < hand_over->end.load()) return false;
  // Every ticket before it is handed out: a thread has this one already or
  // it is next, and one of the run and a thread gets it.
  size_t next = ticket;
  return hand_over->next_ticket.compare_exchange_strong(next, ticket + 1);
}

// Waits until `ticket` is ready, or until `deadline` with one.
static void wait_for_ticket(
    HandOver* hand_over, size_t ticket,
    const std::chrono::steady_clock::time_point* deadline) {
  hand_over->awaited.store(ticket);
  if (!outcome_ready(hand_over, ticket)) {
    std::unique_lock<std::mutex> lock(hand_over->mutex);
    while (!outcome_ready(hand_over, ticket)) {
      if (deadline == nullptr) {
        hand_over->wake_run.wait(lock);
      } else if (hand_over->wake_run.wait_until(lock, *deadline) ==
                 std::cv_status::timeout) {
        break;
      }
    }
  }
  hand_over->awaited.store(kNoTicket);
}

const void* await_outcome(HandOver* hand_over, size_t ticket, size_t batch) {
  if (!outcome_ready(hand_over, ticket)) {
    // Sleepers of a window that is no longer full take tickets while the
    // run waits.
    if (hand_over->sleepers.load() > 0) {
      std::lock_guard<std::mutex> lock(hand_over->mutex);
      hand_over->full_window_waits_woken = hand_over->full_window_waits;
      hand_over->wake_threads.notify_all();
    }
    size_t half = hand_over->window / 2 > 0 ? hand_over->window / 2 : 1;
    if (batch > half) batch = half;
    // No batch waits for tickets past the end, which never come.
    size_t last = ticket + (batch > 0 ? batch - 1 : 0);
    size_t end = hand_over->end.load();
    if (last >= end) last = end > ticket ? end - 1 : ticket;
    if (last != ticket) {
      auto deadline = std::chrono::steady_clock::now() +
                      std::chrono::nanoseconds(kBatchPatienceNs);
      wait_for_ticket(hand_over, last, &deadline);
    }
    wait_for_ticket(hand_over, ticket, nullptr);
  }
  return ticket_outcome(hand_over, ticket);
}

void hand_back(HandOver* hand_over, size_t ticket) {
  hand_over->ready[ticket % hand_over->window].store(false,
                                                     std::memory_order_relaxed);
  // What the run did with the slot happens before a later ticket's thread
  // writes to it.
  hand_over->handed_back.store(ticket + 1);
  if (hand_over->sleepers.load() == 0) return;
  // Every sleeper at once, once half the window is free, and again only
  // once one has gone back to sleep: a wake-up for each slot freed would
  // be a system call each, made while the woken are still on their way.
  size_t held = hand_over->next_ticket.load() - (ticket + 1);
  if (held > hand_over->window / 2) return;
  std::lock_guard<std::mutex> lock(hand_over->mutex);
  if (hand_over->full_window_waits != hand_over->full_window_waits_woken) {
    hand_over->full_window_waits_woken = hand_over->full_window_waits;
    hand_over->wake_threads.notify_all();
  }
}

void close_hand_over(HandOver* hand_over) {
  std::lock_guard<std::mutex> lock(hand_over->mutex);
  hand_over->closed.store(true);
  hand_over->wake_threads.notify_all();
  hand_over->wake_parked.notify_all();
}

// A level is measured from the first wait after the files that its
// threads found in flight have come, so that it counts its own threads'
// files only.
static ThreadPlan new_level(const ThreadPlan& plan, const RunProgress& seen,
                            size_t threads) {
  ThreadPlan next = plan;
  next.threads = threads;
  next.level_start = seen;
  next.level_start.items = seen.items + threads;
  next.measuring = false;
  return next;
}

ThreadPlan first_thread_plan(size_t max_threads, size_t cores) {
  size_t threads =
      cores > kFirstThreads + kCoresLeft ? cores - kCoresLeft : kFirstThreads;
  if (threads > max_threads) threads = max_threads;
  ThreadPlan plan = new_level(ThreadPlan{}, RunProgress{0, 0, 0, 0}, threads);
  plan.settled = threads >= max_threads;
  return plan;
}

ThreadPlan next_thread_plan(const ThreadPlan& plan, const RunProgress& seen,
                            size_t max_threads) {
  if (plan.settled || seen.items < plan.level_start.items) return plan;
  if (!plan.measuring) {
    ThreadPlan next = plan;
    next.level_start = seen;
    next.measuring = true;
    return next;
  }
  size_t level_items =
      2 * plan.threads > kLevelItems ? 2 * plan.threads : kLevelItems;
  double spent = seen.seconds - plan.level_start.seconds;
  if (seen.items < plan.level_start.items + level_items ||
      spent < kLevelSeconds)
    return plan;
  double rate =
      static_cast<double>(seen.items - plan.level_start.items) / spent;
  double waited =
      (seen.waited_seconds - plan.level_start.waited_seconds) / spent;
  ThreadPlan next = plan;
  if (plan.rate_before > 0 && rate < plan.rate_before * kGrowthThatPays) {
    // The last doubling did not pay: its threads only contend.
    next.threads = plan.threads / 2 > 0 ? plan.threads / 2 : 1;
    next.settled = true;
    return next;
  }
  bool cpu_known = seen.cpu_seconds >= 0 && plan.level_start.cpu_seconds >= 0;
  double busy = cpu_known ? (seen.cpu_seconds - plan.level_start.cpu_seconds) /
                                (spent * static_cast<double>(plan.threads))
                          : 0;
  if (busy >= kCoreShareThatSettles || plan.threads >= max_threads) {
    next.settled = true;
    return next;
  }
  if (waited < kWaitThatCalls) {
    // The threads keep up: the level is measured again.
    next.level_start = seen;
    return next;
  }
  next = new_level(
      plan, seen,
      2 * plan.threads < max_threads ? 2 * plan.threads : max_threads);
  next.rate_before = rate;
  return next;
}

// Shared by the run and the threads; the last of them frees it.
struct AheadShared {
  HandOver* hand_over = nullptr;
  AheadWork work = {};
  std::atomic<int> users{1};
};

struct ReadAhead {
  AheadShared* shared = nullptr;
  size_t count = 0;
  size_t next = 0;  // the item that next_outcome hands out next
  size_t max_threads = 0;
  std::vector<Thread*> threads;  // empty: the run decides every item
  bool no_more_threads = false;  // a thread could not be started
  ThreadPlan plan = {};
  std::chrono::steady_clock::time_point start;
  double waited_seconds = 0;
  std::unique_ptr<char[]> own_outcome;  // an item that the run decides
  std::unique_ptr<char[]> own_scratch;  // the run's, for its whole life
};

static void leave(AheadShared* shared) {
  if (shared->users.fetch_sub(1) != 1) return;
  if (shared->hand_over != nullptr) free_hand_over(shared->hand_over);
  if (shared->work.release != nullptr)
    shared->work.release(shared->work.context);
  delete shared;
}

// The deciding threads of every read-ahead of the process that have not
// ended yet. Never freed: a thread let go at a run's end may outlive main.
struct LiveThreads {
  std::mutex mutex;
  std::condition_variable none_left;
  size_t count = 0;
};

static LiveThreads& live_threads() {
  static LiveThreads* live = new LiveThreads;
  return *live;
}

static void count_thread_in() {
  LiveThreads& live = live_threads();
  std::lock_guard<std::mutex> lock(live.mutex);
  ++live.count;
}

// The thread's last step: nothing of it is used after.
static void count_thread_out() {
  LiveThreads& live = live_threads();
  std::lock_guard<std::mutex> lock(live.mutex);
  if (--live.count == 0) live.none_left.notify_all();
}

void wait_for_deciding_threads() {
  LiveThreads& live = live_threads();
  std::unique_lock<std::mutex> lock(live.mutex);
  while (live.count > 0) live.none_left.wait(lock);
}

// What a deciding thread is started with: its own, freed by it.
struct DecidingThread {
  AheadShared* shared;
  size_t thread_index;
};

// The entry of every thread that decides items ahead of the run, with its
// scratch on the heap for its whole life.
static void read_ahead_thread(void* argument) {
  DecidingThread* started = static_cast<DecidingThread*>(argument);
  AheadShared* shared = started->shared;
  size_t thread_index = started->thread_index;
  delete started;
  const AheadWork& work = shared->work;
  if (work.begin_thread != nullptr) work.begin_thread(work.context);
  std::unique_ptr<char[]> scratch(new char[work.scratch_size]);
  HandOver* hand_over = shared->hand_over;
  size_t ticket = 0;
  while (take_ticket(hand_over, thread_index, &ticket)) {
    if (work.decide(work.context, ticket, scratch.get(),
                    ticket_outcome(hand_over, ticket)))
      hand_out_none_past(hand_over, ticket);
    publish_outcome(hand_over, ticket);
  }
  scratch.reset();
  leave(shared);
  count_thread_out();
}

// Up to `wanted` threads, as many as the system gives, and that many
// active threads.
static void start_threads(ReadAhead* ahead, size_t wanted) {
  AheadShared* shared = ahead->shared;
  while (ahead->threads.size() < wanted && !ahead->no_more_threads) {
    shared->users.fetch_add(1);
    count_thread_in();
    DecidingThread* started = new DecidingThread{shared, ahead->threads.size()};
    Thread* thread = nullptr;
    const ProcessCalls& process = shared->work.process;
    if (process.start_thread(process.context, read_ahead_thread, started,
                             &thread)) {
      ahead->threads.push_back(thread);
    } else {
      // The system gives no more: the threads there are, or the run
      // itself, go on.
      delete started;
      shared->users.fetch_sub(1);
      count_thread_out();
      ahead->no_more_threads = true;
    }
  }
  size_t active =
      ahead->threads.size() < wanted ? ahead->threads.size() : wanted;
  set_active_threads(shared->hand_over, active);
}

ReadAhead* start_read_ahead(size_t count, size_t max_threads, AheadWork work) {
  ReadAhead* ahead = new ReadAhead;
  AheadShared* shared = new AheadShared;
  shared->work = work;
  ahead->shared = shared;
  ahead->count = count;
  ahead->own_outcome.reset(new char[work.outcome_size]);
  ahead->own_scratch.reset(new char[work.scratch_size]);
  if (count < kShortList) max_threads = 0;
  ahead->max_threads = max_threads;
  if (max_threads == 0) return ahead;
  shared->hand_over = make_hand_over(count, kAheadWindow, work.outcome_size);
  ahead->plan = first_thread_plan(
      max_threads, work.process.usable_core_count(work.process.context));
  ahead->start = std::chrono::steady_clock::now();
  start_threads(ahead, ahead->plan.threads);
  return ahead;
}

const void* next_outcome(ReadAhead* ahead) {
  size_t item = ahead->next;
  AheadShared* shared = ahead->shared;
  HandOver* hand_over = shared->hand_over;
  if (ahead->threads.empty() || (!outcome_ready(hand_over, item) &&
                                 claim_ticket_past_end(hand_over, item))) {
    shared->work.decide(shared->work.context, item, ahead->own_scratch.get(),
                        ahead->own_outcome.get());
    return ahead->own_outcome.get();
  }
  if (outcome_ready(hand_over, item)) return ticket_outcome(hand_over, item);
  auto now = std::chrono::steady_clock::now();
  if (!ahead->plan.settled) {
    std::chrono::duration<double> since_start = now - ahead->start;
    const ProcessCalls& process = shared->work.process;
    RunProgress seen{item, since_start.count(), ahead->waited_seconds,
                     process.cpu_seconds(process.context)};
    ThreadPlan plan = next_thread_plan(ahead->plan, seen, ahead->max_threads);
    if (plan.threads != ahead->plan.threads) start_threads(ahead, plan.threads);
    ahead->plan = plan;
  }
  const ThreadPlan& plan = ahead->plan;
  size_t threads = plan.threads < ahead->threads.size() ? plan.threads
                                                        : ahead->threads.size();
  const void* outcome =
      await_outcome(hand_over, item, threads * kBatchPerThread);
  std::chrono::duration<double> waited = std::chrono::steady_clock::now() - now;
  ahead->waited_seconds += waited.count();
  return outcome;
}

void* run_scratch(ReadAhead* ahead) { return ahead->own_scratch.get(); }

void release_outcome(ReadAhead* ahead) {
  if (!ahead->threads.empty()) hand_back(ahead->shared->hand_over, ahead->next);
  ++ahead->next;
}

bool finish_read_ahead(ReadAhead* ahead) {
  AheadShared* shared = ahead->shared;
  if (!ahead->threads.empty()) close_hand_over(shared->hand_over);
  // Every item handed back: no thread is deciding one, each is leaving
  // or asleep, and may be waited for. Otherwise one may wait on a file.
  bool all_handed_back = ahead->next == ahead->count;
  const ProcessCalls& process = shared->work.process;
  for (Thread* thread : ahead->threads) {
    if (all_handed_back) {
      process.join_thread(process.context, thread);
    } else {
      process.detach_thread(process.context, thread);
    }
  }
  bool left_behind = !all_handed_back && !ahead->threads.empty();
  leave(shared);
  delete ahead;
  return left_behind;
}
