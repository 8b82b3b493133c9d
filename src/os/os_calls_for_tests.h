#ifndef KESTROVA_OS_OS_CALLS_FOR_TESTS_H_
#define KESTROVA_OS_OS_CALLS_FOR_TESTS_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "dailyfiles/daily_file_list.h"
#include "os/os_calls.h"

// The OS's own calls under plain names, for the tests of the platform
// layer and of what lists and reads through it: each forwards to
// platform_os_calls()'s.

inline const OsCalls& os_calls() {
  static const OsCalls calls = platform_os_calls();
  return calls;
}

inline std::vector<SpelledName> program_arguments(int argc, char* argv[]) {
  const ProcessCalls& c = os_calls().process;
  return c.program_arguments(c.context, argc, argv);
}
inline bool streams_share_terminal() {
  const ConsoleCalls& c = os_calls().console;
  return c.streams_share_terminal(c.context);
}

inline size_t drive_prefix_length(std::string_view path) {
  return drive_prefix_length(os_calls().paths, path);
}
inline bool dir_scan_open(const ListingMask& mask, DirScan** scan) {
  const ListingCalls& c = os_calls().listing;
  return c.open(c.context, mask, scan);
}
inline bool dir_scan_next(DirScan* scan, std::string_view* bytes,
                          std::string_view* spelling) {
  const ListingCalls& c = os_calls().listing;
  return c.next(c.context, scan, bytes, spelling);
}
inline bool dir_scan_failed(const DirScan* scan) {
  const ListingCalls& c = os_calls().listing;
  return c.failed(c.context, scan);
}
inline void dir_scan_close(DirScan* scan) {
  const ListingCalls& c = os_calls().listing;
  c.close(c.context, scan);
}

inline DailyFolder* open_daily_folder(const SpelledName& prefix) {
  const DailyFileCalls& c = os_calls().daily_files;
  return c.open_folder(c.context, prefix);
}
inline void close_daily_folder(DailyFolder* folder) {
  const DailyFileCalls& c = os_calls().daily_files;
  c.close_folder(c.context, folder);
}
inline DailyFileOpen open_daily_file(const DailyFolder* folder,
                                     const SpelledName& name, int* file,
                                     size_t* size = nullptr) {
  const DailyFileCalls& c = os_calls().daily_files;
  return c.open(c.context, folder, name, file, size);
}
inline size_t read_daily_file(int file, char* destination, size_t capacity) {
  const FileCalls& c = os_calls().files;
  return c.read(c.context, file, destination, capacity);
}
inline bool close_daily_file(int file) {
  const FileCalls& c = os_calls().files;
  return c.close(c.context, file);
}
inline DailyFileFailure daily_failure_met(const DailyFolder* folder,
                                          const SpelledName& name) {
  const DailyFileCalls& c = os_calls().daily_files;
  return c.failure_met(c.context, folder, name);
}
inline char folder_separator() { return os_calls().paths.folder_separator; }
inline size_t openable_file_count(size_t wanted) {
  const ProcessCalls& c = os_calls().process;
  return c.openable_file_count(c.context, wanted);
}
inline bool own_descriptor_table(const DailyFolder* folder) {
  const ProcessCalls& c = os_calls().process;
  return c.own_descriptor_table(c.context, folder);
}

inline size_t usable_core_count() {
  const ProcessCalls& c = os_calls().process;
  return c.usable_core_count(c.context);
}
inline double process_cpu_seconds() {
  const ProcessCalls& c = os_calls().process;
  return c.cpu_seconds(c.context);
}

#endif  // KESTROVA_OS_OS_CALLS_FOR_TESTS_H_
