#include "extract/date_label.h"

#include <cstring>
#include <string>

bool number_is_day(int32_t number) {
  int32_t day = number % 100;  // truncates toward zero: negatives fail
  int32_t month = number / 100 % 100;
  return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

void make_date_label(int32_t number, char* label) {
  const char kFallback[] = "??.??.????";
  if (!number_is_day(number)) {
    memcpy(label, kFallback, sizeof kFallback);
    return;
  }
  // number > 0 here, so its text is digits only.
  std::string text = std::to_string(number);
  if (text.size() < 8) text.insert(0, 8 - text.size(), '0');
  const char* t = text.c_str();
  const char built[kDateLabelSize] = {t[6], t[7], '.',  t[4], t[5], '.',
                                      t[0], t[1], t[2], t[3], '\0'};
  memcpy(label, built, sizeof built);
}
