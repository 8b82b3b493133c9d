/*
 * Checks the two byte-level text helpers on tables of input and exact expected bytes; both depend
 * only on their arguments, so no terminal is needed.
 */
#include "common/texts.h"

#include <gtest/gtest.h>

struct ShownCase {
  // std::string rather than const char*, since some rows hold a NUL byte that would end a C
  // string.
  std::string in;
  std::string out;
};

TEST(Utf8FromWindows1252, ConvertsEveryHighByte) {
  // Literals are split because \x takes every hex digit after it, as the c of "cup". 0x80 maps to
  // 0x20AC, hence three bytes.
  const ShownCase cases[] = {
      {"trait\xE9s", "trait\xC3\xA9s"},
      {"r\xE9" "cup\xE9" "r\xE9s", "r\xC3\xA9" "cup\xC3\xA9" "r\xC3\xA9s"},
      {"\x80 \x9F \xA0 \xFF", "\xE2\x82\xAC \xC5\xB8 \xC2\xA0 \xC3\xBF"},
      {"\x81", "\xEF\xBF\xBD"},  // unused in Windows-1252
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"plain ASCII\n", "plain ASCII\n"},
  };
  for (const ShownCase& c : cases) {
    EXPECT_EQ(c.out, utf8_from_windows_1252(c.in)) << c.in;
  }
}

TEST(WithoutControlCharacters, ShowsControlsAsQuestionMarks) {
  const ShownCase latin[] = {
      {"20150822.txt", "20150822.txt"},
      {"\x1B]0;owned\x07\x1B[2J.txt", "?]0;owned??[2J.txt"},
      {"a\tb\rc\nd\x7F", "a?b?c?d?"},
      {std::string("\0x", 2), "?x"},
      {"\xE9t\xE9 \x9B", "\xE9t\xE9 \x9B"},  // bytes as they are
  };
  for (const ShownCase& c : latin) {
    EXPECT_EQ(c.out, without_control_characters(c.in, false)) << c.in;
  }
  // Here C2 9B is one character, so two bytes shrink to one '?'; a final C2 has no successor and
  // stays.
  const ShownCase utf8[] = {
      {"\xC2\x9B" "2J", "?2J"},          // CSI as a UTF-8 C1 control
      {"\xC2\x80\xC2\x9F", "??"},
      {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},  // characters, no controls
      {"\xC2", "\xC2"},
      {"\x1B\xC2\x85x", "??x"},
  };
  for (const ShownCase& c : utf8) {
    EXPECT_EQ(c.out, without_control_characters(c.in, true)) << c.in;
  }
}
