#include "common/texts.h"

#include <gtest/gtest.h>

struct ShownCase {
  std::string in;
  std::string out;
};

TEST(Utf8FromWindows1252, ConvertsEveryHighByte) {
  const ShownCase cases[] = {
      {"trait\xE9s", "trait\xC3\xA9s"},
      {"r\xE9"
       "cup\xE9"
       "r\xE9s",
       "r\xC3\xA9"
       "cup\xC3\xA9"
       "r\xC3\xA9s"},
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
      {"\xE9t\xE9 \xA0\xFF", "\xE9t\xE9 \xA0\xFF"},  // characters
      // The C1 controls as bytes: CSI, OSC ... ST, and the range's ends.
      {"\x9B"
       "2J",
       "?2J"},
      {"\x9D"
       "0;TITLE\x9C",
       "?0;TITLE?"},
      {"\x80\x9F\x7F\xA0", "???\xA0"},
      // UTF-8 read byte by byte: its C1-range bytes are controls too.
      {"\xC2\x9D", "\xC2?"},
      {"\xE2\x82\xAC", "\xE2?\xAC"},
  };
  for (const ShownCase& c : latin) {
    EXPECT_EQ(c.out, without_control_characters(c.in, false)) << c.in;
  }
  const ShownCase utf8[] = {
      {"\xC2\x9B"
       "2J",
       "?2J"},  // CSI as a UTF-8 C1 control
      {"\xC2\x80\xC2\x9F", "??"},
      {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},  // characters, no controls
      {"\xC2", "\xC2"},
      {"\x1B\xC2\x85x", "??x"},
      // Characters whose continuation bytes lie in 0x80 to 0x9F.
      {"\xE2\x82\xAC \xC3\x9D \xE2\x80\x9C",
       "\xE2\x82\xAC \xC3\x9D \xE2\x80\x9C"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xED\xA0\x80", "\xED\xA0\x80"},  // a lone surrogate, as Windows
      // Stray bytes of the range, outside any character: controls.
      {"\x9D"
       "0;T\x9C",
       "?0;T?"},
      {"\xC3\x9D\x9D", "\xC3\x9D?"},
      {"\xE2\x82", "\xE2?"},            // a character cut short
      {"\xC0\x9B", "\xC0?"},            // an overlong form of U+001B
      {"\xE0\x82\x9B", "\xE0??"},       // and of U+009B
      {"\xF4\x90\x80\x80", "\xF4???"},  // past U+10FFFF
      {"\xA9\xFF", "\xA9\xFF"},         // stray, but no control
  };
  for (const ShownCase& c : utf8) {
    EXPECT_EQ(c.out, without_control_characters(c.in, true)) << c.in;
  }
}
