// The fault-injected program as the sequential build makes it: no thread
// reads ahead, the scan opens and reads each daily file as it reaches it.
// Under the same fault, the read-ahead must give exactly its output.
#include "faulty_os.h"
#include "run/run.h"

int main(int argc, char* argv[]) {
  OsCalls faulty = {};
  if (!faulty_os_calls(platform_os_calls(), &faulty)) return 125;
  int status = kestrova_main_with_os(argc, argv, 0, faulty);
  return write_fault_report() ? status : 125;
}
