#include "dailyfiles/daily_file_list.h"

#include <algorithm>

#include "common/decimal.h"
#include "common/file_stem.h"
#include "common/name_spelling.h"
#include "common/texts.h"
#include "os/platform_listing.h"

size_t drive_prefix_length(const PathFacts& paths, std::string_view path) {
  bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                  (path[0] >= 'a' && path[0] <= 'z'));
  return paths.drive_letters && letter && path.size() >= 2 && path[1] == ':'
             ? 2
             : 0;
}

// One spelling's prefix: up to its last separator, or its drive alone.
static std::string_view prefix_of(const PathFacts& paths,
                                  std::string_view mask) {
  size_t separator = mask.find_last_of("\\/");
  size_t length = separator == std::string_view::npos ? 0 : separator + 1;
  return mask.substr(0, std::max(length, drive_prefix_length(paths, mask)));
}

SpelledName directory_prefix(const PathFacts& paths, const SpelledName& mask) {
  return spelled_name(prefix_of(paths, mask.bytes),
                      prefix_of(paths, os_spelling(mask)));
}

// The folder that one spelling of a mask lists, in that spelling.
static std::string mask_folder_spelling(const PathFacts& paths,
                                        std::string_view mask) {
  std::string prefix(prefix_of(paths, mask));
  if (prefix.empty()) return ".";
  // The separator is the folder itself for "/" and the root of a drive; a
  // drive alone names its current folder.
  if (prefix.size() > 1 && prefix.back() != ':' &&
      prefix[prefix.size() - 2] != ':')
    prefix.pop_back();
  return prefix;
}

SpelledName mask_folder(const PathFacts& paths, const SpelledName& mask) {
  return spelled_name(mask_folder_spelling(paths, mask.bytes),
                      mask_folder_spelling(paths, os_spelling(mask)));
}

// The last component of one spelling of a mask: what follows its prefix.
static std::string_view pattern_of(const PathFacts& paths,
                                   std::string_view mask) {
  return mask.substr(prefix_of(paths, mask).size());
}

ListingMask cut_mask(const PathFacts& paths, const SpelledName& mask) {
  return ListingMask{mask, mask_folder(paths, mask),
                     spelled_name(pattern_of(paths, mask.bytes),
                                  pattern_of(paths, os_spelling(mask)))};
}

ListingOutcome collect_daily_files(const ListingCalls& listing,
                                   const ListingMask& mask,
                                   DailyFileList* list) {
  DirScan* scan = nullptr;
  if (!listing.open(listing.context, mask, &scan))
    return ListingOutcome::nothing_matched;
  // The kept names wait end to end, each as its bytes, a NUL, its spelling
  // (empty where it has none of its own) and a NUL, until the enumeration
  // is closed: the list then takes them at the exact size, where growing
  // it name by name would hold half as much again, and twice while it
  // moves.
  std::string kept;
  size_t count = 0;
  std::string_view bytes;
  std::string_view spelling;
  while (listing.next(listing.context, scan, &bytes, &spelling)) {
    // Directories are judged like files: one named 2015 is taken, and
    // fails to open when its turn comes.
    if (decimal_value(file_stem(bytes)) <= 0) {
      say_entry_passed_over(
          SpelledName{std::string(bytes), std::string(spelling)});
      continue;
    }
    kept += bytes;
    kept += '\0';
    kept += spelling;
    kept += '\0';
    ++count;
  }
  bool failed = listing.failed(listing.context, scan);
  listing.close(listing.context, scan);
  if (failed) {
    // Days would drop out of the history unseen: no list at all.
    say_folder_not_read(mask.folder);
    return ListingOutcome::listing_failed;
  }
  list->names.reserve(list->names.size() + count);
  for (size_t start = 0; start < kept.size();) {
    size_t end = kept.find('\0', start);
    size_t spelling_end = kept.find('\0', end + 1);
    list->names.push_back(
        SpelledName{kept.substr(start, end - start),
                    kept.substr(end + 1, spelling_end - end - 1)});
    start = spelling_end + 1;
  }
  return ListingOutcome::listed;
}

void sort_daily_files(DailyFileList* list) {
  // std::string compares with memcmp: unsigned bytes, a prefix first. Day
  // names come in this order already from the listing, which ranks digits
  // as bytes too: then one pass over them suffices.
  auto bytes_before = [](const SpelledName& a, const SpelledName& b) {
    return a.bytes < b.bytes;
  };
  if (std::is_sorted(list->names.begin(), list->names.end(), bytes_before))
    return;
  std::sort(list->names.begin(), list->names.end(), bytes_before);
}

void release_daily_files(DailyFileList* list) {
  std::vector<SpelledName>().swap(list->names);
}
