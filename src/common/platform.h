#ifndef KESTROVA_COMMON_PLATFORM_H_
#define KESTROVA_COMMON_PLATFORM_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Everything the tool asks of the operating system. platform_posix.cc and
// platform_win32.cc each implement this header; the build compiles one.

// Paths are taken as the user wrote them, '\\' and '/' both separating
// directories; on POSIX a backslash becomes '/' on the way to the OS only,
// so messages quote the user's spelling.

// A write to a closed pipe fails (EPIPE) instead of ending the process, as
// on Windows: the run then still completes its code file.
void ignore_closed_pipes();

// Whether the stream is a terminal (a console on Windows): what goes there
// is presentation only, and may adapt to it.
bool stream_is_terminal(FILE* stream);

// Whether the terminals of this session show UTF-8: the character set of
// the user's locale (LC_ALL, LC_CTYPE, LANG), looked at without keeping it,
// so that nothing else of the run depends on the locale. Never on Windows,
// whose console shows its own code page.
bool terminal_takes_utf8();

// Enumeration of the directory entries that a mask selects. The mask's last
// component may hold '*' and '?'; files and directories alike are yielded,
// "." and ".." included, names only (no directory), in the order Windows
// file systems give them (see wildcard.h).
struct DirScan;
// false: nothing matched, or the directory cannot be opened.
bool dir_scan_open(const std::string& mask, DirScan** scan);
// false: no more entries, or the listing failed (dir_scan_failed tells).
// *name stays valid until the next call.
bool dir_scan_next(DirScan* scan, std::string_view* name);
// Whether the listing broke off on an error: the entries seen are not all.
bool dir_scan_failed(const DirScan* scan);
void dir_scan_close(DirScan* scan);

// The folder of a run's daily files, opened once, so that each daily file
// is opened relative to it rather than by walking its whole path again.
// `prefix` is the mask's directory prefix ("" for the working directory).
// Never null: where the folder cannot be held open, whole paths are used.
struct DailyFolder;
DailyFolder* open_daily_folder(std::string_view prefix);
void close_daily_folder(DailyFolder* folder);

enum class DailyFileOpen {
  regular,   // a file on a disk or a share: its reads never wait for a writer
  stream,    // a pipe, a FIFO, a device: read only as far as asked
  failed,    // cannot be opened, or a directory (which opens on Linux)
  too_many,  // the process holds all the files it may: may open later
};

// A daily file opened for reading its raw bytes, as a descriptor of the C
// runtime (open, read, close; _open_osfhandle, _read, _close on Windows): no
// stream and no buffer of its own, as the reader has its block, and no stdio
// allocation for each of many small files. The file is `name` in `folder`;
// *file is set only for regular and stream. On Windows other programs may
// still read, write, rename and delete the file while it is open. With
// `size`, *size is a regular file's size as the open found it, from what
// the open itself brought (no further round trip to a share): a hint for
// how much to read, as the file may change; 0 where it is not known.
DailyFileOpen open_daily_file(const DailyFolder* folder,
                              const std::string& name, int* file,
                              size_t* size = nullptr);

// How many more files the process could open at once, counting up to
// `wanted` at most.
size_t openable_file_count(size_t wanted);

// read_daily_file's count for a read that failed (an interrupted read is
// asked again, never reported).
const size_t kReadFailed = static_cast<size_t>(-1);

// Up to `capacity` bytes of the file, in one system call where the OS
// allows: a short count need not mean the end of the file, 0 does, and
// kReadFailed is an error. fread would ask again for the rest at once,
// which costs a call for nothing when the wanted line is in the first bytes.
size_t read_daily_file(int file, char* destination, size_t capacity);

void close_daily_file(int file);

#endif  // KESTROVA_COMMON_PLATFORM_H_
