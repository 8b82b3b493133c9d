#include "fuzz_console.h"

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/texts.h"
#include "os/os_calls.h"

// Descriptors kept by console_init: the real streams and the capture files.
struct Console {
  int real_out = -1;
  int real_err = -1;
  int capture_out = -1;
  int capture_err = -1;
};

static Console console;

static int capture_file() {
  FILE* f = tmpfile();  // unlinked at once: nothing is left behind
  if (f == nullptr) {
    perror("tmpfile");
    abort();
  }
  return fileno(f);
}

void console_init() {
  console.real_out = dup(1);
  console.real_err = dup(2);
  if (console.real_out < 0 || console.real_err < 0) {
    perror("dup");
    abort();
  }
  console.capture_out = capture_file();
  console.capture_err = capture_file();
  // Reports bypass descriptor 2, so one raised during a capture still shows.
  __sanitizer_set_report_fd(
      reinterpret_cast<void*>(static_cast<intptr_t>(console.real_err)));
}

static void restart(int fd) {
  // dup2 shares the file offset, so without the lseek the next capture would start past a gap of
  // NULs.
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    perror("ftruncate");
    abort();
  }
}

void console_capture_begin() {
  flush_console_output();
  fflush(stdout);
  fflush(stderr);
  restart(console.capture_out);
  restart(console.capture_err);
  dup2(console.capture_out, 1);
  dup2(console.capture_err, 2);
  // The console texts look at their streams once: captured, so that what
  // they write is what a redirected run writes.
  static bool console_started = false;
  if (!console_started) start_console(platform_os_calls().console);
  console_started = true;
}

static std::string contents(int fd) {
  std::string bytes;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, offset);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  return bytes;
}

void console_capture_end(std::string* out, std::string* err) {
  flush_console_output();
  fflush(stdout);
  fflush(stderr);
  dup2(console.real_out, 1);
  dup2(console.real_err, 2);
  *out = contents(console.capture_out);
  *err = contents(console.capture_err);
}

std::string escaped(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      // Four characters and a NUL: a line feed becomes \x0A.
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

[[noreturn]] void fuzz_fail(std::string_view what, std::string_view detail) {
  // Still -1 in a harness that never calls console_init; descriptor 2 is then used as it stands.
  if (console.real_err >= 0) {
    fflush(stdout);
    fflush(stderr);
    dup2(console.real_out, 1);
    dup2(console.real_err, 2);
  }
  std::string report = "\n*** harness check failed: ";
  report += what;
  report += "\n    ";
  report += detail.substr(0, 4000);
  report += "\n";
  fwrite(report.data(), 1, report.size(), stderr);
  abort();
}
