/*
 * Returns a view into the caller's bytes, which must outlive it.
 */
#include "common/file_stem.h"

std::string_view file_stem(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}
