#ifndef KESTROVA_OS_PLATFORM_FILES_H_
#define KESTROVA_OS_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>

// What is done to a file once it is open, the same for every file of the
// run: the daily files that the scan reads, the code file, its new file and
// the copies of its bytes. A file is a descriptor of the C runtime (open,
// read, close; _open_osfhandle, _read, _close on Windows), as the opens of
// DailyFileCalls and CodeFileCalls give it: no stream and no buffer of its
// own. Any thread may make these calls, each on its own files.

// read's count for a read that failed (an interrupted read is asked
// again, never reported).
const size_t kReadFailed = static_cast<size_t>(-1);

// Every call that returns bool returns false for its failure, and then has
// changed nothing but what it says. `context` is passed back to each.
// Pointers only, `context` last: every_call_set (os_calls.h) checks them.
struct FileCalls {
  // Up to `capacity` bytes at the file's position, in one system call
  // where the OS allows: a short count need not mean the end of the file,
  // 0 does, and kReadFailed is an error. fread would ask again for the rest
  // at once, which costs a call for nothing when the wanted line is in the
  // first bytes.
  size_t (*read)(void* context, int file, char* destination, size_t capacity);
  // *got: the bytes read at `offset`, fewer only at the end of the file.
  bool (*read_at)(void* context, int file, uint64_t offset, char* bytes,
                  size_t wanted, size_t* got);
  // All of `bytes` at the file's position, which moves past them; an
  // interrupted write is asked again.
  bool (*write)(void* context, int file, const char* bytes, size_t size);
  // All of `bytes` at `offset`.
  bool (*write_at)(void* context, int file, uint64_t offset, const char* bytes,
                   size_t size);
  // Asks the OS to start writing the file's bytes to the disk; a hint.
  void (*start_writeback)(void* context, int file);
  // Waits until the file's bytes are on the disk.
  bool (*sync)(void* context, int file);
  // The file's size in bytes, now.
  bool (*size)(void* context, int file, uint64_t* bytes);
  // Cuts or extends the file to `size` bytes.
  bool (*truncate)(void* context, int file, uint64_t size);
  // Waits until the run holds the advisory lock of the open file, which
  // every run takes for its whole update of the code file; it is let go
  // with the file's last descriptor. *held false where no lock is kept (a
  // file system without locks; Windows, whose replacement wants the code
  // file closed): a plain write takes none either.
  bool (*lock)(void* context, int file, bool* held);
  // Another descriptor of the same open file.
  bool (*duplicate)(void* context, int file, int* copy);
  // The descriptor is let go in any case; false: the OS told of an error,
  // and what was written may not all be in the file (a file only read
  // loses nothing).
  bool (*close)(void* context, int file);
  void* context;
};

#endif  // KESTROVA_OS_PLATFORM_FILES_H_
