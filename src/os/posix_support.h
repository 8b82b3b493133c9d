#ifndef KESTROVA_OS_POSIX_SUPPORT_H_
#define KESTROVA_OS_POSIX_SUPPORT_H_

#include <errno.h>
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

#endif  // KESTROVA_OS_POSIX_SUPPORT_H_
