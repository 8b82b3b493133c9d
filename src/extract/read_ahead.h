#ifndef KESTROVA_EXTRACT_READ_AHEAD_H_
#define KESTROVA_EXTRACT_READ_AHEAD_H_

#include <cstddef>
#include <cstdint>

#include "os/platform_process.h"

// The items of a run (its daily files), each decided by a few threads ahead
// of the run, and their outcomes handed to the run strictly in list order.
// An item is decided whole by one call, in one thread; only its outcome,
// bytes that this stage copies nowhere and never looks into, passes to the
// run. ARCHITECTURE.md, "Reading ahead", tells the design.

// The numbers that tune it. The tests use them by name.
const size_t kAheadWindow = 256;  // outcomes decided ahead of the run, at most
const size_t kShortList = 4;      // fewer items: the run decides each itself
// Threads at the start: one for each core but kCoresLeft, and
// kFirstThreads at least, as files from the page cache come as fast as the
// cores decide them. Of the cores left, one is the run's; the other keeps
// the thread that decides the file that the run waits for from waiting for
// a core, which would hold up the run and, once the window is full, every
// thread.
const size_t kFirstThreads = 4;
const size_t kCoresLeft = 2;
// A level of threads is measured, once the files that it found in flight
// have come, over kLevelSeconds and over this many items at least, and
// over twice its threads.
const size_t kLevelItems = 16;
const double kLevelSeconds = 0.004;
// Threads that keep this share of their time on a core or more decide
// their files, rather than wait for them: more would only contend for the
// cores, and the level is kept.
const double kCoreShareThatSettles = 0.5;
// Otherwise more threads are tried while the run waits this share of a
// level's time or more, and kept while each doubling brings the items
// this many times as fast as the level before; otherwise the level before
// is kept.
const double kWaitThatCalls = 0.1;
const double kGrowthThatPays = 1.05;
// The run waits for a batch of outcomes, not for each: this many for each
// thread, at most half the window, and no longer than kBatchPatienceNs
// for the batch once its first outcome is there.
const size_t kBatchPerThread = 8;
const int64_t kBatchPatienceNs = 500 * 1000;

// ---- The hand-over in list order.
// Tickets are the items' indexes. Threads take them in order, only inside
// the window (fewer than `window` past the last handed back), and publish
// each ticket's outcome; the run takes the outcomes strictly in ticket
// order and hands each slot back. Safe between the run and any number of
// threads, each taking its own tickets.
struct HandOver;

HandOver* make_hand_over(size_t count, size_t window, size_t outcome_size);
// By the last user, once no thread uses it any more.
void free_hand_over(HandOver* hand_over);

// Any thread but the run: the next ticket, sleeping while the window is
// full or while `thread_index` is not among the first active_threads. false:
// every ticket is taken, or the hand-over is closed.
bool take_ticket(HandOver* hand_over, size_t thread_index, size_t* ticket);
// The thread of `ticket`: where its outcome goes, until publish_outcome.
void* ticket_outcome(HandOver* hand_over, size_t ticket);
// The thread of `ticket`, whose outcome ends the run, before it publishes
// it: no ticket past it is handed out from now on (one taken already is
// decided still).
void hand_out_none_past(HandOver* hand_over, size_t ticket);
// The thread of `ticket`: the outcome is the run's now.
void publish_outcome(HandOver* hand_over, size_t ticket);

// The run: how many threads may take tickets from now on (at first none).
void set_active_threads(HandOver* hand_over, size_t threads);
// The run: the outcome of `ticket`, the one after the last handed back,
// waited for if need be, with the `batch` tickets from it ready (or
// kBatchPatienceNs gone by). Valid until hand_back.
const void* await_outcome(HandOver* hand_over, size_t ticket, size_t batch);
// The run: whether `ticket`'s outcome is published (no wait).
bool outcome_ready(const HandOver* hand_over, size_t ticket);
// The run: takes `ticket`, the one after the last handed back, for itself
// if it lies past one whose outcome ends the run and no thread has it: it
// is then the run's to decide. false: a thread has it, or may take it.
bool claim_ticket_past_end(HandOver* hand_over, size_t ticket);
// The run: done with the outcome of `ticket`; its slot goes to a later one.
void hand_back(HandOver* hand_over, size_t ticket);
// The run, at its end: no ticket is taken from now on, and every sleeping
// thread wakes to see it.
void close_hand_over(HandOver* hand_over);

