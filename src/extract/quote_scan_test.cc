#include "extract/quote_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/texts.h"
#include "extract/date_label.h"
#include "extract/scratch_file_for_tests.h"

struct MatchCase {
  const char* code;
  std::string line;
  bool matches;
};

TEST(FirstFieldMatches, TextualIsExactNumericIsByValue) {
  const MatchCase cases[] = {
      {"FR00AB12CD34", "FR00AB12CD34;LIBELLE;2;4;1;3;5\n", true},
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
              line_matches_code(TextLine{c.line.data(), c.line.size()}, code))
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

// The record's date of the day that scan_to_record dates its record with.
static std::string day_label() {
  char label[kDateLabelSize];
  make_date_label(20150822, label);
  return label;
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
  RequestedCode code = make_requested_code(code_text);
  std::string record;
  testing::internal::CaptureStderr();
  scan_daily_lines(&reader, plain_name("20150822.txt"), 20150822, code,
                   &record);
  std::string said = testing::internal::GetCapturedStderr();
  if (complaints != nullptr) *complaints = said;
  return record;
}

TEST(ScanDailyLines, WritesTheRecordOfTheFirstMatchingLine) {
  const std::string record =
      "FR00AB12CD34\tLIBELLE\t" + day_label() + "\t12,5\t13\t12\t12,8\t150\r\n";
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
  FailedCheck failed;
};

TEST(ScanDailyLines, ReportsOnlyTheFirstIncoherentOrMissingField) {
  const ComplaintCase cases[] = {
      {"7;a;1,2345;1.1.1;1;1;1\n", FailedCheck::opening},
      {"7;a;1;1.1.1;1;1;1\n", FailedCheck::highest},
      {"7;a;1;1;1,,1;1;1\n", FailedCheck::lowest},
      {"7;a;1;1;1;9,9999;1\n", FailedCheck::closing},
      {"7;a;1;1;1;1;1,5\n", FailedCheck::volume},
      {"7\n", FailedCheck::opening},
      {"7;a\n", FailedCheck::opening},
      {"7;a;1;2\n", FailedCheck::lowest},
      {"7;a;1;2;3;4\n", FailedCheck::volume},
  };
  for (const ComplaintCase& c : cases) {
    std::string said;
    EXPECT_EQ("", scan_to_record(c.line, "7", &said)) << c.line;
    EXPECT_EQ(std::string("Fichier '20150822.txt', Ligne 1") +
                  kCheckComplaints[static_cast<size_t>(c.failed)] + "\n",
              said)
        << c.line;
  }
}

TEST(ScanDailyLines, KeepsARecordOfMoreThan239CharactersWhole) {
  std::string label(300, 'L');
  EXPECT_EQ("7\t" + label + "\t" + day_label() + "\t2\t4\t1\t3\t5\r\n",
            scan_to_record("7;" + label + ";2;4;1;3;5\n", "7"));
}

// A stand-in daily file for decide_daily_file: its bytes, given at most
// `chunk` a read (0: as many as asked), each read failing once it starts
// at `fail_at`; its open tells `told_size`, and every call is counted.
struct FakeDailyFile {
  std::string bytes;
  size_t chunk = 0;
  size_t fail_at = std::string::npos;
  size_t told_size = 0;
  DailyFileOpen opened = DailyFileOpen::regular;
  size_t offset = 0;
  size_t reads = 0;
  size_t opens = 0;
  size_t closes = 0;
  DailyFileFailure failure = DailyFileFailure::denied;  // what the OS tells
  size_t failures_asked = 0;
};

static DailyFileOpen open_fake_daily(void* context, const DailyFolder*,
                                     const SpelledName&, int* file,
                                     size_t* size) {
  FakeDailyFile* daily = static_cast<FakeDailyFile*>(context);
  ++daily->opens;
  if (daily->opened == DailyFileOpen::regular ||
      daily->opened == DailyFileOpen::stream) {
    *file = 5;
    *size = daily->told_size;
  }
  return daily->opened;
}

static size_t read_fake_daily(void* context, int file, char* destination,
                              size_t capacity) {
  FakeDailyFile* daily = static_cast<FakeDailyFile*>(context);
  EXPECT_EQ(5, file);
  ++daily->reads;
  if (daily->offset >= daily->fail_at) return kReadFailed;
  size_t stop = std::min(daily->bytes.size(), daily->fail_at);
  size_t n = std::min(capacity, stop - daily->offset);
  if (daily->chunk > 0) n = std::min(n, daily->chunk);
  memcpy(destination, daily->bytes.data() + daily->offset, n);
  daily->offset += n;
  return n;
}

static bool close_fake_daily(void* context, int file) {
  EXPECT_EQ(5, file);
  ++static_cast<FakeDailyFile*>(context)->closes;
  return true;
}

static DailyFileFailure fake_failure_met(void* context, const DailyFolder*,
                                         const SpelledName& name) {
  FakeDailyFile* daily = static_cast<FakeDailyFile*>(context);
  EXPECT_EQ("20150822.txt", name.bytes);
  ++daily->failures_asked;
  return daily->failure;
}

static DailyFileCalls fake_daily_calls(FakeDailyFile* daily) {
  DailyFileCalls calls = {};
  calls.open = open_fake_daily;
  calls.failure_met = fake_failure_met;
  calls.context = daily;
  return calls;
}

// The scan reads and closes a daily file and nothing else.
static FileCalls fake_file_calls(FakeDailyFile* daily) {
  FileCalls calls = {};
  calls.read = read_fake_daily;
  calls.close = close_fake_daily;
  calls.context = daily;
  return calls;
}

// What the run shows of one file: the code file's bytes, standard
// output's and standard error's, and whether the run goes on.
struct Written {
  std::string record;
  std::string told;
  std::string said;
  bool goes_on;

  bool operator==(const Written& other) const {
    return record == other.record && told == other.told && said == other.said &&
           goes_on == other.goes_on;
  }
};

// What `write` shows, given a code file.
template <typename Write>
static Written captured(Write write) {
  Written written{"", "", "", false};
  ScratchFile out = open_scratch_file();
  EXPECT_NE(nullptr, out.file) << out.path;
  if (out.file == nullptr) return written;
  flush_console_output();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  written.goes_on = write(out.file);
  flush_console_output();
  written.said = testing::internal::GetCapturedStderr();
  written.told = testing::internal::GetCapturedStdout();
  written.record = read_and_remove_scratch_file(&out);
  return written;
}

static bool write_to_file(void* context, const char* bytes, size_t size) {
  return fwrite(bytes, 1, size, static_cast<FILE*>(context)) == size;
}

static Written write_out(const DailyFileOutcome& outcome) {
  return captured([&](FILE* out) {
    BufferedWriter records;
    start_buffered_writer(&records, write_to_file, out, kMaxRecordSize);
    bool goes_on = write_daily_file_outcome(
        outcome, plain_name("d/20150822.txt"), &records);
    EXPECT_TRUE(flush_buffered(&records));
    return goes_on;
  });
}

static DailyFileOutcome decided_outcome(FakeDailyFile* daily,
                                        const RequestedCode& code) {
  DailyFileOutcome outcome;
  std::vector<char> block(kScanBlockSize);
  decide_daily_file(fake_daily_calls(daily), fake_file_calls(daily), nullptr,
                    plain_name("20150822.txt"), make_first_field_key(code),
                    block.data(), &outcome);
  EXPECT_EQ(1u, daily->opens);
  EXPECT_EQ(daily->opened == DailyFileOpen::regular ||
                    daily->opened == DailyFileOpen::stream
                ? 1u
                : 0u,
            daily->closes);
  return outcome;
}

static Written decided(FakeDailyFile* daily, const RequestedCode& code) {
  return write_out(decided_outcome(daily, code));
}

// The scan alone, a byte a read, over the bytes that the file gives
// before its failed read.
static Written scanned_byte_by_byte(const std::string& bytes, size_t fail_at,
                                    const RequestedCode& code) {
  FakeDailyFile daily{bytes, 1, fail_at};
  TextReader reader;
  char block[kScanBlockSize];
  auto read_one = [](void* context, char* destination, size_t capacity) {
    return read_fake_daily(context, 5, destination, capacity);
  };
  init_text_reader(&reader, ByteSource{read_one, &daily}, block, sizeof block,
                   kLineBufferSize);
  return captured([&](FILE* out) {
    std::string record;
    bool goes_on = scan_daily_lines(&reader, plain_name("d/20150822.txt"),
                                    20150822, code, &record);
    EXPECT_EQ(record.size(), fwrite(record.data(), 1, record.size(), out));
    return goes_on;
  });
}

// Whatever the sizes of its reads, the size its open tells and the byte
// its reads fail from, a daily file comes to what the scan alone, a byte
// a read, makes of the same bytes. The cases put CR LF pairs, the
// pieces of long lines, 0x1A and NUL at the edges of reads.
TEST(DecideDailyFile, GivesWhatTheScanGivesAtEveryReadEdgeAndFailure) {
  std::string long_line = "X;" + std::string(600, 'x') + "\r\n";
  // A long line's second piece starts with the code: read 2 matches.
  std::string piece_code = std::string(499, 'y') + "7;p;2;4;1;3;5\n";
  // A code line past the first read and the block: the reads go on.
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "A;a;1;1;1;1;1\r\n";
  struct Case {
    const char* code;
    std::string daily;
  };
  const Case cases[] = {
      {"FR00AB12CD34",
       "A;a;1;1;1;1;1\r\nFR00AB12CD34;LIB;12,5;13;12;12,8;150\r\nB;b\r\n"},
      {"FR00AB12CD34", "FR00AB12CD34;LIB;12,5;13;12;12,8;150"},
      {"FR00AB12CD34", long_line + "FR00AB12CD34;L;2;4;1;3;5\r\n"},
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
      {"B", deep + "B;b;2;4;1;3;5\r\n"},
  };
  for (const Case& c : cases) {
    RequestedCode code = make_requested_code(c.code);
    size_t size = c.daily.size();
    // Each byte to fail from on a short file; on the long one, about the
    // reads' edges.
    std::vector<size_t> fails;
    for (size_t at = 0; at <= size; ++at) {
      if (size < 2000 || at % 4096 < 3 || at % 4096 > 4093 || at + 3 > size)
        fails.push_back(at);
    }
    fails.push_back(std::string::npos);
    for (size_t fail : fails) {
      Written expected;
      for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}}) {
        if (chunk == 1 && size > 2000 && fail != std::string::npos) continue;
        // Told a wrong size (a file that grew or shrank since its open),
        // the reads that come back short only at the end read alike.
        for (size_t told : {size_t{0}, size, size / 2, size + 9}) {
          if (chunk > 0 && told != 0 && told != size) continue;
          // A read short at the size told ends the file: the read after
          // it, which would fail, is not made.
          if (told > 0 && fail == told) {
            expected = scanned_byte_by_byte(c.daily.substr(0, told),
                                            std::string::npos, code);
          } else {
            expected = scanned_byte_by_byte(c.daily, fail, code);
          }
          FakeDailyFile daily{c.daily, chunk, fail, told};
          EXPECT_EQ(expected, decided(&daily, code))
              << c.code << " in '" << c.daily.substr(0, 80) << "', failing at "
              << fail << ", " << chunk << " a read, told " << told;
        }
      }
    }
  }
}

