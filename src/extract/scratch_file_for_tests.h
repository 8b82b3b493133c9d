#ifndef KESTROVA_EXTRACT_SCRATCH_FILE_FOR_TESTS_H_
#define KESTROVA_EXTRACT_SCRATCH_FILE_FOR_TESTS_H_

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

// A code file for a unit test, in the temporary folder, named for this
// test process alone. Not tmpfile: on Windows that puts the file at the
// root of the drive, which a user may not write to, and under wine, with
// several test processes at once, it failed now and then.
struct ScratchFile {
  std::string path;
  FILE* file = nullptr;  // null: it could not be made
};

inline ScratchFile open_scratch_file() {
  static std::atomic<unsigned> made{0};
  static const unsigned process_tag = std::random_device()();
  ScratchFile scratch;
  scratch.path = (std::filesystem::temp_directory_path() /
                  ("kestrova_scratch_" + std::to_string(process_tag) + "_" +
                   std::to_string(made++)))
                     .string();
  scratch.file = fopen(scratch.path.c_str(), "w+b");
  return scratch;
}

// Everything written to it; the file is closed and removed.
inline std::string read_and_remove_scratch_file(ScratchFile* scratch) {
  std::string written;
  fflush(scratch->file);
  long size = ftell(scratch->file);
  if (size > 0) {
    written.resize(static_cast<size_t>(size));
    rewind(scratch->file);
    written.resize(fread(&written[0], 1, written.size(), scratch->file));
  }
  fclose(scratch->file);
  std::remove(scratch->path.c_str());
  return written;
}

#endif  // KESTROVA_EXTRACT_SCRATCH_FILE_FOR_TESTS_H_
