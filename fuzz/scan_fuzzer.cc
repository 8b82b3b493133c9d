// The scan of one daily file, from raw bytes to the record or the message.
// The bytes are read twice: once to compare every read of the block reader
// and every code match with the models, once through scan_daily_lines,
// whose code file bytes and messages must be those the models predict.
//
// Input: 4 bytes of setup, the code, then the daily file's bytes.
//   [0] line buffer: below 0x80, 500 bytes (daily files); else 2 to 65
//   [1] bits 0-1: block size (the line buffer, +1, twice + 3, or 64 KiB);
//       bits 2-3: the day number that dates the record
//   [2] bytes per read of the source: 1 to 255, or 0 for as many as asked
//   [3] bits 0-4: length of the code (0 to 31), whose bytes follow;
//       bits 5-7: the file's size as its open tells it (not told, the
//       bytes' count, half of it, one more, 1, 4096); a wrong one only
//       where the source gives as many bytes as asked, since a regular
//       file's read comes back short only at its end

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/requested_code.h"
#include "common/texts.h"
#include "extract/date_label.h"
#include "extract/quote_scan.h"
#include "extract/text_reader.h"
#include "fuzz_console.h"
#include "reference_models.h"

struct MemorySource {
  std::string_view bytes;
  size_t chunk;  // 0: no limit
  size_t offset;
};

static size_t read_memory(void* context, char* destination, size_t capacity) {
  MemorySource* source = static_cast<MemorySource*>(context);
  size_t n = std::min(capacity, source->bytes.size() - source->offset);
  if (source->chunk != 0) n = std::min(n, source->chunk);
  memcpy(destination, source->bytes.data() + source->offset, n);
  source->offset += n;
  return n;
}

struct ScanSetup {
  size_t line_buffer_size;
  size_t block_size;
  size_t chunk;
  size_t told_size;  // 0: not told
  int32_t day_number;
  std::string code;
  std::string_view bytes;
};

static bool parse_setup(const uint8_t* data, size_t size, ScanSetup* setup) {
  if (size < 4) return false;
  setup->line_buffer_size =
      data[0] < 0x80 ? kLineBufferSize : 2 + (data[0] & 0x3F);
  size_t lbs = setup->line_buffer_size;
  const size_t kBlocks[] = {lbs, lbs + 1, 2 * lbs + 3, kReadBlockSize + lbs};
  setup->block_size = kBlocks[data[1] & 3];
  const int32_t kDays[] = {20150822, 20151322, 1231, 201508221};
  setup->day_number = kDays[(data[1] >> 2) & 3];
  setup->chunk = data[2];
  size_t code_size = std::min<size_t>(data[3] & 31, size - 4);
  setup->code.assign(reinterpret_cast<const char*>(data) + 4, code_size);
  setup->bytes =
      std::string_view(reinterpret_cast<const char*>(data) + 4 + code_size,
                       size - 4 - code_size);
  size_t whole = setup->bytes.size();
  const size_t kTold[] = {0, whole, whole / 2, whole + 1, 1, 4096, 0, whole};
  setup->told_size = kTold[data[3] >> 5];
  if (setup->chunk != 0 && setup->told_size != 0) setup->told_size = whole;
  return true;
}

static bool model_matches(std::string_view read, const RequestedCode& code) {
  std::vector<std::string_view> fields = split_at_separators(read_text(read));
  if (fields.empty()) return false;
  if (code.mode == CodeMode::numeric)
    return clamped_atol(fields[0]) == code.value;
  return fields[0] == code.text;
}

// What the scan must write: the record to the code file, or the message of
// the first incoherent field to standard error.
static void model_scan(const std::vector<std::string>& reads,
                       std::string_view path, int32_t day_number,
                       const RequestedCode& code, std::string* record,
                       std::string* message) {
  for (size_t i = 0; i < reads.size(); ++i) {
    if (!model_matches(reads[i], code)) continue;
    std::vector<std::string_view> f = split_at_separators(read_text(reads[i]));
    char label[kDateLabelSize];
    make_date_label(day_number, label);
    for (size_t k = 2; k < 7; ++k) {
      if (k >= f.size() || !decimal_is_coherent(f[k], k < 6 ? 3 : 0)) {
        // The fields' own checks come first, in line order; the text is
        // the program's own.
        *message = "Fichier '" + std::string(path) + "', Ligne " +
                   std::to_string(i + 1) + kCheckComplaints[k - 2] + "\n";
        return;
      }
    }
    *record = std::string(f[0]) + "\t" + std::string(f[1]) + "\t" + label;
    for (size_t k = 2; k < 7; ++k) *record += "\t" + std::string(f[k]);
    *record += "\r\n";
    return;
  }
}

