#include "extract/quote_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
      {"FR00AB12CD34", std::string("FR00AB\0" "12CD34;x\n", 16), false},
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
      {"123", std::string("12\0" "3;x\n", 6), false},
      {"2147483647", "99999999999;x\n", true},
  };
  for (const MatchCase& c : cases) {
    RequestedCode code = make_requested_code(c.code);
    EXPECT_EQ(c.matches, first_field_matches(TextLine{c.line.data(), c.line.size()}, code))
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
  FILE* out = tmpfile();
  EXPECT_NE(nullptr, out);
  if (out == nullptr) return "";
  RequestedCode code = make_requested_code(code_text);
  testing::internal::CaptureStderr();
  scan_daily_lines(&reader, "20150822.txt", 20150822, code, out);
  std::string said = testing::internal::GetCapturedStderr();
  if (complaints != nullptr) *complaints = said;
  std::string written(static_cast<size_t>(ftell(out)), '\0');
  rewind(out);
  EXPECT_EQ(written.size(), fread(&written[0], 1, written.size(), out));
  fclose(out);
  return written;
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
  EXPECT_EQ(
      "Fichier '20150822.txt', Ligne 2 : cours d'ouverture incoherent.\n",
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
    EXPECT_EQ(std::string("Fichier '20150822.txt', Ligne 1 : ") +
                  c.complaint + ".\n",
              said)
        << c.line;
  }
}

TEST(ScanDailyLines, KeepsARecordOfMoreThan239CharactersWhole) {
  std::string label(300, 'L');
  EXPECT_EQ("7\t" + label + "\t22.08.2015\t1\t2\t3\t4\t5\r\n",
            scan_to_record("7;" + label + ";1;2;3;4;5\n", "7"));
}
