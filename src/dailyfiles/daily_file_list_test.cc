#include "dailyfiles/daily_file_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/texts.h"
#include "os/os_calls_for_tests.h"

// The names' bytes, where none has a spelling of its own.
static std::vector<std::string> plain_bytes(
    const std::vector<SpelledName>& names) {
  std::vector<std::string> bytes;
  for (const SpelledName& name : names) {
    EXPECT_EQ("", name.other_spelling) << name.bytes;
    bytes.push_back(name.bytes);
  }
  return bytes;
}

// The MaskFolder test reuses this type, and there `prefix` holds the expected folder.
struct PrefixCase {
  const char* mask;
  const char* prefix;
};

TEST(DirectoryPrefix, RunsToTheLastSeparatorOfEitherKind) {
  const PrefixCase cases[] = {
      {"*.txt", ""},
      {"data/*.txt", "data/"},
      {"data\\*.txt", "data\\"},
      {"C:\\cours\\2015/*.txt", "C:\\cours\\2015/"},
      {"a/b\\c/", "a/b\\c/"},
      {"/", "/"},
  };
  for (const PrefixCase& c : cases) {
    SpelledName prefix = directory_prefix(os_calls().paths, plain_name(c.mask));
    EXPECT_EQ(c.prefix, prefix.bytes) << c.mask;
    EXPECT_EQ("", prefix.other_spelling) << c.mask;
  }
}

TEST(MaskFolder, NamesTheListedFolderAsTheMaskSpellsIt) {
  const PrefixCase cases[] = {
      {"*.txt", "."},
      {"cours/*.txt", "cours"},
      {"cours\\*.txt", "cours"},
      {"a\\b/2015*", "a\\b"},
      {"/*.txt", "/"},
      {"C:\\*.txt", "C:\\"},
  };
  for (const PrefixCase& c : cases) {
    SpelledName folder = mask_folder(os_calls().paths, plain_name(c.mask));
    EXPECT_EQ(c.prefix, folder.bytes) << c.mask;
    EXPECT_EQ("", folder.other_spelling) << c.mask;
  }
}

// A carried mask's bytes and spelling each keep their own prefix.
TEST(DirectoryPrefix, CutsBytesAndSpellingEachAtItsLastSeparator) {
  const SpelledName mask = {
      "L\xF3"
      "dz\\2015*",
      "\xC5\x81\xC3\xB3"
      "d\xC5\xBA\\2015*"};
  SpelledName prefix = directory_prefix(os_calls().paths, mask);
  EXPECT_EQ(
      "L\xF3"
      "dz\\",
      prefix.bytes);
  EXPECT_EQ(
      "\xC5\x81\xC3\xB3"
      "d\xC5\xBA\\",
      prefix.other_spelling);
  SpelledName folder = mask_folder(os_calls().paths, mask);
  EXPECT_EQ(
      "L\xF3"
      "dz",
      folder.bytes);
  EXPECT_EQ(
      "\xC5\x81\xC3\xB3"
      "d\xC5\xBA",
      folder.other_spelling);
  prefix =
      directory_prefix(os_calls().paths, {"2015*.txt", "2015*\xCE\xA9.txt"});
  EXPECT_EQ("", prefix.bytes);
  EXPECT_EQ("", prefix.other_spelling);
}

// Where the OS has drives, "X:" alone names the drive's current folder, so
// it is the prefix of "X:name"; elsewhere ':' is a character of a name.
TEST(DirectoryPrefix, KeepsADriveAloneWhereTheOSHasDrives) {
  struct DriveCase {
    const char* mask;
    const char* prefix_with_drives;
    const char* folder_with_drives;
    const char* prefix_without;
    const char* folder_without;
  };
  const DriveCase cases[] = {
      {"Z:2015010*.txt", "Z:", "Z:", "", "."},
      {"z:sub\\*.txt", "z:sub\\", "z:sub", "z:sub\\", "z:sub"},
      {"Z:\\*.txt", "Z:\\", "Z:\\", "Z:\\", "Z:\\"},
      {"\\sub\\*.txt", "\\sub\\", "\\sub", "\\sub\\", "\\sub"},
      {"\\\\server\\share\\*.txt", "\\\\server\\share\\", "\\\\server\\share",
       "\\\\server\\share\\", "\\\\server\\share"},
      {"1:2015*.txt", "", ".", "", "."},
  };
  bool drives = drive_prefix_length("Z:") == 2;
  for (const DriveCase& c : cases) {
    EXPECT_EQ(drives ? c.prefix_with_drives : c.prefix_without,
              directory_prefix(os_calls().paths, plain_name(c.mask)).bytes)
        << c.mask;
    EXPECT_EQ(drives ? c.folder_with_drives : c.folder_without,
              mask_folder(os_calls().paths, plain_name(c.mask)).bytes)
        << c.mask;
  }
}

