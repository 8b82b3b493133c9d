#include "common/wildcard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool matches;
};

const WildcardCase kWildcardCases[] = {
    {"*.txt", "20150822.txt", true},
    {"*.txt", "20150822.TXT", true},
    {"*.TXT", "liste.txt", true},
    {"*.txt", "20150822.txt.bak", false},
    {"*.txt", "txt", false},
    {"*", ".", true},
    {"*", "..", true},
    {"*", "anything.at.all", true},
    {"*.*", "20150822", true},
    {"*.*", "a.b", true},
    {"x.*", "x", true},
    {"x.*", "x.y.z", true},
    {"x.*", "xy", false},
    {"2015????.txt", "20150822.txt", true},
    {"2015????.txt", "2015082.txt", true},  // the last '?' takes nothing
    {"2015????.txt", "201508222.txt", false},
    {"?", "", false},
    {"a?c", "ac", false},
    {"*a*b*c", "xxaxxbxxbc", true},
    {"*a*b*c", "xxaxxbxxbcx", false},
    {"20150822.txt", "20150822.Txt", true},
    {"20150822.txt", "20150823.txt", false},
    {"", "", true},
    {"", "a", false},
    {"[ab].txt", "a.txt", false},
    {"\xE9t\xE9.txt", "\xC9T\xC9.txt", false},  // ASCII letters only fold
};

TEST(WildcardMatches, FollowsTheWindowsMaskRules) {
  for (const WildcardCase& c : kWildcardCases) {
    EXPECT_EQ(c.matches, wildcard_matches(c.pattern, c.name))
        << c.pattern << " ~ " << c.name;
  }
}

// Windows drops the dots and spaces that end a mask; a '*' that a dropped
// dot followed stops before the name's last dot ("*." lists the names
// without an extension); a '.' before a wildcard may match nothing at the
// end of the name. The verdicts are those of FindFirstFileA on Windows for
// long names (a volume with 8.3 names matches some more by their short
// names, which no other file system has).
const WildcardCase kTrailingDotCases[] = {
    {"x.", "x", true},
    {"x.txt.", "x.txt", true},
    {"x.txt ", "x.txt", true},
    {"x.txt. .", "x.txt", true},
    {"x.txt.", "x.txt.bak", false},
    {"*.", "20150822", true},
    {"*.", "20150822.txt", false},
    {"*.", ".", true},
    {"*.", "..", true},
    {"*..", "20150822", true},
    {"* .", " .a", false},
    {"*. ", "20150822.txt", true},
    {"2015*.", "20150822", true},
    {"2015*.", "2015.08.22", false},
    {"a*.", "ba", false},
    {".*.", ".a", true},
    {".*.", "..a", false},
    {"*.*.*", "20150822", true},
    {"*.*.*", "a.b.c.d", true},
    {"*.*.", "20150822", true},
    {"*..*", "a.a", false},
    {"*..*", "a..a", true},
    {"x.*y", "x", false},
    {"*.txt", "a.b.txt", true},
};

TEST(WildcardMatches, ReadsTheEndOfAMaskAsWindowsDoes) {
  for (const WildcardCase& c : kTrailingDotCases) {
    EXPECT_EQ(c.matches, wildcard_matches(c.pattern, c.name))
        << c.pattern << " ~ " << c.name;
  }
}

