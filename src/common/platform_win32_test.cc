#include <gtest/gtest.h>
#include <io.h>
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
    for (const char* name : {"20150822.txt", "renamed.txt"})
      DeleteFileA((dir_ + name).c_str());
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

// A C stream on a device opened by its Windows name (CONOUT$, NUL).
static FILE* open_device_stream(const char* name) {
  HANDLE device = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return nullptr;
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(device), 0);
  return descriptor < 0 ? nullptr : _fdopen(descriptor, "w");
}

// Two handles of the process's console are one terminal; NUL, a character
// device that _isatty takes for a terminal, shares nothing. Wine gives the
// process a console only on a terminal: ctest runs this on a pseudo-terminal.
TEST(StreamsShareTerminal, TakesTheConsoleForOneTerminal) {
  FILE* console[2] = {open_device_stream("CONOUT$"),
                      open_device_stream("CONOUT$")};
  FILE* nul[2] = {open_device_stream("NUL"), open_device_stream("NUL")};
  for (FILE* stream : {console[0], console[1], nul[0], nul[1]})
    ASSERT_NE(nullptr, stream) << "a console and NUL";
  EXPECT_TRUE(streams_share_terminal(console[0], console[1]));
  EXPECT_FALSE(streams_share_terminal(console[0], nul[0]));
  EXPECT_FALSE(streams_share_terminal(nul[0], nul[1]));
  for (FILE* stream : {console[0], console[1], nul[0], nul[1]}) fclose(stream);
}
