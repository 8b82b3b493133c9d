#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/listing_order.h"
#include "common/names_for_tests.h"
#include "dailyfiles/daily_file_list.h"
#include "kestrova_platform_checks.h"
#include "os/os_calls_for_tests.h"
#include "os/platform_code_file_posix.h"
#include "os/posix_support.h"
#include "run/code_file_update.h"

namespace fs = std::filesystem;

class PlatformPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("kestrova_platform_" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write_file(const std::string& name, const std::string& bytes) {
    FILE* f = fopen((dir_ / name).string().c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // The folder's listing: `names`, "." and "..", as entry_listed_before
  // orders them.
  void expect_listed_in_order(std::vector<std::string> names) {
    names.push_back(".");
    names.push_back("..");
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) {
                return entry_listed_before(a, b);
              });
    DirScan* scan = nullptr;
    ASSERT_TRUE(dir_scan_open(
        cut_mask(os_calls().paths, plain_name((dir_ / "*").string())), &scan));
    std::vector<std::string> listed;
    std::string_view name;
    std::string_view spelling;  // none on POSIX
    while (dir_scan_next(scan, &name, &spelling)) listed.emplace_back(name);
    dir_scan_close(scan);
    EXPECT_EQ(names, listed);
  }
  fs::path dir_;
};

// The listing sorts by a number made of each name's first 8 bytes and
// leaves ties to entry_listed_before: names that share those bytes, names
// shorter than 8, letters in both cases before and after the 8th byte.
TEST_F(PlatformPosixTest, ListsEntriesInTheOrderOfEntryListedBefore) {
  std::vector<std::string> names = {"20150822.TXT",
                                    "20150822.txt",
                                    "20150822",
                                    "2015082",
                                    "20150821.txt",
                                    "abcdefgh",
                                    "ABCDEFGH1",
                                    "abcdefgh2",
                                    "Abcdefgh",
                                    "a.txt",
                                    "A.txt",
                                    "B.txt",
                                    "_x.txt",
                                    "liste.txt",
                                    "-5.txt",
                                    "\xE9t\xE9.txt",
                                    "~",
                                    "[",
                                    "`",
                                    "Z"};
  for (const std::string& name : names) write_file(name, "");
  expect_listed_in_order(names);
}

// Many names that differ in every byte, and in case only, share keys and
// not: the order of the keys, byte by byte, and of the ties, as one sort
// by entry_listed_before gives it.
TEST_F(PlatformPosixTest, ListsManyNamesInTheOrderOfEntryListedBefore) {
  uint32_t seed = 12345;
  std::vector<std::string> names;
  while (names.size() < 2000) {
    std::string name = next_test_name(&seed);
    if (name == "." || name == ".." ||
        std::find(names.begin(), names.end(), name) != names.end())
      continue;
    names.push_back(name);
    write_file(name, "");
  }
  expect_listed_in_order(names);
}

// A large folder on ext4 is read in shares, each from its own place among
// the names' hashes: together they list each entry once, the same list as
// one reader's. Elsewhere one reader lists it, and this holds as well.
TEST_F(PlatformPosixTest, ListsALargeFolderWholeAndOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 12000; ++i) {
    std::string name = std::to_string(20150000 + i * 7) + ".txt";
    if (i % 5 == 0) name += ".old";  // matched by * but not by *.txt
    names.push_back(name);
    write_file(name, "");
  }
  expect_listed_in_order(names);
  std::vector<std::string> texts;
  for (const std::string& name : names)
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
      texts.push_back(name);
  std::sort(texts.begin(), texts.end());
  DirScan* scan = nullptr;
  ASSERT_TRUE(dir_scan_open(
      cut_mask(os_calls().paths, plain_name((dir_ / "*.txt").string())),
      &scan));
  std::vector<std::string> listed;
  std::string_view name;
  std::string_view spelling;  // none on POSIX
  while (dir_scan_next(scan, &name, &spelling)) listed.emplace_back(name);
  EXPECT_FALSE(dir_scan_failed(scan));
  dir_scan_close(scan);
  EXPECT_EQ(texts, listed);
}

