/*
 * Runs a table of texts through parse_scaled_decimal, comparing the verdict of each row, and the
 * value only where the text is accepted.
 */
#include "extract/scaled_decimal.h"

#include <gtest/gtest.h>

struct DecimalCase {
  const char* text;
  int16_t decimals;
  bool ok;
  int32_t value;
};

// The thirty nines are 10^30 - 1: 10^30 is 2^30 times 5^30, which leaves 1 modulo 4, so 2^30 - 1
// remains in 32 bits.
const DecimalCase kDecimalCases[] = {
    {"12,345", 3, true, 12345},
    {"12.5", 3, true, 12500},
    {"12,3456", 3, false, 0},
    {"1.2.3", 3, false, 0},
    {"1,2.3", 3, false, 0},
    {"12.", 3, true, 12000},
    {",5", 3, true, 500},
    {"-1,5", 3, true, -1500},
    {"1-5", 3, true, 15000},
    {"n/d", 3, true, 0},
    {"-", 3, true, 0},
    {"", 3, true, 0},
    {"150", 0, true, 150},
    {"150.0", 0, false, 0},
    {"150.", 0, true, 150},
    {"1 500", 0, true, 1500},
    {"+12,5", 3, true, 12500},
    {"--5", 3, true, -5000},
    // 32-bit arithmetic wraps around: 4294967296 is 2^32, 5000000 * 1000
    // is 5000000000 - 2^32.
    {"4294967296", 0, true, 0},
    {"4294967297", 0, true, 1},
    {"5000000", 3, true, 705032704},
    {"-2147483648", 0, true, INT32_MIN},
    {"999999999999999999999999999999", 0, true, 1073741823},
};

TEST(ParseScaledDecimal, AllowsOneMarkAndBoundedDecimals) {
  for (const DecimalCase& c : kDecimalCases) {
    // Set anew for each row, so that no row passes on a value left by the one before.
    int32_t v = 0;
    EXPECT_EQ(c.ok, parse_scaled_decimal(c.text, &v, c.decimals)) << c.text;
    if (c.ok) {  // braces: EXPECT_* hides an if/else
      EXPECT_EQ(c.value, v) << c.text;
    }
  }
}
