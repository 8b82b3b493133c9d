#include "common/requested_code.h"

#include <gtest/gtest.h>

#include <string>

struct RequestedCodeCase {
  const char* argument;
  int32_t value;
  CodeMode mode;
};

// Numeric exactly when the value is not 0: a lone 0 and an ISIN are
// textual; -1 and a clamped value are numeric.
const RequestedCodeCase kRequestedCodeCases[] = {
    {"120270", 120270, CodeMode::numeric},
    {"007", 7, CodeMode::numeric},
    {"12AB", 12, CodeMode::numeric},
    {" 42", 42, CodeMode::numeric},
    {"-1", -1, CodeMode::numeric},
    {"99999999999", 2147483647, CodeMode::numeric},
    {"FR00AB12CD34", 0, CodeMode::textual},
    {"ABC", 0, CodeMode::textual},
    {"0", 0, CodeMode::textual},
    {"000", 0, CodeMode::textual},
    {"-0", 0, CodeMode::textual},
    {"", 0, CodeMode::textual},
};

TEST(RequestedCode, ValueAndModeFromTheArgument) {
  for (const RequestedCodeCase& c : kRequestedCodeCases) {
    RequestedCode code = make_requested_code(c.argument);
    EXPECT_EQ(c.argument, code.text);
    EXPECT_EQ(c.value, code.value) << c.argument;
    EXPECT_EQ(c.mode, code.mode) << c.argument;
  }
}

TEST(RequestedCode, KeepsALongArgumentWhole) {
  // No fixed buffer cuts the code's text, however long.
  const std::string argument = "FR" + std::string(300, 'X') + "9";
  RequestedCode code = make_requested_code(argument);
  EXPECT_EQ(argument, code.text);
  EXPECT_EQ(CodeMode::textual, code.mode);
}
