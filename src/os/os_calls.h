#ifndef KESTROVA_OS_OS_CALLS_H_
#define KESTROVA_OS_OS_CALLS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "os/platform_code_file.h"
#include "os/platform_console.h"
#include "os/platform_daily_files.h"
#include "os/platform_files.h"
#include "os/platform_listing.h"
#include "os/platform_process.h"

// Every call that the program makes to the OS, by what it touches: the
// process, the console, the listing, the files once open, and the opening
// of the daily files and of the code file by name (which hand out the
// files that `files` acts on). The program reaches the OS through these
// alone, and a test through the same ones (a stand-in disk, a call that
// fails on request). The calls tell facts or carry out a step that the
// program decided, which may take several system calls (the watch's start
// also makes a write past the file-size limit fail); the program decides.
// `paths` are facts of the OS's paths, no calls.
struct OsCalls {
  ProcessCalls process;
  ConsoleCalls console;
  ListingCalls listing;
  FileCalls files;
  DailyFileCalls daily_files;
  CodeFileCalls code_file;
  PathFacts paths;
};

// The OS's own calls: each platform file of the build sets, by name, the
// calls that it implements (add_*_calls below), into a value-initialised
// OsCalls.
OsCalls platform_os_calls();

// Each sets its calls in *os, by name; the build compiles one file of
// each for its OS. A call is set by the file that holds its state or that
// first needed it, whatever its concern: the interruption watch by the code
// file's (it removes the new file, puts the earlier bytes back and, on
// Windows, shares the lock of the code file's writes), as are the user, the
// random bytes and the file-size limit; a thread's own descriptors and the
// open-file count by the daily files' (the table keeps the daily folder);
// the arguments and the standard streams by the console's.
void add_console_calls(OsCalls* os);     // platform_console_*.cc
void add_listing_calls(OsCalls* os);     // platform_listing_*.cc
void add_daily_file_calls(OsCalls* os);  // platform_daily_files_*.cc
void add_code_file_calls(OsCalls* os);   // platform_code_file_*.cc
void add_process_calls(OsCalls* os);     // platform_process_*.cc

// Whether every call of a calls struct is set: each is a pointer, and a
// null one is a call that the OS, a wrapper or a stand-in left out. The
// struct's words are read as they are, so no list of its members is kept
// by hand, and a member added since is checked as well; `context` (last)
// may be null.
template <typename Calls>
bool every_call_set(const Calls& calls) {
  static_assert(
      std::is_trivially_copyable_v<Calls> && std::is_standard_layout_v<Calls>,
      "a calls struct is plain pointers");
  static_assert(sizeof(Calls) % sizeof(uintptr_t) == 0 &&
                    offsetof(Calls, context) + sizeof(void*) == sizeof(Calls),
                "pointers only, the context last");
  const size_t count = offsetof(Calls, context) / sizeof(uintptr_t);
  for (size_t i = 0; i < count; ++i) {
    uintptr_t word = 0;
    std::memcpy(&word, reinterpret_cast<const char*>(&calls) + i * sizeof word,
                sizeof word);
    if (word == 0) return false;
  }
  return true;
}

// Every call of every concern set.
bool every_os_call_set(const OsCalls& os);

#endif  // KESTROVA_OS_OS_CALLS_H_
