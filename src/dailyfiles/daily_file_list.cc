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

std::string mask_folder(std::string_view mask) {
  std::string prefix = directory_prefix(mask);
  if (prefix.empty()) return ".";
  // The separator is the folder itself for "/" and the root of a drive.
  if (prefix.size() > 1 && prefix[prefix.size() - 2] != ':') prefix.pop_back();
  return prefix;
}

Collection collect_daily_files(const std::string& mask, DailyFileList* list) {
  DirScan* scan = nullptr;
  if (!dir_scan_open(mask, &scan)) return Collection::nothing_matched;
  // The kept names wait end to end, each ended by a NUL (no name holds
  // one), until the enumeration is closed: the list then takes them in one
  // allocation of the exact size, where growing it name by name would hold
  // half as much again, and twice while it moves.
  std::string kept;
  size_t count = 0;
  std::string_view name;
  while (dir_scan_next(scan, &name)) {
    // Directories are judged like files: one named 2015 is taken, and
    // fails to open when its turn comes.
    if (decimal_value(file_stem(name)) <= 0) {
      say_entry_passed_over(name);
      continue;
    }
    kept += name;
    kept += '\0';
    ++count;
  }
  bool failed = dir_scan_failed(scan);
  dir_scan_close(scan);
  if (failed) {
    // Days would drop out of the history unseen: no list at all.
    say_folder_not_read(mask_folder(mask));
    return Collection::listing_failed;
  }
  list->names.reserve(list->names.size() + count);
  for (size_t start = 0; start < kept.size();) {
    size_t end = kept.find('\0', start);
    list->names.emplace_back(kept, start, end - start);
    start = end + 1;
  }
  return Collection::listed;
}

void sort_daily_files(DailyFileList* list) {
  // std::string compares with memcmp: unsigned bytes, a prefix first. Day
  // names come in this order already from the listing, which ranks digits
  // as bytes too: then one pass over them suffices.
  if (std::is_sorted(list->names.begin(), list->names.end())) return;
  std::sort(list->names.begin(), list->names.end());
}

void release_daily_files(DailyFileList* list) {
  std::vector<std::string>().swap(list->names);
}
