#include "run/run.h"

int main(int argc, char* argv[]) { return kestrova_main(argc, argv); }
