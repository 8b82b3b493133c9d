#include "os/platform_listing_posix.h"

#include <errno.h>

#include "common/listing_order.h"
#include "common/wildcard.h"
#include "os/os_calls.h"
#include "os/posix_support.h"

// All matching names, read and ordered at open: the order that Windows
// gives is only known once the whole directory has been read.
struct DirScan {
  std::string names;              // as listing_order.h keeps them
  std::vector<ListedName> order;  // in listing order
  size_t next = 0;                // order[next] is the entry yielded next
  std::string_view last;          // the entry yielded last
  bool failed = false;            // readdir broke off: no entry is yielded
};

static_assert(sizeof(dirent::d_name) <= 256,
              "an entry's name and its NUL fit the length byte's range");

void list_entries(DIR* dir, long end, WildcardMask* wildcard,
                  ListedShare* share) {
  for (;;) {
    if (end != kToTheEnd && telldir(dir) >= end) break;
    errno = 0;  // readdir's NULL is the end unless it sets errno
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      share->failed = errno != 0;
      break;
    }
    std::string_view name = entry->d_name;
    if (!wildcard_mask_matches(wildcard, name)) continue;
    add_listed_name(name, &share->names, &share->order);
  }
}

static bool dir_scan_open(void*, const ListingMask& mask, DirScan** scan) {
  *scan = nullptr;
  // A name is its bytes here.
  std::string directory = native_path(mask.folder.bytes);
  std::string_view pattern = mask.pattern.bytes;
  DIR* dir = retry_on_eintr([&] { return opendir(directory.c_str()); });
  if (dir == nullptr) return false;
  WildcardMask wildcard = read_wildcard_mask(pattern);
  ListedShare whole;
  if (!list_in_shares(directory, dir, wildcard, &whole)) {
    whole = ListedShare();
    rewinddir(dir);
    list_entries(dir, kToTheEnd, &wildcard, &whole);
  }
  closedir(dir);  // the listing is complete or failed already
  DirScan* found = new DirScan;
  found->names = std::move(whole.names);
  found->order = std::move(whole.order);
  found->failed = whole.failed;
  if (found->failed) {
    // The order of what was read is not that of the whole directory.
    found->order.clear();
    *scan = found;
    return true;
  }
  if (found->order.empty()) {
    delete found;
    return false;
  }
  order_listed_names(found->names, &found->order);
  *scan = found;
  return true;
}

// In listing order the names lie all over the text, and each would wait
// on memory: the name some entries ahead is asked for before it is used.
const size_t kNamesPrefetched = 16;

static bool dir_scan_next(void*, DirScan* scan, std::string_view* bytes,
                          std::string_view* spelling) {
  for (;;) {
    if (scan->next == scan->order.size()) return false;
    if (scan->next + kNamesPrefetched < scan->order.size())
      __builtin_prefetch(scan->names.data() +
                         scan->order[scan->next + kNamesPrefetched].place);
    std::string_view next =
        listed_name_at(scan->names, scan->order[scan->next++].place);
    // A folder holds a name once: the same name again, beside it in
    // listing order, is an entry that two readers of its shares both read.
    if (scan->next > 1 && next == scan->last) continue;
    scan->last = next;
    *bytes = next;
    *spelling = std::string_view();
    return true;
  }
}

static bool dir_scan_failed(void*, const DirScan* scan) { return scan->failed; }

static void dir_scan_close(void*, DirScan* scan) { delete scan; }

void add_listing_calls(OsCalls* os) {
  os->paths.folder_separator = '/';
  os->paths.drive_letters = false;
  ListingCalls& listing = os->listing;
  listing.open = dir_scan_open;
  listing.next = dir_scan_next;
  listing.failed = dir_scan_failed;
  listing.close = dir_scan_close;
  listing.context = nullptr;
}
