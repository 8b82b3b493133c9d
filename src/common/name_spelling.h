#ifndef KESTROVA_COMMON_NAME_SPELLING_H_
#define KESTROVA_COMMON_NAME_SPELLING_H_

#include <string>
#include <string_view>

// A name or a path as the program carries it, in one string: its bytes,
// which the program sorts, matches, and writes wherever output is
// redirected; then, only where the OS spells the name otherwise, a NUL and
// that spelling, which opens the file and shows on a terminal.
//
// On Windows the bytes are the name in the ANSI code page, best fit for the
// characters that it lacks (as the ANSI functions give names), and the
// spelling is the UTF-8 of its UTF-16 (a lone surrogate encoded like any
// other code point); an ASCII name has no spelling of its own. On POSIX a
// name is its bytes: no spelling ever. A name's bytes never hold a NUL.

// `bytes` with `spelling`, which is left out where it equals the bytes.
std::string spelled_name(std::string_view bytes, std::string_view spelling);

// The bytes: everything up to the NUL, if there is one.
std::string_view name_bytes(std::string_view name);

// The spelling: what follows the NUL, or the bytes where there is none.
std::string_view name_spelling(std::string_view name);

// *joined = `head` then `tail`, bytes after bytes and spelling after
// spelling: a directory prefix and an entry name, or a name and a suffix.
// *joined keeps its buffer, so that a path made for each of many files
// allocates nothing once it has grown.
void join_names(std::string_view head, std::string_view tail,
                std::string* joined);

#endif  // KESTROVA_COMMON_NAME_SPELLING_H_
