// kestrova_main with a command line made from the input, run in a fresh
// scratch folder: a few daily files, a passed-over entry, a directory, a
// dangling link, a subfolder and a code file on a full disk. Checked after
// each run: exit status 0, the banner first, only field messages on standard
// error, no daily file changed, and no entry made but the code file. The
// folder is then removed.
//
// Input: up to four arguments separated by NUL bytes. The code and the mask
// are kept inside the scratch folder: '/' in the code becomes '_' (the code
// file is the code followed by .CSV), a mask that starts at the root starts
// at "." instead, and ".." in the mask's folders becomes "__".

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/texts.h"
#include "extract/read_ahead.h"
#include "fuzz_console.h"
#include "kestrova_build_options.h"
#include "run/run.h"

const size_t kMaxArguments = 4;  // argv[1] to argv[4]; later ones are unread

struct FixtureFile {
  const char* path;
  const char* bytes;
};

const FixtureFile kFixtureFiles[] = {
    {"20150821.txt",
     "FR00AB12CD34;LIBELLE;12,5;13;12;12,8;150\r\n123;NUMERO;2;4;1;3;5\n"},
    {"20150822.TXT", "\t;FR00AB12CD34\t;L;12,3456;13;12;12,8;150\n"},
    {"20150823.txt",
     "123;A;1.5;2;1;1,5;1.0\n\x1A"
     "FR00AB12CD34;Z;1;1;1;1;1\n"},
    {"liste.txt", "FR00AB12CD34;LIBELLE\n"},
    {"0.txt", "FR00AB12CD34;L;1;1;1;1;1\n"},
    {"d/20150824.txt", "FR00AB12CD34;D;2;4;1;3;5\n"},
    {"d/19991231", "007;SEPT;2;4;1;3;5\n"},
};
const char* const kFixtureDirectories[] = {"d", "2015", "d/2016.old"};
const char kDanglingLink[] = "20150825.txt";
const char kFullDiskCodeFile[] = "FULL.CSV";  // code FULL: every write fails

// The scratch folder, made once, and the folder of one run inside it,
// made and removed at each input; libFuzzer's working folder is restored
// after each run, since it reads its corpus by relative paths.
static std::string base_folder;
static std::string run_folder;
static std::string home_folder;

static void must(bool ok, const char* what) {
  if (!ok) fuzz_fail(what, run_folder);
}

static void make_fixture() {
  must(mkdir(run_folder.c_str(), 0700) == 0, "mkdir run folder");
  must(chdir(run_folder.c_str()) == 0, "chdir run folder");
  for (const char* dir : kFixtureDirectories)
    must(mkdir(dir, 0700) == 0, "mkdir");
  for (const FixtureFile& file : kFixtureFiles) {
    FILE* f = fopen(file.path, "wb");
    must(f != nullptr, "fopen fixture");
    fputs(file.bytes, f);
    must(fclose(f) == 0, "fclose fixture");
  }
  must(symlink("nowhere", kDanglingLink) == 0, "symlink");
  must(symlink("/dev/full", kFullDiskCodeFile) == 0, "symlink");
}

// Every entry below the run folder with its size (a directory's is -1).
static std::map<std::string, long> found_entries;

static int note_entry(const char* path, const struct stat* info, int type,
                      struct FTW*) {
  std::string relative(path);
  if (relative == ".") return 0;
  relative.erase(0, 2);  // "./"
  found_entries[relative] =
      type == FTW_D || type == FTW_DP ? -1 : static_cast<long>(info->st_size);
  return 0;
}

static std::map<std::string, long> entries() {
  found_entries.clear();
  must(nftw(".", note_entry, 16, FTW_PHYS) == 0, "nftw");
  return found_entries;
}

static int remove_entry(const char* path, const struct stat*, int,
                        struct FTW*) {
  return remove(path);
}

static void remove_fixture() {
  must(chdir(home_folder.c_str()) == 0, "chdir back");
  must(nftw(run_folder.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0,
       "remove run folder");
}

static void remove_base_folder() { rmdir(base_folder.c_str()); }

static std::string kept_inside_code(std::string code) {
  for (char& c : code) {
    if (c == '/') c = '_';
  }
  return code;
}

static std::string kept_inside_mask(std::string mask) {
  if (!mask.empty() && (mask[0] == '/' || mask[0] == '\\'))
    mask.insert(0, 1, '.');
  // Folder components are those followed by a separator; the last one is a
  // pattern, matched against the entries of its folder only.
  size_t start = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != '/' && mask[i] != '\\') continue;
    if (i - start == 2 && mask.compare(start, 2, "..") == 0)
      mask.replace(start, 2, "__");
    start = i + 1;
  }
  return mask;
}

static bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

static bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

// Standard error holds nothing but whole field messages.
static bool only_field_messages(std::string_view err) {
  while (!err.empty()) {
    size_t end = err.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = err.substr(0, end);
    if (!starts_with(line, "Fichier '")) return false;
    bool complaint = false;
    for (const char* text : kCheckComplaints)
      complaint = complaint || ends_with(line, text);
    if (!complaint) return false;
    err.remove_prefix(end + 1);
  }
  return true;
}

const char kBannerStart[] =
    "*********************************************************************\n"
    "*      Utilitaire d'extraction de cours pour une valeur donnee      *\n";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  console_init();
  char* home = getcwd(nullptr, 0);
  if (home == nullptr) fuzz_fail("getcwd", "");
  home_folder = home;
  free(home);
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/kestrova_command_line_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) fuzz_fail("mkdtemp", pattern);
  base_folder = name.data();
  run_folder = base_folder + "/run";
  atexit(remove_base_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments = {"kestrova"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (arguments.size() <= kMaxArguments) {
    size_t nul = rest.find('\0');
    arguments.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  if (size == 0) arguments.pop_back();  // no argument at all
  if (arguments.size() > 1) arguments[1] = kept_inside_code(arguments[1]);
  if (arguments.size() > 2) arguments[2] = kept_inside_mask(arguments[2]);

  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::string detail;
  for (const std::string& a : arguments) detail += "'" + escaped(a) + "' ";

  make_fixture();
  std::map<std::string, long> before = entries();
  console_capture_begin();
  int status = kestrova_main(static_cast<int>(arguments.size()), argv.data(),
                             KESTROVA_READ_AHEAD_THREADS);
  // A run that ends early lets its deciding threads go on alone. Each is
  // waited for here, before the folder is looked at and before the leak
  // check: clang 14's sanitizers keep a let-go thread's record once it
  // ends, and once the kernel gives its id to a later thread, LeakSanitizer
  // no longer finds that live thread's stack, and reports what it holds.
  wait_for_deciding_threads();
  std::string out, err;
  console_capture_end(&out, &err);
  std::map<std::string, long> after = entries();

  if (status != 0) fuzz_fail("exit status is not 0", detail);
  if (!starts_with(out, kBannerStart)) fuzz_fail("no banner first", detail);
  if (!only_field_messages(err))
    fuzz_fail("standard error holds more than field messages",
              detail + escaped(err));
  std::string code_file =
      arguments.size() > 1 ? arguments[1] + ".CSV" : std::string();
  for (const auto& [path, file_size] : after) {
    auto old = before.find(path);
    if (old == before.end() && path != code_file)
      fuzz_fail("an entry was made that is not the code file",
                detail + "-> " + escaped(path));
    if (old != before.end() && old->second != file_size && path != code_file)
      fuzz_fail("a daily file was changed", detail + "-> " + escaped(path));
  }
  if (after.size() < before.size()) fuzz_fail("an entry was removed", detail);
  remove_fixture();
  return 0;
}
