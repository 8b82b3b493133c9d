/*
 * Classifies a code by its decimal value, zero meaning textual.
 */
#include "common/requested_code.h"

#include "common/decimal.h"

RequestedCode make_requested_code(std::string_view argument) {
  RequestedCode code;
  // An owned copy, so the code may outlive the argument's buffer.
  code.text = std::string(argument);
  code.value = decimal_value(argument);
  code.mode = code.value != 0 ? CodeMode::numeric : CodeMode::textual;
  return code;
}
