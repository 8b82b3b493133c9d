// The fault-injected program with its read-ahead as built: the OS's calls
// through faulty_os.h, which fails those that KESTROVA_FAULT names.
#include "faulty_os.h"
#include "kestrova_build_options.h"
#include "run/run.h"

int main(int argc, char* argv[]) {
  OsCalls faulty = {};
  if (!faulty_os_calls(platform_os_calls(), &faulty)) return 125;
  int status =
      kestrova_main_with_os(argc, argv, KESTROVA_READ_AHEAD_THREADS, faulty);
  return write_fault_report() ? status : 125;
}
