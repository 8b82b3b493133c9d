#include "extract/text_reader.h"

#include <cstring>

#include "os/platform_daily_files.h"

// The bytes may have moved or been handed out past the line feeds found:
// they are looked for again from the next unread byte.
static void find_line_feeds_anew(TextReader* reader) {
  reader->lf_bits = 0;
  reader->lf_next = reader->begin;
}

void init_text_reader(TextReader* reader, ByteSource source, char* block,
                      size_t block_size, size_t line_buffer_size) {
  reader->source = source;
  reader->block = block;
  reader->block_size = block_size;
  reader->max_piece = line_buffer_size - 1;
  reader->data = block;
  reader->begin = 0;
  reader->end = 0;
  reader->passed = 0;
  reader->next_read = kFirstReadSize;
  reader->known_size = 0;
  reader->source_done = false;
  reader->failed = false;
  find_line_feeds_anew(reader);
}

void expect_text_size(TextReader* reader, size_t size) {
  reader->known_size = size;
  if (size > 0) reader->next_read = size + 1;
}

// Makes at least `wanted` unread bytes available, or all that remain, or
// stops short at a LF: the bytes before a LF were searched already, so the
// read that they start ends at that LF whatever follows it, and the source
// is asked no further (a one-line file costs one read, no read of its end).
// Called with fewer than max_piece + 1 unread bytes, so a block of
// kReadBlockSize + max_piece + 1 bytes always has room for a whole read.
static void refill(TextReader* reader, size_t wanted) {
  size_t unread = reader->end - reader->begin;
  reader->passed += reader->begin;
  memmove(reader->block, reader->data + reader->begin, unread);
  reader->data = reader->block;
  reader->begin = 0;
  reader->end = unread;
  while (!reader->source_done && reader->end < wanted) {
    size_t room = reader->block_size - reader->end;
    size_t ask = reader->next_read < room ? reader->next_read : room;
    reader->next_read = kReadBlockSize;
    char* fresh = reader->block + reader->end;
    size_t got = reader->source.read(reader->source.context, fresh, ask);
    if (got == kReadFailed) {
      reader->failed = reader->source_done = true;
      break;
    }
    if (got == 0) {
      reader->source_done = true;
      break;
    }
    // The bytes after a 0x1A are never seen, so they are dropped here,
    // once, as they arrive.
    bool ended = false;
    got = text_mode_size(fresh, got, &ended);
    if (ended) reader->source_done = true;
    reader->end += got;
    if (got < ask && reader->known_size != 0 &&
        reader->passed + reader->end == reader->known_size)
      reader->source_done = true;
    if (memchr(fresh, '\n', got) != nullptr) break;
  }
}

bool read_text_line_at_edge(TextReader* reader, TextLine* line) {
  // A read of max_piece characters may need max_piece + 1 raw bytes: its
  // last character can be the LF of a CR LF pair.
  size_t decisive = reader->max_piece + 1;
  if (reader->end - reader->begin < decisive) refill(reader, decisive);
  find_line_feeds_anew(reader);
  // The bytes before a failed read may be a line's head: never a read.
  if (reader->failed) return false;
  size_t unread = reader->end - reader->begin;
  if (unread == 0) return false;

  char* start = reader->data + reader->begin;
  size_t look = unread < decisive ? unread : decisive;
  char* lf = static_cast<char*>(memchr(start, '\n', look));
  size_t raw = 0;   // raw bytes consumed by this read
  size_t size = 0;  // characters handed out, CR LF counted as one
  if (lf != nullptr) {
    raw = static_cast<size_t>(lf - start) + 1;
    bool pair = raw >= 2 && lf[-1] == '\r';
    size = pair ? raw - 1 : raw;
    if (size > reader->max_piece) {
      raw = size = reader->max_piece;  // no LF among the first max_piece
    } else if (pair) {
      lf[-1] = '\n';  // the pair reads as one LF, which ends the read
    }
  } else {
    // No LF within reach: a cut piece, or the file's last bytes. A CR here
    // is followed by something other than LF, so it stays.
    raw = size = unread < reader->max_piece ? unread : reader->max_piece;
  }
  line->data = start;
  line->size = size;
  reader->begin += raw;
  find_line_feeds_anew(reader);
  return true;
}

std::string_view line_text(TextLine line) {
  const char* nul =
      static_cast<const char*>(memchr(line.data, '\0', line.size));
  size_t size =
      nul != nullptr ? static_cast<size_t>(nul - line.data) : line.size;
  while (size > 0 &&
         (line.data[size - 1] == '\r' || line.data[size - 1] == '\n'))
    --size;
  return std::string_view(line.data, size);
}
