#include "dailyfiles/daily_file_list.h"

#include <algorithm>

#include "common/decimal.h"
#include "common/file_stem.h"
#include "common/platform.h"
#include "common/texts.h"

std::string directory_prefix(std::string_view mask) {
  size_t separator = mask.find_last_of("\\/");
  if (separator == std::string_view::npos) return std::string();
  return std::string(mask.substr(0, separator + 1));
}

bool collect_daily_files(const std::string& mask, DailyFileList* list) {
  DirScan* scan = nullptr;
  if (!dir_scan_open(mask, &scan)) return false;
  std::string_view name;
  while (dir_scan_next(scan, &name)) {
    // Directories are judged like files: one named 2015 is taken, and
    // fails to open when its turn comes.
    if (decimal_value(file_stem(name)) <= 0) {
      say_entry_passed_over(name);
      continue;
    }
    list->names.emplace_back(name);
  }
  dir_scan_close(scan);
  return true;
}

void sort_daily_files(DailyFileList* list) {
  // std::string compares with memcmp: unsigned bytes, a prefix first.
  std::sort(list->names.begin(), list->names.end());
}

void release_daily_files(DailyFileList* list) {
  std::vector<std::string>().swap(list->names);
}
