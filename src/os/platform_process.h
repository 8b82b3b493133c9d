#ifndef KESTROVA_OS_PLATFORM_PROCESS_H_
#define KESTROVA_OS_PLATFORM_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/name_spelling.h"

// The process: its arguments and standard streams, its user, its limits
// and descriptors, the signals that end it, its threads and what they may
// run on. The OS's platform files fill ProcessCalls (os_calls.h).

// A thread that start_thread started, until it is joined or detached.
struct Thread;

// The folder of a run's daily files (platform_daily_files.h).
struct DailyFolder;

// Any thread may make these calls, but for the arguments, the standard
// streams and the interruption watch, which are the main thread's; every
// call that returns bool returns false for its failure, and then has
// changed nothing. `context` is passed back to each. Pointers only,
// `context` last: every_call_set (os_calls.h) checks them.
struct ProcessCalls {
  // The command line's arguments, the program's name first, as carried
  // names. `argc` and `argv` are main's: on Windows the same arguments are
  // taken again in UTF-16, from the C runtime's own split of the command
  // line.
  std::vector<SpelledName> (*program_arguments)(void* context, int argc,
                                                char* argv[]);
  // Called first of all: a standard stream that the process was started
  // without (a closed descriptor 0, 1 or 2; on Windows no standard handle)
  // is opened on the null device, so that no file of the run takes its
  // number and the console's text. false: the null device cannot be
  // opened, and a file of the run might; nothing else was done.
  bool (*open_missing_standard_streams)(void* context);
  // A write to a closed pipe fails (EPIPE) instead of ending the process,
  // as on Windows: the run then still completes its code file.
  void (*ignore_closed_pipes)(void* context);
  // The process's effective user (0: root); -1 where there is none (Windows).
  int64_t (*process_user)(void* context);
  // Unpredictable bytes, for a name that no other user can make first.
  bool (*random_bytes)(void* context, unsigned char* bytes, size_t count);
  // The largest size that the process may give a file (the file-size
  // limit); UINT64_MAX where there is none.
  uint64_t (*size_limit)(void* context);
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
  // (Windows) or refuses it.
  bool (*own_descriptor_table)(void* context, const DailyFolder* folder);
  // Until end_interruption_watch, watches the endings of the process that
  // come from outside its code (a signal, a console event), for the two
  // calls below to arm, and makes a write past the file-size limit fail
  // instead of ending the process. Called while it runs, changes nothing.
  void (*start_interruption_watch)(void* context);
  // While the watch runs: such an ending first removes `path` (null:
  // nothing to remove). Called again, it changes the path. The path stays
  // until the watch ends.
  void (*remove_on_interruption)(void* context, const std::string* path);
  // While the watch runs: such an ending first makes `file` the bytes of
  // `kept` again, as CodeFileCalls::put_back does (-1: nothing to put
  // back). Both stay open until the watch ends or the call is made again.
  void (*restore_on_interruption)(void* context, int file, int kept);
  // Ends the watch: an ending signal or event then ends the process as it
  // would without one, and nothing is removed or put back.
  void (*end_interruption_watch)(void* context);
  // Runs body(argument) in a new thread, with the system's default stack
  // (ulimit -s on POSIX) and, from its first instruction, the signals that
  // end the process blocked (see below). false: the system gives no more
  // threads; nothing was started.
  bool (*start_thread)(void* context, void (*body)(void* argument),
                       void* argument, Thread** thread);
  // Waits for the thread's end; the thread is let go.
  void (*join_thread)(void* context, Thread* thread);
  // The thread goes on alone, and is let go.
  void (*detach_thread)(void* context, Thread* thread);
  // Blocks in the calling thread the signals that end the process, so
  // that they reach the main thread only, where their handler runs one at
  // a time. start_thread's threads start so already: the run calls it at
  // their start all the same, which costs nothing. Nothing on Windows.
  void (*block_interruptions_in_this_thread)(void* context);
  // The cores that the process may run on: at least 1.
  size_t (*usable_core_count)(void* context);
  // The CPU time that the process's threads have used so far, in seconds;
  // negative where the system counts it too coarsely to time a few
  // milliseconds.
  double (*cpu_seconds)(void* context);
  void* context;
};

#endif  // KESTROVA_OS_PLATFORM_PROCESS_H_