// A file that the scan needs whole, whose open told its size, takes one
// read; without its size, a first block, then the rest, then its end.
TEST(DecideDailyFile, ReadsAFileOfKnownSizeInOneRead) {
  std::string daily;
  for (int i = 0; i < 1500; ++i) daily += "A;a;1;1;1;1;1\r\n";
  struct Case {
    size_t told;
    size_t reads;
  };
  const Case cases[] = {{daily.size(), 1}, {0, 3}, {daily.size() - 1, 2}};
  for (const Case& c : cases) {
    FakeDailyFile file{daily, 0, std::string::npos, c.told};
    EXPECT_EQ((Written{"", "", "", true}),
              decided(&file, make_requested_code("7")));
    EXPECT_EQ(c.reads, file.reads) << c.told;
  }
}

// The outcomes that end before a line is read, and what the run shows.
TEST(DecideDailyFile, TellsFilesThatDoNotOpenAndReadsNothingForCodeMinusOne) {
  const std::string line = "-1;a;2;4;1;3;5\r\n";
  struct Case {
    DailyFileOpen opened;
    const char* code;
    bool goes_on;
    size_t reads;
  };
  const Case cases[] = {
      {DailyFileOpen::failed, "7", false, 0},
      {DailyFileOpen::too_many, "7", false, 0},
      {DailyFileOpen::regular, "-1", true, 0},
      {DailyFileOpen::stream, "-1", true, 0},
      {DailyFileOpen::stream, "-2", true, 2},
  };
  for (const Case& c : cases) {
    FakeDailyFile daily{line, 0, std::string::npos, line.size(), c.opened};
    Written written = decided(&daily, make_requested_code(c.code));
    EXPECT_EQ("", written.record);
    EXPECT_EQ(c.goes_on, written.goes_on);
    EXPECT_EQ(c.reads, daily.reads) << c.code;
    // Not opened: the message that names the file.
    EXPECT_EQ(c.goes_on ? "" : "\nErreur ouverture fichier 'd/20150822.txt'",
              written.told);
  }
}

