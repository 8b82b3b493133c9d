#ifndef KESTROVA_EXTRACT_DATE_LABEL_H_
#define KESTROVA_EXTRACT_DATE_LABEL_H_

#include <cstdint>

// "DD.MM.YYYY", 10 characters and a NUL, from the number of a daily file
// named after its day (YYYYMMDD). The characters are taken from the number's
// decimal text, padded with '0' on the left to eight digits; the day
// (number % 100) must lie in 1..31 and the month (number / 100 % 100) in
// 1..12, else the label is "??.??.????". The year is never checked, nor the
// day against the month. So 20150822 gives 22.08.2015 and 1231 31.12.0000.
const int kDateLabelSize = 11;  // bytes: 10 characters + NUL
void make_date_label(int32_t number, char* label);

// Whether make_date_label gives `number` a date, not "??.??.????".
bool number_is_day(int32_t number);

#endif  // KESTROVA_EXTRACT_DATE_LABEL_H_
