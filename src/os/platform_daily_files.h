#ifndef KESTROVA_OS_PLATFORM_DAILY_FILES_H_
#define KESTROVA_OS_PLATFORM_DAILY_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/name_spelling.h"

// The daily files: their folder, opening and raw reads. One
// platform_daily_files_*.cc fills DailyFileCalls with the OS's calls; the
// build compiles one.

// Paths are taken as the user wrote them, '\\' and '/' both separating
// directories; on POSIX a backslash becomes '/' on the way to the OS only,
// so messages quote the user's spelling. Every name and path given or
// taken here is carried as name_spelling.h says: on Windows its ANSI bytes
// and, for a name outside ASCII, its own spelling, by which the wide
// functions open it.

// The folder of a run's daily files, opened once, so that each daily file
// is opened relative to it rather than by walking its whole path again.
struct DailyFolder;

enum class DailyFileOpen {
  regular,   // a file on a disk or a share: its reads never wait for a writer
  stream,    // a pipe, a FIFO, a device: read only as far as asked
  failed,    // cannot be opened, or a directory (which opens on Linux)
  too_many,  // no descriptor or memory left (the process's or the
             // system's): may open later
};

// What an open or a read that failed met, as the system told it.
enum class DailyFileFailure {
  unknown,          // none of the others, or it cannot be told
  denied,           // the file may not be read by this user
  missing,          // no entry of that name (any more)
  link_to_nowhere,  // a symbolic link whose target does not exist
  device_error,     // the disk, the device or the share failed (EIO)
};

// read's count for a read that failed (an interrupted read is asked
// again, never reported).
const size_t kReadFailed = static_cast<size_t>(-1);

// Any thread may make these calls, each on its own files; `context` is
// passed back to each.
struct DailyFileCalls {
  // `prefix` is the mask's directory prefix ("" for the working
  // directory). Never null: where the folder cannot be held open, whole
  // paths are used. The run's main thread opens it, and its last user
  // closes it.
  DailyFolder* (*open_folder)(void* context, const SpelledName& prefix);
  void (*close_folder)(void* context, DailyFolder* folder);
  // A daily file opened for reading its raw bytes, as a descriptor of the
  // C runtime (open, read, close; _open_osfhandle, _read, _close on
  // Windows): no stream and no buffer of its own, as the reader has its
  // block, and no stdio allocation for each of many small files. The file
  // is `name` in `folder`; *file is set only for regular and stream. On
  // Windows other programs may still read, write, rename and delete the
  // file while it is open. *size is a regular file's size as the open
  // found it, from what the open itself brought (no further round trip to
  // a share): a hint for how much to read, as the file may change; 0 where
  // it is not known.
  DailyFileOpen (*open)(void* context, const DailyFolder* folder,
                        const SpelledName& name, int* file, size_t* size);
  // Up to `capacity` bytes of the file, in one system call where the OS
  // allows: a short count need not mean the end of the file, 0 does, and
  // kReadFailed is an error. fread would ask again for the rest at once,
  // which costs a call for nothing when the wanted line is in the first
  // bytes.
  size_t (*read)(void* context, int file, char* destination, size_t capacity);
  // Read only: a failure here loses nothing.
  void (*close)(void* context, int file);
  // Whether the entry `name` of the folder `prefix` (the mask's directory
  // prefix) is a folder, asked only to tell why a run ended at it: false
  // where it is none, and where that cannot be told.
  bool (*entry_is_folder)(void* context, const SpelledName& prefix,
                          const SpelledName& name);
  // What the open or the read of `name` in `folder` that has just failed
  // met: asked at once after it, on its thread, before any other call, as
  // it reads the error that the system left (errno; GetLastError on
  // Windows). An entry that is not there is looked at once more, to tell
  // a link to nowhere from a name that has gone.
  DailyFileFailure (*failure_met)(void* context, const DailyFolder* folder,
                                  const SpelledName& name);
  // How many more files the process could open at once, counting up to
  // `wanted` at most.
  size_t (*openable_file_count)(void* context, size_t wanted);
  // Gives the calling thread a table of descriptors of its own, so that
  // its opens and closes of many small files no longer contend with other
  // threads for the one table, holding only `folder`'s descriptor of the
  // process's: no standard stream, no code file, so that a thread that
  // outlives the run (a share that never answers its open) holds none of
  // them open past it. Its descriptors then mean nothing to any other
  // thread, nor theirs to it. false where the system has no such thing
  // (Windows) or refuses it; nothing changed then.
  bool (*own_descriptor_table)(void* context, const DailyFolder* folder);
  void* context;
};

// The OS's own.
DailyFileCalls platform_daily_file_calls();

#endif  // KESTROVA_OS_PLATFORM_DAILY_FILES_H_
