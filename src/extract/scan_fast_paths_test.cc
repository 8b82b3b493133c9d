// The shortcuts that keep the scan of a daily file close to the cost of
// reading it: the first-field key, the reads asked of the source, and the
// record built on the stack. Each must give what the plain rules give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/requested_code.h"
#include "extract/quote_scan.h"
#include "extract/scratch_file_for_tests.h"
#include "extract/text_reader.h"

struct KeyCase {
  const char* code;
  std::string read;
  bool matches;
};

// A numeric key decides a field that starts with a digit other than 0 by
// its digits alone; every other start takes the whole conversion. Both
// ways must give the verdict of the decimal value.
TEST(FirstFieldHasKey, NumericDigitsAgreeWithTheDecimalValue) {
  const KeyCase cases[] = {
      {"120270", "120270;x\n", true},
      {"120270", "120270", true},
      {"120270", "120270\r\n", true},
      {"120270",
       std::string("120270\0"
                   "9;x\n",
                   11),
       true},
      {"120270", "120270B;x\n", true},
      {"120270", "1202700;x\n", false},
      {"120270", "12027;x\n", false},
      {"120270", "12027", false},
      {"120270", "120271;x\n", false},
      {"120270", "0120270;x\n", true},
      {"120270", " 120270;x\n", true},
      {"120270", "\v\f120270;x\n", true},
      {"120270", "+120270;x\n", true},
      {"120270", "-120270;x\n", false},
      {"120270", ";\t;120270\n", true},
      {"120270", " \t120270;x\n", false},
      {"120270", "FR120270;x\n", false},
      {"7", "7", true},
      {"7", "70;x\n", false},
      {"7", "07;x\n", true},
      {"-5", "-5;x\n", true},
      {"-5", " -05;x\n", true},
      {"-5", "5;x\n", false},
      {"2147483647", "2147483647;x\n", true},
      {"2147483647", "99999999999;x\n", true},
      {"2147483647", "2147483646;x\n", false},
      {"99999999999", "3000000000;x\n", true},
      {"-2147483648", "-99999999999;x\n", true},
  };
  for (const KeyCase& c : cases) {
    RequestedCode code = make_requested_code(c.code);
    FirstFieldKey key = make_first_field_key(code);
    EXPECT_EQ(c.matches,
              line_matches_key(TextLine{c.read.data(), c.read.size()}, key))
        << c.code << " ~ " << c.read;
  }
}

// A textual key compares its first eight bytes as one word when it has
// that many; shorter and longer codes, and bytes that no field holds.
TEST(FirstFieldHasKey, TextualComparesWholeCodeAndFieldEnd) {
  const KeyCase cases[] = {
      {"ABCDEFGH", "ABCDEFGH;x\n", true},
      {"ABCDEFGH", "ABCDEFGX;x\n", false},
      {"ABCDEFGH", "ABCDEFG", false},
      {"FR00AB12CD34", "FR00AB12XX34;x\n", false},
      {"FR00AB12CD34", "FR00AB12CD34", true},
      {"ABC", "ABC\tx\n", true},
      {"ABC", "ABD;x\n", false},
      {"ABC", "AB", false},
      {"AB\r", "AB\r;x\n", true},
      {"AB\r", "AB\r\n", false},
      {"A\tB", "A\tB;x\n", false},
  };
  for (const KeyCase& c : cases) {
    RequestedCode code = make_requested_code(c.code);
    FirstFieldKey key = make_first_field_key(code);
    EXPECT_EQ(c.matches,
              line_matches_key(TextLine{c.read.data(), c.read.size()}, key))
        << c.code << " ~ " << c.read;
  }
}

// Bytes handed out as asked, each request's size kept.
struct CountingSource {
  std::string bytes;
  size_t offset = 0;
  std::vector<size_t> asked;
};

static size_t read_counting(void* context, char* destination, size_t capacity) {
  CountingSource* source = static_cast<CountingSource*>(context);
  source->asked.push_back(capacity);
  size_t n = std::min(capacity, source->bytes.size() - source->offset);
  memcpy(destination, source->bytes.data() + source->offset, n);
  source->offset += n;
  return n;
}

