#include "common/wildcard.h"

#include <algorithm>
#include <vector>

static unsigned char ascii_upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

// One element of a mask's last component, as Windows reads it.
enum class MaskToken : unsigned char {
  literal,   // one byte, ASCII letters in either case
  any_one,   // '?': exactly one byte
  any_run,   // '*': any run of bytes, dots included, possibly none
  dot,       // '.' before '*' or '?': a dot, or nothing at the name's end
  stem_run,  // '*' whose dot was dropped ("*."): a run without the last dot
};

struct MaskElement {
  MaskToken token;
  unsigned char byte;  // the upper-cased byte of a literal
};

// Windows drops the dots and spaces that end a mask (x.txt. finds x.txt);
// a '*' that a dropped dot followed then stops short of the name's last dot,
// so "*." selects the names without an extension. A mask of dots alone is
// left as it is.
static std::vector<MaskElement> read_mask(std::string_view pattern) {
  bool no_extension = false;
  size_t kept = pattern.find_last_not_of(". ");
  if (kept != std::string_view::npos) {
    no_extension = pattern.back() == '.';
    pattern = pattern.substr(0, kept + 1);
  }
  std::vector<MaskElement> mask;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    bool wildcard_next = i + 1 < pattern.size() &&
                         (pattern[i + 1] == '*' || pattern[i + 1] == '?');
    if (c == '*') {
      mask.push_back({MaskToken::any_run, 0});
    } else if (c == '?') {
      mask.push_back({MaskToken::any_one, 0});
    } else if (c == '.' && wildcard_next) {
      mask.push_back({MaskToken::dot, 0});
    } else {
      mask.push_back({MaskToken::literal, ascii_upper(c)});
    }
  }
  if (no_extension && !mask.empty() && mask.back().token == MaskToken::any_run)
    mask.back().token = MaskToken::stem_run;
  return mask;
}

// Adds state `at` and every state reachable from it without taking a byte:
// past a run (which may be empty), and past a dot at the name's end.
static void add_state(const std::vector<MaskElement>& mask, size_t at,
                      bool name_done, std::vector<bool>* states) {
  for (; at <= mask.size() && !(*states)[at]; ++at) {
    (*states)[at] = true;
    if (at == mask.size()) return;
    MaskToken t = mask[at].token;
    bool may_be_empty = t == MaskToken::any_run || t == MaskToken::stem_run ||
                        (t == MaskToken::dot && name_done);
    if (!may_be_empty) return;
  }
}

// A set of mask positions walks the name once: linear in name and mask,
// whatever the stars, never exponential.
static bool mask_matches(const std::vector<MaskElement>& mask,
                         std::string_view name) {
  // The dot that ends the stem; "." and ".." have none.
  size_t last_dot =
      name == "." || name == ".." ? std::string_view::npos : name.rfind('.');
  // states[i]: mask[0, i) can match the bytes of the name read so far.
  std::vector<bool> states(mask.size() + 1, false);
  std::vector<bool> next(mask.size() + 1, false);
  add_state(mask, 0, name.empty(), &states);
  for (size_t n = 0; n < name.size(); ++n) {
    std::fill(next.begin(), next.end(), false);
    bool done = n + 1 == name.size();
    unsigned char c = ascii_upper(name[n]);
    for (size_t at = 0; at < mask.size(); ++at) {
      if (!states[at]) continue;
      const MaskElement& e = mask[at];
      switch (e.token) {
        case MaskToken::literal:
          if (e.byte == c) add_state(mask, at + 1, done, &next);
          break;
        case MaskToken::any_one:
          add_state(mask, at + 1, done, &next);
          break;
        case MaskToken::any_run:
          add_state(mask, at, done, &next);
          break;
        case MaskToken::stem_run:
          if (n != last_dot) add_state(mask, at, done, &next);
          break;
        case MaskToken::dot:
          if (c == '.') add_state(mask, at + 1, done, &next);
          break;
      }
    }
    states.swap(next);
  }
  return states[mask.size()];
}

bool wildcard_matches(std::string_view pattern, std::string_view name) {
  return mask_matches(read_mask(pattern), name);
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
