// The fault-injected program as the sequential build makes it: no thread
// reads ahead, the scan opens and reads each daily file as it reaches it.
// Under the same fault, the read-ahead must give exactly its output.
#include "run/run.h"

int main(int argc, char* argv[]) { return kestrova_main(argc, argv, 0); }
