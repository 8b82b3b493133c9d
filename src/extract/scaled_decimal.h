#ifndef KESTROVA_EXTRACT_SCALED_DECIMAL_H_
#define KESTROVA_EXTRACT_SCALED_DECIMAL_H_

#include <cstdint>
#include <string_view>

// Checks the decimal form of a price or volume and stores its value times
// 10^decimals. A text is coherent unless it holds two decimal marks ('.' or
// ',') or more than `decimals` digits after its mark. A leading '-' negates;
// every other byte that is not a digit is passed over, so "1 500" is 1500 and
// "n/d" is a coherent 0. The value wraps around in 32 bits and means nothing
// when the text is not coherent. Prices use 3 decimals, the volume 0.
bool parse_scaled_decimal(std::string_view text, int32_t* value,
                          int16_t decimals);

#endif  // KESTROVA_EXTRACT_SCALED_DECIMAL_H_
