// The parts of a run's listing, each timed alone over the same folder: the
// directory read by itself (readdir), the program's listing of it (the
// reads, the mask matched against each entry, the names kept), the mask
// matching alone, the sort of the names once listed (in listing order
// already: a check), and the names said on standard output. Best of
// several rounds, in milliseconds, on standard error.
//
//   kestrova_listing_cost MASK [ROUNDS] >/dev/null
//
// e.g. kestrova_listing_cost 'many/*.txt' on bench/run.sh's archive of
// 100,000 one-line files (run.sh --data DIR keeps it).

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/texts.h"
#include "common/wildcard.h"
#include "dailyfiles/daily_file_list.h"
#include "os/os_calls.h"

static double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

static size_t read_directory(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  size_t entries = 0;
  while (readdir(dir) != nullptr) ++entries;
  closedir(dir);
  return entries;
}

int main(int argc, char* argv[]) {
  if (argc < 2) {
    fprintf(stderr, "usage: kestrova_listing_cost MASK [ROUNDS] >/dev/null\n");
    return 2;
  }
  SpelledName mask = plain_name(argv[1]);
  int rounds = argc > 2 ? atoi(argv[2]) : 7;
  const OsCalls os = platform_os_calls();
  start_console(os.console);  // as the program has it
  const char* parts[] = {"directory read alone", "listing (reads, mask, names)",
                         "mask matching alone", "sort of the listed names",
                         "names said"};
  const int kParts = 5;
  double best[kParts];
  for (double& b : best) b = 1e300;
  size_t names = 0;
  for (int round = 0; round < rounds; ++round) {
    double spent[kParts];
    double start = now_ms();
    read_directory(mask_folder(os.paths, mask).bytes);
    spent[0] = now_ms() - start;

    start = now_ms();
    DailyFileList list;
    if (collect_daily_files(os.listing, cut_mask(os.paths, mask), &list) !=
        ListingOutcome::listed) {
      fprintf(stderr, "kestrova_listing_cost: nothing listed for %s\n",
              mask.bytes.c_str());
      return 1;
    }
    spent[1] = now_ms() - start;

    std::string pattern = mask.bytes.substr(mask.bytes.find_last_of("\\/") + 1);
    start = now_ms();
    WildcardMask wildcard = read_wildcard_mask(pattern);
    size_t matched = 0;
    for (const SpelledName& name : list.names)
      matched += wildcard_mask_matches(&wildcard, name.bytes);
    spent[2] = now_ms() - start;

    start = now_ms();
    sort_daily_files(&list);
    spent[3] = now_ms() - start;

    start = now_ms();
    for (const SpelledName& name : list.names) say_handled_name(name);
    flush_console_output();
    spent[4] = now_ms() - start;

    for (int i = 0; i < kParts; ++i)
      if (spent[i] < best[i]) best[i] = spent[i];
    names = matched;
  }
  fprintf(stderr, "%zu names, best of %d rounds:\n", names, rounds);
  for (int i = 0; i < kParts; ++i)
    fprintf(stderr, "  %-30s %8.2f ms\n", parts[i], best[i]);
  return 0;
}
