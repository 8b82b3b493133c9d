#include "common/buffered_writer.h"

#include <cstring>

void start_buffered_writer(BufferedWriter* writer,
                           bool (*write)(void* context, const char* bytes,
                                         size_t size),
                           void* context, size_t capacity) {
  writer->write = write;
  writer->context = context;
  writer->buffer.assign(capacity > 0 ? capacity : 1, '\0');
  writer->used = 0;
  writer->failed = false;
}

bool flush_buffered(BufferedWriter* writer) {
  if (writer->failed) return false;
  if (writer->used == 0) return true;
  writer->failed =
      !writer->write(writer->context, writer->buffer.data(), writer->used);
  writer->used = 0;
  return !writer->failed;
}

void write_buffered(BufferedWriter* writer, const char* bytes, size_t size) {
  if (writer->failed) return;
  size_t capacity = writer->buffer.size();
  if (size > capacity - writer->used && !flush_buffered(writer)) return;
  if (size >= capacity) {
    writer->failed = !writer->write(writer->context, bytes, size);
    return;
  }
  memcpy(writer->buffer.data() + writer->used, bytes, size);
  writer->used += size;
}
