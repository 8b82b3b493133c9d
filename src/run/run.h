#ifndef KESTROVA_RUN_RUN_H_
#define KESTROVA_RUN_RUN_H_

#include <cstddef>

#include "os/os_calls.h"

// The whole tool: banner, command line, then the help or one run. Every
// path returns 0, the exit status; failures are told by their messages.
// At most read_ahead_threads threads read the daily files ahead of the
// scan; with 0 the scan opens and reads each file as it reaches it.
int kestrova_main(int argc, char* argv[], size_t read_ahead_threads);

// The same over the OS's calls given: the OS's own in kestrova_main,
// others where a build reaches the OS otherwise (the benchmark's in-place
// program, the fault runs' calls that fail on request).
int kestrova_main_with_os(int argc, char* argv[], size_t read_ahead_threads,
                          const OsCalls& os);

#endif  // KESTROVA_RUN_RUN_H_
