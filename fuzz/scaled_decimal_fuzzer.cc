// parse_scaled_decimal on any text: its verdict against the definition of a
// coherent decimal text, and the value of a coherent one against the number
// its digits spell, scaled and reduced modulo 2^32.
//
// Input: 1 byte choosing the decimals (mostly 3 and 0, the ones in use),
// then the text.

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/scaled_decimal.h"
#include "fuzz_console.h"
#include "reference_models.h"

// All digits of the text, the leading '-' aside, as one number times
// 10^(decimals - digits after the mark), modulo 2^32; negated after a
// leading '-'.
static uint32_t model_value(std::string_view text, int decimals) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  uint64_t value = 0;
  int after_mark = 0;
  bool mark = false;
  for (char c : text) {
    if (c == '.' || c == ',') mark = true;
    if (c < '0' || c > '9') continue;
    value = (value * 10 + static_cast<uint64_t>(c - '0')) % (uint64_t{1} << 32);
    if (mark) ++after_mark;
  }
  for (int i = after_mark; i < decimals; ++i)
    value = value * 10 % (uint64_t{1} << 32);
  if (negative) value = ((uint64_t{1} << 32) - value) % (uint64_t{1} << 32);
  return static_cast<uint32_t>(value);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int16_t kDecimals[] = {3, 0, 3, 0, 1, 2, 4, 9};
  int16_t decimals = kDecimals[data[0] & 7];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  int32_t value = 0;
  bool coherent = parse_scaled_decimal(text, &value, decimals);
  std::string detail =
      "'" + escaped(text) + "' with " + std::to_string(decimals) + " decimals";
  if (coherent != decimal_is_coherent(text, decimals))
    fuzz_fail(coherent ? "an incoherent text passes" : "a coherent text fails",
              detail);
  if (coherent && static_cast<uint32_t>(value) != model_value(text, decimals))
    fuzz_fail(
        "the value differs from the model",
        detail + ": got " + std::to_string(value) + ", want " +
            std::to_string(static_cast<int32_t>(model_value(text, decimals))));
  return 0;
}
