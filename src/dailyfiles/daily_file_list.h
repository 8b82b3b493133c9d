#ifndef KESTROVA_DAILYFILES_DAILY_FILE_LIST_H_
#define KESTROVA_DAILYFILES_DAILY_FILE_LIST_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/name_spelling.h"
#include "os/platform_listing.h"

// The daily files of a run: entry names (no directory) whose stem reads as
// a positive number, as 20150822.txt does. No fixed capacity.
struct DailyFileList {
  std::vector<SpelledName> names;
};

// How many characters at the start of `path` name a drive and nothing
// more: 2 for the "X:" of a Windows path, whose folder is that drive's
// current one, so that "X:" stays in front of each path made from a mask
// such as X:2015*.txt; 0 where the OS's paths have no drives.
size_t drive_prefix_length(const PathFacts& paths, std::string_view path);

// The mask's parts are cut by the rule of `paths` for a drive in front.

// The mask up to and including its last '\' or '/', or "" when it has none.
// Put in front of a listed name, it gives the path to open.
SpelledName directory_prefix(const PathFacts& paths, const SpelledName& mask);

// The folder that a mask lists, as the mask names it: its directory without
// the last separator ("cours" for cours/*.txt), "." when it names none.
SpelledName mask_folder(const PathFacts& paths, const SpelledName& mask);

// The mask cut once: its folder (mask_folder) and its last component, for
// the listing; its prefix is directory_prefix's.
ListingMask cut_mask(const PathFacts& paths, const SpelledName& mask);

enum class ListingOutcome {
  listed,           // the mask matched entries: the list holds those kept
  nothing_matched,  // no entry at all, or the folder cannot be opened
  listing_failed,   // the folder's listing broke off; its message is printed
};

// Fills the list in `listing`'s enumeration order, printing a message for each
// entry that it passes over.
ListingOutcome collect_daily_files(const ListingCalls& listing,
                                   const ListingMask& mask,
                                   DailyFileList* list);

// Ascending byte order of the names' bytes (as strcmp, bytes unsigned): with
// eight-digit day names, the order of the days; 9.txt after 20150822.txt.
void sort_daily_files(DailyFileList* list);

void release_daily_files(DailyFileList* list);

#endif  // KESTROVA_DAILYFILES_DAILY_FILE_LIST_H_
