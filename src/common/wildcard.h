#ifndef KESTROVA_COMMON_WILDCARD_H_
#define KESTROVA_COMMON_WILDCARD_H_

#include <string_view>
#include <vector>

// Directory entries are matched the way Windows does it, so that every
// build of the tool sees the same daily files (listing_order.h: in the same
// order).

// Whether an entry name matches the last component of a mask, read as
// Windows NT reads it. The dots and spaces that end the mask are dropped
// (x.txt. matches x.txt), then its wildcards are translated once:
// - '*' matches any run of bytes, dots included, possibly none;
// - '?' matches one byte other than '.', or nothing when the name is at a
//   '.' or its end: "?.?" matches a, "??.??" a.b, "a?b" not a.b;
// - a '.' before '*' or '?' matches a dot, or nothing at the name's end, so
//   "x.*" matches x and "*.*" matches all;
// - a '*' that a dropped dot followed stops short of the name's last dot,
//   so "*." matches the names without an extension (and . and ..).
// ASCII letters match regardless of case. An empty name matches only an
// empty mask.
bool wildcard_matches(std::string_view pattern, std::string_view name);

// The same test for the many entries of one directory: the mask is read
// once, and its state sets are kept between names, so that a name costs no
// allocation.
enum class MaskToken : unsigned char {
  literal,   // one byte, ASCII letters in either case
  any_one,   // '?': a byte other than '.'; nothing before a '.' or the end
  any_run,   // '*': any run of bytes, dots included, possibly none
  dot,       // '.' before '*' or '?': a dot, or nothing at the name's end
  stem_run,  // '*' whose dot was dropped ("*."): a run without the last dot
};

struct MaskElement {
  MaskToken token;
  unsigned char byte;  // the upper-cased byte of a literal
};

struct WildcardMask {
  std::vector<MaskElement> elements;
  // states[i] != 0: elements[0, i) can match the bytes read so far; next is
  // the set after one more byte. Both have elements.size() + 1 entries.
  std::vector<unsigned char> states;
  std::vector<unsigned char> next;
  // The mask is literals after a first '*' (as *.txt): a name matches when
  // it ends with them, a test of a few bytes where the state sets cost a
  // pass over the name for each.
  bool run_then_literals = false;
};

WildcardMask read_wildcard_mask(std::string_view pattern);
bool wildcard_mask_matches(WildcardMask* mask, std::string_view name);

#endif  // KESTROVA_COMMON_WILDCARD_H_
