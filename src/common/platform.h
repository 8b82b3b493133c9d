#ifndef KESTROVA_COMMON_PLATFORM_H_
#define KESTROVA_COMMON_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Everything the tool asks of the operating system. platform_posix.cc and
// platform_win32.cc each implement this header; the build compiles one.

// Paths are taken as the user wrote them, '\\' and '/' both separating
// directories; on POSIX a backslash becomes '/' on the way to the OS only,
// so messages quote the user's spelling. Every name and path given or
// taken here is carried as name_spelling.h says: on Windows its ANSI bytes
// and, for a name outside ASCII, its own spelling, by which the wide
// functions open it.

// The command line's arguments, the program's name first, as carried
// names. `argc` and `argv` are main's: on Windows the same arguments are
// taken again in UTF-16, from the C runtime's own split of the command line.
std::vector<std::string> program_arguments(int argc, char* argv[]);

// How many characters at the start of a path name a drive and nothing
// more: 2 for the "X:" of a Windows path, whose folder is that drive's
// current one, so that "X:" stays in front of each path made from a mask
// such as X:2015*.txt. 0 on POSIX, where ':' is a character of a name.
size_t drive_prefix_length(std::string_view path);

// A write to a closed pipe fails (EPIPE) instead of ending the process, as
// on Windows: the run then still completes its code file.
void ignore_closed_pipes();

// Whether the stream is a terminal (a console on Windows): what goes there
// is presentation only, and may adapt to it.
bool stream_is_terminal(FILE* stream);

// Whether both streams are one terminal, so that what each writes lands on
// the same lines: the same terminal device (whichever name opened it,
// /dev/tty included), or on Windows the process's console.
bool streams_share_terminal(FILE* first, FILE* second);

// Whether the terminals of this session take UTF-8: the character set of
// the user's locale (LC_ALL, LC_CTYPE, LANG), looked at without keeping it,
// so that nothing else of the run depends on the locale. Always on Windows,
// where write_to_terminal writes the console in UTF-16, so that what it
// shows depends on no console code page.
bool terminal_takes_utf8();

// Writes `text` to the terminal that `stream` is, at once where that is a
// Windows console (WriteConsoleW, a line feed as CR LF), through the
// stream's buffer on POSIX. A failed write loses the text, as any failed
// console write: the run goes on.
void write_to_terminal(FILE* stream, std::string_view text);

// Enumeration of the directory entries that a mask selects. The mask's last
// component may hold '*' and '?'; files and directories alike are yielded,
// "." and ".." included, names only (no directory), in the order Windows
// file systems give them (see wildcard.h).
struct DirScan;
// false: nothing matched, or the directory cannot be opened.
bool dir_scan_open(const std::string& mask, DirScan** scan);
// false: no more entries, or the listing failed (dir_scan_failed tells).
// *name, a carried name, stays valid until the next call.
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

// Gives the calling thread a table of descriptors of its own, a copy of
// the process's, so that its opens and closes of many small files no
// longer contend with other threads for the one table. Its descriptors
// then mean nothing to any other thread, nor theirs to it. false where the
// system has no such thing (Windows) or refuses it; nothing changed then.
bool own_descriptor_table();

// How many times the calling thread has waited in the system so far (a
// read that went to the disk, a sleep), not counting the times that the
// scheduler set it aside for another: a file that took long to read with
// no wait came from memory, on a busy machine. false where not known.
bool thread_wait_count(uint64_t* count);

// read_daily_file's count for a read that failed (an interrupted read is
// asked again, never reported).
const size_t kReadFailed = static_cast<size_t>(-1);

// Up to `capacity` bytes of the file, in one system call where the OS
// allows: a short count need not mean the end of the file, 0 does, and
// kReadFailed is an error. fread would ask again for the rest at once,
// which costs a call for nothing when the wanted line is in the first bytes.
size_t read_daily_file(int file, char* destination, size_t capacity);

void close_daily_file(int file);

// The code file is replaced whole, never written in place: its records go
// to a new file beside it, in its own folder so that the rename stays on
// one volume, named "." + the code file's name + "." + a unique suffix
// (.410787.CSV.4242). The end of the run syncs that file and renames it
// over the code file, so a reader, a crash or a second run at once sees
// the earlier code file or a new one, whole. A code file that is a
// symbolic link is replaced at its target; one that is no regular file (a
// device such as /dev/full, a FIFO) is written in place.
struct CodeFileUpdate;

// Checks that the code file can be written where it is (its folder exists,
// it is no folder, no read-only file, on Windows no file held open without
// write sharing), then creates the new file with the code file's
// permission bits. Until the update ends, SIGINT, SIGTERM and SIGHUP
// (Ctrl-C, Ctrl-Break and closing the console on Windows) remove the new
// file and end the process as they would have. *records: the new file's
// stream, binary, with the C library's buffer. false: the code file cannot
// be written; nothing was made.
bool begin_code_file_update(const std::string& code_file_name,
                            CodeFileUpdate** update, FILE** records);

// Hands the records so far to the OS and asks it to start writing them to
// the disk, so that the sync at the end waits on less: millions of bytes
// of records took it 9 ms. A write that fails shows in ferror(records), as
// any; the rest is a hint, whose failure changes nothing (the sync at the
// end reports what the disk does). Nothing on Windows, and for a code
// file written in place.
void start_code_file_writeback(CodeFileUpdate* update);

// Ends the update and frees it: flushes and syncs the new file, closes it,
// renames it over the code file and syncs the folder. true when every
// record reached the code file. After a failed write the records before
// it still replace the code file, a record cut by the failure left out;
// when the sync, the close or the rename fails, the new file is removed
// and the code file stays as it was.
bool finish_code_file_update(CodeFileUpdate* update);

#endif  // KESTROVA_COMMON_PLATFORM_H_
