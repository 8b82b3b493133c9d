#ifndef KESTROVA_RUN_RUN_H_
#define KESTROVA_RUN_RUN_H_

#include <cstddef>

#include "os/platform_code_file.h"

// The whole tool: banner, command line, then the help or one run. Every
// path returns 0, the exit status; failures are told by their messages.
// At most read_ahead_threads threads read the daily files ahead of the
// scan; with 0 the scan opens and reads each file as it reaches it.
int kestrova_main(int argc, char* argv[], size_t read_ahead_threads);

// The same with the code file's calls given: the OS's own in kestrova_main,
// others where a build writes the code file otherwise (the benchmark's
// in-place program).
int kestrova_main_with_code_file_calls(int argc, char* argv[],
                                       size_t read_ahead_threads,
                                       const CodeFileCalls& code_file_calls);

#endif  // KESTROVA_RUN_RUN_H_
