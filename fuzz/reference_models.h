#ifndef KESTROVA_FUZZ_REFERENCE_MODELS_H_
#define KESTROVA_FUZZ_REFERENCE_MODELS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Plain, slow models of the rules the tool follows, written from the rules
// themselves and sharing no code with the tool. The harnesses compare the
// tool with them.

// Every read that fgets, with a buffer of line_buffer_size bytes, gives of a
// file opened in Windows text mode, taking one byte at a time: a CR that an
// LF follows is dropped, a byte 0x1A ends the file, and each read stops
// after its LF or after line_buffer_size - 1 characters.
std::vector<std::string> text_mode_reads(std::string_view raw,
                                         size_t line_buffer_size);

// A read as the scan sees it: cut at its first NUL, then stripped of the CRs
// and LFs at its end.
std::string_view read_text(std::string_view read);

// The fields of a text: maximal runs of bytes other than TAB and ';'.
std::vector<std::string_view> split_at_separators(std::string_view text);

// The 32-bit atol: the C library's strtoll, clamped to 32 bits.
int32_t clamped_atol(std::string_view text);

// A decimal text is coherent unless it holds two decimal marks ('.' or ',')
// or more digits after its mark than `decimals` allows.
bool decimal_is_coherent(std::string_view text, int decimals);

// Whether a mask selects an entry name as Windows NT does: the dots and
// spaces that end the mask dropped, its wildcards translated once as the OS
// translates them (each '?' to DOS_QM, a '.' before '?' or '*' to DOS_DOT, a
// '*' that a dropped dot followed to DOS_STAR), then the name tried against
// the translated expression by backtracking, ASCII letters in either case.
bool mask_selects_name(std::string_view mask, std::string_view name);

#endif  // KESTROVA_FUZZ_REFERENCE_MODELS_H_
