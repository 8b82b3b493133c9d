// The unit tests' main: the console texts go to the OS's console, as in
// the program, so that the tests that capture standard output and error
// see what a run says. Where KESTROVA_SKIPPED_TESTS names a file
// (tools/test_all.sh sets it), each skipped test is appended to it with
// its reason, as tests/skipped_tests.py does for the Python suites.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/texts.h"
#include "os/os_calls.h"

namespace {

class SkipRecorder : public testing::EmptyTestEventListener {
 public:
  explicit SkipRecorder(std::string log) : log_(std::move(log)) {}

  // The test's name is taken as it starts: a part's result is told with
  // GoogleTest's own lock held, which current_test_info() would take again.
  void OnTestStart(const testing::TestInfo& test) override {
    test_ = std::string(test.test_suite_name()) + "." + test.name();
  }

  void OnTestPartResult(const testing::TestPartResult& part) override {
    if (!part.skipped()) return;
    std::string line = "kestrova_unit_tests: " + test_ + ": " + part.message();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line += '\n';
    // One write in append mode: tests that ctest runs side by side do not
    // mix their lines. A log that cannot be written fails the test.
    // Under wine a POSIX path is one of drive Z:.
    FILE* f = fopen(log_.c_str(), "a");
    if (f == nullptr && log_[0] == '/') f = fopen(("Z:" + log_).c_str(), "a");
    bool written =
        f != nullptr && fwrite(line.data(), 1, line.size(), f) == line.size();
    if (f != nullptr && fclose(f) != 0) written = false;
    if (!written) ADD_FAILURE() << "cannot append to " << log_;
  }

 private:
  std::string log_;
  std::string test_;
};

}  // namespace

int main(int argc, char** argv) {
  static const ConsoleCalls console = platform_os_calls().console;
  start_console(console);
  testing::InitGoogleTest(&argc, argv);
  const char* skip_log = getenv("KESTROVA_SKIPPED_TESTS");
  if (skip_log != nullptr && *skip_log != '\0')
    testing::UnitTest::GetInstance()->listeners().Append(
        new SkipRecorder(skip_log));
  return RUN_ALL_TESTS();
}
