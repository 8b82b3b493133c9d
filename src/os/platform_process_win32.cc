#include <process.h>
#include <windows.h>

#include <new>

#include "os/os_calls.h"

struct Thread {
  HANDLE handle;
};

// What a new thread runs: its own, freed as it starts.
struct ThreadStart {
  void (*body)(void* argument);
  void* argument;
};

static unsigned __stdcall run_thread(void* start) {
  ThreadStart begun = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  begun.body(begun.argument);
  return 0;
}

// _beginthreadex, not CreateThread: the thread uses the C runtime (its
// descriptors), whose per-thread data it sets up. The stack is the
// program's default.
static bool start_thread(void*, void (*body)(void* argument), void* argument,
                         Thread** started) {
  ThreadStart* start = new (std::nothrow) ThreadStart{body, argument};
  Thread* thread = new (std::nothrow) Thread{nullptr};
  uintptr_t handle = 0;
  if (start != nullptr && thread != nullptr)
    handle = _beginthreadex(nullptr, 0, run_thread, start, 0, nullptr);
  if (handle == 0) {
    delete start;
    delete thread;
    return false;
  }
  thread->handle = reinterpret_cast<HANDLE>(handle);
  *started = thread;
  return true;
}

static void join_thread(void*, Thread* thread) {
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}

static void detach_thread(void*, Thread* thread) {
  CloseHandle(thread->handle);
  delete thread;
}

// A console event runs its handler in a thread of its own: nothing to
// block.
static void block_interruptions_in_this_thread(void*) {}

static size_t usable_core_count(void*) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

// GetProcessTimes counts in clock ticks of about 16 ms: too coarse for a
// level of the read-ahead's threads, which then goes by its rate alone.
static double cpu_seconds(void*) { return -1; }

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
