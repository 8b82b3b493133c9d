#ifndef KESTROVA_OS_PLATFORM_PROCESS_H_
#define KESTROVA_OS_PLATFORM_PROCESS_H_

#include <cstddef>

// The process's threads and what it may run on. One
// platform_process_*.cc fills ProcessCalls with the OS's calls; the build
// compiles one.

// A thread that start_thread started, until it is joined or detached.
struct Thread;

// Any thread may make these calls; `context` is passed back to each.
struct ProcessCalls {
  // Runs body(argument) in a new thread, with the system's default stack
  // (ulimit -s on POSIX) and, from its first instruction, the signals that
  // end the process blocked (see below). false: the system gives no more
  // threads; nothing was started.
  bool (*start_thread)(void* context, void (*body)(void* argument),
                       void* argument, Thread** thread);
  // Waits for the thread's end; the thread is let go.
  void (*join_thread)(void* context, Thread* thread);
  // The thread goes on alone, and is let go.
  void (*detach_thread)(void* context, Thread* thread);
  // Blocks in the calling thread the signals that end the process, so
  // that they reach the main thread only, where their handler runs one at
  // a time. start_thread's threads start so already: the run calls it at
  // their start all the same, which costs nothing. Nothing on Windows.
  void (*block_interruptions_in_this_thread)(void* context);
  // The cores that the process may run on: at least 1.
  size_t (*usable_core_count)(void* context);
  // The CPU time that the process's threads have used so far, in seconds;
  // negative where the system counts it too coarsely to time a few
  // milliseconds.
  double (*cpu_seconds)(void* context);
  void* context;
};

// The OS's own.
ProcessCalls platform_process_calls();

#endif  // KESTROVA_OS_PLATFORM_PROCESS_H_
