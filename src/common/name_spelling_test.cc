#include "common/name_spelling.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

// "20150106_O.txt" is how the ANSI code page best-fits 20150106_Ω.txt.
const std::string kOmega =
    "20150106_O.txt\0"
    "20150106_\xCE\xA9.txt"s;

TEST(SpelledName, KeepsTheSpellingOnlyWhereItDiffersFromTheBytes) {
  EXPECT_EQ("20150822.txt", spelled_name("20150822.txt", "20150822.txt"));
  EXPECT_EQ(kOmega, spelled_name("20150106_O.txt", "20150106_\xCE\xA9.txt"));
}

TEST(SpelledName, GivesBytesAndSpellingApart) {
  EXPECT_EQ("20150106_O.txt", name_bytes(kOmega));
  EXPECT_EQ("20150106_\xCE\xA9.txt", name_spelling(kOmega));
  EXPECT_EQ("cours\\20150822.txt", name_bytes("cours\\20150822.txt"));
  EXPECT_EQ("cours\\20150822.txt", name_spelling("cours\\20150822.txt"));
  EXPECT_EQ("", name_bytes(""));
  EXPECT_EQ("", name_spelling(""));
}

// A prefix and a name join part by part; a part without a spelling of its
// own lends its bytes to the joined spelling.
TEST(JoinNames, JoinsBytesToBytesAndSpellingToSpelling) {
  const std::string lodz =
      "Lodz\\\0\xC5\x81\xC3\xB3"
      "d\xC5\xBA\\"s;
  struct JoinCase {
    std::string head, tail, joined;
  };
  const JoinCase cases[] = {
      {lodz, "20150822.txt",
       "Lodz\\20150822.txt\0\xC5\x81\xC3\xB3"
       "d\xC5\xBA\\20150822.txt"s},
      {"cours\\", kOmega,
       "cours\\20150106_O.txt\0cours\\20150106_\xCE\xA9.txt"s},
      {"FR00AB12CD34", ".CSV", "FR00AB12CD34.CSV"},
      {"", kOmega, kOmega},
  };
  // What the result held before, longer or shorter, leaves no trace.
  std::string joined = "a much longer text left from an earlier path\0x"s;
  for (const JoinCase& c : cases) {
    join_names(c.head, c.tail, &joined);
    EXPECT_EQ(c.joined, joined) << name_bytes(c.joined);
  }
}
