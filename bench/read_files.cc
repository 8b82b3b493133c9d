// The read floor of the benchmarks, warm, cold and on the share: reads
// every byte of each file named on its command line, one after the other,
// in reads of 128 KiB (as cat: a daily file of 1,500 lines in one), and
// writes nothing. Sixteen or 64 of them at once (xargs -P) read as fast
// as the disk or the share lets many readers read; one of them, as one
// reader.
//
//   read_files FILE...
//
// Exits 1 when a file cannot be opened or read.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  static char block[128 * 1024];
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      perror(argv[i]);
      status = 1;
      continue;
    }
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) {
    }
    if (got < 0) {
      perror(argv[i]);
      status = 1;
    }
    close(fd);
  }
  return status;
}
