#include "extract/date_label.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

struct DateLabelCase {
  int32_t number;
  const char* label;
};

const DateLabelCase kDateLabelCases[] = {
    {20150822, "22.08.2015"},
    {20150231, "31.02.2015"},  // the day is not checked against the month
    {20151322, "??.??.????"},
    {20150800, "??.??.????"},
    {20150832, "??.??.????"},
    {201508221, "??.??.????"},  // tested as day 21, month 82
    {201501011, "01.01.2015"},  // tested as day 11, month 10
    {20150101, "01.01.2015"},
    {1231, "31.12.0000"},  // padded to eight digits
    {101, "01.01.0000"},
    {1, "??.??.????"},
    {2015, "??.??.????"},
    {0, "??.??.????"},
    {-20150822, "??.??.????"},
    {INT32_MIN, "??.??.????"},
    {INT32_MAX, "??.??.????"},   // 2147483647: day 47
    {2147481231, "12.48.2147"},  // tested as 31 and 12, taken from the text
};

TEST(MakeDateLabel, DayMonthYearOrFallback) {
  for (const DateLabelCase& c : kDateLabelCases) {
    char label[kDateLabelSize];
    make_date_label(c.number, label);
    EXPECT_STREQ(c.label, label) << c.number;
  }
}

// A number is a day exactly where its label is no fallback: the summary
// counts as undated the records that make_date_label dates ??.??.????.
TEST(NumberIsDay, IsFalseExactlyWhereTheLabelFallsBack) {
  for (const DateLabelCase& c : kDateLabelCases) {
    EXPECT_EQ(std::string(c.label) != "??.??.????", number_is_day(c.number))
        << c.number;
  }
}
