#ifndef KESTROVA_OS_PLATFORM_CODE_FILE_POSIX_H_
#define KESTROVA_OS_PLATFORM_CODE_FILE_POSIX_H_

#include <pthread.h>

// What platform_code_file_posix.cc, whose interruption watch catches the
// signals that end the process, gives the other POSIX platform files: the
// threads that they start leave those signals to the main thread.

// The signals that end the process, blocked in the calling thread, so that
// they reach the main thread, where the code file's watch catches them.
// The faults that the kernel raises in the faulting thread stay unblocked.
void block_ending_signals_in_this_thread();

// pthread_create with default attributes, the new thread's mask that of
// the caller with those signals blocked: set by the caller around the
// creation, so that they are blocked from the thread's first instruction.
// The caller's mask is its own again after. Returns pthread_create's result,
// or pthread_sigmask's where the block failed and nothing was started.
int create_thread_blocking_ending_signals(pthread_t* thread,
                                          void* (*body)(void*), void* argument);

#endif  // KESTROVA_OS_PLATFORM_CODE_FILE_POSIX_H_