// A folder keeps its size when its entries go: most shares of it then hold
// no entry, and their readers, set past all of theirs, read the first of a
// later share, which is listed once all the same.
TEST_F(PlatformPosixTest, ListsAFewEntriesLeftInALargeFolderOnce) {
  std::vector<std::string> kept;
  for (int i = 0; i < 3000; ++i)
    write_file(std::to_string(i) + std::string(100, 'x'), "");
  for (int i = 0; i < 3000; ++i) {
    std::string name = std::to_string(i) + std::string(100, 'x');
    if (i % 1500 == 0) {
      kept.push_back(name);
    } else {
      fs::remove(dir_ / name);
    }
  }
  ASSERT_EQ(2u, kept.size());
  expect_listed_in_order(kept);
}

// Opened relative to the folder: the entry's kind decides how it is read.
TEST_F(PlatformPosixTest, OpensFilesButNotDirectoriesOrMissingNames) {
  write_file("20150822.txt", "ab\r\ncd\r\n");
  fs::create_directory(dir_ / "2015");
  ASSERT_EQ(0, mkfifo((dir_ / "20150823").c_str(), 0600));
  DailyFolder* folder = open_daily_folder(plain_name(dir_.string() + "/"));
  int file = -1;
  ASSERT_EQ(DailyFileOpen::regular,
            open_daily_file(folder, plain_name("20150822.txt"), &file));
  char bytes[64];
  EXPECT_EQ(8u, read_daily_file(file, bytes, sizeof bytes));
  EXPECT_EQ("ab\r\ncd\r\n", std::string(bytes, 8));
  EXPECT_EQ(0u, read_daily_file(file, bytes, sizeof bytes));
  close_daily_file(file);
  EXPECT_EQ(DailyFileOpen::failed,
            open_daily_file(folder, plain_name("2015"), &file));
  EXPECT_EQ(DailyFileOpen::failed,
            open_daily_file(folder, plain_name("20150824.txt"), &file));
  // A FIFO opens once a writer does, and is then read as a stream.
  int writer = open((dir_ / "20150823").c_str(), O_RDWR);  // never waits
  ASSERT_GE(writer, 0);
  EXPECT_EQ(DailyFileOpen::stream,
            open_daily_file(folder, plain_name("20150823"), &file));
  close_daily_file(file);
  close(writer);
  close_daily_folder(folder);
}

// The prefix is the user's spelling, where '\\' separates folders; a
// backslash inside an entry's own name is a byte of that name. A folder
// that cannot be held open is walked to by its path, as "" is the working
// directory.
TEST_F(PlatformPosixTest, MapsBackslashesOfThePrefixOnly) {
  fs::create_directory(dir_ / "cours");
  write_file("cours/20150822.txt", "x\n");
  write_file("a\\b.txt", "y\n");
  int file = -1;
  DailyFolder* folder =
      open_daily_folder(plain_name(dir_.string() + "\\cours\\"));
  ASSERT_EQ(DailyFileOpen::regular,
            open_daily_file(folder, plain_name("20150822.txt"), &file));
  close_daily_file(file);
  close_daily_folder(folder);
  folder = open_daily_folder(plain_name(dir_.string() + "/"));
  ASSERT_EQ(DailyFileOpen::regular,
            open_daily_file(folder, plain_name("a\\b.txt"), &file));
  char bytes[8];
  EXPECT_EQ(2u, read_daily_file(file, bytes, sizeof bytes));
  EXPECT_EQ('y', bytes[0]);
  close_daily_file(file);
  close_daily_folder(folder);
  fs::path here = fs::current_path();
  fs::current_path(dir_);
  folder = open_daily_folder(plain_name(""));
  EXPECT_EQ(DailyFileOpen::regular,
            open_daily_file(folder, plain_name("a\\b.txt"), &file));
  close_daily_file(file);
  close_daily_folder(folder);
  fs::current_path(here);
}

