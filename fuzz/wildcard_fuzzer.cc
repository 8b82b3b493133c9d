// wildcard_matches against a plain recursive matcher, and the listing order
// entry_listed_before against the order of its sort keys.
//
// Input: 1 byte giving the pattern's length, the pattern, then the name.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/wildcard.h"
#include "fuzz_console.h"

// Long inputs add nothing but time to the recursive model.
const size_t kMaxLength = 96;

static char upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// A mask as Windows reads it: the dots and spaces that end it dropped
// (unless it holds nothing else), and whether a dot was its last byte.
struct ModelMask {
  std::string_view text;
  bool ended_with_dot;
};

static ModelMask model_mask(std::string_view pattern) {
  ModelMask mask{pattern, false};
  size_t kept = pattern.find_last_not_of(". ");
  if (kept != std::string_view::npos) {
    mask.ended_with_dot = pattern.back() == '.';
    mask.text = pattern.substr(0, kept + 1);
  }
  return mask;
}

struct Matching {
  ModelMask mask;
  std::string_view name;
  size_t last_dot;         // the dot that ends the name's stem, or npos
  std::vector<char> memo;  // per (p, n): 0 unknown, 1 no, 2 yes
};

// Whether mask.text[p, end) matches name[n, end), byte by byte:
// - '*' takes nothing, or one byte and is tried again; when it ends a mask
//   that ended with a dot, it never takes the name's last dot;
// - '?' takes one byte; a letter takes itself in either case;
// - a '.' just before '*' or '?' takes a dot, or nothing once the whole
//   name has been taken; any other byte takes itself.
static bool model_glob(Matching* m, size_t p, size_t n) {
  std::string_view mask = m->mask.text, name = m->name;
  char& known = m->memo[p * (name.size() + 1) + n];
  if (known != 0) return known == 2;
  bool more = n < name.size();
  bool result;
  if (p == mask.size()) {
    result = !more;
  } else if (mask[p] == '*') {
    bool stem_only = m->mask.ended_with_dot && p + 1 == mask.size();
    result =
        model_glob(m, p + 1, n) ||
        (more && !(stem_only && n == m->last_dot) && model_glob(m, p, n + 1));
  } else if (mask[p] == '?') {
    result = more && model_glob(m, p + 1, n + 1);
  } else if (mask[p] == '.' && p + 1 < mask.size() &&
             (mask[p + 1] == '*' || mask[p + 1] == '?')) {
    result = more ? name[n] == '.' && model_glob(m, p + 1, n + 1)
                  : model_glob(m, p + 1, n);
  } else {
    result =
        more && upper(mask[p]) == upper(name[n]) && model_glob(m, p + 1, n + 1);
  }
  known = result ? 2 : 1;
  return result;
}

static bool model_matches(std::string_view pattern, std::string_view name) {
  Matching m{model_mask(pattern), name, std::string_view::npos, {}};
  if (name != "." && name != "..") m.last_dot = name.rfind('.');
  m.memo.assign((m.mask.text.size() + 1) * (name.size() + 1), 0);
  return model_glob(&m, 0, 0);
}

// "." first, ".." second, then by the name in upper case, then by the name.
static std::tuple<int, std::string, std::string> listing_key(
    std::string_view name) {
  int rank = name == "." ? 0 : name == ".." ? 1 : 2;
  std::string upper_name(name);
  for (char& c : upper_name) c = upper(c);
  return {rank, upper_name, std::string(name)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t split = data[0] < rest.size() ? data[0] : rest.size();
  std::string_view pattern = rest.substr(0, split);
  std::string_view name = rest.substr(split);
  if (pattern.size() > kMaxLength || name.size() > kMaxLength) return 0;

  std::string detail =
      "pattern '" + escaped(pattern) + "', name '" + escaped(name) + "'";
  if (wildcard_matches(pattern, name) != model_matches(pattern, name))
    fuzz_fail("wildcard_matches differs from the recursive matcher", detail);

  // Both texts as entry names: the order must be the keys' order, strict.
  bool before = entry_listed_before(pattern, name);
  bool after = entry_listed_before(name, pattern);
  if (before != (listing_key(pattern) < listing_key(name)) ||
      after != (listing_key(name) < listing_key(pattern)))
    fuzz_fail("entry_listed_before differs from the order of its keys", detail);
  if (entry_listed_before(name, name))
    fuzz_fail("an entry is listed before itself", detail);
  return 0;
}
