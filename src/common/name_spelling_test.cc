#include "common/name_spelling.h"

#include <gtest/gtest.h>

#include <string>

// "20150106_O.txt" is how the ANSI code page best-fits 20150106_Ω.txt.
const SpelledName kOmega = {"20150106_O.txt", "20150106_\xCE\xA9.txt"};

static bool same(const SpelledName& a, const SpelledName& b) {
  return a.bytes == b.bytes && a.other_spelling == b.other_spelling;
}

TEST(SpelledName, KeepsTheSpellingOnlyWhereItDiffersFromTheBytes) {
  EXPECT_TRUE(same(SpelledName{"20150822.txt", ""},
                   spelled_name("20150822.txt", "20150822.txt")));
  EXPECT_TRUE(
      same(kOmega, spelled_name("20150106_O.txt", "20150106_\xCE\xA9.txt")));
}

TEST(SpelledName, GivesTheOSSpellingOrTheBytes) {
  EXPECT_EQ("20150106_\xCE\xA9.txt", os_spelling(kOmega));
  EXPECT_EQ("cours\\20150822.txt",
            os_spelling(plain_name("cours\\20150822.txt")));
  EXPECT_EQ("", os_spelling(plain_name("")));
}

// A prefix and a name join part by part; a part without a spelling of its
// own lends its bytes to the joined spelling.
TEST(JoinNames, JoinsBytesToBytesAndSpellingToSpelling) {
  const SpelledName lodz = {"Lodz\\",
                            "\xC5\x81\xC3\xB3"
                            "d\xC5\xBA\\"};
  struct JoinCase {
    SpelledName head, tail, joined;
  };
  const JoinCase cases[] = {
      {lodz,
       plain_name("20150822.txt"),
       {"Lodz\\20150822.txt",
        "\xC5\x81\xC3\xB3"
        "d\xC5\xBA\\20150822.txt"}},
      {plain_name("cours\\"),
       kOmega,
       {"cours\\20150106_O.txt", "cours\\20150106_\xCE\xA9.txt"}},
      {plain_name("FR00AB12CD34"), plain_name(".CSV"),
       plain_name("FR00AB12CD34.CSV")},
      {plain_name(""), kOmega, kOmega},
  };
  // What the result held before, longer or shorter, leaves no trace.
  SpelledName joined = {"a much longer text left from an earlier path", "x"};
  for (const JoinCase& c : cases) {
    join_names(c.head, c.tail, &joined);
    EXPECT_TRUE(same(c.joined, joined)) << c.joined.bytes;
  }
}
