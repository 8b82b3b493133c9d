#ifndef KESTROVA_COMMON_PLATFORM_H_
#define KESTROVA_COMMON_PLATFORM_H_

#include <cstdio>
#include <string>
#include <string_view>

// Everything the tool asks of the operating system. platform_posix.cc and
// platform_win32.cc each implement this header; the build compiles one.

// The mask in the form the OS opens: on POSIX a backslash becomes '/';
// Windows takes both separators as they are.
std::string native_mask(std::string_view mask);

// Enumeration of the directory entries that a mask selects. The mask's last
// component may hold '*' and '?'; files and directories alike are yielded,
// "." and ".." included, names only (no directory), in the order Windows
// file systems give them (see wildcard.h).
struct DirScan;
// false: nothing matched, or the directory cannot be read.
bool dir_scan_open(const std::string& mask, DirScan** scan);
// false: no more entries. *name stays valid until the next call.
bool dir_scan_next(DirScan* scan, std::string_view* name);
void dir_scan_close(DirScan* scan);

// Opens a daily file for reading raw bytes, with no buffering of its own
// (the reader has its block). Fails on a directory, as it does on Windows,
// although fopen of one succeeds on Linux.
FILE* open_for_reading(const std::string& path);

#endif  // KESTROVA_COMMON_PLATFORM_H_