// The descriptors left below the soft limit, counted up to what is asked.
TEST(OpenableFileCount, CountsTheDescriptorsLeftUnderTheLimit) {
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_EQ(8u, openable_file_count(8));
  int probe = open("/dev/null", O_RDONLY);  // the lowest free number
  ASSERT_GE(probe, 0);
  close(probe);
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(probe) + 64;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  size_t below_limit = openable_file_count(100);
  int held[2];
  held[0] = open("/dev/null", O_RDONLY);
  held[1] = open("/dev/null", O_RDONLY);
  size_t with_two_held = openable_file_count(100);
  close(held[0]);
  close(held[1]);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  // Below `probe` every number is taken, and it is free.
  EXPECT_GE(below_limit, 2u);
  EXPECT_LE(below_limit, 64u);
  EXPECT_EQ(below_limit - 2, with_two_held);
}

// Which failure the primitives tell, where the program decides by it: a
// process with no descriptor left (EMFILE) gets too_many for a daily file,
// which the run opens again at its turn, and `other` for a new file, which
// is told and changes nothing; a name that is taken is `exists`, drawn
// again. Asked with the soft limit at the lowest free descriptor, and
// checked once it is back.
TEST_F(PlatformPosixTest, PrimitivesTellFailuresAsTheProgramDecidesByThem) {
  write_file("20150822.txt", "x\r\n");
  write_file("taken", "");
  const CodeFileCalls& code_file = os_calls().code_file;
  DailyFolder* folder = open_daily_folder(plain_name(dir_.string() + "/"));
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  int probe = open("/dev/null", O_RDONLY);  // the lowest free number
  ASSERT_GE(probe, 0);
  close(probe);
  struct rlimit none_left = saved;
  none_left.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none_left));
  int file = -1;
  DailyFileOpen daily =
      open_daily_file(folder, plain_name("20150822.txt"), &file);
  int fresh = -1;
  CallError no_descriptor = code_file.create_exclusive(
      code_file.context, (dir_ / "fresh").string(), 0600, &fresh);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_EQ(DailyFileOpen::too_many, daily);
  EXPECT_EQ(CallError::other, no_descriptor);
  EXPECT_FALSE(fs::exists(dir_ / "fresh"));
  EXPECT_EQ(CallError::exists,
            code_file.create_exclusive(
                code_file.context, (dir_ / "taken").string(), 0600, &fresh));
  EXPECT_EQ(DailyFileOpen::regular,
            open_daily_file(folder, plain_name("20150822.txt"), &file));
  close_daily_file(file);
  close_daily_folder(folder);
}

// A read that fails is no end of file: /proc/self/mem opens as a plain
// file and its first page is unmapped, so read gives EIO.
TEST(ReadDailyFile, ReportsAFailedReadApartFromTheEnd) {
  int file = -1;
  DailyFolder* folder = open_daily_folder(plain_name("/proc/self/"));
  ASSERT_EQ(DailyFileOpen::regular,
            open_daily_file(folder, plain_name("mem"), &file));
  close_daily_folder(folder);
  char bytes[64];
  EXPECT_EQ(kReadFailed, read_daily_file(file, bytes, sizeof bytes));
  close_daily_file(file);
}

// What a failed open or read met, asked at once after it, as the summary
// words it, the prefix in either separator.
TEST_F(PlatformPosixTest, TellsWhatAFailedOpenMet) {
  write_file("20150822.txt", "x\n");
  fs::create_directory(dir_ / "2015");
  fs::create_symlink("nowhere/at/all", dir_ / "20150823.txt");
  fs::create_symlink("20150824.txt", dir_ / "20150824.txt");  // a loop
  write_file("20150825.txt", "x\n");
  fs::permissions(dir_ / "20150825.txt", fs::perms::none);
  struct Case {
    const char* name;
    DailyFileFailure met;
  };
  const Case cases[] = {
      {"20150830.txt", DailyFileFailure::missing},
      {"20150823.txt", DailyFileFailure::link_to_nowhere},
      {"20150824.txt", DailyFileFailure::link_to_nowhere},
      {"2015", DailyFileFailure::unknown},  // a folder, told otherwise
  };
  for (const char* prefix : {"/", "\\"}) {
    DailyFolder* folder = open_daily_folder(plain_name(dir_.string() + prefix));
    for (const Case& c : cases) {
      int file = -1;
      ASSERT_EQ(DailyFileOpen::failed,
                open_daily_file(folder, plain_name(c.name), &file))
          << c.name;
      EXPECT_EQ(c.met, daily_failure_met(folder, plain_name(c.name)))
          << c.name << " " << prefix;
    }
    // Root reads any file: only another user is refused.
    if (geteuid() != 0) {
      int file = -1;
      ASSERT_EQ(DailyFileOpen::failed,
                open_daily_file(folder, plain_name("20150825.txt"), &file));
      EXPECT_EQ(DailyFileFailure::denied,
                daily_failure_met(folder, plain_name("20150825.txt")));
    }
    close_daily_folder(folder);
  }
  EXPECT_EQ('/', folder_separator());
}

