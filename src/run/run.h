#ifndef KESTROVA_RUN_RUN_H_
#define KESTROVA_RUN_RUN_H_

// The whole tool: banner, command line, then the help or one run. Every
// path returns 0, the exit status; failures are told by their messages.
int kestrova_main(int argc, char* argv[]);

#endif  // KESTROVA_RUN_RUN_H_
