#include "os/os_calls.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A struct of calls whose every word is set, then each word in turn made
// null: the check must see each one, the context's aside.
template <typename Calls>
void expect_each_null_call_seen(const char* concern) {
  Calls calls;
  std::memset(&calls, 0x5A, sizeof calls);
  EXPECT_TRUE(every_call_set(calls)) << concern;
  calls.context = nullptr;
  EXPECT_TRUE(every_call_set(calls)) << concern << ": a null context";
  const size_t words = sizeof calls / sizeof(void*) - 1;
  ASSERT_GT(words, 0u) << concern;
  for (size_t i = 0; i < words; ++i) {
    Calls one_left = calls;
    std::memset(reinterpret_cast<char*>(&one_left) + i * sizeof(void*), 0,
                sizeof(void*));
    EXPECT_FALSE(every_call_set(one_left)) << concern << ": call " << i;
  }
  EXPECT_FALSE(every_call_set(Calls{})) << concern << ": value-initialised";
}

}  // namespace

// The build's OS (Linux, a plain POSIX build, Windows) sets every call of
// every concern: a call added to a struct and to no OS's file fails here.
TEST(PlatformOsCalls, SetEveryCallOfEveryConcern) {
  OsCalls os = platform_os_calls();
  EXPECT_TRUE(every_call_set(os.process));
  EXPECT_TRUE(every_call_set(os.console));
  EXPECT_TRUE(every_call_set(os.listing));
  EXPECT_TRUE(every_call_set(os.files));
  EXPECT_TRUE(every_call_set(os.daily_files));
  EXPECT_TRUE(every_call_set(os.code_file));
  EXPECT_TRUE(every_os_call_set(os));
}

// The paths' facts agree with each other: a drive only where the folders
// are separated as on Windows.
TEST(PlatformOsCalls, TellThePathsOfTheirSystem) {
  PathFacts paths = platform_os_calls().paths;
  EXPECT_TRUE(paths.folder_separator == '/' || paths.folder_separator == '\\');
  EXPECT_EQ(paths.folder_separator == '\\', paths.drive_letters);
}

TEST(EveryCallSet, SeesAnyOneCallLeftNull) {
  expect_each_null_call_seen<ProcessCalls>("process");
  expect_each_null_call_seen<ConsoleCalls>("console");
  expect_each_null_call_seen<ListingCalls>("listing");
  expect_each_null_call_seen<FileCalls>("files");
  expect_each_null_call_seen<DailyFileCalls>("daily files");
  expect_each_null_call_seen<CodeFileCalls>("code file");
}

// One concern whose calls are not all set makes the whole set incomplete.
TEST(EveryCallSet, SeesAConcernLeftOut) {
  OsCalls os = platform_os_calls();
  ASSERT_TRUE(every_os_call_set(os));
  OsCalls without[6] = {os, os, os, os, os, os};
  without[0].process.cpu_seconds = nullptr;
  without[1].console.write = nullptr;
  without[2].listing.close = nullptr;
  without[3].files.close = nullptr;
  without[4].daily_files.failure_met = nullptr;
  without[5].code_file.replace = nullptr;
  for (const OsCalls& one : without) EXPECT_FALSE(every_os_call_set(one));
}
