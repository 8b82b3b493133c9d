#include "os/win32_support.h"

#include <windows.h>

#include <cstdint>

#include "common/name_spelling.h"
#include "common/utf8.h"

// The UTF-8 of UTF-16, a lone surrogate (which a Windows name may hold)
// encoded as any other code point, so that every name comes back whole.
std::string spelling_from_wide(std::wstring_view wide) {
  std::string text;
  text.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t code = wide[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size() &&
        wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(code, &text);
  }
  return text;
}

// The inverse of spelling_from_wide; a byte that starts no sequence of it
// (none should) gives U+FFFD.
std::wstring wide_from_spelling(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    uint32_t code = lead < 0x80   ? lead
                    : length == 2 ? lead & 0x1Fu
                    : length == 3 ? lead & 0x0Fu
                                  : lead & 0x07u;
    bool whole = (lead < 0x80 || lead >= 0xC2) && lead < 0xF5 &&
                 i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      unsigned char trail = static_cast<unsigned char>(text[i + k]);
      whole = (trail & 0xC0) == 0x80;
      code = code << 6 | (trail & 0x3Fu);
    }
    if (!whole) {
      wide += L'\xFFFD';
      ++i;
      continue;
    }
    i += length;
    if (code >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);
    }
  }
  return wide;
}

// As the ANSI functions give a name: the ANSI code page, best fit for the
// characters that it lacks (Ω as O), '?' where nothing fits.
static std::string ansi_from_wide(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0,
                                 nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, &bytes[0], size,
                        nullptr, nullptr);
  }
  return bytes;
}

std::wstring wide_from_ansi(std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  int length = static_cast<int>(bytes.size());
  int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, &wide[0], size);
  return wide;
}

// A name of the OS as the program carries it.
SpelledName carried_name(std::wstring_view wide) {
  return spelled_name(ansi_from_wide(wide), spelling_from_wide(wide));
}

// The full form of `path` (its drive, folder and '.' and ".." resolved, '/'
// made '\\'), from GetFullPathNameW; false where it has none.
bool full_path(const std::wstring& path, std::wstring* full) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  full->assign(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, &(*full)[0], nullptr);
  if (length == 0 || length >= size) return false;
  full->resize(length);
  return true;
}

// A full path as the file functions take it at any length: as it is below
// MAX_PATH, past it as \\?\X:\... or \\?\UNC\server\share\..., which is
// taken as it is, so only a full path may be given that form. `otherwise`
// where there is none (a device path, \\.\ or \\?\, has no longer form).
std::wstring long_path_form(const std::wstring& full,
                            const std::wstring& otherwise) {
  if (full.size() < MAX_PATH) return otherwise;
  if (full.compare(0, 2, L"\\\\") != 0) return L"\\\\?\\" + full;
  if (full.size() > 2 && (full[2] == L'.' || full[2] == L'?')) return otherwise;
  return L"\\\\?\\UNC\\" + full.substr(2);
}

// The path that the wide functions are given for a carried name: its own
// spelling, or its long form where its full form would pass MAX_PATH, which
// the file functions refuse. The messages keep the path as typed.
std::wstring path_to_open(const SpelledName& name) {
  std::wstring path = wide_from_spelling(os_spelling(name));
  std::wstring full;
  if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0 ||
      !full_path(path, &full))
    return path;
  return long_path_form(full, path);
}
