#include "common/wildcard.h"

static unsigned char ascii_upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

// Greedy match with one backtrack point: on a mismatch, the last '*' takes
// one more byte. Linear in practice, quadratic at worst, never exponential.
static bool glob_matches(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos;  // pattern index just after last '*'
  size_t star_name = 0;                  // name index that '*' resumes from
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' ||
                ascii_upper(pattern[p]) == ascii_upper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool wildcard_matches(std::string_view pattern, std::string_view name) {
  if (glob_matches(pattern, name)) return true;
  size_t n = pattern.size();
  return n >= 2 && pattern.substr(n - 2) == ".*" &&
         glob_matches(pattern.substr(0, n - 2), name);
}

static int dot_rank(std::string_view name) {
  if (name == ".") return 0;
  if (name == "..") return 1;
  return 2;
}

bool entry_listed_before(std::string_view a, std::string_view b) {
  int rank_a = dot_rank(a), rank_b = dot_rank(b);
  if (rank_a != rank_b) return rank_a < rank_b;
  size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    unsigned char ua = ascii_upper(a[i]), ub = ascii_upper(b[i]);
    if (ua != ub) return ua < ub;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}
