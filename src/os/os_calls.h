#ifndef KESTROVA_OS_OS_CALLS_H_
#define KESTROVA_OS_OS_CALLS_H_

#include "os/platform_code_file.h"
#include "os/platform_console.h"
#include "os/platform_daily_files.h"
#include "os/platform_listing.h"
#include "os/platform_process.h"

// Every call that the program makes to the OS, by concern: the program
// reaches the OS through these alone, and a test through the same ones
// (a stand-in disk, a call that fails on request). Each concern's calls
// tell facts and do one thing each; the program decides.
struct OsCalls {
  ConsoleCalls console;
  ListingCalls listing;
  DailyFileCalls daily_files;
  CodeFileCalls code_file;
  ProcessCalls process;
};

// The OS's own calls, each concern's platform_*_calls().
OsCalls platform_os_calls();

#endif  // KESTROVA_OS_OS_CALLS_H_
