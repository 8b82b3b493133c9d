// The unit tests' main: the console texts go to the OS's console, as in
// the program, so that the tests that capture standard output and error
// see what a run says.
#include <gtest/gtest.h>

#include "common/texts.h"
#include "os/platform_console.h"

int main(int argc, char** argv) {
  static const ConsoleCalls console = platform_console_calls();
  start_console(console);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
