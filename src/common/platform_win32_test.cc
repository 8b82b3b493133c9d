#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/platform.h"

class PlatformWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathA(sizeof temp, temp));
    dir_ = std::string(temp) + "kestrova_platform_" +
           std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
  }
  void TearDown() override {
    std::string fresh = ".X.CSV." + std::to_string(GetCurrentProcessId());
    for (const char* name :
         {"20150822.txt", "renamed.txt", "X.CSV", fresh.c_str()}) {
      SetFileAttributesA((dir_ + name).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA((dir_ + name).c_str());
    }
    RemoveDirectoryA((dir_ + "2015").c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  void write_file(const std::string& name, const std::string& bytes) {
    FILE* f = fopen((dir_ + name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::string dir_;
};

// A daily file held open, read ahead or not, locks no other program out:
// it may still be written, renamed and deleted. Its bytes come raw (no
// CR LF folding), and a directory does not open.
TEST_F(PlatformWin32Test, OpensDailyFilesThatOthersMayWriteRenameAndDelete) {
  write_file("20150822.txt", "ab\r\ncd\r\n");
  ASSERT_TRUE(CreateDirectoryA((dir_ + "2015").c_str(), nullptr));
  DailyFolder* folder = open_daily_folder(dir_);
  int file = -1;
  ASSERT_EQ(DailyFileOpen::regular,
            open_daily_file(folder, "20150822.txt", &file));
  HANDLE writer =
      CreateFileA((dir_ + "20150822.txt").c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, writer);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_TRUE(MoveFileA((dir_ + "20150822.txt").c_str(),
                        (dir_ + "renamed.txt").c_str()));
  EXPECT_TRUE(DeleteFileA((dir_ + "renamed.txt").c_str()));
  char bytes[64];
  EXPECT_EQ(8u, read_daily_file(file, bytes, sizeof bytes));
  EXPECT_EQ("ab\r\ncd\r\n", std::string(bytes, 8));
  close_daily_file(file);
  EXPECT_EQ(DailyFileOpen::failed, open_daily_file(folder, "2015", &file));
  EXPECT_EQ(DailyFileOpen::failed,
            open_daily_file(folder, "20150823.txt", &file));
  close_daily_folder(folder);
}

// The earlier code file stays whole while the records go to the new file
// beside it; the end of the update replaces it (ReplaceFileW), and a code
// file not there yet is made (MoveFileExW). That ReplaceFileW keeps the
// earlier file's attributes shows on Windows only: Wine keeps them in an
// extended attribute of the file it renames over.
TEST_F(PlatformWin32Test, CodeFileIsReplacedOnlyAtTheEndOfItsUpdate) {
  std::string name = dir_ + "X.CSV";
  std::string fresh =
      dir_ + ".X.CSV." + std::to_string(GetCurrentProcessId());
  for (bool earlier : {true, false}) {
    DeleteFileA(name.c_str());
    if (earlier) write_file("X.CSV", "old\r\n");
    CodeFileUpdate* update = nullptr;
    FILE* records = nullptr;
    ASSERT_TRUE(begin_code_file_update(name, &update, &records));
    fputs("new\r\n", records);
    fflush(records);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(fresh.c_str()));
    char bytes[16] = {};
    FILE* old = fopen(name.c_str(), "rb");
    if (earlier) {
      ASSERT_NE(nullptr, old);
      EXPECT_EQ(5u, fread(bytes, 1, sizeof bytes, old));
      fclose(old);
      EXPECT_EQ("old\r\n", std::string(bytes, 5));
    } else {
      EXPECT_EQ(nullptr, old);
    }
    EXPECT_TRUE(finish_code_file_update(update));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(fresh.c_str()));
    old = fopen(name.c_str(), "rb");
    ASSERT_NE(nullptr, old);
    EXPECT_EQ(5u, fread(bytes, 1, sizeof bytes, old));
    fclose(old);
    EXPECT_EQ("new\r\n", std::string(bytes, 5));
  }
}

// A read-only code file is not written, though a replacement would pass
// over it: nothing is made.
TEST_F(PlatformWin32Test, ReadOnlyCodeFileIsNotCreated) {
  std::string name = dir_ + "X.CSV";
  write_file("X.CSV", "old\r\n");
  ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
  CodeFileUpdate* update = nullptr;
  FILE* records = nullptr;
  EXPECT_FALSE(begin_code_file_update(name, &update, &records));
  std::string fresh =
      dir_ + ".X.CSV." + std::to_string(GetCurrentProcessId());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(fresh.c_str()));
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
}