// ---- How many threads: a pure function of what the run has seen.
struct RunProgress {
  size_t items;           // outcomes taken by the run so far
  double seconds;         // since the run's start
  double waited_seconds;  // of which the run waited for outcomes
  double cpu_seconds;     // the process's CPU time; negative: not known
};

struct ThreadPlan {
  size_t threads;  // wanted now
  // Where the current level's measure begins (measuring: began), and the
  // items per second of the level before it (0: none yet).
  RunProgress level_start;
  bool measuring;
  double rate_before;
  bool settled;  // no more levels are tried
};

// The plan at the start, for a process that may run on `cores` cores.
ThreadPlan first_thread_plan(size_t max_threads, size_t cores);
// The plan at a wait of the run, once `seen`.
ThreadPlan next_thread_plan(const ThreadPlan& plan, const RunProgress& seen,
                            size_t max_threads);

// ---- The read-ahead: threads that decide the items ahead of the run.
struct AheadWork {
  // First in each thread that decides items, before any (may be null): the
  // thread takes what it needs of its own of the OS (its descriptors, its
  // signal mask), which this stage knows nothing of.
  void (*begin_thread)(void* context);
  // Decides `item` into outcome[0, outcome_size), with scratch[0,
  // scratch_size) as room of its own: each thread's, and the run's, for
  // their whole life, so that no deciding thread holds a large buffer on
  // its stack (whose size is the stack limit's, maybe a few KiB) nor
  // allocates one for each item. true: the run ends at this outcome, so
  // that no item past it is handed to a thread. Called by any thread.
  bool (*decide)(void* context, size_t item, void* scratch, void* outcome);
  // Once, when neither the run nor any thread decides any more.
  void (*release)(void* context);
  void* context;
  size_t outcome_size;
  size_t scratch_size;
  // The OS's threads, as the run gives them: how they are started,
  // joined and let go, the cores that the process may run on and the CPU
  // time that its threads have used, which the thread plan measures.
  ProcessCalls process = {};
};

struct ReadAhead;

// The run: starts deciding `count` items with at most max_threads threads,
// which the run sets below what the process may hold open (a file for each
// and one for the run); 0 (or a short list): the run decides each item
// itself as it takes it.
ReadAhead* start_read_ahead(size_t count, size_t max_threads, AheadWork work);
// The run: the next item's outcome, in list order, waited for if need be.
// Valid until release_outcome. Only while items remain. An item past one
// whose outcome ended the run, should the run go on, it decides itself.
const void* next_outcome(ReadAhead* ahead);
// The run: its own scratch (AheadWork), for an item that it decides once
// more itself.
void* run_scratch(ReadAhead* ahead);
// The run: done with the outcome from the last next_outcome.
void release_outcome(ReadAhead* ahead);
// The run: ends the run's reading. No thread is waited for where one may
// still be deciding an item (a FIFO, a stalled share): it goes on alone.
// true: a thread was left so. The process ends under it unless the kernel
// holds that thread in a wait that no signal ends (a share whose server
// never answers): then the process ends once the server answers or the
// share is unmounted.
bool finish_read_ahead(ReadAhead* ahead);
// A host that runs many runs in one process (the fuzzers, the tests):
// returns once every deciding thread of every read-ahead has ended, those
// that finish_read_ahead left behind included, so that nothing of a run
// is alive or held when the host looks. Never returns while one is held
// in a wait that nothing ends (a FIFO that nobody writes).
void wait_for_deciding_threads();

#endif  // KESTROVA_EXTRACT_READ_AHEAD_H_