// A reader over the setup's bytes, told their size as the setup says.
struct FuzzReader {
  MemorySource source;
  std::vector<char> block;
  TextReader reader;
};

static void init_fuzz_reader(const ScanSetup& setup, FuzzReader* r) {
  r->source = MemorySource{setup.bytes, setup.chunk, 0};
  r->block.assign(setup.block_size, '\0');
  init_text_reader(&r->reader, ByteSource{read_memory, &r->source},
                   r->block.data(), r->block.size(), setup.line_buffer_size);
  expect_text_size(&r->reader, setup.told_size);
}

static void check_reads(const ScanSetup& setup,
                        const std::vector<std::string>& model,
                        const RequestedCode& code) {
  FuzzReader fuzz_reader;
  init_fuzz_reader(setup, &fuzz_reader);
  TextReader& reader = fuzz_reader.reader;
  TextLine line;
  size_t count = 0;
  while (read_text_line(&reader, &line)) {
    std::string_view got(line.data, line.size);
    if (count >= model.size())
      fuzz_fail("the reader gives more reads than text-mode fgets",
                escaped(got));
    if (got != model[count])
      fuzz_fail("a read differs from text-mode fgets",
                "read " + std::to_string(count + 1) + ": got '" + escaped(got) +
                    "', fgets '" + escaped(model[count]) + "'");
    if (line_text(line) != read_text(model[count]))
      fuzz_fail("line_text differs from the model", escaped(got));
    if (line_matches_code(line, code) != model_matches(model[count], code))
      fuzz_fail(
          "line_matches_code differs from the model",
          "code '" + escaped(code.text) + "', read '" + escaped(got) + "'");
    ++count;
  }
  if (count != model.size())
    fuzz_fail("the reader gives fewer reads than text-mode fgets",
              std::to_string(count) + " of " + std::to_string(model.size()));
}

static void check_scan(const ScanSetup& setup,
                       const std::vector<std::string>& model,
                       const RequestedCode& code) {
  const char kPath[] = "d/20150822 %s%n.txt";
  std::string want_record, want_message;
  model_scan(model, kPath, setup.day_number, code, &want_record, &want_message);

  FuzzReader fuzz_reader;
  init_fuzz_reader(setup, &fuzz_reader);
  std::string record;
  console_capture_begin();
  scan_daily_lines(&fuzz_reader.reader, plain_name(kPath), setup.day_number,
                   code, &record);
  std::string stdout_bytes, stderr_bytes;
  console_capture_end(&stdout_bytes, &stderr_bytes);

  if (record != want_record)
    fuzz_fail(
        "the record differs from the model",
        "got '" + escaped(record) + "', want '" + escaped(want_record) + "'");
  if (stderr_bytes != want_message)
    fuzz_fail("the message differs from the model",
              "got '" + escaped(stderr_bytes) + "', want '" +
                  escaped(want_message) + "'");
  if (!stdout_bytes.empty())
    fuzz_fail("the scan wrote to standard output", escaped(stdout_bytes));
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  console_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScanSetup setup;
  if (!parse_setup(data, size, &setup)) return 0;
  RequestedCode code = make_requested_code(setup.code);
  if (code.value != clamped_atol(setup.code) ||
      (code.mode == CodeMode::numeric) != (code.value != 0) ||
      code.text != setup.code)
    fuzz_fail("make_requested_code differs from the model",
              escaped(setup.code));
  std::vector<std::string> model =
      text_mode_reads(setup.bytes, setup.line_buffer_size);
  check_reads(setup, model, code);
  check_scan(setup, model, code);
  return 0;
}
