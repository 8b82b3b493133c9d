#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/wildcard.h"

namespace fs = std::filesystem;

class PlatformPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("kestrova_platform_" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write_file(const std::string& name, const std::string& bytes) {
    FILE* f = fopen((dir_ / name).string().c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  fs::path dir_;
};

// The listing sorts by a number made of each name's first 8 bytes and
// leaves ties to entry_listed_before: names that share those bytes, names
// shorter than 8, letters in both cases before and after the 8th byte.
TEST_F(PlatformPosixTest, ListsEntriesInTheOrderOfEntryListedBefore) {
  std::vector<std::string> names = {"20150822.TXT",
                                    "20150822.txt",
                                    "20150822",
                                    "2015082",
                                    "20150821.txt",
                                    "abcdefgh",
                                    "ABCDEFGH1",
                                    "abcdefgh2",
                                    "Abcdefgh",
                                    "a.txt",
                                    "A.txt",
                                    "B.txt",
                                    "_x.txt",
                                    "liste.txt",
                                    "-5.txt",
                                    "\xE9t\xE9.txt",
                                    "~",
                                    "[",
                                    "`",
                                    "Z"};
  for (const std::string& name : names) write_file(name, "");
  names.push_back(".");
  names.push_back("..");
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) {
              return entry_listed_before(a, b);
            });
  DirScan* scan = nullptr;
  ASSERT_TRUE(dir_scan_open((dir_ / "*").string(), &scan));
  std::vector<std::string> listed;
  std::string_view name;
  while (dir_scan_next(scan, &name)) listed.emplace_back(name);
  dir_scan_close(scan);
  EXPECT_EQ(names, listed);
}

TEST_F(PlatformPosixTest, OpensFilesButNotDirectoriesOrMissingNames) {
  write_file("20150822.txt", "ab\r\ncd\r\n");
  fs::create_directory(dir_ / "2015");
  std::string prefix = dir_.string() + "/";
  int file = -1;
  ASSERT_TRUE(open_daily_file(prefix, "20150822.txt", &file));
  char bytes[64];
  EXPECT_EQ(8u, read_daily_file(file, bytes, sizeof bytes));
  EXPECT_EQ("ab\r\ncd\r\n", std::string(bytes, 8));
  EXPECT_EQ(0u, read_daily_file(file, bytes, sizeof bytes));
  close_daily_file(file);
  EXPECT_FALSE(open_daily_file(prefix, "2015", &file));
  EXPECT_FALSE(open_daily_file(prefix, "20150823.txt", &file));
}

// The prefix is the user's spelling, where '\\' separates folders; a
// backslash inside an entry's own name is a byte of that name.
TEST_F(PlatformPosixTest, MapsBackslashesOfThePrefixOnly) {
  fs::create_directory(dir_ / "cours");
  write_file("cours/20150822.txt", "x\n");
  write_file("a\\b.txt", "y\n");
  int file = -1;
  ASSERT_TRUE(open_daily_file(dir_.string() + "\\cours\\", "20150822.txt",
                              &file));
  close_daily_file(file);
  ASSERT_TRUE(open_daily_file(dir_.string() + "/", "a\\b.txt", &file));
  char bytes[8];
  EXPECT_EQ(2u, read_daily_file(file, bytes, sizeof bytes));
  EXPECT_EQ('y', bytes[0]);
  close_daily_file(file);
}

// A read that fails is no end of file: /proc/self/mem opens as a plain
// file and its first page is unmapped, so read gives EIO.
TEST(ReadDailyFile, ReportsAFailedReadApartFromTheEnd) {
  int file = -1;
  ASSERT_TRUE(open_daily_file("/proc/self/", "mem", &file));
  char bytes[64];
  EXPECT_EQ(kReadFailed, read_daily_file(file, bytes, sizeof bytes));
  close_daily_file(file);
}
