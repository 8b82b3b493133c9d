#ifndef KESTROVA_EXTRACT_TEXT_READER_H_
#define KESTROVA_EXTRACT_TEXT_READER_H_

#include <cstddef>
#include <cstdio>
#include <string_view>

// Reads the raw bytes of a daily file and hands out exactly what the Windows
// C runtime's text mode and fgets would give, on every platform:
// - CR LF reads as LF; a CR that no LF follows stays a byte of the line;
// - the byte 0x1A ends the file, whatever follows it;
// - one read takes at most line_buffer_size - 1 characters, through the first
//   LF; a longer line comes in pieces of that many characters;
// - a NUL byte is a byte like others here (line_text ends the text there).

// Where the bytes come from: read() stores up to `capacity` bytes and returns
// how many, 0 at the end of the data or on an error.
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
  size_t next_read;   // bytes asked of the source next; grows to block_size
  bool source_done;   // end of data, an error, or a 0x1A has been seen
};

// line_buffer_size is the size of fgets' buffer, its NUL included (500 for
// daily files). block_size must be at least line_buffer_size.
void init_text_reader(TextReader* reader, ByteSource source, char* block,
                      size_t block_size, size_t line_buffer_size);

// false at the end of the file.
bool read_text_line(TextReader* reader, TextLine* line);

// The text of a read as the scan sees it: up to its first NUL, then every
// CR and LF at its end removed, one at a time.
std::string_view line_text(TextLine line);

// A ByteSource over a stdio stream.
ByteSource file_byte_source(FILE* in);

#endif  // KESTROVA_EXTRACT_TEXT_READER_H_