// The cut that the listing takes: the folder as mask_folder names it, and
// what follows the prefix, whichever spelling; the whole mask as given.
TEST(CutMask, GivesTheFolderAndTheLastComponentOfEachSpelling) {
  struct CutCase {
    SpelledName mask;
    const char* folder;
    const char* pattern;
    const char* pattern_spelling;
  };
  const CutCase cases[] = {
      {plain_name("*.txt"), ".", "*.txt", ""},
      {plain_name("cours/2015*.txt"), "cours", "2015*.txt", ""},
      {plain_name("a\\b/x?.txt"), "a\\b", "x?.txt", ""},
      {plain_name("/*.txt"), "/", "*.txt", ""},
      {plain_name("cours/"), "cours", "", ""},
      {{"d/2015*.txt", "\xCE\xA9/2015*\xCE\xA9.txt"},
       "d",
       "2015*.txt",
       "2015*\xCE\xA9.txt"},
  };
  for (const CutCase& c : cases) {
    ListingMask cut = cut_mask(os_calls().paths, c.mask);
    EXPECT_EQ(c.mask.bytes, cut.whole.bytes);
    EXPECT_EQ(c.mask.other_spelling, cut.whole.other_spelling);
    EXPECT_EQ(c.folder, cut.folder.bytes) << c.mask.bytes;
    EXPECT_EQ(c.pattern, cut.pattern.bytes) << c.mask.bytes;
    EXPECT_EQ(c.pattern_spelling, cut.pattern.other_spelling) << c.mask.bytes;
  }
}

TEST(SortDailyFiles, OrdersWholeNamesByUnsignedBytes) {
  DailyFileList list;
  // Byte E9 is 233 unsigned, which puts its name after those with '0' (48) in that place; as a
  // signed char it would come before them.
  for (const char* name : {"9.txt", "20150822.txt", "20150822.TXT",
                           "20150821.txt", "2015\xE9.txt", "2015", "20150822"})
    list.names.push_back(plain_name(name));
  sort_daily_files(&list);
  const std::vector<std::string> expected = {
      "2015",         "20150821.txt", "20150822", "20150822.TXT",
      "20150822.txt", "2015\xE9.txt", "9.txt"};
  EXPECT_EQ(expected, plain_bytes(list.names));
  release_daily_files(&list);
  EXPECT_TRUE(list.names.empty());
}

namespace fs = std::filesystem;

class CollectDailyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("kestrova_collect_" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The same path can come up again in a later run, and a leftover entry would change the
    // listing.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The file stays empty, as collecting judges names and never opens the entries.
  void write_file(const std::string& name) {
    FILE* f = fopen((dir_ / name).string().c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fclose(f);
  }
  SpelledName mask(const char* pattern) {
    return plain_name((dir_ / pattern).string());
  }
  fs::path dir_;
};

TEST_F(CollectDailyFilesTest, KeepsPositiveStemsInListingOrder) {
  for (const char* name : {"20150822.txt", "liste.txt", "-5.txt", "0.txt",
                           "2015.08.22.txt", "9.TXT", "20150821.csv"})
    write_file(name);
  fs::create_directory(dir_ / "2015.old");
  DailyFileList list;
  testing::internal::CaptureStdout();
  ASSERT_EQ(
      ListingOutcome::listed,
      collect_daily_files(os_calls().listing,
                          cut_mask(os_calls().paths, mask("*.txt")), &list));
  flush_console_output();
  std::string said = testing::internal::GetCapturedStdout();
  const std::vector<std::string> expected = {"2015.08.22.txt", "20150822.txt",
                                             "9.TXT"};
  EXPECT_EQ(expected, plain_bytes(list.names));
  EXPECT_EQ(
      "Fichiers '-5.txt' ignor\xE9.\n"
      "Fichiers '0.txt' ignor\xE9.\n"
      "Fichiers 'liste.txt' ignor\xE9.\n",
      said);
}

TEST_F(CollectDailyFilesTest, TakesDirectoriesLikeFiles) {
  fs::create_directory(dir_ / "2015.old");
  DailyFileList list;
  ASSERT_EQ(
      ListingOutcome::listed,
      collect_daily_files(os_calls().listing,
                          cut_mask(os_calls().paths, mask("*.old")), &list));
  EXPECT_EQ(std::vector<std::string>{"2015.old"}, plain_bytes(list.names));
}

TEST_F(CollectDailyFilesTest, NoMatchAndNoFolderBothMeanNothingMatched) {
  write_file("20150822.txt");
  DailyFileList list;
  EXPECT_EQ(
      ListingOutcome::nothing_matched,
      collect_daily_files(os_calls().listing,
                          cut_mask(os_calls().paths, mask("*.csv")), &list));
  EXPECT_EQ(ListingOutcome::nothing_matched,
            collect_daily_files(
                os_calls().listing,
                cut_mask(os_calls().paths, mask("missing/*.txt")), &list));
  EXPECT_TRUE(list.names.empty());
}
