// The program writing its code file in place, as kestrova wrote it before
// it replaced the code file whole: emptied at the start, the records
// written as they come. The
// OS's calls with no new file ever made, so that the update falls back to
// writing in place; the reference that bench/run.sh times beside the
// shipped program (the target kestrova_in_place).

#include <string>

#include "kestrova_build_options.h"
#include "os/os_calls.h"
#include "run/run.h"

// As a folder that takes no new file.
static CallError make_no_new_file(void*, const std::string&, uint32_t,
                                  int* file) {
  *file = -1;
  return CallError::denied;
}

int main(int argc, char* argv[]) {
  OsCalls in_place = platform_os_calls();
  in_place.code_file.create_exclusive = make_no_new_file;
  return kestrova_main_with_os(argc, argv, KESTROVA_READ_AHEAD_THREADS,
                               in_place);
}
