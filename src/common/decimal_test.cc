/*
 * Checks decimal_value against a table of texts, then on a view that ends before its digits do.
 */
#include "common/decimal.h"

#include <gtest/gtest.h>

struct DecimalValueCase {
  const char* text;
  int32_t value;
};

// The large values sit on both sides of each limit; 4294967295 would give -1 if it wrapped instead
// of clamping.
const DecimalValueCase kDecimalValueCases[] = {
    {"20150822", 20150822},
    {"123B", 123},
    {"00123", 123},
    {"  \t\n\v\f\r42", 42},
    {"+7", 7},
    {"-5", -5},
    {"2015-08-22", 2015},
    {"", 0},
    {"liste", 0},
    {"-", 0},
    {"+-3", 0},
    {"- 3", 0},
    {"2147483647", 2147483647},
    {"2147483648", 2147483647},
    {"99999999999", 2147483647},
    {"3000000000", 2147483647},
    {"4294967295", 2147483647},
    {"-2147483648", INT32_MIN},
    {"-2147483649", INT32_MIN},
    {"-99999999999999999999999999999", INT32_MIN},
    {"000000000000000000000000000000012", 12},
};

TEST(DecimalValue, ReadsLikeAtolClampedToThirtyTwoBits) {
  for (const DecimalValueCase& c : kDecimalValueCases) {
    EXPECT_EQ(c.value, decimal_value(c.text)) << c.text;
  }
}

TEST(DecimalValue, StopsAtTheEndOfTheViewNotAtANul) {
  // The view holds two bytes, so the 3 and 4 behind it must not count.
  EXPECT_EQ(12, decimal_value(std::string_view("1234", 2)));
}