// Windows reads each '?' as one byte other than '.', which takes nothing
// once the name is at a dot or its end, so that a run of '?' stands for up
// to that many bytes of the stem or of the extension. The verdicts are
// those of the name-in-expression rules Windows NT matches a translated
// mask by; Wine 8 reads '?' as exactly one byte of any kind.
const WildcardCase kQuestionMarkCases[] = {
    {"?.?", "a", true},
    {"??.??", "a.b", true},
    {"a?b", "a.b", false},
    {"201508??.txt", "2015081.txt", true},
    {"201508??.txt", "201508.txt", true},
    {"201508??.txt", "20150812.txt", true},
    {"201508??.txt", "201508123.txt", false},
    {"????????.txt", "2015.txt", true},
    {"?", "a", true},
    {"?", "ab", false},
    {"a??", "a", true},  // at the end: the rest of the run takes nothing
    {"a?c", "abc", true},
    {"a?c", "a.c", false},  // never a dot, even with one to spare
    {"a?.b", "a..b", false},
    {"??x", "a.x", false},  // it takes nothing, the 'x' then meets the dot
    {"??.x", "a.x", true},
    {"?.txt", ".txt", true},  // nothing before the dot, none of the stem
    {"?txt", ".txt", false},
    {"?*", ".a", true},
    {"*?.txt", ".txt", true},
    {"?.?", "ab", false},
    {"?.?", "a.bc", false},
    {"x.?", "x", true},  // the dot and the '?' both take nothing
    {"x.?", "x.y", true},
    {"x.?", "x.yz", false},
    {"x.??", "x.y", true},
    {"x.?", "xy", false},
    {"?.", "a", true},  // a '?' whose dot was dropped stays a '?'
    {"?.", "a.b", false},
    {"*", "", false},  // an empty name matches only an empty mask
    {"?", "", false},
};

TEST(WildcardMatches, ReadsQuestionMarksAsWindowsDoes) {
  for (const WildcardCase& c : kQuestionMarkCases) {
    EXPECT_EQ(c.matches, wildcard_matches(c.pattern, c.name))
        << c.pattern << " ~ " << c.name;
  }
}

TEST(WildcardMaskMatches, AgreesWithOneOffMatchingWhenReused) {
  // One mask read once, then tried on every name in turn, as a directory's
  // entries are: no state of one name may leak into the next.
  std::vector<WildcardCase> cases(std::begin(kWildcardCases),
                                  std::end(kWildcardCases));
  cases.insert(cases.end(), std::begin(kQuestionMarkCases),
               std::end(kQuestionMarkCases));
  for (const WildcardCase& c : cases) {
    WildcardMask mask = read_wildcard_mask(c.pattern);
    for (const WildcardCase& other : cases) {
      EXPECT_EQ(wildcard_matches(c.pattern, other.name),
                wildcard_mask_matches(&mask, other.name))
          << c.pattern << " ~ " << other.name;
    }
  }
}

TEST(WildcardMaskMatches, AStarThenLiteralsMatchesAsTheStateSetsDo) {
  // The short way for *.txt and its kind, beside the state sets walked by
  // the same mask with the short way turned off.
  const char* masks[] = {"*",      "*.txt",  "*.TxT", "*txt",
                         "*.txt.", "*.txt ", "*.",    "*.tar.gz",
                         "**.txt", "*.t?t",  "*a",    "x*.txt"};
  std::vector<std::string> names = {".",    "..",       "a",        "txt",
                                    ".txt", "a.txt",    "A.TXT",    "a.txt.",
                                    "a.tx", "a.txt.gz", "b.tar.gz", "a.txtx",
                                    "ta",   "é.txt",    "aé"};
  for (const WildcardCase& c : kWildcardCases) names.push_back(c.name);
  int short_ways = 0;
  for (const char* pattern : masks) {
    WildcardMask mask = read_wildcard_mask(pattern);
    WildcardMask walked = read_wildcard_mask(pattern);
    short_ways += mask.run_then_literals;
    walked.run_then_literals = false;
    for (const std::string& name : names) {
      EXPECT_EQ(wildcard_mask_matches(&walked, name),
                wildcard_mask_matches(&mask, name))
          << pattern << " ~ " << name;
    }
  }
  EXPECT_EQ(8, short_ways);  // not *., **.txt, *.t?t nor x*.txt
}

TEST(WildcardMatches, ManyStarsOnALongNameStayFast) {
  std::string name(5000, 'a');
  EXPECT_FALSE(wildcard_matches("*a*a*a*a*a*a*a*a*b", name));
}
