#ifndef KESTROVA_COMMON_FILE_STEM_H_
#define KESTROVA_COMMON_FILE_STEM_H_

#include <string_view>

// The part of an entry name before its last '.', or the whole name when it
// holds no '.'. Its decimal value is the daily file's number (its day).
std::string_view file_stem(std::string_view name);

#endif  // KESTROVA_COMMON_FILE_STEM_H_
