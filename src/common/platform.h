#ifndef KESTROVA_COMMON_PLATFORM_H_
#define KESTROVA_COMMON_PLATFORM_H_

#include <cstddef>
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

// A daily file opened for reading its raw bytes, as a descriptor of the C
// runtime (open, read, close; _open, _read, _close on Windows): no stream
// and no buffer of its own, as the reader has its block, and no stdio
// allocation for each of many small files. false when the file cannot be
// opened, and for a directory too, as on Windows, although open of one
// succeeds on Linux.
bool open_daily_file(const std::string& path, int* file);

// Up to `capacity` bytes of the file, in one system call where the OS
// allows: a short count need not mean the end of the file, 0 does (or an
// error). fread would ask again for the rest at once, which costs a call
// for nothing when the wanted line is in the first bytes.
size_t read_daily_file(int file, char* destination, size_t capacity);

void close_daily_file(int file);

#endif  // KESTROVA_COMMON_PLATFORM_H_
