#include <windows.h>

#include <string>

#include "os/os_calls.h"
#include "os/win32_support.h"

// The file system's own enumeration: it matches the mask and gives the
// entries in its order, "." and ".." first where the directory has them.
struct DirScan {
  HANDLE handle;
  WIN32_FIND_DATAW entry;  // the entry that the next dir_scan_next yields
  bool entry_pending;      // entry holds a name not yet handed out
  bool failed;             // FindNextFileW broke off before the last entry
  SpelledName name;        // the entry last yielded
};

static bool dir_scan_open(void*, const ListingMask& mask, DirScan** scan) {
  *scan = nullptr;
  DirScan* found = new DirScan;
  found->handle =
      FindFirstFileW(path_to_open(mask.whole).c_str(), &found->entry);
  // Every failure of the first call, ERROR_FILE_NOT_FOUND for no match as
  // well as ERROR_PATH_NOT_FOUND or ERROR_INVALID_NAME, means the same to
  // the caller: no entry to handle.
  if (found->handle == INVALID_HANDLE_VALUE) {
    delete found;
    return false;
  }
  found->entry_pending = true;
  found->failed = false;
  *scan = found;
  return true;
}

static bool dir_scan_next(void*, DirScan* scan, std::string_view* bytes,
                          std::string_view* spelling) {
  // ERROR_NO_MORE_FILES ends the enumeration; any other failure breaks it.
  if (scan->failed) return false;
  if (!scan->entry_pending && !FindNextFileW(scan->handle, &scan->entry)) {
    scan->failed = GetLastError() != ERROR_NO_MORE_FILES;
    return false;
  }
  scan->entry_pending = false;
  scan->name = carried_name(scan->entry.cFileName);
  *bytes = scan->name.bytes;  // overwritten by the next call only
  *spelling = scan->name.other_spelling;
  return true;
}

static bool dir_scan_failed(void*, const DirScan* scan) { return scan->failed; }

static void dir_scan_close(void*, DirScan* scan) {
  FindClose(scan->handle);
  delete scan;
}

void add_listing_calls(OsCalls* os) {
  os->paths.folder_separator = '\\';
  os->paths.drive_letters = true;
  ListingCalls& listing = os->listing;
  listing.open = dir_scan_open;
  listing.next = dir_scan_next;
  listing.failed = dir_scan_failed;
  listing.close = dir_scan_close;
  listing.context = nullptr;
}
