#ifndef KESTROVA_COMMON_NAME_SPELLING_H_
#define KESTROVA_COMMON_NAME_SPELLING_H_

#include <string>
#include <string_view>

// A name or a path as the program carries it: its bytes, which the program
// sorts, matches, and writes wherever output is redirected; and, only where
// the OS spells the name otherwise, that spelling, which opens the file and
// shows on a terminal.
//
// On Windows the bytes are the name in the ANSI code page, best fit for the
// characters that it lacks (as the ANSI functions give names), and the
// spelling is the UTF-8 of its UTF-16 (a lone surrogate encoded like any
// other code point); an ASCII name has no spelling of its own. On POSIX a
// name is its bytes: no spelling ever. A name's bytes never hold a NUL.
struct SpelledName {
  std::string bytes;
  // How the OS spells the name where that is not its bytes (on Windows, a
  // name outside ASCII: the UTF-8 of its UTF-16); empty elsewhere.
  std::string other_spelling;
};

// `bytes` with `spelling`, which is left out where it equals the bytes.
SpelledName spelled_name(std::string_view bytes, std::string_view spelling);

// A name that the OS spells as its bytes.
SpelledName plain_name(std::string_view bytes);

// How the OS spells the name: its spelling, or its bytes where it has none.
inline std::string_view os_spelling(const SpelledName& name) {
  return name.other_spelling.empty() ? std::string_view(name.bytes)
                                     : std::string_view(name.other_spelling);
}

// *joined = `head` then `tail`, bytes after bytes and spelling after
// spelling: a directory prefix and an entry name, or a name and a suffix.
// *joined keeps its buffers, so that a path made for each of many files
// allocates nothing once they have grown.
void join_names(const SpelledName& head, const SpelledName& tail,
                SpelledName* joined);

#endif  // KESTROVA_COMMON_NAME_SPELLING_H_