TEST(DailyFailureMet, TellsADeviceErrorOfARead) {
  int file = -1;
  DailyFolder* folder = open_daily_folder(plain_name("/proc/self/"));
  ASSERT_EQ(DailyFileOpen::regular,
            open_daily_file(folder, plain_name("mem"), &file));
  char bytes[64];
  ASSERT_EQ(kReadFailed, read_daily_file(file, bytes, sizeof bytes));
  EXPECT_EQ(DailyFileFailure::device_error,
            daily_failure_met(folder, plain_name("mem")));
  close_daily_file(file);
  close_daily_folder(folder);
}

// Whether `fd` is, in the calling thread's table, the device at `path`.
static bool is_device(int fd, const char* path) {
  struct stat held;
  struct stat device;
  return fstat(fd, &held) == 0 && stat(path, &device) == 0 &&
         S_ISCHR(held.st_mode) && held.st_rdev == device.st_rdev;
}

// A thread with a table of its own opens descriptors that the process's
// table does not hold, and sees none that the process opens after. The
// two may get the same number, each for its own file (the thread's first
// is 0, standard input to the process: /dev/full is no one's).
TEST(OwnDescriptorTable, KeepsTheThreadsDescriptorsApart) {
  int in_thread = -1;
  bool own = false;
  bool thread_holds_its_own = false;
  bool thread_sees_later_one = true;
  int opened_meanwhile = -1;
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;
  DailyFolder* folder = open_daily_folder(plain_name(""));
  std::thread thread([&] {
    own = own_descriptor_table(folder);
    if (own) in_thread = open("/dev/full", O_RDONLY);
    std::unique_lock<std::mutex> lock(mutex);
    step = 1;
    changed.notify_all();
    changed.wait(lock, [&] { return step == 2; });
    if (own) {
      thread_holds_its_own = is_device(in_thread, "/dev/full");
      thread_sees_later_one = is_device(opened_meanwhile, "/dev/zero");
      close(in_thread);
    }
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return step == 1; });
    if (own) opened_meanwhile = open("/dev/zero", O_RDONLY);
    step = 2;
    changed.notify_all();
  }
  thread.join();
  close_daily_folder(folder);
  // ThreadSanitizer's builds keep one table: nothing to show there.
  if (!own) GTEST_SKIP() << "the threads share the process's table here";
  ASSERT_GE(in_thread, 0);
  ASSERT_GE(opened_meanwhile, 0);
  EXPECT_TRUE(thread_holds_its_own);
  EXPECT_FALSE(thread_sees_later_one);
  EXPECT_FALSE(is_device(in_thread, "/dev/full"));
  EXPECT_TRUE(is_device(opened_meanwhile, "/dev/zero"));
  close(opened_meanwhile);
}

// The descriptors open in the calling thread's table, among the first
// thousands.
static std::vector<int> open_descriptors() {
  std::vector<int> open;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) open.push_back(fd);
  }
  return open;
}

