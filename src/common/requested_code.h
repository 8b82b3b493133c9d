#ifndef KESTROVA_COMMON_REQUESTED_CODE_H_
#define KESTROVA_COMMON_REQUESTED_CODE_H_

#include <cstdint>
#include <string>
#include <string_view>

// numeric: a first field matches when its decimal value equals the code's
// (123 matches 123, 00123 and 123B). textual: it matches when it equals the
// code's text byte for byte, letter case included.
enum class CodeMode { numeric, textual };

// The security code of the command line: a Sicovam number or an ISIN.
struct RequestedCode {
  std::string text;  // the argument as typed, whole
  int32_t value = 0;  // decimal_value(text)
  CodeMode mode = CodeMode::textual;  // numeric exactly when value != 0
};

// So 123 and 007 are numeric (123 and 7); FR00AB12CD34, 0 and ABC are textual.
RequestedCode make_requested_code(std::string_view argument);

#endif  // KESTROVA_COMMON_REQUESTED_CODE_H_
