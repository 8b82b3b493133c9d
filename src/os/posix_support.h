#ifndef KESTROVA_OS_POSIX_SUPPORT_H_
#define KESTROVA_OS_POSIX_SUPPORT_H_

#include <errno.h>
#include <pthread.h>
#include <sys/types.h>

#include <string>
#include <string_view>

// Helpers shared by the POSIX platform files only.

// A path as the OS takes it: every backslash becomes '/'.
std::string native_path(std::string_view path);

// Whether a call's result is its failure: -1 for a number, null for a
// pointer (opendir, fopen).
inline bool call_failed(ssize_t result) { return result < 0; }
inline bool call_failed(const void* result) { return result == nullptr; }

// Makes `call` again while it fails with EINTR (a signal came in while it
// waited), and returns its last result: a signal is never a failure.
template <typename Call>
auto retry_on_eintr(Call call) {
  for (;;) {
    auto result = call();
    if (!call_failed(result) || errno != EINTR) return result;
  }
}

// The signals that end the process, blocked in the calling thread, so that
// they reach the main thread, where the code file's watch catches them
// (platform_code_file_posix.cc). The faults that the kernel raises in the
// faulting thread stay unblocked.
void block_ending_signals_in_this_thread();

// pthread_create with default attributes, the new thread's mask that of
// the caller with those signals blocked: set by the caller around the
// creation, so that they are blocked from the thread's first instruction.
// The caller's mask is its own again after. Returns pthread_create's result,
// or pthread_sigmask's where the block failed and nothing was started.
int create_thread_blocking_ending_signals(pthread_t* thread,
                                          void* (*body)(void*), void* argument);

#endif  // KESTROVA_OS_POSIX_SUPPORT_H_
