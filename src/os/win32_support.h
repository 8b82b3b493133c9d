#ifndef KESTROVA_OS_WIN32_SUPPORT_H_
#define KESTROVA_OS_WIN32_SUPPORT_H_

#include <windows.h>

#include <string>
#include <string_view>

#include "common/name_spelling.h"

// Helpers shared by the Windows platform files only. Every call on a name
// is a wide one, so that a name outside the ANSI code page opens by its
// own spelling; the rest of the program gets each name as the ANSI
// functions would give it, with that spelling beside it (name_spelling.h).
// Windows opens paths with either separator, so paths go as typed, unless
// they are long (path_to_open).

// The UTF-8 of UTF-16, a lone surrogate (which a Windows name may hold)
// encoded as any other code point, so that every name comes back whole.
std::string spelling_from_wide(std::wstring_view wide);

// The inverse of spelling_from_wide; a byte that starts no sequence of it
// (none should) gives U+FFFD.
std::wstring wide_from_spelling(std::string_view text);

std::wstring wide_from_ansi(std::string_view bytes);

// A name of the OS as the program carries it.
SpelledName carried_name(std::wstring_view wide);

// The full form of `path` (its drive, folder and '.' and ".." resolved, '/'
// made '\\'), from GetFullPathNameW; false where it has none.
bool full_path(const std::wstring& path, std::wstring* full);

// A full path as the file functions take it at any length: as it is below
// MAX_PATH, past it as \\?\X:\... or \\?\UNC\server\share\..., which is
// taken as it is, so only a full path may be given that form. `otherwise`
// where there is none (a device path, \\.\ or \\?\, has no longer form).
std::wstring long_path_form(const std::wstring& full,
                            const std::wstring& otherwise);

// The path that the wide functions are given for a carried name: its own
// spelling, or its long form where its full form would pass MAX_PATH, which
// the file functions refuse. The messages keep the path as typed.
std::wstring path_to_open(const SpelledName& name);

// The Win32 calls by which the code file's new file takes its place, as
// the code file's calls' context holds them (add_code_file_calls():
// the OS's own), so that a test can fail each as the OS may.
struct Win32ReplaceCalls {
  BOOL(WINAPI* replace_file)
  (LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
   LPVOID exclude, LPVOID reserved);
  BOOL(WINAPI* move_file)(LPCWSTR from, LPCWSTR to, DWORD flags);
  BOOL(WINAPI* delete_file)(LPCWSTR path);
};

#endif  // KESTROVA_OS_WIN32_SUPPORT_H_
