#ifndef KESTROVA_COMMON_DECIMAL_H_
#define KESTROVA_COMMON_DECIMAL_H_

#include <cstdint>
#include <string_view>

// The decimal conversion used for codes, file stems and first fields, with
// the rules of a 32-bit atol: leading white space (space, \t, \n, \v, \f, \r)
// is skipped, one '+' or '-' is taken, then decimal digits up to the first
// other byte. No digit gives 0; a value outside the 32-bit signed range is
// clamped to its nearer limit (never wrapped, whatever the C library does).
int32_t decimal_value(std::string_view text);

// The part of that conversion after the white space: an optional sign and
// the digits from p, stopping at the first other byte or at end, clamped.
int32_t signed_digits_value(const char* p, const char* end);

#endif  // KESTROVA_COMMON_DECIMAL_H_
