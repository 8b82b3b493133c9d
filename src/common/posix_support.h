#ifndef KESTROVA_COMMON_POSIX_SUPPORT_H_
#define KESTROVA_COMMON_POSIX_SUPPORT_H_

#include <string>
#include <string_view>

// Helpers shared by the POSIX platform files only.

// A path as the OS takes it: every backslash becomes '/'.
std::string native_path(std::string_view path);

#endif  // KESTROVA_COMMON_POSIX_SUPPORT_H_
