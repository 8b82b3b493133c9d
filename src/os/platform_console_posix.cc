#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "kestrova_platform_checks.h"
#include "os/platform_console.h"

// Names are bytes here: the arguments are carried as given.
std::vector<SpelledName> program_arguments(int argc, char* argv[]) {
  std::vector<SpelledName> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(plain_name(argv[i]));
  return arguments;
}

void ignore_closed_pipes() { signal(SIGPIPE, SIG_IGN); }

bool stream_is_terminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

#if KESTROVA_HAVE_TIOCGDEV
// The device of the terminal that a stream writes to; false for anything
// but a terminal. Through /dev/tty or /dev/console it is the terminal they
// stand for, where st_rdev would give their own device numbers.
static bool terminal_device(FILE* stream, unsigned int* device) {
  return ioctl(fileno(stream), TIOCGDEV, device) == 0;
}

bool streams_share_terminal(FILE* first, FILE* second) {
  unsigned int first_device = 0;
  unsigned int second_device = 0;
  return terminal_device(first, &first_device) &&
         terminal_device(second, &second_device) &&
         first_device == second_device;
}
#else
// The device file of a stream's terminal; false for anything but a
// terminal.
static bool terminal_file(int descriptor, struct stat* info) {
  return isatty(descriptor) == 1 && fstat(descriptor, info) == 0;
}

// The terminals' device numbers, where /dev/tty has a number of its own:
// it stands for the session's controlling terminal, which the other stream
// writes to when that terminal's session is this process's. (/dev/console
// is taken for a terminal of its own.)
bool streams_share_terminal(FILE* first, FILE* second) {
  int descriptors[2] = {fileno(first), fileno(second)};
  struct stat info[2];
  if (!terminal_file(descriptors[0], &info[0]) ||
      !terminal_file(descriptors[1], &info[1]))
    return false;
  if (info[0].st_rdev == info[1].st_rdev) return true;
  struct stat controlling;
  if (stat("/dev/tty", &controlling) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (info[i].st_rdev == controlling.st_rdev) {
      pid_t session = getsid(0);
      return session != -1 && tcgetsid(descriptors[1 - i]) == session;
    }
  }
  return false;
}
#endif

bool terminal_takes_utf8() {
  if (setlocale(LC_CTYPE, "") == nullptr) return false;
  std::string_view codeset = nl_langinfo(CODESET);
  bool utf8 = codeset == "UTF-8" || codeset == "utf8";
  setlocale(LC_CTYPE, "C");
  return utf8;
}

void write_to_terminal(FILE* stream, std::string_view text) {
  if (!text.empty()) fwrite(text.data(), 1, text.size(), stream);
}

// The lowest free descriptor is the one that open takes: each missing one
// in turn, from 0. A higher one means that the stream was there after all.
bool open_missing_standard_streams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) return false;
    if (null != stream) close(null);
  }
  return true;
}

void end_standard_streams() {
  fflush(stdout);
  fflush(stderr);
  for (int stream = 0; stream <= 2; ++stream) close(stream);
}
