#ifndef KESTROVA_COMMON_UTF8_H_
#define KESTROVA_COMMON_UTF8_H_

#include <cstdint>
#include <string>

// Appends the UTF-8 of the code point `code` (at most 0x10FFFF) to *text:
// one to four bytes. A surrogate is encoded like any other code point, so
// that a Windows name that holds a lone one comes back whole.
inline void append_utf8(uint32_t code, std::string* text) {
  if (code < 0x80) {
    *text += static_cast<char>(code);
  } else if (code < 0x800) {
    *text += static_cast<char>(0xC0 | code >> 6);
    *text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *text += static_cast<char>(0xE0 | code >> 12);
    *text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | code >> 18);
    *text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    *text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

#endif  // KESTROVA_COMMON_UTF8_H_
