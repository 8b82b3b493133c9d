#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <new>

#include "kestrova_platform_checks.h"
#include "os/os_calls.h"
#include "os/platform_code_file_posix.h"
#include "os/posix_support.h"

struct Thread {
  pthread_t id;
};

// What a new thread runs: its own, freed as it starts.
struct ThreadStart {
  void (*body)(void* argument);
  void* argument;
};

static void* run_thread(void* start) {
  ThreadStart begun = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  begun.body(begun.argument);
  return nullptr;
}

// Default attributes: the stack of RLIMIT_STACK's size, as the main
// thread's. The thread starts with the signals that end the run blocked.
static bool start_thread(void*, void (*body)(void* argument), void* argument,
                         Thread** started) {
  ThreadStart* start = new (std::nothrow) ThreadStart{body, argument};
  Thread* thread = new (std::nothrow) Thread{pthread_t()};
  if (start == nullptr || thread == nullptr ||
      create_thread_blocking_ending_signals(&thread->id, run_thread, start) !=
          0) {
    delete start;
    delete thread;
    return false;
  }
  *started = thread;
  return true;
}

// On a thread of this process, started and neither joined nor detached:
// no error is possible.
static void join_thread(void*, Thread* thread) {
  pthread_join(thread->id, nullptr);
  delete thread;
}

static void detach_thread(void*, Thread* thread) {
  pthread_detach(thread->id);
  delete thread;
}

static void block_interruptions_in_this_thread(void*) {
  block_ending_signals_in_this_thread();
}

static size_t usable_core_count(void*) {
#if KESTROVA_HAVE_SCHED_GETAFFINITY
  // The cores of the process's affinity (taskset, a container's cpuset),
  // where the count of the machine's would overstate them.
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    int count = CPU_COUNT(&cores);
    if (count > 0) return static_cast<size_t>(count);
  }
#endif
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<size_t>(count) : 1;
}

static double cpu_seconds(void*) {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
             1e6;
}

void add_process_calls(OsCalls* os) {
  ProcessCalls& process = os->process;
  process.start_thread = start_thread;
  process.join_thread = join_thread;
  process.detach_thread = detach_thread;
  process.block_interruptions_in_this_thread =
      block_interruptions_in_this_thread;
  process.usable_core_count = usable_core_count;
  process.cpu_seconds = cpu_seconds;
  process.context = nullptr;
}
