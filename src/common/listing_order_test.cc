#include "common/listing_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/names_for_tests.h"

TEST(EntryListedBefore, DotsFirstThenCaseFoldedThenBytes) {
  std::vector<std::string> names = {
      "_x.txt", "liste.txt", "..",    "B.txt", "20150822.txt", "20150822.TXT",
      "-5.txt", ".",         "9.txt", "a.txt", "A.txt"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) {
              return entry_listed_before(a, b);
            });
  const std::vector<std::string> expected = {
      ".",     "..",    "-5.txt", "20150822.TXT", "20150822.txt", "9.txt",
      "A.txt", "a.txt", "B.txt",  "liste.txt",    "_x.txt"};
  EXPECT_EQ(expected, names);
}

// `names` through the text and table of a listing, and back in the order
// that order_listed_names gives them.
static std::vector<std::string> ordered(const std::vector<std::string>& names) {
  std::string text;
  std::vector<ListedName> order;
  for (const std::string& name : names) add_listed_name(name, &text, &order);
  order_listed_names(text, &order);
  std::vector<std::string> listed;
  for (const ListedName& name : order)
    listed.emplace_back(listed_name_at(text, name.place));
  return listed;
}

static std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) {
              return entry_listed_before(a, b);
            });
  return names;
}

// The keys decide where a name's first 8 bytes do, entry_listed_before
// where they tie: names that share those bytes, names shorter than 8,
// letters in both cases before and after the 8th byte, bytes past ASCII,
// the punctuation between the two cases of the letters, a name of 255
// bytes.
TEST(OrderListedNames, GivesTheOrderOfEntryListedBefore) {
  const std::vector<std::string> names = {"20150822.TXT",
                                          "20150822.txt",
                                          "..",
                                          "20150822",
                                          "2015082",
                                          "20150821.txt",
                                          "abcdefgh",
                                          "ABCDEFGH1",
                                          "abcdefgh2",
                                          "Abcdefgh",
                                          ".",
                                          "a.txt",
                                          "A.txt",
                                          "B.txt",
                                          "_x.txt",
                                          "liste.txt",
                                          "-5.txt",
                                          "\xE9t\xE9.txt",
                                          "\xFF",
                                          "\x01",
                                          "~",
                                          "[",
                                          "`",
                                          "Z",
                                          std::string(255, 'z'),
                                          "...",
                                          ".a"};
  std::vector<std::string> expected = sorted(names);
  EXPECT_EQ(".", expected[0]);
  EXPECT_EQ("..", expected[1]);
  EXPECT_EQ("\x01", expected[2]);
  EXPECT_EQ(expected, ordered(names));
}

// Many names that differ in every byte, and in case only, share keys and
// not, each radix pass moving some; a name listed twice (by two readers of
// a folder's shares) lies beside itself, where the listing drops it.
TEST(OrderListedNames, GivesTheOrderOfEntryListedBeforeForManyNames) {
  uint32_t seed = 12345;
  std::vector<std::string> names;
  while (names.size() < 5000) {
    std::string name = next_test_name(&seed);
    names.push_back(name);
    if (names.size() % 100 == 0) names.push_back(name);
  }
  EXPECT_EQ(sorted(names), ordered(names));
}

// One name alone; names of one key, equal but for case past their 8th
// byte, by the sort of the ties alone.
TEST(OrderListedNames, OrdersOneNameAndNamesOfOneKey) {
  EXPECT_EQ(std::vector<std::string>{"x"}, ordered({"x"}));
  EXPECT_EQ((std::vector<std::string>{"ABCDEFGHi", "abcdefghI", "abcdefghi"}),
            ordered({"abcdefghi", "ABCDEFGHi", "abcdefghI"}));
}