// An open or a read that fails is asked at once what it met, and only
// then: the outcome carries it to the summary.
TEST(DecideDailyFile, AsksWhatAFailedOpenOrReadMetAndOnlyThen) {
  const std::string line = "7;a;2;4;1;3;5\r\n";
  struct Case {
    DailyFileOpen opened;
    size_t fail_at;
    DailyFileFailure told;
    DailyFileVerdict verdict;
    size_t asked;
  };
  const size_t kNever = std::string::npos;
  const Case cases[] = {
      {DailyFileOpen::failed, kNever, DailyFileFailure::denied,
       DailyFileVerdict::not_opened, 1},
      {DailyFileOpen::failed, kNever, DailyFileFailure::link_to_nowhere,
       DailyFileVerdict::not_opened, 1},
      {DailyFileOpen::regular, 0, DailyFileFailure::device_error,
       DailyFileVerdict::not_read, 1},
      {DailyFileOpen::stream, 3, DailyFileFailure::missing,
       DailyFileVerdict::not_read, 1},
      {DailyFileOpen::too_many, kNever, DailyFileFailure::denied,
       DailyFileVerdict::too_many, 0},
      {DailyFileOpen::regular, kNever, DailyFileFailure::denied,
       DailyFileVerdict::record, 0},
  };
  for (const Case& c : cases) {
    FakeDailyFile daily{line, 0, c.fail_at, 0, c.opened};
    daily.failure = c.told;
    DailyFileOutcome outcome =
        decided_outcome(&daily, make_requested_code("7"));
    EXPECT_EQ(c.verdict, outcome.verdict) << static_cast<int>(c.told);
    EXPECT_EQ(c.asked, daily.failures_asked) << static_cast<int>(c.told);
    if (c.asked > 0) {
      EXPECT_EQ(c.told, outcome.failure);
    }
  }
}

