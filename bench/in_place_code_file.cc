// The code file written in place, as kestrova wrote it before it replaced
// the code file whole: emptied at the start, the records written as they
// come, a run that stops part way leaving a cut file. Linked into
// kestrova_in_place only, the reference that bench/run.sh times beside
// the shipped program.

#include <cstdio>
#include <string>

#include "common/platform_code_file.h"

struct CodeFileUpdate {
  FILE* records;
};

bool begin_code_file_update(const SpelledName& code_file_name,
                            CodeFileUpdate** update, FILE** records) {
  FILE* out = fopen(code_file_name.bytes.c_str(), "wb");
  if (out == nullptr) return false;
  *update = new CodeFileUpdate{out};
  *records = out;
  return true;
}

void start_code_file_writeback(CodeFileUpdate*) {}

bool finish_code_file_update(CodeFileUpdate* update) {
  bool written = fflush(update->records) == 0 && !ferror(update->records);
  written = fclose(update->records) == 0 && written;
  delete update;
  return written;
}
