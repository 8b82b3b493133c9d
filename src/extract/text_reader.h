#ifndef KESTROVA_EXTRACT_TEXT_READER_H_
#define KESTROVA_EXTRACT_TEXT_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Reads the raw bytes of a daily file and hands out exactly what the Windows
// C runtime's text mode and fgets would give, on every platform:
// - CR LF reads as LF; a CR that no LF follows stays a byte of the line;
// - the byte 0x1A ends the file, whatever follows it;
// - one read takes at most line_buffer_size - 1 characters, through the first
//   LF; a longer line comes in pieces of that many characters;
// - a NUL byte is a byte like others here (line_text ends the text there).

// Where the bytes come from: read() stores up to `capacity` bytes and returns
// how many, 0 at the end of the data, kReadFailed (platform_daily_files.h)
// on an error. The reader asks kFirstReadSize bytes first, so that a file
// whose wanted line comes first costs little more than that line, and
// kReadBlockSize bytes in each later read (less when its block has less
// room): a file read past its first lines is mostly read to its end, and
// each read is a system call. A file whose size is known (expect_text_size)
// is asked whole in its first read, as far as the block has room: one
// request to a disk or a share, not one for each block.
const size_t kFirstReadSize = 4096;       // bytes
const size_t kReadBlockSize = 64 * 1024;  // bytes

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
  char* data;         // the block
  size_t begin;       // data[begin, end): raw bytes not yet handed out
  size_t end;
  size_t passed;      // raw bytes handed out before data[0]
  size_t next_read;   // bytes asked of the source next
  size_t known_size;  // the file's size as its open told; 0: not known
  bool source_done;   // end of data, an error, or a 0x1A has been seen
  bool failed;        // a read of the source failed: nothing more is handed
                      // out, since what follows the failure is unknown
  // The line feeds of data[lf_next - 64, lf_next) at or after begin, bit i
  // for data[lf_next - 64 + i], and none past end: found 64 bytes at a time
  // and handed out a line at a time, as a line is a few dozen bytes.
  uint64_t lf_bits;
  size_t lf_next;
};

// line_buffer_size is the size of fgets' buffer, its NUL included (500 for
// daily files). block_size must be at least line_buffer_size.
void init_text_reader(TextReader* reader, ByteSource source, char* block,
                      size_t block_size, size_t line_buffer_size);

// Before the first read_text_line: the file is `size` bytes long, as its
// open found it (0: not known). The first read asks them all and one byte
// more, and a read that comes back short at that size ends the file, with
// no further read that would only find its end. A file that grew since
// its open ends there, as if read a moment earlier.
void expect_text_size(TextReader* reader, size_t size);

// Text mode ends a file at its first 0x1A: of `size` fresh bytes, those
// before it. *ended tells whether one was there (the source is done then).
inline size_t text_mode_size(const char* fresh, size_t size, bool* ended) {
  const void* mark = memchr(fresh, 0x1A, size);
  *ended = mark != nullptr;
  return *ended ? static_cast<size_t>(static_cast<const char*>(mark) - fresh)
                : size;
}

// How many raw bytes of the source the reads so far took: how far into
// the file the scan had to go.
inline size_t text_reader_offset(const TextReader* reader) {
  return reader->passed + reader->begin;
}

// The rest of read_text_line: the unread bytes hold no LF within a read's
// reach, so the block is refilled, a long line cut or the file's end met.
bool read_text_line_at_edge(TextReader* reader, TextLine* line);

// The line feeds among data[0, count) as bits, bit i for data[i]; count
// is at most 64.
inline uint64_t line_feed_bits(const char* data, size_t count) {
#if defined(__SSE2__)
  if (count == 64) {
    const __m128i lf = _mm_set1_epi8('\n');
    auto found = [&](size_t at) {
      __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      return static_cast<uint64_t>(static_cast<uint32_t>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf))))
             << at;
    };
    return found(0) | found(16) | found(32) | found(48);
  }
#endif
  uint64_t bits = 0;
  for (size_t i = 0; i < count; ++i)
    bits |= static_cast<uint64_t>(data[i] == '\n') << i;
  return bits;
}

// Where the reader's next line feed lies, if within data[begin, limit).
inline bool next_line_feed(TextReader* reader, size_t limit, size_t* at) {
  for (;;) {
    if (reader->lf_bits != 0) {
      size_t found = reader->lf_next - 64 +
                     static_cast<size_t>(__builtin_ctzll(reader->lf_bits));
      if (found >= limit) return false;
      reader->lf_bits &= reader->lf_bits - 1;
      *at = found;
      return true;
    }
    size_t from = reader->lf_next;
    if (from >= limit) return false;
    size_t count = reader->end - from < 64 ? reader->end - from : 64;
    reader->lf_bits = line_feed_bits(reader->data + from, count);
    reader->lf_next = from + 64;
  }
}

// false at the end of the file, or once a read has failed (reader->failed).
// Inline: a daily file is read a line at a time, and almost every read is
// a short line wholly in the block, handed out in place.
inline bool read_text_line(TextReader* reader, TextLine* line) {
  size_t unread = reader->end - reader->begin;
  size_t reach = unread < reader->max_piece ? unread : reader->max_piece;
  size_t at = 0;
  if (!next_line_feed(reader, reader->begin + reach, &at))
    return read_text_line_at_edge(reader, line);
  char* start = reader->data + reader->begin;
  char* lf = reader->data + at;
  // raw <= max_piece, so the read is the whole line through its LF.
  size_t raw = at - reader->begin + 1;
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

#endif  // KESTROVA_EXTRACT_TEXT_READER_H_
