#ifndef KESTROVA_COMMON_BUFFERED_WRITER_H_
#define KESTROVA_COMMON_BUFFERED_WRITER_H_

#include <cstddef>
#include <vector>

// Bytes gathered in a buffer of a fixed size, allocated once, and handed
// on in large pieces to a write of the caller's (the code file's records,
// over the OS's write): no stream of the C runtime between them.
struct BufferedWriter {
  // Writes all of bytes[0, size), or returns false.
  bool (*write)(void* context, const char* bytes, size_t size) = nullptr;
  void* context = nullptr;
  std::vector<char> buffer;  // its size is the capacity
  size_t used = 0;
  // A write failed: the bytes given since are dropped, and the writer
  // tells the failure from then on.
  bool failed = false;
};

// Sets `writer` to gather `capacity` bytes (1 at least) before a write.
void start_buffered_writer(BufferedWriter* writer,
                           bool (*write)(void* context, const char* bytes,
                                         size_t size),
                           void* context, size_t capacity);

// Adds bytes[0, size): into the buffer, or, where they do not fit, after
// what it holds, written at once. A failed write shows in writer->failed.
void write_buffered(BufferedWriter* writer, const char* bytes, size_t size);

// Writes what the buffer holds. true: every byte given so far is written.
bool flush_buffered(BufferedWriter* writer);

#endif  // KESTROVA_COMMON_BUFFERED_WRITER_H_
