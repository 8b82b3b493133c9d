#include "extract/quote_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/texts.h"
#include "extract/scratch_file_for_tests.h"

struct MatchCase {
  const char* code;
  std::string line;
  bool matches;
};

TEST(FirstFieldMatches, TextualIsExactNumericIsByValue) {
  const MatchCase cases[] = {
      {"FR00AB12CD34", "FR00AB12CD34;LIBELLE;1;2;3;4;5\n", true},
      {"FR00AB12CD34", "\t;FR00AB12CD34\t;x\n", true},
      {"FR00AB12CD34", "FR00AB12CD34\r\r\n", true},
      {"FR00AB12CD34", "FR00AB12CD34", true},
      {"fr00ab12cd34", "FR00AB12CD34;x\n", false},
      {"FR00AB12CD34", "FR00AB12CD345;x\n", false},
      {"FR00AB12CD34", "FR00AB12CD3;x\n", false},
      {"FR00AB12CD34", "FR00AB12CD34\rX;x\n", false},
      {"FR00AB12CD34", std::string("FR00AB12CD34\0junk;x\n", 20), true},
      {"FR00AB12CD34", std::string("FR00AB12CD34\r\0junk\n", 20), true},
      {"FR00AB12CD34",
       std::string("FR00AB\0"
                   "12CD34;x\n",
                   16),
       false},
      {"0", "0;x\n", true},
      {"0", "00;x\n", false},
      {"ABC", "\t;\t\n", false},
      {"", "x;y\n", false},
      {"", "\n", false},
      {"A;B", "A;B;x\n", false},
      {"123", "123;x\n", true},
      {"123", "00123;x\n", true},
      {"123", "123B;x\n", true},
      {"123", " +123;x\n", true},
      {"123", "1234;x\n", false},
      {"123", "12;3\n", false},
      {"007", "7\n", true},
      {"12AB", "12;x\n", true},
      {"123",
       std::string("12\0"
                   "3;x\n",
                   6),
       false},
      {"2147483647", "99999999999;x\n", true},
  };
  for (const MatchCase& c : cases) {
    RequestedCode code = make_requested_code(c.code);
    EXPECT_EQ(c.matches,
              first_field_matches(TextLine{c.line.data(), c.line.size()}, code))
        << c.code << " ~ " << c.line;
  }
}

struct StringSource {
  std::string bytes;
  size_t offset = 0;
};

static size_t read_string(void* context, char* destination, size_t capacity) {
  StringSource* source = static_cast<StringSource*>(context);
  size_t n = std::min(capacity, source->bytes.size() - source->offset);
  memcpy(destination, source->bytes.data() + source->offset, n);
  source->offset += n;
  return n;
}

// The code file bytes that one daily file's scan writes; its messages go
// to *complaints when given.
static std::string scan_to_record(const std::string& daily_bytes,
                                  const char* code_text,
                                  std::string* complaints = nullptr) {
  StringSource source{daily_bytes};
  std::vector<char> block(kReadBlockSize);
  TextReader reader;
  init_text_reader(&reader, ByteSource{read_string, &source}, block.data(),
                   block.size(), kLineBufferSize);
  ScratchFile out = open_scratch_file();
  EXPECT_NE(nullptr, out.file) << out.path;
  if (out.file == nullptr) return "";
  RequestedCode code = make_requested_code(code_text);
  testing::internal::CaptureStderr();
  scan_daily_lines(&reader, plain_name("20150822.txt"), 20150822, code,
                   out.file);
  std::string said = testing::internal::GetCapturedStderr();
  if (complaints != nullptr) *complaints = said;
  return read_and_remove_scratch_file(&out);
}

TEST(ScanDailyLines, WritesTheRecordOfTheFirstMatchingLine) {
  const std::string record =
      "FR00AB12CD34\tLIBELLE\t22.08.2015\t12,5\t13\t12\t12,8\t150\r\n";
  const char* variants[] = {
      "FR00AB12CD34;LIBELLE;12,5;13;12;12,8;150\r\n",
      "FR00AB12CD34;;LIBELLE;;12,5;13;;12;12,8;150\n",
      "\tFR00AB12CD34\t;LIBELLE;12,5\t13;12;12,8;150\r",
      ("X;a;1;1;1;1;1\nFR00AB12CD34;LIBELLE;12,5;13;12;12,8;150;extra;9\n"
       "FR00AB12CD34;SECOND;1;1;1;1;1\n"),
  };
  for (const char* daily : variants) {
    std::string said;
    EXPECT_EQ(record, scan_to_record(daily, "FR00AB12CD34", &said)) << daily;
    EXPECT_EQ("", said) << daily;
  }
}

