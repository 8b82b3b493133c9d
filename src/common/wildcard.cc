#include "common/wildcard.h"

#include <algorithm>
#include <vector>

static unsigned char ascii_upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

// Stands for the byte after a name's last one.
const int kNameEnd = -1;

// Windows drops the dots and spaces that end a mask (x.txt. finds x.txt),
// then translates the wildcards of what is left, once: every '?' may stop
// at a dot, a '.' before '*' or '?' may stand for no extension, and a '*'
// that a dropped dot followed keeps off the name's last dot, so that "*."
// selects the names without an extension. A mask of dots and spaces alone
// is left as it is.
WildcardMask read_wildcard_mask(std::string_view pattern) {
  bool no_extension = false;
  size_t kept = pattern.find_last_not_of(". ");
  if (kept != std::string_view::npos) {
    no_extension = pattern.back() == '.';
    pattern = pattern.substr(0, kept + 1);
  }
  WildcardMask read;
  std::vector<MaskElement>& mask = read.elements;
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
  read.states.assign(mask.size() + 1, 0);
  read.next.assign(mask.size() + 1, 0);
  read.run_then_literals =
      !mask.empty() && mask[0].token == MaskToken::any_run &&
      std::all_of(mask.begin() + 1, mask.end(), [](const MaskElement& e) {
        return e.token == MaskToken::literal;
      });
  return read;
}

// Adds state `at` and every state reachable from it without taking a byte,
// `ahead` being the name's next byte (kNameEnd past its end): past a run,
// which may be empty, past a '?' before a dot or the end, and past a dot at
// the end. A state already in the set has its followers there too.
static void add_state(const std::vector<MaskElement>& mask, size_t at,
                      int ahead, std::vector<unsigned char>* states) {
  for (; at <= mask.size() && !(*states)[at]; ++at) {
    (*states)[at] = 1;
    if (at == mask.size()) return;
    MaskToken t = mask[at].token;
    bool may_be_empty =
        t == MaskToken::any_run || t == MaskToken::stem_run ||
        (t == MaskToken::any_one && (ahead == '.' || ahead == kNameEnd)) ||
        (t == MaskToken::dot && ahead == kNameEnd);
    if (!may_be_empty) return;
  }
}

// A set of mask positions walks the name once: the name's length times the
// mask's at worst, whatever the stars, never exponential.
bool wildcard_mask_matches(WildcardMask* read, std::string_view name) {
  const std::vector<MaskElement>& mask = read->elements;
  if (name.empty()) return mask.empty();
  if (read->run_then_literals) {
    size_t literals = mask.size() - 1;
    if (name.size() < literals) return false;
    const char* tail = name.data() + name.size() - literals;
    for (size_t i = 0; i < literals; ++i) {
      if (ascii_upper(tail[i]) != mask[i + 1].byte) return false;
    }
    return true;
  }
  // The dot that ends the stem; "." and ".." have none.
  size_t last_dot =
      name == "." || name == ".." ? std::string_view::npos : name.rfind('.');
  std::vector<unsigned char>& states = read->states;
  std::vector<unsigned char>& next = read->next;
  std::fill(states.begin(), states.end(), 0);
  add_state(mask, 0, static_cast<unsigned char>(name[0]), &states);
  for (size_t n = 0; n < name.size(); ++n) {
    std::fill(next.begin(), next.end(), 0);
    int ahead = n + 1 < name.size() ? static_cast<unsigned char>(name[n + 1])
                                    : kNameEnd;
    unsigned char c = ascii_upper(name[n]);
    for (size_t at = 0; at < mask.size(); ++at) {
      if (!states[at]) continue;
      const MaskElement& e = mask[at];
      switch (e.token) {
        case MaskToken::literal:
          if (e.byte == c) add_state(mask, at + 1, ahead, &next);
          break;
        case MaskToken::any_one:
          if (c != '.') add_state(mask, at + 1, ahead, &next);
          break;
        case MaskToken::any_run:
          add_state(mask, at, ahead, &next);
          break;
        case MaskToken::stem_run:
          if (n != last_dot) add_state(mask, at, ahead, &next);
          break;
        case MaskToken::dot:
          if (c == '.') add_state(mask, at + 1, ahead, &next);
          break;
      }
    }
    states.swap(next);
  }
  return states[mask.size()] != 0;
}

bool wildcard_matches(std::string_view pattern, std::string_view name) {
  WildcardMask mask = read_wildcard_mask(pattern);
  return wildcard_mask_matches(&mask, name);
}
