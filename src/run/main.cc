/*
 * Runs the tool through kestrova_main, with the read-ahead thread limit fixed at build time.
 */
#include "kestrova_build_options.h"
#include "run/run.h"

int main(int argc, char* argv[]) {
  return kestrova_main(argc, argv, KESTROVA_READ_AHEAD_THREADS);
}
