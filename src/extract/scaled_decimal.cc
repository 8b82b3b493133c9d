/*
 * Folds the digits into one unsigned number in a single pass, pads it to the wanted decimals, then
 * applies the sign; a rejected text leaves *value unwritten.
 */
#include "extract/scaled_decimal.h"

bool parse_scaled_decimal(std::string_view text, int32_t* value,
                          int16_t decimals) {
  size_t i = 0;
  bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  // Unsigned, so that the wrap-around is defined behaviour.
  uint32_t scaled = 0;
  bool mark_seen = false;
  int decimal_digits = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      scaled = scaled * 10u + static_cast<uint32_t>(c - '0');
      if (mark_seen && ++decimal_digits > decimals) return false;
    } else if (c == '.' || c == ',') {
      if (mark_seen) return false;
      mark_seen = true;
    }
  }
  // One decimal digit of three, as in "12.5", leaves 125 here; two more tens make it 12500.
  for (int missing = decimal_digits; missing < decimals; ++missing)
    scaled *= 10u;
  if (negative) scaled = 0u - scaled;
  *value = static_cast<int32_t>(scaled);
  return true;
}
