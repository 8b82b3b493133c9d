#include "extract/text_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "os/platform_daily_files.h"

// Bytes handed out at most `chunk` at a time, as a pipe or a slow disk may;
// with fails_at_end, the read after the last byte fails.
struct MemorySource {
  std::string bytes;
  size_t chunk;
  size_t offset = 0;
  bool fails_at_end = false;
};

static size_t read_memory(void* context, char* destination, size_t capacity) {
  MemorySource* source = static_cast<MemorySource*>(context);
  if (source->fails_at_end && source->offset == source->bytes.size())
    return kReadFailed;
  size_t n = std::min(
      {capacity, source->chunk, source->bytes.size() - source->offset});
  memcpy(destination, source->bytes.data() + source->offset, n);
  source->offset += n;
  return n;
}

// Every read of `bytes`, with a block of block_size bytes.
static std::vector<std::string> read_all(const std::string& bytes,
                                         size_t line_buffer_size,
                                         size_t block_size, size_t chunk) {
  MemorySource source{bytes, chunk};
  std::vector<char> block(block_size);
  TextReader reader;
  init_text_reader(&reader, ByteSource{read_memory, &source}, block.data(),
                   block.size(), line_buffer_size);
  std::vector<std::string> reads;
  TextLine line;
  while (read_text_line(&reader, &line))
    reads.emplace_back(line.data, line.size);
  return reads;
}

using Reads = std::vector<std::string>;

struct ReaderCase {
  const char* what;
  std::string bytes;
  Reads reads;  // with fgets' buffer of 8 bytes: 7 characters a read
};

const ReaderCase kReaderCases[] = {
    {"CR LF reads as LF", "ab\r\ncd\r\n", {"ab\n", "cd\n"}},
    {"a lone CR stays", "a\rb\nc\r", {"a\rb\n", "c\r"}},
    {"CR CR LF keeps the first CR", "ab\r\r\n", {"ab\r\n"}},
    {"last line without LF", "ab\ncd", {"ab\n", "cd"}},
    {"empty lines", "\n\r\n\n", {"\n", "\n", "\n"}},
    {"long line in pieces of 7",
     "abcdefghijklmnop\n",
     {"abcdefg", "hijklmn", "op\n"}},
    {"7 characters then LF: LF alone next", "abcdefg\n", {"abcdefg", "\n"}},
    {"6 characters and CR LF fit in one read", "abcdef\r\n", {"abcdef\n"}},
    {"7 characters and CR LF: the pair reads next",
     "abcdefg\r\n",
     {"abcdefg", "\n"}},
    {"a CR cut from its LF stays a CR", "abcdef\rg\n", {"abcdef\r", "g\n"}},
    {"0x1A ends the file",
     "ab\ncd\x1A"
     "ef\ngh\n",
     {"ab\n", "cd"}},
    {"0x1A first: empty file",
     "\x1A"
     "ab\n",
     {}},
    {"CR before 0x1A stays", "ab\r\x1A\n", {"ab\r"}},
    {"NUL is a byte of the read",
     std::string("a\0b\nc", 5),
     {std::string("a\0b\n", 4), "c"}},
    {"nothing at all", "", {}},
};

TEST(ReadTextLine, GivesWhatTextModeFgetsGives) {
  for (const ReaderCase& c : kReaderCases) {
    // The same reads whatever the block and however the bytes arrive.
    for (size_t block_size : {8, 9, 13, 64}) {
      for (size_t chunk : {1, 2, 3, 7, 100}) {
        EXPECT_EQ(c.reads, read_all(c.bytes, 8, block_size, chunk))
            << c.what << ", block " << block_size << ", chunk " << chunk;
      }
    }
  }
}

TEST(ReadTextLine, KeepsPiecesExactAcrossManyBlocks) {
  // 600-character lines with CR LF, read with the real sizes: every line
  // is one read of 499 characters and one of 101 plus the LF.
  std::string line(600, 'x');
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += line + "\r\n";
  Reads reads = read_all(bytes, 500, 4096, 1000);
  ASSERT_EQ(600u, reads.size());
  for (size_t i = 0; i < reads.size(); i += 2) {
    EXPECT_EQ(std::string(499, 'x'), reads[i]);
    EXPECT_EQ(std::string(101, 'x') + "\n", reads[i + 1]);
  }
}

TEST(ReadTextLine, PairOnTheBlockEdgeReadsAsOneLineFeed) {
  // 498 characters then CR LF: 499 characters with the LF, one read.
  std::string bytes = std::string(498, 'y') + "\r\n" + "z\r\n";
  for (size_t chunk : {1, 499, 500, 501}) {
    Reads reads = read_all(bytes, 500, 500, chunk);
    EXPECT_EQ((Reads{std::string(498, 'y') + "\n", "z\n"}), reads) << chunk;
  }
}

// What came before a failed read is handed out only when it is a whole
// read: a head without its LF might be a cut line, so the reader stops.
TEST(ReadTextLine, StopsAtAFailedReadWithoutAHalfLine) {
  const ReaderCase cases[] = {
      {"line then failure", "ab\ncd\n", {"ab\n", "cd\n"}},
      {"head of a line, then failure", "ab\ncd", {"ab\n"}},
      {"failure first", "", {}},
      {"a CR waiting for its LF", "ab\r", {}},
  };
  for (const ReaderCase& c : cases) {
    for (size_t chunk : {1, 3, 100}) {
      MemorySource source{c.bytes, chunk};
      source.fails_at_end = true;
      std::vector<char> block(64);
      TextReader reader;
      init_text_reader(&reader, ByteSource{read_memory, &source}, block.data(),
                       block.size(), 8);
      Reads reads;
      TextLine line;
      while (read_text_line(&reader, &line))
        reads.emplace_back(line.data, line.size);
      EXPECT_EQ(c.reads, reads) << c.what << ", chunk " << chunk;
      EXPECT_TRUE(reader.failed) << c.what;
    }
  }
}

// The size that the open told, right or wrong (a file that grew or shrank
// since), changes how much is asked, never what a regular file, whose
// reads come back short only at its end, reads as.
TEST(ExpectTextSize, ReadsWhatTheFileHoldsWhateverTheSizeTold) {
  for (const ReaderCase& c : kReaderCases) {
    for (size_t told :
         {c.bytes.size(), c.bytes.size() / 2, c.bytes.size() + 3}) {
      {
        MemorySource source{c.bytes, SIZE_MAX};
        std::vector<char> block(13);
        TextReader reader;
        init_text_reader(&reader, ByteSource{read_memory, &source},
                         block.data(), block.size(), 8);
        expect_text_size(&reader, told);
        Reads reads;
        TextLine line;
        while (read_text_line(&reader, &line))
          reads.emplace_back(line.data, line.size);
        EXPECT_EQ(c.reads, reads) << c.what << ", told " << told;
      }
    }
  }
}

struct LineTextCase {
  std::string read;
  std::string text;
};

TEST(LineText, EndsAtNulAndDropsTrailingLineEnds) {
  const LineTextCase cases[] = {
      {"ab\n", "ab"},
      {"ab\r\r\n", "ab"},
      {"ab\r", "ab"},
      {"a\rb\n", "a\rb"},
      {std::string("ab\0cd\n", 6), "ab"},
      {std::string("ab\r\0cd\n", 7), "ab"},
      {std::string("\0ab", 3), ""},
      {"\r\n", ""},
      {"", ""},
  };
  for (const LineTextCase& c : cases) {
    EXPECT_EQ(c.text, line_text(TextLine{c.read.data(), c.read.size()}))
        << c.read;
  }
}
