#include "os/platform_listing_posix.h"

// Without a way to know the file system, a position in a folder may mean
// anything: one reader lists it.
bool list_in_shares(const std::string&, DIR*, const WildcardMask&,
                    ListedShare*) {
  return false;
}
