// make_date_label over the whole 32-bit range (the input's first 4 bytes):
// always 10 characters and a NUL, nothing written beyond them, and either
// the fallback, exactly when the day or month is out of range, or the
// characters of the number's text, padded to 8 digits, at their places.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "extract/date_label.h"
#include "fuzz_console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t bits = 0;
  for (size_t i = 0; i < 4 && i < size; ++i)
    bits |= static_cast<uint32_t>(data[i]) << (8 * i);
  int32_t number = static_cast<int32_t>(bits);
  std::string detail = std::to_string(number);

  // Guard bytes on both sides show a write out of place even where the
  // sanitizer cannot (inside one array).
  char buffer[kDateLabelSize + 8];
  memset(buffer, 0x55, sizeof buffer);
  char* label = buffer + 4;
  make_date_label(number, label);
  for (int i = 0; i < 4; ++i) {
    if (buffer[i] != 0x55 || label[kDateLabelSize + i] != 0x55)
      fuzz_fail("a byte beside the label was written", detail);
  }
  if (label[10] != '\0' || strlen(label) != 10)
    fuzz_fail("the label is not 10 characters and a NUL", detail);

  int32_t day = number % 100;
  int32_t month = number / 100 % 100;
  bool in_range = day >= 1 && day <= 31 && month >= 1 && month <= 12;
  if (!in_range) {
    if (strcmp(label, "??.??.????") != 0)
      fuzz_fail("a day or month out of range gives no fallback", detail);
    return 0;
  }
  char text[16];
  snprintf(text, sizeof text, "%08ld", static_cast<long>(number));
  char want[kDateLabelSize] = {text[6], text[7], '.',     text[4], text[5], '.',
                               text[0], text[1], text[2], text[3], '\0'};
  if (strcmp(label, want) != 0)
    fuzz_fail("the label differs from the model",
              detail + ": got " + label + ", want " + want);
  return 0;
}
