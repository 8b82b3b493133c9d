#ifndef KESTROVA_OS_PLATFORM_LISTING_POSIX_H_
#define KESTROVA_OS_PLATFORM_LISTING_POSIX_H_

#include <dirent.h>

#include <climits>
#include <string>
#include <vector>

#include "common/listing_order.h"
#include "common/wildcard.h"

// The parts of the POSIX listing that its files share:
// platform_listing_posix.cc reads a folder with one reader, and
// platform_listing_ext4.cc (where the system has <sys/vfs.h>) or
// platform_listing_one_reader.cc decides whether it is read in shares.

// The entries of one reader of a directory, names and table as
// listing_order.h keeps them.
struct ListedShare {
  std::string names;
  std::vector<ListedName> order;  // places in `names`
  bool opened = false;            // its reader had the directory to read
  bool failed = false;            // readdir broke off
};

const long kToTheEnd = LONG_MAX;

// Reads `dir` on from where it stands, up to the entry whose position
// (telldir) is `end` or past it, or to its end, keeping the names that the
// mask matches.
void list_entries(DIR* dir, long end, WildcardMask* wildcard,
                  ListedShare* share);

// Lists `dir`, `directory` opened at its start, in shares read at once
// where its file system allows it, into *found (found->failed: the listing
// broke off). false: it is read by one reader, or some reader could not
// open the folder; nothing is listed, and `dir` may stand anywhere.
bool list_in_shares(const std::string& directory, DIR* dir,
                    const WildcardMask& wildcard, ListedShare* found);

#endif  // KESTROVA_OS_PLATFORM_LISTING_POSIX_H_