// A thread's own table holds nothing of the process's but the folder's
// descriptor (none for the working directory): no standard stream, no
// file of the run, which would stay open for as long as the thread lives,
// and the folder's files still open through it.
TEST_F(PlatformPosixTest, OwnDescriptorTableHoldsOnlyTheFolder) {
  write_file("20150822.txt", "ab\r\n");
  int held_by_run = open("/dev/zero", O_RDONLY);  // as the code file is
  ASSERT_GE(held_by_run, 0);
  struct Case {
    std::string prefix;
    size_t held;  // descriptors of the thread's table
  };
  const Case cases[] = {{"", 0}, {dir_.string() + "/", 1}};
  fs::path here = fs::current_path();
  fs::current_path(dir_);  // for "", the working directory
  for (const Case& c : cases) {
    DailyFolder* folder = open_daily_folder(plain_name(c.prefix));
    bool own = false;
    std::vector<int> held;
    DailyFileOpen opened = DailyFileOpen::failed;
    std::thread thread([&] {
      own = own_descriptor_table(folder);
      held = open_descriptors();
      int file = -1;
      opened = open_daily_file(folder, plain_name("20150822.txt"), &file);
      if (opened == DailyFileOpen::regular) close_daily_file(file);
    });
    thread.join();
    close_daily_folder(folder);
    if (!own) {
      fs::current_path(here);
      GTEST_SKIP() << "the threads share the process's table here";
    }
    EXPECT_EQ(c.held, held.size()) << c.prefix;
    EXPECT_EQ(std::find(held.begin(), held.end(), held_by_run), held.end());
    EXPECT_EQ(std::find(held.begin(), held.end(), 1), held.end());
    EXPECT_EQ(DailyFileOpen::regular, opened) << c.prefix;
    // The process's table keeps its own.
    EXPECT_NE(-1, fcntl(held_by_run, F_GETFD));
    EXPECT_NE(-1, fcntl(1, F_GETFD));
  }
  fs::current_path(here);
  close(held_by_run);
}

// A thread held to one core (as taskset or a cpuset holds a process) is
// told one, where the system tells the affinity.
TEST(UsableCoreCount, IsTheCountOfTheAffinity) {
#if KESTROVA_HAVE_SCHED_GETAFFINITY
  size_t told = 0;
  bool held = false;
  std::thread thread([&] {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return;
    int first = 0;
    while (!CPU_ISSET(first, &cores)) ++first;
    CPU_ZERO(&cores);
    CPU_SET(first, &cores);
    held = sched_setaffinity(0, sizeof cores, &cores) == 0;
    told = usable_core_count();
  });
  thread.join();
  ASSERT_TRUE(held);
  EXPECT_EQ(1u, told);
#else
  EXPECT_GE(usable_core_count(), 1u);
  GTEST_SKIP() << "the system tells no affinity here";
#endif
}

static double thread_cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// The CPU time of every thread of the process, not the caller's alone.
TEST(ProcessCpuSeconds, CountsEveryThread) {
  const double kEach = 0.03;  // seconds of CPU that each thread spends
  double before = process_cpu_seconds();
  ASSERT_GE(before, 0);
  auto spend = [&] {
    volatile uint64_t sink = 0;
    double start = thread_cpu_seconds();
    while (thread_cpu_seconds() - start < kEach) sink = sink + 1;
  };
  std::thread first(spend);
  std::thread second(spend);
  first.join();
  second.join();
  EXPECT_GE(process_cpu_seconds() - before, 2 * kEach * 0.95);
}

// What a thread's mask holds, read by the thread itself as its first act.
struct ThreadMask {
  int read = -1;  // pthread_sigmask's result
  sigset_t blocked;
};

static void read_own_mask(void* argument) {
  ThreadMask* mask = static_cast<ThreadMask*>(argument);
  mask->read = pthread_sigmask(SIG_BLOCK, nullptr, &mask->blocked);
}

static void* read_own_mask_thread(void* argument) {
  read_own_mask(argument);
  return nullptr;
}

struct SignalBlock {
  const char* name;
  int number;
  bool blocked;  // in a thread that the program starts
};