TEST(ScanDailyLines, StopsAtTheFirstMatchEvenWhenItFails) {
  std::string said;
  EXPECT_EQ("", scan_to_record("6;a;1;1;1;1;1\n7;a;1,2345;1;1;1;1\n"
                               "7;b;1;1;1;1;1\n",
                               "7", &said));
  EXPECT_EQ("Fichier '20150822.txt', Ligne 2 : cours d'ouverture incoherent.\n",
            said);
}

struct ComplaintCase {
  const char* line;
  const char* complaint;
};

TEST(ScanDailyLines, ReportsOnlyTheFirstIncoherentOrMissingField) {
  const ComplaintCase cases[] = {
      {"7;a;1,2345;1.1.1;1;1;1\n", "cours d'ouverture incoherent"},
      {"7;a;1;1.1.1;1;1;1\n", "cours le plus haut incoherent"},
      {"7;a;1;1;1,,1;1;1\n", "cours le plus bas incoherent"},
      {"7;a;1;1;1;9,9999;1\n", "cours de cloture incoherent"},
      {"7;a;1;1;1;1;1,5\n", "volume incoherent"},
      {"7\n", "cours d'ouverture incoherent"},
      {"7;a\n", "cours d'ouverture incoherent"},
      {"7;a;1;2\n", "cours le plus bas incoherent"},
      {"7;a;1;2;3;4\n", "volume incoherent"},
  };
  for (const ComplaintCase& c : cases) {
    std::string said;
    EXPECT_EQ("", scan_to_record(c.line, "7", &said)) << c.line;
    EXPECT_EQ(
        std::string("Fichier '20150822.txt', Ligne 1 : ") + c.complaint + ".\n",
        said)
        << c.line;
  }
}

TEST(ScanDailyLines, KeepsARecordOfMoreThan239CharactersWhole) {
  std::string label(300, 'L');
  EXPECT_EQ("7\t" + label + "\t22.08.2015\t1\t2\t3\t4\t5\r\n",
            scan_to_record("7;" + label + ";1;2;3;4;5\n", "7"));
}

// A daily file for extract_from_daily_file: its bytes, read from `offset`
// on, each read failing once it starts at `fail_at`.
struct FakeDailyFile {
  std::string bytes;
  size_t offset = 0;
  size_t fail_at = std::string::npos;
};

static size_t read_fake_daily(void* context, int, char* destination,
                              size_t capacity) {
  FakeDailyFile* file = static_cast<FakeDailyFile*>(context);
  if (file->offset >= file->fail_at) return kReadFailed;
  size_t stop = std::min(file->bytes.size(), file->fail_at);
  size_t n = std::min(capacity, stop - file->offset);
  memcpy(destination, file->bytes.data() + file->offset, n);
  file->offset += n;
  return n;
}

static void close_fake_daily(void*, int) {}

// What the writing of one file shows: the code file's bytes, standard
// output's and standard error's, whether the run goes on, and how far the
// scan went.
struct Written {
  std::string record;
  std::string told;
  std::string said;
  bool goes_on;
  size_t scanned;

  bool operator==(const Written& other) const {
    return record == other.record && told == other.told && said == other.said &&
           goes_on == other.goes_on && scanned == other.scanned;
  }
};

static Written write_out(AheadFile* file, const RequestedCode& code) {
  Written written{"", "", "", false, 0};
  ScratchFile out = open_scratch_file();
  EXPECT_NE(nullptr, out.file) << out.path;
  if (out.file == nullptr) return written;
  fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  written.goes_on = extract_from_daily_file(file, plain_name("d/20150822.txt"),
                                            code, out.file);
  fflush(stdout);
  written.said = testing::internal::GetCapturedStderr();
  written.told = testing::internal::GetCapturedStdout();
  written.scanned = file->scanned;
  written.record = read_and_remove_scratch_file(&out);
  return written;
}