static void init_counting_reader(TextReader* reader, CountingSource* source,
                                 std::vector<char>* block) {
  block->assign(kReadBlockSize, '\0');
  init_text_reader(reader, ByteSource{read_counting, source}, block->data(),
                   block->size(), kLineBufferSize);
}

TEST(ReadTextLine, AWholeLineInTheFirstReadAsksNoMore) {
  CountingSource source{"FR00AB12CD34;x;2;4;1;3;5\r\n", 0, {}};
  std::vector<char> block;
  TextReader reader;
  init_counting_reader(&reader, &source, &block);
  TextLine line;
  ASSERT_TRUE(read_text_line(&reader, &line));
  EXPECT_EQ("FR00AB12CD34;x;2;4;1;3;5\n", std::string(line.data, line.size));
  EXPECT_EQ(1u, source.asked.size());  // a file whose line comes first
  EXPECT_FALSE(read_text_line(&reader, &line));
  EXPECT_EQ(2u, source.asked.size());  // the end, asked for only now
}

TEST(ReadTextLine, FirstReadIsSmallThenReadsFillTheBlock) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += std::string(68, 'x') + "\r\n";
  CountingSource source{bytes, 0, {}};
  std::vector<char> block;
  TextReader reader;
  init_counting_reader(&reader, &source, &block);
  TextLine line;
  size_t reads = 0;
  while (read_text_line(&reader, &line)) ++reads;
  EXPECT_EQ(5000u, reads);
  ASSERT_GE(source.asked.size(), 2u);
  EXPECT_EQ(4096u, source.asked[0]);
  // Then the block, less the rest of a line that waits at its start.
  for (size_t i = 1; i < source.asked.size(); ++i) {
    EXPECT_LE(source.asked[i], kReadBlockSize) << i;
    EXPECT_GT(source.asked[i], kReadBlockSize - kLineBufferSize) << i;
  }
}

// With the scan's block, every read after the first asks a whole block,
// whatever waits at its start; told the file's size, the first asks it
// all and a byte more, as far as the block has room, and a read short at
// that size is the file's last. The offset counts the raw bytes that the
// reads went through.
TEST(ReadTextLine, WithTheScanBlockEachLaterReadAsksAWholeBlock) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += std::string(67 + i % 5, 'x') + "\r\n";
  struct Case {
    size_t told;
    size_t first_read;
  };
  const Case cases[] = {
      {0, kFirstReadSize},
      {bytes.size(), kScanBlockSize},
      {100, 101},
  };
  for (const Case& c : cases) {
    CountingSource source{bytes, 0, {}};
    std::vector<char> block(kScanBlockSize);
    TextReader reader;
    init_text_reader(&reader, ByteSource{read_counting, &source}, block.data(),
                     block.size(), kLineBufferSize);
    expect_text_size(&reader, c.told);
    TextLine line;
    ASSERT_TRUE(read_text_line(&reader, &line));
    EXPECT_EQ(69u, text_reader_offset(&reader));
    while (read_text_line(&reader, &line)) {
    }
    EXPECT_EQ(bytes.size(), text_reader_offset(&reader));
    ASSERT_GE(source.asked.size(), 3u);
    EXPECT_EQ(c.first_read, source.asked[0]);
    for (size_t i = 1; i < source.asked.size(); ++i)
      EXPECT_EQ(kReadBlockSize, source.asked[i]) << c.told << ", read " << i;
  }
}

TEST(ReadTextLine, AFileOfTheToldSizeEndsWithoutAReadOfItsEnd) {
  const std::string bytes = "6;a\r\n8;b\r\n";
  struct Case {
    size_t told;
    size_t reads;
  };
  // Told too little, the file has grown: one read more finds the rest.
  const Case cases[] = {
      {bytes.size(), 1}, {0, 2}, {4, 3}, {bytes.size() + 5, 2}};
  for (const Case& c : cases) {
    CountingSource source{bytes, 0, {}};
    std::vector<char> block(kScanBlockSize);
    TextReader reader;
    init_text_reader(&reader, ByteSource{read_counting, &source}, block.data(),
                     block.size(), kLineBufferSize);
    expect_text_size(&reader, c.told);
    TextLine line;
    size_t lines = 0;
    while (read_text_line(&reader, &line)) ++lines;
    EXPECT_EQ(2u, lines) << c.told;
    EXPECT_EQ(c.reads, source.asked.size()) << c.told;
  }
}