// The signals that end the process are blocked in every thread but the
// watching one, so that only it runs their handler. The faults that the
// kernel raises in the faulting thread are not: blocked, they would skip
// every handler, a sanitizer's report too.
const SignalBlock kThreadSignals[] = {
    {"SIGHUP", SIGHUP, true},       {"SIGINT", SIGINT, true},
    {"SIGQUIT", SIGQUIT, true},     {"SIGTERM", SIGTERM, true},
    {"SIGUSR1", SIGUSR1, true},     {"SIGALRM", SIGALRM, true},
    {"SIGPROF", SIGPROF, true},     {"SIGPIPE", SIGPIPE, true},
    {"SIGXCPU", SIGXCPU, true},     {"SIGABRT", SIGABRT, true},
    {"SIGSYS", SIGSYS, true},       {"SIGIO", SIGIO, true},
#ifdef SIGPWR
    {"SIGPWR", SIGPWR, true},
#endif
#ifdef SIGSTKFLT
    {"SIGSTKFLT", SIGSTKFLT, true},
#endif
#ifdef SIGRTMIN
    {"SIGRTMIN", SIGRTMIN, true},   {"SIGRTMAX", SIGRTMAX, true},
#endif
    {"SIGSEGV", SIGSEGV, false},    {"SIGBUS", SIGBUS, false},
    {"SIGFPE", SIGFPE, false},      {"SIGILL", SIGILL, false},
    {"SIGTRAP", SIGTRAP, false},    {"SIGWINCH", SIGWINCH, false},
    {"SIGCHLD", SIGCHLD, false},
};

static void expect_thread_mask(const ThreadMask& mask, const char* how) {
  ASSERT_EQ(0, mask.read) << how;
  for (const SignalBlock& s : kThreadSignals) {
    EXPECT_EQ(s.blocked, sigismember(&mask.blocked, s.number) == 1)
        << how << ": " << s.name;
  }
}

// The mask is set by the creating thread around the creation, not by the
// thread once running: a signal that comes before the thread's first
// instruction finds it blocked already. The caller's mask is its own again.
TEST(StartThread, StartsWithTheEndingSignalsBlocked) {
  sigset_t before, after;
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, nullptr, &before));
  ASSERT_EQ(0, sigismember(&before, SIGTERM));
  const ProcessCalls& calls = os_calls().process;
  ThreadMask mask;
  Thread* thread = nullptr;
  ASSERT_TRUE(calls.start_thread(calls.context, read_own_mask, &mask, &thread));
  calls.join_thread(calls.context, thread);
  expect_thread_mask(mask, "start_thread");
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, nullptr, &after));
  for (int s = 1; s < SIGRTMIN; ++s)
    EXPECT_EQ(sigismember(&before, s), sigismember(&after, s)) << s;
}

// The listing's readers start through the same call; the caller's own
// blocked signals stay blocked in the thread and in the caller.
TEST(CreateThreadBlockingEndingSignals, AddsToTheCallersMaskAndKeepsIt) {
  sigset_t own, before, after;
  sigemptyset(&own);
  sigaddset(&own, SIGWINCH);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &own, &before));
  ThreadMask mask;
  pthread_t thread;
  ASSERT_EQ(0, create_thread_blocking_ending_signals(
                   &thread, read_own_mask_thread, &mask));
  pthread_join(thread, nullptr);
  ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, &before, &after));
  EXPECT_EQ(1, sigismember(&mask.blocked, SIGWINCH));
  sigdelset(&mask.blocked, SIGWINCH);
  expect_thread_mask(mask, "create_thread_blocking_ending_signals");
  EXPECT_EQ(1, sigismember(&after, SIGWINCH));
  EXPECT_EQ(0, sigismember(&after, SIGTERM));
}

// How a child that watches for interruptions ends: by its own fault, or
// by a signal that the parent sends.
enum class ChildEnd {
  abort_call,
  raise_segv,
  segv_fault,
  sent_segv,
  sent_abrt
};

struct WatchedEnd {
  const char* how;
  ChildEnd end;
  int signal_number;
  bool new_file_kept;  // the watch left it: a fault of the program's own
};