// The file's first `ahead` bytes as a thread reads them ahead in one read,
// cut at a 0x1A, and what follows them.
static AheadFile file_read_ahead(FakeDailyFile* daily, const SpelledName* name,
                                 const DailyFileCalls* calls, size_t ahead,
                                 std::vector<char>* bytes) {
  AheadFile file = {};
  file.name = name;
  file.opened = DailyFileOpen::regular;
  file.calls = calls;
  file.tail = AheadTail::more;
  // Room for a byte more, so that the data of a cut of no bytes is a
  // buffer, as a thread's is, and not null.
  bytes->reserve(ahead + 1);
  bytes->assign(daily->bytes.begin(), daily->bytes.begin() + ahead);
  bool ended = false;
  file.bytes = bytes->data();
  file.size = text_mode_size(bytes->data(), ahead, &ended);
  file.reads = 1;
  daily->offset = ahead;
  if (ended || (ahead == daily->bytes.size() && daily->fail_at > ahead)) {
    file.tail = AheadTail::end;
  } else if (daily->fail_at <= ahead) {
    file.tail = AheadTail::failed;
  }
  return file;
}

// Each cut of a daily file's bytes read ahead, whole or in part, then a
// failed read or the rest: what the thread found, written out, and the
// scan's part after it, give the bytes that the file scanned by the scan
// alone gives. Cuts fall inside CR LF pairs, inside the pieces of a long
// line, before and after a 0x1A.
TEST(AheadScan, WritesWhatTheScanAloneWritesAtEveryCut) {
  std::string long_line = "X;" + std::string(600, 'x') + "\n";
  // A long line's second piece starts with the code: read 2 matches.
  std::string piece_code = std::string(499, 'y') + "7;p;1;2;3;4;5\n";
  struct Case {
    const char* code;
    std::string daily;
  };
  const Case cases[] = {
      {"FR00AB12CD34",
       "A;a;1;1;1;1;1\r\nFR00AB12CD34;LIB;12,5;13;12;12,8;150\r\nB;b\r\n"},
      {"FR00AB12CD34", "FR00AB12CD34;LIB;12,5;13;12;12,8;150"},
      {"FR00AB12CD34", long_line + "FR00AB12CD34;L;1;2;3;4;5\r\n"},
      {"7", piece_code},
      {"7", "6;a;1;1;1;1;1\r\n7;a;1,2345;1;1;1;1\r\n7;b;1;1;1;1;1\r\n"},
      {"7",
       "1;a\r\n\x1A"
       "7;a;1;1;1;1;1\r\n"},
      {"7", "1;a\r\n7;a;1;1;1;1;1\r\x1A\n"},
      {"123", "0123;a;1;1;1;1;1\r\r\n"},
      {"123", std::string("12\0"
                          "3;a\r\n123\0;a;1;1;1;1;1\n",
                          22)},
      {"FR00AB12CD34", "A;a;1;1;1;1;1\r\nB;b;2;2;2;2;2\r\n"},
      {"FR00AB12CD34", ""},
  };
  const SpelledName name = plain_name("20150822.txt");
  for (const Case& c : cases) {
    RequestedCode code = make_requested_code(c.code);
    AheadScan scan = quote_ahead_scan(code);
    for (size_t fail : {std::string::npos, size_t{0}}) {
      for (size_t ahead = 0; ahead <= c.daily.size(); ++ahead) {
        FakeDailyFile daily{c.daily, 0, fail == 0 ? ahead : fail};
        DailyFileCalls calls{nullptr, read_fake_daily, close_fake_daily,
                             nullptr, &daily,          nullptr};
        AheadFile alone = {};
        alone.name = &name;
        alone.opened = DailyFileOpen::regular;
        alone.calls = &calls;
        alone.tail = AheadTail::more;
        Written expected = write_out(&alone, code);

        // The thread with descriptors of its own reads the rest itself,
        // and leaves the scan nothing to read.
        for (bool thread_descriptor : {false, true}) {
          std::vector<char> bytes;
          AheadFile file =
              file_read_ahead(&daily, &name, &calls, ahead, &bytes);
          // The thread reads on in its own block, where its bytes lie.
          std::vector<char> reader_block(kAheadDeepReadSize);
          file.thread_descriptor = thread_descriptor;
          if (thread_descriptor) {
            memcpy(reader_block.data(), file.bytes, file.size);
            file.bytes = reader_block.data();
            file.reader_block = reader_block.data();
            file.reader_block_size = reader_block.size();
          }
          if (thread_descriptor && ahead == 0) {
            file.bytes = nullptr;  // as a stream: nothing read ahead
            file.reads = 0;
          }
          char record[kAheadRecordSize];
          bool scanned = ahead > 0 || thread_descriptor;
          if (scanned) scan.scan(scan.context, &file, record);
          // Bytes that hold the whole line decide it in the thread.
          if (ahead == c.daily.size() && fail == std::string::npos) {
            EXPECT_NE(AheadFinding::partial, file.finding) << c.daily;
          }
          // Bytes that end at a failed read, or the thread's descriptor,
          // leave nothing of the file to the scan.
          if (thread_descriptor ||
              (scanned && file.tail == AheadTail::failed)) {
            ASSERT_NE(AheadFinding::partial, file.finding) << c.daily;
            ASSERT_NE(AheadFinding::none, file.finding) << c.daily;
            file.calls = nullptr;  // no read left for the scan to make
          }
          EXPECT_EQ(expected, write_out(&file, code))
              << c.code << " in '" << c.daily << "', " << ahead
              << " read ahead, failing: " << (fail == 0)
              << ", the thread's descriptor: " << thread_descriptor;
        }
      }
    }
    scan.release(scan.context);
  }
}

