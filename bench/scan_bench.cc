// Throughput of the text-mode reader, of the first-field test and of the
// scan of a whole daily file whose wanted line comes last, for a textual
// and a numeric code and for both separators, beside the floor of copying
// the bytes and finding their line feeds. Every figure counts the bytes of
// the daily file, so it reads as input bytes per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/requested_code.h"
#include "common/texts.h"
#include "extract/quote_scan.h"
#include "extract/text_reader.h"
#include "os/os_calls.h"

namespace {

const int kSecurities = 1500;  // lines of one daily file, as on a busy day
const char kTextualCode[] = "FR00AB12CD34";
const char kNumericCode[] = "120270";

// A small deterministic generator: the same bytes on every run.
struct Random {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

std::string price_text(uint32_t thousandths) {
  std::string text = std::to_string(thousandths / 1000) + ",";
  std::string decimals = std::to_string(1000 + thousandths % 1000);
  return text + decimals.substr(1);
}

// A daily file as the quote site writes it: CR LF line ends, half the
// securities with an ISIN (most starting with FR, as real ones do), half
// with a six-digit Sicovam number, names of one to three words. The wanted
// security is the last line; no other line carries either wanted code.
std::string make_daily_file(char separator, const char* wanted) {
  static const char* const kWords[] = {
      "KROVEL",  "DRANZU", "THIMOR",  "BLAQUE",  "STRANIV",  "GOLPRE",
      "ENERGIE", "GROUPE", "HOLDING", "FINANCE", "SYSTEMES", "ET FILS"};
  static const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  Random random{20150822};
  std::string bytes;
  for (int i = 0; i < kSecurities; ++i) {
    std::string code;
    if (i == kSecurities - 1) {
      code = wanted;
    } else if (random.below(2) == 0) {
      code = random.below(4) == 0 ? "XX" : "FR";
      for (int k = 0; k < 10; ++k) code += kAlnum[random.below(36)];
    } else {
      do {
        code = std::to_string(100000 + random.below(900000));
      } while (code == kNumericCode);
    }
    std::string name = kWords[random.below(12)];
    for (uint32_t words = random.below(3); words > 0; --words) {
      name += ' ';
      name += kWords[random.below(12)];
    }
    uint32_t close = 1000 + random.below(600000);
    bytes += code + separator + name;
    for (int k = 0; k < 4; ++k) {
      bytes += separator;
      bytes += price_text(close + random.below(close / 50 + 1));
    }
    bytes += separator + std::to_string(random.below(2000000)) + "\r\n";
  }
  return bytes;
}

struct MemorySource {
  const std::string* bytes;
  size_t offset;
};

size_t read_memory(void* context, char* destination, size_t capacity) {
  MemorySource* source = static_cast<MemorySource*>(context);
  size_t left = source->bytes->size() - source->offset;
  size_t n = capacity < left ? capacity : left;
  memcpy(destination, source->bytes->data() + source->offset, n);
  source->offset += n;
  return n;
}

const char* separator_name(char separator) {
  return separator == '\t' ? "tab" : "semicolon";
}

// The floor that any reader of lines stands on: the file copied a block at
// a time, as read(2) copies it, and every LF found with memchr. The
// reader's figures are best read as a ratio to this one.
void find_line_feeds(benchmark::State& state, char separator) {
  std::string bytes = make_daily_file(separator, kTextualCode);
  std::vector<char> block(kReadBlockSize);
  for (auto _ : state) {
    size_t lines = 0;
    for (size_t offset = 0; offset < bytes.size(); offset += block.size()) {
      size_t n = bytes.size() - offset < block.size() ? bytes.size() - offset
                                                      : block.size();
      memcpy(block.data(), bytes.data() + offset, n);
      const char* p = block.data();
      const char* end = p + n;
      while (const void* lf = memchr(p, '\n', static_cast<size_t>(end - p))) {
        ++lines;
        p = static_cast<const char*>(lf) + 1;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

// Every read of the file, through the reader's block of the real size.
void read_lines(benchmark::State& state, char separator) {
  std::string bytes = make_daily_file(separator, kTextualCode);
  std::vector<char> block(kReadBlockSize);
  for (auto _ : state) {
    MemorySource source{&bytes, 0};
    TextReader reader;
    init_text_reader(&reader, ByteSource{read_memory, &source}, block.data(),
                     block.size(), kLineBufferSize);
    TextLine line;
    size_t reads = 0;
    while (read_text_line(&reader, &line)) ++reads;
    benchmark::DoNotOptimize(reads);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

// The first-field test over every read of the file, with the key made once
// as the scan makes it; the reads are made beforehand.
void test_first_fields(benchmark::State& state, const char* code_text,
                       char separator) {
  std::string bytes = make_daily_file(separator, code_text);
  std::vector<std::string> reads;
  {
    std::vector<char> block(kReadBlockSize);
    MemorySource source{&bytes, 0};
    TextReader reader;
    init_text_reader(&reader, ByteSource{read_memory, &source}, block.data(),
                     block.size(), kLineBufferSize);
    TextLine line;
    while (read_text_line(&reader, &line))
      reads.emplace_back(line.data, line.size);
  }
  std::vector<TextLine> lines;
  for (const std::string& read : reads)
    lines.push_back(TextLine{read.data(), read.size()});
  RequestedCode code = make_requested_code(code_text);
  FirstFieldKey key = make_first_field_key(code);
  for (auto _ : state) {
    size_t matches = 0;
    for (const TextLine& line : lines) matches += line_matches_key(line, key);
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

// The whole scan of the file: every read, its first-field test, and the
// record of the last line.
void scan_file(benchmark::State& state, const char* code_text, char separator) {
  std::string bytes = make_daily_file(separator, code_text);
  std::vector<char> block(kReadBlockSize);
  RequestedCode code = make_requested_code(code_text);
  std::string record;
  const SpelledName path = plain_name("20150822.txt");
  for (auto _ : state) {
    MemorySource source{&bytes, 0};
    TextReader reader;
    init_text_reader(&reader, ByteSource{read_memory, &source}, block.data(),
                     block.size(), kLineBufferSize);
    scan_daily_lines(&reader, path, 20150822, code, &record);
    benchmark::DoNotOptimize(record.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  start_console(platform_os_calls().console);  // for the scan's messages
  for (char separator : {';', '\t'}) {
    std::string sep = separator_name(separator);
    benchmark::RegisterBenchmark(("LineFeedFloor/" + sep).c_str(),
                                 find_line_feeds, separator);
    benchmark::RegisterBenchmark(("ReadTextLine/" + sep).c_str(), read_lines,
                                 separator);
    for (const char* code : {kTextualCode, kNumericCode}) {
      std::string kind = code == kTextualCode ? "textual" : "numeric";
      benchmark::RegisterBenchmark(
          ("FirstFieldTest/" + kind + "/" + sep).c_str(), test_first_fields,
          code, separator);
      benchmark::RegisterBenchmark(
          ("ScanDailyLines/" + kind + "/" + sep).c_str(), scan_file, code,
          separator);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