// The program's own faults keep their default action, and the watch does
// nothing for them (a core dump shows the fault as it was); the same
// signals sent by another process end the run as SIGTERM does, the new
// file removed. Under a sanitizer, its report of a fault ends in abort().
const WatchedEnd kWatchedEnds[] = {
    {"abort()", ChildEnd::abort_call, SIGABRT, true},
    {"raise(SIGSEGV)", ChildEnd::raise_segv, SIGSEGV, true},
    {"a write to a page that allows none", ChildEnd::segv_fault, SIGSEGV, true},
    {"SIGSEGV sent by the parent", ChildEnd::sent_segv, SIGSEGV, false},
    {"SIGABRT sent by the parent", ChildEnd::sent_abrt, SIGABRT, false},
};

TEST_F(PlatformPosixTest, OwnFaultsKeepTheirDefaultAndSentOnesEndTheRun) {
  const ProcessCalls& calls = os_calls().process;
  for (const WatchedEnd& c : kWatchedEnds) {
    // A signal that a host handles (a sanitizer's SIGSEGV) stays the
    // host's: what it sends is the host's too.
    struct sigaction was;
    ASSERT_EQ(0, sigaction(c.signal_number, nullptr, &was));
    if (!c.new_file_kept &&
        ((was.sa_flags & SA_SIGINFO) != 0 || was.sa_handler != SIG_DFL))
      continue;
    std::string fresh = (dir_ / ".fresh").string();
    write_file(".fresh", "new records");
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      calls.start_interruption_watch(calls.context);
      calls.remove_on_interruption(calls.context, &fresh);
      alarm(5);  // a child that outlives its end fails, and ends
      if (c.end == ChildEnd::abort_call) abort();
      if (c.end == ChildEnd::raise_segv) raise(SIGSEGV);
      if (c.end == ChildEnd::segv_fault) {
        void* page =
            mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
      }
      if (write(ready[1], "r", 1) == 1) pause();
      _exit(3);
    }
    close(ready[1]);
    char byte;
    if (c.end == ChildEnd::sent_segv || c.end == ChildEnd::sent_abrt) {
      EXPECT_EQ(1, read(ready[0], &byte, 1)) << c.how;
      kill(child, c.signal_number);
    }
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0)) << c.how;
    if (c.new_file_kept) {
      // A sanitizer's report of the fault ends by abort() or by its own
      // exit status; 3 is the child's for an end that never came.
      EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == c.signal_number ||
                                            WTERMSIG(status) == SIGABRT
                                      : WEXITSTATUS(status) != 3)
          << c.how << ": status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
          << c.how << ": status " << status;
    }
    EXPECT_EQ(c.new_file_kept, fs::exists(dir_ / ".fresh")) << c.how;
  }
}

