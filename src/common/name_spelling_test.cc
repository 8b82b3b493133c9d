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
TEST(JoinedNames, JoinsBytesToBytesAndSpellingToSpelling) {
  const std::string lodz =
      "Lodz\\\0\xC5\x81\xC3\xB3"
      "d\xC5\xBA\\"s;
  EXPECT_EQ(
      "Lodz\\20150822.txt\0\xC5\x81\xC3\xB3"
      "d\xC5\xBA\\20150822.txt"s,
      joined_names(lodz, "20150822.txt"));
  EXPECT_EQ("cours\\20150106_O.txt\0cours\\20150106_\xCE\xA9.txt"s,
            joined_names("cours\\", kOmega));
  EXPECT_EQ("FR00AB12CD34.CSV", joined_names("FR00AB12CD34", ".CSV"));
  EXPECT_EQ(kOmega, joined_names("", kOmega));
}
