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
#include "os/os_calls.h"
#include "os/posix_support.h"

// Names are bytes here: the arguments are carried as given.
static std::vector<SpelledName> program_arguments(void*, int argc,
                                                  char* argv[]) {
  std::vector<SpelledName> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(plain_name(argv[i]));
  return arguments;
}

static void ignore_closed_pipes(void*) { signal(SIGPIPE, SIG_IGN); }

static int descriptor_of(ConsoleStream stream) {
  return stream == ConsoleStream::output ? 1 : 2;
}

static bool is_terminal(void*, ConsoleStream stream) {
  return isatty(descriptor_of(stream)) == 1;
}

#if KESTROVA_HAVE_TIOCGDEV
// The device of the terminal that a stream writes to; false for anything
// but a terminal. Through /dev/tty or /dev/console it is the terminal they
// stand for, where st_rdev would give their own device numbers.
static bool terminal_device(int descriptor, unsigned int* device) {
  return ioctl(descriptor, TIOCGDEV, device) == 0;
}

static bool streams_share_terminal(void*) {
  unsigned int first_device = 0;
  unsigned int second_device = 0;
  return terminal_device(1, &first_device) &&
         terminal_device(2, &second_device) && first_device == second_device;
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
static bool streams_share_terminal(void*) {
  int descriptors[2] = {1, 2};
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

static bool terminal_takes_utf8(void*) {
  if (setlocale(LC_CTYPE, "") == nullptr) return false;
  std::string_view codeset = nl_langinfo(CODESET);
  bool utf8 = codeset == "UTF-8" || codeset == "utf8";
  setlocale(LC_CTYPE, "C");
  return utf8;
}

static bool write(void*, ConsoleStream stream, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = retry_on_eintr(
        [&] { return ::write(descriptor_of(stream), bytes, size); });
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// A terminal takes the bytes as a file does.
static bool write_to_terminal(void* context, ConsoleStream stream,
                              std::string_view text) {
  return write(context, stream, text.data(), text.size());
}

// The lowest free descriptor is the one that open takes: each missing one
// in turn, from 0. A higher one means that the stream was there after all.
static bool open_missing_standard_streams(void*) {
  for (int stream = 0; stream <= 2; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) return false;
    if (null != stream) close(null);
  }
  return true;
}

static void close_standard_streams(void*) {
  for (int stream = 0; stream <= 2; ++stream) close(stream);
}

void add_console_calls(OsCalls* os) {
  os->process.program_arguments = program_arguments;
  os->process.open_missing_standard_streams = open_missing_standard_streams;
  os->process.ignore_closed_pipes = ignore_closed_pipes;
  ConsoleCalls& console = os->console;
  console.is_terminal = is_terminal;
  console.streams_share_terminal = streams_share_terminal;
  console.terminal_takes_utf8 = terminal_takes_utf8;
  console.write = write;
  console.write_to_terminal = write_to_terminal;
  console.close_standard_streams = close_standard_streams;
  console.context = nullptr;
}