// Two streams share a terminal when they write to one terminal device,
// however each was opened; two terminals, or a device that is no terminal
// (/dev/null, twice), share nothing.
TEST(StreamsShareTerminal, ComparesTerminalDevices) {
  int masters[2];
  std::string slaves[2];
  for (int i = 0; i < 2; ++i) {
    masters[i] = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(masters[i], 0);
    ASSERT_EQ(0, grantpt(masters[i]));
    ASSERT_EQ(0, unlockpt(masters[i]));
    slaves[i] = ptsname(masters[i]);
  }
  struct StreamPair {
    std::string first;
    std::string second;
    bool shared;
  };
  const StreamPair pairs[] = {
      {slaves[0], slaves[0], true},
      {slaves[0], slaves[1], false},
      {slaves[0], "/dev/null", false},
      {"/dev/null", "/dev/null", false},
  };
  // O_NOCTTY: no terminal of the test becomes the process's own. The
  // pair stands as standard output and error while the call looks, and
  // the test's own are put back before anything is said.
  fflush(stdout);
  fflush(stderr);
  int saved[2] = {dup(1), dup(2)};
  ASSERT_GE(saved[0], 0);
  ASSERT_GE(saved[1], 0);
  for (const StreamPair& p : pairs) {
    int first = open(p.first.c_str(), O_WRONLY | O_NOCTTY);
    int second = open(p.second.c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    bool placed = dup2(first, 1) == 1 && dup2(second, 2) == 2;
    bool shared = streams_share_terminal();
    bool restored = dup2(saved[0], 1) == 1 && dup2(saved[1], 2) == 2;
    ASSERT_TRUE(restored);
    ASSERT_TRUE(placed);
    EXPECT_EQ(p.shared, shared) << p.first << " " << p.second;
    close(first);
    close(second);
  }
  close(saved[0]);
  close(saved[1]);
  close(masters[0]);
  close(masters[1]);
}

// Names are bytes: the arguments come as given, and ':' is a character of
// a name like any other.
TEST(ProgramArguments, AreTheBytesAsGiven) {
  char program[] = "kestrova", code[] = "FR00AB12CD34", mask[] = "cours\\\xE9*";
  char* argv[] = {program, code, mask, nullptr};
  const std::vector<std::string> expected = {"kestrova", "FR00AB12CD34",
                                             "cours\\\xE9*"};
  std::vector<std::string> bytes;
  for (const SpelledName& argument : program_arguments(3, argv)) {
    EXPECT_EQ("", argument.other_spelling) << argument.bytes;
    bytes.push_back(argument.bytes);
  }
  EXPECT_EQ(expected, bytes);
  EXPECT_EQ(0u, drive_prefix_length("Z:2015*.txt"));
}

// The earlier code file stays whole while the records go to the new file
// beside it, of a name that no one can guess; the end of the update puts the
// new one in its place and leaves nothing else in the folder.
TEST_F(PlatformPosixTest, CodeFileIsReplacedOnlyAtTheEndOfItsUpdate) {
  write_file("X.CSV", "old\r\n");
  std::string name = (dir_ / "X.CSV").string();
  CodeFileUpdate code_file;
  CodeFileUpdate* update = &code_file;
  BufferedWriter* records = nullptr;
  ASSERT_TRUE(
      begin_code_file_update(os_calls(), plain_name(name), update, &records));
  write_buffered(records, "new\r\n", 5);
  ASSERT_TRUE(flush_buffered(records));
  std::vector<std::string> during;
  for (const auto& entry : fs::directory_iterator(dir_))
    during.push_back(entry.path().filename().string());
  std::sort(during.begin(), during.end());
  ASSERT_EQ(2u, during.size());
  // ".kestrova." and 12 random letters and digits of one case.
  EXPECT_EQ(22u, during[0].size()) << during[0];
  EXPECT_EQ(0u, during[0].find(".kestrova."));
  EXPECT_EQ(std::string::npos, during[0].find_first_not_of(
                                   "0123456789abcdefghijklmnopqrstuvwxyz", 10))
      << during[0];
  EXPECT_EQ("X.CSV", during[1]);
  FILE* old = fopen(name.c_str(), "rb");
  ASSERT_NE(nullptr, old);
  char bytes[16] = {};
  EXPECT_EQ(5u, fread(bytes, 1, sizeof bytes, old));
  fclose(old);
  EXPECT_EQ("old\r\n", std::string(bytes, 5));
  EXPECT_TRUE(finish_code_file_update(update));
  old = fopen(name.c_str(), "rb");
  ASSERT_NE(nullptr, old);
  EXPECT_EQ(5u, fread(bytes, 1, sizeof bytes, old));
  fclose(old);
  EXPECT_EQ("new\r\n", std::string(bytes, 5));
  EXPECT_EQ(
      1, std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
}

// A folder, a missing folder and a link that goes round cannot be the code
// file: nothing is made.
TEST_F(PlatformPosixTest, CodeFileThatCannotBeWrittenMakesNothing) {
  fs::create_directory(dir_ / "folder.CSV");
  fs::create_symlink("loop.CSV", dir_ / "loop.CSV");
  for (const char* name : {"folder.CSV", "missing/X.CSV", "loop.CSV"}) {
    CodeFileUpdate update;
    BufferedWriter* records = nullptr;
    EXPECT_FALSE(begin_code_file_update(
        os_calls(), plain_name((dir_ / name).string()), &update, &records))
        << name;
  }
  EXPECT_EQ(
      2, std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
}
