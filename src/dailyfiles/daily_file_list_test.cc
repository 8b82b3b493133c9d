#include "dailyfiles/daily_file_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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
    EXPECT_EQ(c.prefix, directory_prefix(c.mask)) << c.mask;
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
    EXPECT_EQ(c.prefix, mask_folder(c.mask)) << c.mask;
  }
}

TEST(SortDailyFiles, OrdersWholeNamesByUnsignedBytes) {
  DailyFileList list;
  list.names = {"9.txt", "20150822.txt", "20150822.TXT", "20150821.txt",
                "2015\xE9.txt", "2015", "20150822"};
  sort_daily_files(&list);
  const std::vector<std::string> expected = {
      "2015",         "20150821.txt", "20150822",   "20150822.TXT",
      "20150822.txt", "2015\xE9.txt", "9.txt"};
  EXPECT_EQ(expected, list.names);
  release_daily_files(&list);
  EXPECT_TRUE(list.names.empty());
}

namespace fs = std::filesystem;

class CollectDailyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kestrova_collect_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write_file(const std::string& name) {
    FILE* f = fopen((dir_ / name).string().c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fclose(f);
  }
  std::string mask(const char* pattern) { return (dir_ / pattern).string(); }
  fs::path dir_;
};

TEST_F(CollectDailyFilesTest, KeepsPositiveStemsInListingOrder) {
  for (const char* name : {"20150822.txt", "liste.txt", "-5.txt", "0.txt",
                           "2015.08.22.txt", "9.TXT", "20150821.csv"})
    write_file(name);
  fs::create_directory(dir_ / "2015.old");
  DailyFileList list;
  testing::internal::CaptureStdout();
  ASSERT_EQ(Collection::listed, collect_daily_files(mask("*.txt"), &list));
  std::string said = testing::internal::GetCapturedStdout();
  const std::vector<std::string> expected = {"2015.08.22.txt", "20150822.txt",
                                             "9.TXT"};
  EXPECT_EQ(expected, list.names);
  EXPECT_EQ(
      "Fichiers '-5.txt' ignor\xE9.\n"
      "Fichiers '0.txt' ignor\xE9.\n"
      "Fichiers 'liste.txt' ignor\xE9.\n",
      said);
}

TEST_F(CollectDailyFilesTest, TakesDirectoriesLikeFiles) {
  fs::create_directory(dir_ / "2015.old");
  DailyFileList list;
  ASSERT_EQ(Collection::listed, collect_daily_files(mask("*.old"), &list));
  EXPECT_EQ(std::vector<std::string>{"2015.old"}, list.names);
}

TEST_F(CollectDailyFilesTest, NoMatchAndNoFolderBothMeanNothingMatched) {
  write_file("20150822.txt");
  DailyFileList list;
  EXPECT_EQ(Collection::nothing_matched,
            collect_daily_files(mask("*.csv"), &list));
  EXPECT_EQ(Collection::nothing_matched,
            collect_daily_files(mask("missing/*.txt"), &list));
  EXPECT_TRUE(list.names.empty());
}
