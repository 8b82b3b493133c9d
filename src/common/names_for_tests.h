#ifndef KESTROVA_COMMON_NAMES_FOR_TESTS_H_
#define KESTROVA_COMMON_NAMES_FOR_TESTS_H_

#include <cstddef>
#include <cstdint>
#include <string>

// For the tests of the listing order: names of 1 to 12 bytes, drawn from
// letters of both cases, '.', digits, '_', '~' and two bytes past ASCII,
// the same sequence for the same *seed, which each call moves on.
inline std::string next_test_name(uint32_t* seed) {
  const char alphabet[] = "aAbB.09_~\xE9\xFF";
  *seed = *seed * 1103515245u + 12345u;
  size_t size = 1 + (*seed >> 16) % 12;
  std::string name;
  for (size_t i = 0; i < size; ++i) {
    *seed = *seed * 1103515245u + 12345u;
    name += alphabet[(*seed >> 16) % (sizeof alphabet - 1)];
  }
  return name;
}

#endif  // KESTROVA_COMMON_NAMES_FOR_TESTS_H_
