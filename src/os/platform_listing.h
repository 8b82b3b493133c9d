#ifndef KESTROVA_OS_PLATFORM_LISTING_H_
#define KESTROVA_OS_PLATFORM_LISTING_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "common/name_spelling.h"

// The listing of the entries that a mask selects, and the facts of the
// OS's paths. The OS's platform files fill ListingCalls (os_calls.h).

// Paths are taken as the user wrote them, '\\' and '/' both separating
// directories; on POSIX a backslash becomes '/' on the way to the OS only,
// so messages quote the user's spelling. Every name and path given or
// taken here is carried as name_spelling.h says: on Windows its ANSI bytes
// and, for a name outside ASCII, its own spelling, by which the wide
// functions open it.

// The entries that a mask selects: the mask's last component may hold '*'
// and '?'; files and directories alike are listed, "." and ".." included,
// names only (no directory), in the order Windows file systems give them
// (see listing_order.h).
struct DirScan;

// A mask cut once where its folder ends (cut_mask, daily_file_list.h),
// as each side lists it: POSIX opens `folder` and matches `pattern`
// itself, Windows hands `whole` to the file system's own matching.
struct ListingMask {
  SpelledName whole;
  SpelledName folder;   // as the mask names it: "." where it names none
  SpelledName pattern;  // the last component, '*' and '?' in it
};

// How the OS's paths are spelled: facts, not calls, which portable code
// reads (drive_prefix_length, daily_file_list.h).
struct PathFacts {
  // The separator that the OS's own paths put between folders: '/' on
  // POSIX, '\\' on Windows, so that a mask suggested to the user reads as
  // the paths of its system.
  char folder_separator = '/';
  // Whether a path may start with a drive, "X:", whose folder is that
  // drive's current one (Windows); on POSIX ':' is a character of a name.
  bool drive_letters = false;
};

// Called by the run's main thread; `context` is passed back to each call.
// Pointers only, `context` last: every_call_set (os_calls.h) checks them.
struct ListingCalls {
  // false: nothing matched, or the directory cannot be opened.
  bool (*open)(void* context, const ListingMask& mask, DirScan** scan);
  // false: no more entries, or the listing failed (`failed` tells). The
  // entry's name: *bytes, and *spelling where the OS spells it otherwise
  // (empty where it does not, always on POSIX), valid until the next call.
  bool (*next)(void* context, DirScan* scan, std::string_view* bytes,
               std::string_view* spelling);
  // Whether the listing broke off on an error: the entries seen are not
  // all.
  bool (*failed)(void* context, const DirScan* scan);
  // Ends the listing and lets `scan` go; a listing only read loses
  // nothing, so it tells no failure.
  void (*close)(void* context, DirScan* scan);
  void* context;
};

#endif  // KESTROVA_OS_PLATFORM_LISTING_H_
