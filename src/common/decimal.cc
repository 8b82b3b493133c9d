#include "common/decimal.h"

static bool is_atol_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

int32_t decimal_value(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && is_atol_space(*p)) ++p;
  return signed_digits_value(p, end);
}

int32_t signed_digits_value(const char* p, const char* end) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // magnitude stays <= 2^31, the largest magnitude a result can have, so the
  // accumulation never overflows however many digits follow.
  const int64_t kLimit = int64_t{1} << 31;
  int64_t magnitude = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  return magnitude >= kLimit ? INT32_MAX : static_cast<int32_t>(magnitude);
}
