#ifndef KESTROVA_EXTRACT_TEXT_READER_H_
#define KESTROVA_EXTRACT_TEXT_READER_H_

#include <cstddef>
#include <cstring>
#include <string_view>

// Reads the raw bytes of a daily file and hands out exactly what the Windows
// C runtime's text mode and fgets would give, on every platform:
// - CR LF reads as LF; a CR that no LF follows stays a byte of the line;
// - the byte 0x1A ends the file, whatever follows it;
// - one read takes at most line_buffer_size - 1 characters, through the first
//   LF; a longer line comes in pieces of that many characters;
// - a NUL byte is a byte like others here (line_text ends the text there).

// Where the bytes come from: read() stores up to `capacity` bytes and returns
// how many, 0 at the end of the data, kReadFailed (platform.h) on an error.
struct ByteSource {
  size_t (*read)(void* context, char* destination, size_t capacity);
  void* context;
};

// One read: the characters that fgets would store, without its NUL. It
// points into the reader's block and stays valid until the next read.
struct TextLine {
  const char* data;
  size_t size;
};

struct TextReader {
  ByteSource source;
  char* block;        // block[0, block_size): the caller's storage
  size_t block_size;  // >= max_piece + 1
  size_t max_piece;   // characters per read, the line feed included
  size_t begin;       // block[begin, end): raw bytes not yet handed out
  size_t end;
  size_t next_read;   // bytes asked of the source next: a small first read,
                      // then block_size
  bool source_done;   // end of data, an error, or a 0x1A has been seen
  bool failed;        // a read of the source failed: nothing more is handed
                      // out, since what follows the failure is unknown
};

// line_buffer_size is the size of fgets' buffer, its NUL included (500 for
// daily files). block_size must be at least line_buffer_size.
void init_text_reader(TextReader* reader, ByteSource source, char* block,
                      size_t block_size, size_t line_buffer_size);

// The rest of read_text_line: the unread bytes hold no LF within a read's
// reach, so the block is refilled, a long line cut or the file's end met.
bool read_text_line_at_edge(TextReader* reader, TextLine* line);

// false at the end of the file, or once a read has failed (reader->failed).
// Inline: a daily file is read a line at a
// time, and almost every read is a short line wholly in the block, found
// with one memchr and handed out in place.
inline bool read_text_line(TextReader* reader, TextLine* line) {
  char* start = reader->block + reader->begin;
  size_t unread = reader->end - reader->begin;
  size_t reach = unread < reader->max_piece ? unread : reader->max_piece;
  char* lf = static_cast<char*>(memchr(start, '\n', reach));
  if (lf == nullptr) return read_text_line_at_edge(reader, line);
  // raw <= max_piece, so the read is the whole line through its LF.
  size_t raw = static_cast<size_t>(lf - start) + 1;
  size_t size = raw;
  if (raw >= 2 && lf[-1] == '\r') {
    lf[-1] = '\n';  // the pair reads as one LF, which ends the read
    size = raw - 1;
  }
  line->data = start;
  line->size = size;
  reader->begin += raw;
  return true;
}

// The text of a read as the scan sees it: up to its first NUL, then every
// CR and LF at its end removed, one at a time.
std::string_view line_text(TextLine line);

// A ByteSource over a daily file from open_daily_file; *file outlives it.
ByteSource file_byte_source(const int* file);

#endif  // KESTROVA_EXTRACT_TEXT_READER_H_