// A line of other separators reads as one field: the outcome tells that
// its incoherent line holds neither TAB nor ';'.
TEST(DecideDailyFile, TellsAnIncoherentLineWithoutSeparators) {
  struct Case {
    const char* bytes;
    bool unseparated;
  };
  const Case cases[] = {
      {"7,a,1.5,2,3,4,5\r\n", true},
      {"7 a 1.5 2 3 4 5\n", true},
      {"7;a;1,2,3;2;3;4;5\n", false},
      {"7\ta 1,5 2 3 4 5\n", false},
  };
  for (const Case& c : cases) {
    FakeDailyFile daily{c.bytes};
    DailyFileOutcome outcome =
        decided_outcome(&daily, make_requested_code("7"));
    EXPECT_EQ(DailyFileVerdict::incoherent, outcome.verdict) << c.bytes;
    EXPECT_EQ(c.unseparated, outcome.unseparated) << c.bytes;
  }
}

TEST(HoldsCodeAsWord, FindsTheCodeBetweenOtherCharactersOnly) {
  struct Case {
    const char* text;
    const char* code;
    bool held;
  };
  const Case cases[] = {
      {"FR00AB12CD34,LIBELLE,12.5", "FR00AB12CD34", true},
      {"x FR00AB12CD34", "FR00AB12CD34", true},
      {"FR00AB12CD345,x", "FR00AB12CD34", false},
      {"XFR00AB12CD34 FR00AB12CD34", "FR00AB12CD34", true},
      {"0410787,x", "410787", false},
      {"FR0000131104,410787,LIB", "410787", true},
      {"fr00ab12cd34,x", "FR00AB12CD34", false},
      {"anything", "", false},
      {"a-1,b", "-1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.held, holds_code_as_word(c.text, c.code))
        << c.text << " / " << c.code;
  }
}

// What the lines of a daily file show of the separators the scan reads.
TEST(LookAtSeparators, TellsASeparatorAndTheCodeInsideText) {
  struct Case {
    const char* bytes;
    const char* code;
    bool separator_seen;
    bool code_as_word;
  };
  const Case cases[] = {
      {"FR00AB12CD34,LIB,1,2,3,4,5\r\nX,Y\r\n", "FR00AB12CD34", false, true},
      {"A B C\nD E F\n", "FR00AB12CD34", false, false},
      {"Code;Nom\nFR00AB12CD34,LIB\n", "FR00AB12CD34", true, true},
      {"A;B\nC\tD\n", "FR00AB12CD34", true, false},
      // In a line of fields the code is no sign of other separators.
      {"A;FR00AB12CD34;1\nB;x\n", "FR00AB12CD34", true, false},
      {"A\t410787\t1\nB,410787\n", "410787", true, true},
      {"A B\nC;D\n", "", true, false},
      // The separator in the piece of a long line past its 499th byte.
      {"", "", true, false},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    if (bytes.empty()) bytes = std::string(600, 'x') + ";y\n";
    FakeDailyFile daily{bytes, 7};
    SeparatorFacts facts;
    std::vector<char> block(kScanBlockSize);
    EXPECT_TRUE(look_at_separators(
        fake_daily_calls(&daily), fake_file_calls(&daily), nullptr,
        plain_name("20150822.txt"), c.code, block.data(), &facts));
    EXPECT_EQ(c.separator_seen, facts.separator_seen) << bytes;
    EXPECT_EQ(c.code_as_word, facts.code_as_word) << bytes;
    EXPECT_EQ(1u, daily.closes);
  }
  // A read that fails: false, and the file closed all the same.
  FakeDailyFile failing{"A B\nC D\n", 0, 4};
  SeparatorFacts facts;
  std::vector<char> block(kScanBlockSize);
  EXPECT_FALSE(look_at_separators(
      fake_daily_calls(&failing), fake_file_calls(&failing), nullptr,
      plain_name("20150822.txt"), "X", block.data(), &facts));
  EXPECT_EQ(1u, failing.closes);
  // A file that does not open: false, and nothing to close.
  FakeDailyFile unopened{"A;B\n", 0, std::string::npos, 0,
                         DailyFileOpen::failed};
  EXPECT_FALSE(look_at_separators(
      fake_daily_calls(&unopened), fake_file_calls(&unopened), nullptr,
      plain_name("20150822.txt"), "X", block.data(), &facts));
  EXPECT_EQ(0u, unopened.closes);
  EXPECT_FALSE(facts.separator_seen);
}

// The outcomes that end the run are those whose writing ends it, but a
// file opened while the process held all it may, which the run opens
// once more.
TEST(OutcomeEndsRun, IsTheEndOfTheWritingButForTooMany) {
  const DailyFileVerdict verdicts[] = {
      DailyFileVerdict::record,   DailyFileVerdict::incoherent,
      DailyFileVerdict::no_line,  DailyFileVerdict::not_opened,
      DailyFileVerdict::too_many, DailyFileVerdict::not_read};
  for (DailyFileVerdict verdict : verdicts) {
    DailyFileOutcome outcome{};
    outcome.verdict = verdict;
    bool ends = !write_out(outcome).goes_on;
    EXPECT_EQ(ends && verdict != DailyFileVerdict::too_many,
              outcome_ends_run(outcome))
        << static_cast<int>(verdict);
  }
  DailyFileOutcome too_many{};
  too_many.verdict = DailyFileVerdict::too_many;
  EXPECT_FALSE(write_out(too_many).goes_on);
}
