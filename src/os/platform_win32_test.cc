#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/name_spelling.h"
#include "dailyfiles/daily_file_list.h"
#include "os/os_calls_for_tests.h"
#include "os/win32_support.h"
#include "run/code_file_update.h"

using namespace std::string_literals;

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
    for (const std::string& fresh : fresh_files())  // an update left it
      DeleteFileA((dir_ + fresh).c_str());
    for (const char* name : {"20150822.txt", "renamed.txt", "X.CSV"}) {
      SetFileAttributesA((dir_ + name).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA((dir_ + name).c_str());
    }
    for (const wchar_t* name :
         {L"20150106_\u03A9.txt", L"20150106_O.txt", L"2015\u00E9.txt"})
      DeleteFileW((wide_dir() + name).c_str());
    RemoveDirectoryA((dir_ + "2015").c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  // The names of the code file's new files in the folder.
  std::vector<std::string> fresh_files() {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE listing = FindFirstFileA((dir_ + ".kestrova.*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
      names.push_back(found.cFileName);
    } while (FindNextFileA(listing, &found));
    FindClose(listing);
    return names;
  }
  // The whole of the file at `path`; false: it cannot be opened.
  static bool read_file(const std::string& path, std::string* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bytes->clear();
    char block[512];
    size_t got = 0;
    while ((got = fread(block, 1, sizeof block, f)) > 0)
      bytes->append(block, got);
    fclose(f);
    return true;
  }
  void write_file(const std::string& name, const std::string& bytes) {
    FILE* f = fopen((dir_ + name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::wstring wide_dir() const {
    return std::wstring(dir_.begin(), dir_.end());
  }
  void write_wide_file(const std::wstring& name, const std::string& bytes) {
    FILE* f = _wfopen((wide_dir() + name).c_str(), L"wb");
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
  DailyFolder* folder = open_daily_folder(plain_name(dir_));
  int file = -1;
  ASSERT_EQ(DailyFileOpen::regular,
            open_daily_file(folder, plain_name("20150822.txt"), &file));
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
  EXPECT_EQ(DailyFileOpen::failed,
            open_daily_file(folder, plain_name("2015"), &file));
  EXPECT_EQ(DailyFileOpen::failed,
            open_daily_file(folder, plain_name("20150823.txt"), &file));
  close_daily_folder(folder);
}

// What a failed open met, asked at once after it: a name that is not
// there, a folder (refused, and told by entry_is_folder), and the
// separator of the OS's paths.
TEST_F(PlatformWin32Test, TellsWhatAFailedOpenMet) {
  ASSERT_TRUE(CreateDirectoryA((dir_ + "2015").c_str(), nullptr));
  DailyFolder* folder = open_daily_folder(plain_name(dir_));
  int file = -1;
  ASSERT_EQ(DailyFileOpen::failed,
            open_daily_file(folder, plain_name("20150823.txt"), &file));
  EXPECT_EQ(DailyFileFailure::missing,
            daily_failure_met(folder, plain_name("20150823.txt")));
  ASSERT_EQ(DailyFileOpen::failed,
            open_daily_file(folder, plain_name("2015"), &file));
  EXPECT_EQ(DailyFileFailure::denied,
            daily_failure_met(folder, plain_name("2015")));
  close_daily_folder(folder);
  EXPECT_EQ('\\', folder_separator());
}

// A descriptor of the C runtime on a device opened by its Windows name
// (CONOUT$, NUL).
static int open_device(const char* name) {
  HANDLE device = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return -1;
  return _open_osfhandle(reinterpret_cast<intptr_t>(device), 0);
}

// Whether the two devices share a terminal as standard output and error;
// the test's own are put back before anything is said.
static bool share_terminal_as_output_and_error(const char* first,
                                               const char* second) {
  fflush(stdout);
  fflush(stderr);
  int saved[2] = {_dup(1), _dup(2)};
  int devices[2] = {open_device(first), open_device(second)};
  bool placed = saved[0] >= 0 && saved[1] >= 0 && devices[0] >= 0 &&
                devices[1] >= 0 && _dup2(devices[0], 1) == 0 &&
                _dup2(devices[1], 2) == 0;
  bool shared = placed && streams_share_terminal();
  _dup2(saved[0], 1);
  _dup2(saved[1], 2);
  for (int descriptor : {saved[0], saved[1], devices[0], devices[1]})
    if (descriptor >= 0) _close(descriptor);
  EXPECT_TRUE(placed) << first << " " << second;
  return shared;
}

// Two handles of the process's console are one terminal; NUL, a character
// device that _isatty takes for a terminal, shares nothing. Wine gives the
// process a console only on a terminal: ctest runs this on a pseudo-terminal.
TEST(StreamsShareTerminal, TakesTheConsoleForOneTerminal) {
  EXPECT_TRUE(share_terminal_as_output_and_error("CONOUT$", "CONOUT$"));
  EXPECT_FALSE(share_terminal_as_output_and_error("CONOUT$", "NUL"));
  EXPECT_FALSE(share_terminal_as_output_and_error("NUL", "NUL"));
}

// A name outside the ANSI code page is listed as the ANSI functions give
// it (Ω best-fits to O), its own spelling beside, and opens by that
// spelling: not the file whose name is the best fit. An ANSI name outside
// ASCII carries its spelling too; an ASCII name is its bytes.
TEST_F(PlatformWin32Test, ListsAndOpensNamesByTheirOwnSpelling) {
  ASSERT_EQ(1252u, GetACP());
  write_wide_file(L"20150106_\u03A9.txt", "omega");
  write_wide_file(L"20150106_O.txt", "O");
  write_wide_file(L"2015\u00E9.txt", "e acute");
  const SpelledName plain_o = plain_name("20150106_O.txt");
  const SpelledName omega = {"20150106_O.txt", "20150106_\xCE\xA9.txt"};
  const SpelledName e_acute = {"2015\xE9.txt", "2015\xC3\xA9.txt"};
  DailyFileList list;
  ASSERT_EQ(
      ListingOutcome::listed,
      collect_daily_files(
          os_calls().listing,
          cut_mask(os_calls().paths, plain_name(dir_ + "2015*.txt")), &list));
  sort_daily_files(&list);
  const SpelledName expected[] = {plain_o, omega, e_acute};
  ASSERT_EQ(3u, list.names.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(expected[i].bytes, list.names[i].bytes) << i;
    EXPECT_EQ(expected[i].other_spelling, list.names[i].other_spelling) << i;
  }
  DailyFolder* folder = open_daily_folder(plain_name(dir_));
  for (const auto& [name, bytes] :
       {std::pair{omega, "omega"s}, {plain_o, "O"s}, {e_acute, "e acute"s}}) {
    int file = -1;
    ASSERT_EQ(DailyFileOpen::regular, open_daily_file(folder, name, &file))
        << name.bytes;
    char read[16];
    size_t size = read_daily_file(file, read, sizeof read);
    EXPECT_EQ(bytes, std::string(read, size == kReadFailed ? 0 : size));
    close_daily_file(file);
  }
  close_daily_folder(folder);
}

TEST(DrivePrefixLength, IsALettersDriveAlone) {
  struct DriveCase {
    const char* path;
    size_t length;
  };
  const DriveCase cases[] = {{"Z:2015*.txt", 2}, {"c:", 2},   {"C:\\x", 2},
                             {"1:x", 0},         {"Z", 0},    {"", 0},
                             {"\\\\s\\x", 0},    {"x:y:z", 2}};
  for (const DriveCase& c : cases) {
    EXPECT_EQ(c.length, drive_prefix_length(c.path)) << c.path;
  }
}

// The earlier code file stays whole while the records go to the new file
// beside it; the end of the update replaces it (ReplaceFileW), and a code
// file not there yet is made (MoveFileExW). That ReplaceFileW keeps the
// earlier file's attributes shows on Windows only: Wine keeps them in an
// extended attribute of the file it renames over.
TEST_F(PlatformWin32Test, CodeFileIsReplacedOnlyAtTheEndOfItsUpdate) {
  std::string name = dir_ + "X.CSV";
  for (bool earlier : {true, false}) {
    DeleteFileA(name.c_str());
    if (earlier) write_file("X.CSV", "old\r\n");
    CodeFileUpdate code_file;
    CodeFileUpdate* update = &code_file;
    BufferedWriter* records = nullptr;
    ASSERT_TRUE(
        begin_code_file_update(os_calls(), plain_name(name), update, &records));
    write_buffered(records, "new\r\n", 5);
    ASSERT_TRUE(flush_buffered(records));
    // ".kestrova." and 12 random letters and digits, beside the code file.
    std::vector<std::string> fresh = fresh_files();
    ASSERT_EQ(1u, fresh.size());
    EXPECT_EQ(22u, fresh[0].size()) << fresh[0];
    EXPECT_EQ(dir_ + fresh[0], update->fresh);
    // The earlier code file is as it was; where there was none, nothing is
    // at its name before the end.
    char bytes[16] = {};
    FILE* old = fopen(name.c_str(), "rb");
    ASSERT_EQ(earlier, old != nullptr);
    if (earlier) {
      EXPECT_EQ(5u, fread(bytes, 1, sizeof bytes, old));
      fclose(old);
      EXPECT_EQ("old\r\n", std::string(bytes, 5));
    }
    EXPECT_TRUE(finish_code_file_update(update));
    EXPECT_TRUE(fresh_files().empty());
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
  CodeFileUpdate update;
  BufferedWriter* records = nullptr;
  EXPECT_FALSE(
      begin_code_file_update(os_calls(), plain_name(name), &update, &records));
  EXPECT_TRUE(fresh_files().empty());
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Stand-ins for the Win32 calls of the replacement, each leaving the disk
// as ReplaceFileW may leave it when it fails half way.

// Nothing moved: the code file held by another program without delete
// sharing.
BOOL WINAPI refuse_for_sharing(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID,
                               LPVOID) {
  SetLastError(ERROR_SHARING_VIOLATION);
  return FALSE;
}
// Nothing moved: the code file could not be moved to the backup name.
BOOL WINAPI keep_replaced_in_place(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID,
                                   LPVOID) {
  SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
  return FALSE;
}
// The code file moved to the backup and back again, the new file not
// moved: each keeps its name.
BOOL WINAPI move_back_replaced(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID,
                               LPVOID) {
  SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
  return FALSE;
}
// The code file no longer exists; the new file keeps its own name.
BOOL WINAPI lose_replaced(LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD, LPVOID,
                          LPVOID) {
  DeleteFileW(replaced);
  SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
  return FALSE;
}
// The code file survives under the backup name; the new file keeps its
// own.
BOOL WINAPI leave_replaced_at_backup(LPCWSTR replaced, LPCWSTR, LPCWSTR backup,
                                     DWORD, LPVOID, LPVOID) {
  MoveFileExW(replaced, backup, 0);
  SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
  return FALSE;
}
// A code file that another program removed during the run.
BOOL WINAPI find_no_replaced(LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD, LPVOID,
                             LPVOID) {
  DeleteFileW(replaced);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}
// Done, though it says otherwise.
BOOL WINAPI replace_and_fail(LPCWSTR replaced, LPCWSTR replacement,
                             LPCWSTR backup, DWORD flags, LPVOID, LPVOID) {
  ReplaceFileW(replaced, replacement, backup, flags, nullptr, nullptr);
  SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
  return FALSE;
}
BOOL WINAPI refuse_other(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Moves the backup only: the new file is held.
BOOL WINAPI move_backup_only(LPCWSTR from, LPCWSTR to, DWORD flags) {
  std::wstring name = from;
  if (name.size() > 8 && name.substr(name.size() - 8) == L".earlier")
    return MoveFileExW(from, to, flags);
  SetLastError(ERROR_SHARING_VIOLATION);
  return FALSE;
}
// Another program makes a file at the name just before each move.
BOOL WINAPI move_after_another(LPCWSTR from, LPCWSTR to, DWORD flags) {
  HANDLE made = CreateFileW(to, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made != INVALID_HANDLE_VALUE) {
    DWORD wrote = 0;
    WriteFile(made, "theirs\r\n", 8, &wrote, nullptr);
    CloseHandle(made);
  }
  return MoveFileExW(from, to, flags);
}
BOOL WINAPI move_nothing(LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

struct ReplacementCase {
  const char* what;
  Win32ReplaceCalls calls;
  bool finishes;       // the new history at the code file's name
  const char* after;   // the code file's bytes; null: none
  const char* beside;  // the earlier history's under the backup; null: none
};

// However ReplaceFileW fails, the new history ends at the code file's
// name, or the earlier one stays there (kept at the backup name only
// where even its move back fails), never neither; a code file held
// without delete sharing is written in place. Nothing else stays beside
// it. Each case runs the whole update over the OS's calls, the
// replacement's swapped.
TEST_F(PlatformWin32Test, EachOutcomeOfTheReplacementLeavesAWholeHistory) {
  const Win32ReplaceCalls own = {ReplaceFileW, MoveFileExW, DeleteFileW};
  const ReplacementCase cases[] = {
      {"replaced", own, true, "new\r\n", nullptr},
      {"held without delete sharing",
       {refuse_for_sharing, MoveFileExW, DeleteFileW},
       true,
       "new\r\n",
       nullptr},
      {"not moved to the backup",
       {keep_replaced_in_place, MoveFileExW, DeleteFileW},
       true,
       "new\r\n",
       nullptr},
      {"moved back, the new file held",
       {move_back_replaced, MoveFileExW, DeleteFileW},
       true,
       "new\r\n",
       nullptr},
      {"the replaced file gone",
       {lose_replaced, MoveFileExW, DeleteFileW},
       true,
       "new\r\n",
       nullptr},
      {"the replaced file at the backup",
       {leave_replaced_at_backup, MoveFileExW, DeleteFileW},
       true,
       "new\r\n",
       nullptr},
      {"the replaced file at the backup, the new file held",
       {leave_replaced_at_backup, move_backup_only, DeleteFileW},
       false,
       "old\r\n",
       nullptr},
      {"the replaced file at the backup, nothing moves",
       {leave_replaced_at_backup, move_nothing, DeleteFileW},
       false,
       nullptr,
       "old\r\n"},
      {"the replaced file at the backup, the name taken meanwhile",
       {leave_replaced_at_backup, move_after_another, DeleteFileW},
       false,
       "theirs\r\n",
       "old\r\n"},
      {"the code file removed during the run",
       {find_no_replaced, MoveFileExW, DeleteFileW},
       true,
       "new\r\n",
       nullptr},
      {"replaced, though said to have failed",
       {replace_and_fail, MoveFileExW, DeleteFileW},
       true,
       "new\r\n",
       nullptr},
      {"refused for another cause",
       {refuse_other, MoveFileExW, DeleteFileW},
       false,
       "old\r\n",
       nullptr},
  };
  std::string name = dir_ + "X.CSV";
  for (const ReplacementCase& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("X.CSV", "old\r\n");
    OsCalls calls = platform_os_calls();
    calls.code_file.context = const_cast<Win32ReplaceCalls*>(&c.calls);
    CodeFileUpdate update;
    BufferedWriter* records = nullptr;
    ASSERT_TRUE(
        begin_code_file_update(calls, plain_name(name), &update, &records));
    ASSERT_FALSE(update.fresh.empty());
    std::string backup = update.fresh + ".earlier";
    write_buffered(records, "new\r\n", 5);
    EXPECT_EQ(c.finishes, finish_code_file_update(&update));
    std::string bytes;
    EXPECT_EQ(c.after != nullptr, read_file(name, &bytes));
    if (c.after != nullptr) {
      EXPECT_EQ(c.after, bytes);
    }
    EXPECT_EQ(c.beside != nullptr, read_file(backup, &bytes));
    if (c.beside != nullptr) {
      EXPECT_EQ(c.beside, bytes);
      DeleteFileA(backup.c_str());
    }
    EXPECT_TRUE(fresh_files().empty());
    for (const std::string& left : fresh_files())
      DeleteFileA((dir_ + left).c_str());
    DeleteFileA(name.c_str());
  }
}

// Runs on one code file take turns: a second lock waits until the first
// run's descriptor is closed, and neither bars the file's bytes.
TEST_F(PlatformWin32Test, ASecondLockWaitsForTheFirstRunsEnd) {
  write_file("X.CSV", "old\r\n");
  const CodeFileCalls calls = platform_os_calls().code_file;
  const FileCalls files = platform_os_calls().files;
  std::string name = dir_ + "X.CSV";
  OpenedCodeFile first, second;
  ASSERT_EQ(CodeFileFound::regular,
            calls.open_code_file(calls.context, name, &first));
  ASSERT_EQ(CodeFileFound::regular,
            calls.open_code_file(calls.context, name, &second));
  bool held = false;
  ASSERT_TRUE(files.lock(files.context, first.file, &held));
  EXPECT_TRUE(held);
  std::atomic<bool> second_held{false};
  std::thread waiter([&] {
    bool got = false;
    if (files.lock(files.context, second.file, &got)) second_held = got;
  });
  Sleep(200);
  EXPECT_FALSE(second_held.load());  // still waiting for the first
  char bytes[8] = {};
  size_t got = 0;
  ASSERT_TRUE(files.read_at(files.context, second.file, 0, bytes, 5, &got));
  EXPECT_EQ("old\r\n", std::string(bytes, got));
  files.close(files.context, first.file);
  waiter.join();
  EXPECT_TRUE(second_held.load());
  files.close(files.context, second.file);
}
