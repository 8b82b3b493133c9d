#ifndef KESTROVA_OS_PLATFORM_DAILY_FILES_H_
#define KESTROVA_OS_PLATFORM_DAILY_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/name_spelling.h"
#include "os/platform_files.h"

// The daily files: their folder and their opening, by name. What is done
// to a daily file once open (its reads, its close) is FileCalls'
// (platform_files.h). The OS's platform files fill DailyFileCalls
// (os_calls.h).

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

// Any thread may make these calls, each on its own files; `context` is
// passed back to each. Pointers only, `context` last: every_call_set
// (os_calls.h) checks them.
struct DailyFileCalls {
  // `prefix` is the mask's directory prefix ("" for the working
  // directory). Never null: where the folder cannot be held open, whole
  // paths are used. The run's main thread opens it, and its last user
  // closes it.
  DailyFolder* (*open_folder)(void* context, const SpelledName& prefix);
  // Lets `folder` go (by its last user, the run or the read-ahead's work);
  // nothing was written through it, so it tells no failure.
  void (*close_folder)(void* context, DailyFolder* folder);
  // A daily file opened for reading its raw bytes, as a descriptor that
  // FileCalls reads and closes: no stream and no buffer of its own, as the
  // reader has its block, and no stdio allocation for each of many small
  // files. The file
  // is `name` in `folder`; *file is set only for regular and stream. On
  // Windows other programs may still read, write, rename and delete the
  // file while it is open. *size is a regular file's size as the open
  // found it, from what the open itself brought (no further round trip to
  // a share): a hint for how much to read, as the file may change; 0 where
  // it is not known.
  DailyFileOpen (*open)(void* context, const DailyFolder* folder,
                        const SpelledName& name, int* file, size_t* size);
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
  void* context;
};

#endif  // KESTROVA_OS_PLATFORM_DAILY_FILES_H_
