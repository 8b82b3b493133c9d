#ifndef KESTROVA_FUZZ_FUZZ_CONSOLE_H_
#define KESTROVA_FUZZ_FUZZ_CONSOLE_H_

#include <string>
#include <string_view>

// The code under test writes its messages to file descriptors 1 and 2, where
// libFuzzer reports too. A harness captures them around each call, and
// sanitizer reports always go to the real standard error.

// Once, before the first input: keeps the real descriptors 1 and 2.
void console_init();

// From here on, whatever goes to standard output and standard error is kept.
void console_capture_begin();

// Back to the real descriptors; *out and *err get what was written since
// console_capture_begin.
void console_capture_end(std::string* out, std::string* err);

// Reports a harness check that failed, on the real standard error, and
// aborts, so that libFuzzer keeps the input as a finding. The detail is
// printed as it is: pass input bytes through escaped().
[[noreturn]] void fuzz_fail(std::string_view what, std::string_view detail);

// The bytes with everything outside printable ASCII escaped, for reports.
std::string escaped(std::string_view bytes);

#endif  // KESTROVA_FUZZ_FUZZ_CONSOLE_H_