// What each outcome puts in the slot, where the thread decides it.
TEST(AheadScan, FindsTheRecordTheIncoherentFieldOrTheEndInTheSlot) {
  struct Case {
    std::string daily;
    AheadTail tail;
    AheadFinding finding;
    uint64_t line_number;
    size_t resume_at;
  };
  const Case cases[] = {
      {"6;a\r\n7;a;1;2;3;4;5\r\n", AheadTail::more, AheadFinding::record, 0, 0},
      {"6;a\r\n7;a;1;2;3;4;5", AheadTail::end, AheadFinding::record, 0, 0},
      // Its line feed may yet come: the line is open.
      {"6;a\r\n7;a;1;2;3;4;5", AheadTail::more, AheadFinding::partial, 1, 5},
      {"6;a\r\n7;a;1;2;3;4;5\r", AheadTail::more, AheadFinding::partial, 1, 5},
      // A failed read after it: the scan would read nothing more.
      {"6;a\r\n7;a;1;2;3;4;5", AheadTail::failed, AheadFinding::unread, 0, 0},
      {"6;a\r\n7;a;1,2345;2;3;4;5\r\n", AheadTail::more,
       AheadFinding::incoherent, 2, 0},
      {"6;a\r\n8;a\r\n", AheadTail::end, AheadFinding::absent, 0, 0},
      {"6;a\r\n8;a\r\n", AheadTail::more, AheadFinding::partial, 2, 10},
  };
  const SpelledName name = plain_name("20150822.txt");
  RequestedCode code = make_requested_code("7");
  AheadScan scan = quote_ahead_scan(code);
  for (const Case& c : cases) {
    std::string bytes = c.daily;
    AheadFile file = {};
    file.name = &name;
    file.opened = DailyFileOpen::regular;
    file.bytes = &bytes[0];
    file.size = bytes.size();
    file.reads = 1;
    file.tail = c.tail;
    char record[kAheadRecordSize];
    scan.scan(scan.context, &file, record);
    EXPECT_EQ(c.finding, file.finding) << c.daily;
    if (c.finding == AheadFinding::record) {
      EXPECT_EQ("7\ta\t22.08.2015\t1\t2\t3\t4\t5\r\n",
                std::string(file.record, file.record_size));
      EXPECT_EQ(record, file.record);
    }
    if (c.finding == AheadFinding::incoherent) {
      EXPECT_EQ(c.line_number, file.line_number);
      EXPECT_EQ(static_cast<int>(QuoteField::opening), file.field);
    }
    if (c.finding == AheadFinding::partial) {
      EXPECT_EQ(c.line_number, file.line_number) << c.daily;
      EXPECT_EQ(c.resume_at, file.resume_at) << c.daily;
    }
  }
  scan.release(scan.context);
}
