#include "faulty_os.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// One kind per call of the seam, in the order of OsCalls' structs.
enum Kind {
  kProcessProgramArguments,
  kProcessOpenMissingStandardStreams,
  kProcessIgnoreClosedPipes,
  kProcessUser,
  kProcessRandomBytes,
  kProcessSizeLimit,
  kProcessOpenableFileCount,
  kProcessOwnDescriptorTable,
  kProcessStartInterruptionWatch,
  kProcessRemoveOnInterruption,
  kProcessRestoreOnInterruption,
  kProcessEndInterruptionWatch,
  kProcessStartThread,
  kProcessJoinThread,
  kProcessDetachThread,
  kProcessBlockInterruptions,
  kProcessUsableCoreCount,
  kProcessCpuSeconds,
  kConsoleIsTerminal,
  kConsoleStreamsShareTerminal,
  kConsoleTerminalTakesUtf8,
  kConsoleWrite,
  kConsoleWriteToTerminal,
  kConsoleCloseStandardStreams,
  kListingOpen,
  kListingNext,
  kListingFailed,
  kListingClose,
  kFilesRead,
  kFilesReadAt,
  kFilesWrite,
  kFilesWriteAt,
  kFilesStartWriteback,
  kFilesSync,
  kFilesSize,
  kFilesTruncate,
  kFilesLock,
  kFilesDuplicate,
  kFilesClose,
  kDailyOpenFolder,
  kDailyCloseFolder,
  kDailyOpen,
  kDailyEntryIsFolder,
  kDailyFailureMet,
  kCodeOpenCodeFile,
  kCodeFollowLinks,
  kCodeIsSameFile,
  kCodeFolderFacts,
  kCodeCreateExclusive,
  kCodeNewFilePattern,
  kCodeFileFacts,
  kCodeSetOwner,
  kCodeSetMode,
  kCodeAttributeNames,
  kCodeAttribute,
  kCodeSetAttribute,
  kCodeRemoveAttribute,
  kCodeInodeFlags,
  kCodeSetInodeFlags,
  kCodeOpenToRead,
  kCodeKeepBytes,
  kCodePutBack,
  kCodeReplace,
  kCodeRemove,
  kCodeSyncFolder,
  kKindCount
};

// The failures that a kind takes, by name; the index of one is what a
// wrapper is told to do.
const std::vector<const char*> kNever = {};
const std::vector<const char*> kFalse = {"false"};
const std::vector<const char*> kTrue = {"true"};
const std::vector<const char*> kDailyOpenFailures = {"failed", "too_many"};
const std::vector<const char*> kRefused = {"refused"};
const std::vector<const char*> kCallErrors = {"exists", "denied", "busy",
                                              "other"};
const std::vector<const char*> kFolderSyncFailures = {"unopened", "failed"};
const std::vector<const char*> kReadFailures = {"failed"};
const std::vector<const char*> kOpenableCounts = {"none", "one"};
const std::vector<const char*> kCoreCounts = {"one", "many"};
const std::vector<const char*> kCpuTimes = {"unknown"};
const std::vector<const char*> kUsers = {"none"};
const std::vector<const char*> kSizeLimits = {"none"};

// The CallError of each of kCallErrors.
const CallError kCallErrorValues[] = {CallError::exists, CallError::denied,
                                      CallError::busy, CallError::other};

struct KindInfo {
  const char* name;
  const std::vector<const char*>* failures;
};

const KindInfo kKinds[kKindCount] = {
    {"process.program_arguments", &kNever},
    {"process.open_missing_standard_streams", &kFalse},
    {"process.ignore_closed_pipes", &kNever},
    {"process.process_user", &kUsers},
    {"process.random_bytes", &kFalse},
    {"process.size_limit", &kSizeLimits},
    {"process.openable_file_count", &kOpenableCounts},
    {"process.own_descriptor_table", &kFalse},
    {"process.start_interruption_watch", &kNever},
    {"process.remove_on_interruption", &kNever},
    {"process.restore_on_interruption", &kNever},
    {"process.end_interruption_watch", &kNever},
    {"process.start_thread", &kFalse},
    {"process.join_thread", &kNever},
    {"process.detach_thread", &kNever},
    {"process.block_interruptions_in_this_thread", &kNever},
    {"process.usable_core_count", &kCoreCounts},
    {"process.cpu_seconds", &kCpuTimes},
    {"console.is_terminal", &kFalse},
    {"console.streams_share_terminal", &kFalse},
    {"console.terminal_takes_utf8", &kFalse},
    {"console.write", &kFalse},
    {"console.write_to_terminal", &kFalse},
    {"console.close_standard_streams", &kNever},
    {"listing.open", &kFalse},
    {"listing.next", &kFalse},
    {"listing.failed", &kTrue},
    {"listing.close", &kNever},
    {"files.read", &kReadFailures},
    {"files.read_at", &kFalse},
    {"files.write", &kFalse},
    {"files.write_at", &kFalse},
    {"files.start_writeback", &kNever},
    {"files.sync", &kFalse},
    {"files.size", &kFalse},
    {"files.truncate", &kFalse},
    {"files.lock", &kFalse},
    {"files.duplicate", &kFalse},
    {"files.close", &kFalse},
    {"daily_files.open_folder", &kNever},  // never null: no failure to give
    {"daily_files.close_folder", &kNever},
    {"daily_files.open", &kDailyOpenFailures},
    {"daily_files.entry_is_folder", &kFalse},
    {"daily_files.failure_met", &kNever},
    {"code_file.open_code_file", &kRefused},
    {"code_file.follow_links", &kFalse},
    {"code_file.is_same_file", &kFalse},
    {"code_file.folder_facts", &kFalse},
    {"code_file.create_exclusive", &kCallErrors},
    {"code_file.new_file_pattern", &kFalse},
    {"code_file.file_facts", &kFalse},
    {"code_file.set_owner", &kFalse},
    {"code_file.set_mode", &kFalse},
    {"code_file.attribute_names", &kFalse},
    {"code_file.attribute", &kFalse},
    {"code_file.set_attribute", &kFalse},
    {"code_file.remove_attribute", &kFalse},
    {"code_file.inode_flags", &kFalse},
    {"code_file.set_inode_flags", &kFalse},
    {"code_file.open_to_read", &kFalse},
    {"code_file.keep_bytes", &kFalse},
    {"code_file.put_back", &kFalse},
    {"code_file.replace", &kCallErrors},
    {"code_file.remove", &kFalse},
    {"code_file.sync_folder", &kFolderSyncFailures},
};

const int kNoFailure = -1;  // a wrapper forwards the call

// One fault of KESTROVA_FAULT.
struct Fault {
  Kind kind = kKindCount;
  uint64_t n = 0;        // the counted call that fails, from 1
  int failure = 0;       // index in its kind's failures
  std::string name;      // only calls on a path ending so are counted
  bool at_byte = false;  // read_from: n is the first byte that fails
  std::atomic<uint64_t> matched{0};  // the calls counted towards n
};

const int kMaxFaults = 4;

// A descriptor that a wrapped call opened: its path, and for a daily file
// how far its reads have come.
struct OpenFile {
  std::string path;
  uint64_t offset = 0;
};

// Read once, before the program's first call; after that only the atomic
// counts and, under `lock`, the tables change. Never freed: a thread that
// outlives the run may still call.
struct FaultState {
  OsCalls real;
  Fault faults[kMaxFaults];
  int fault_count = 0;  // faults[0, fault_count) are asked for
  bool reported = false;
  std::atomic<uint64_t> calls[kKindCount] = {};
  std::mutex lock;
  std::unordered_map<uint64_t, OpenFile> files;  // by descriptor_key
  // Listings and folders, by their handle: a mask's whole, a prefix.
  std::unordered_map<const void*, std::string> handles;
  std::unordered_set<const void*> broken_listings;  // a failed next
  bool injected[kMaxFaults] = {};
  std::string target[kMaxFaults];
  std::map<std::pair<int, std::string>, uint64_t> on_path;  // kind, path
};

FaultState* state = nullptr;

// A thread that took a descriptor table of its own numbers its
// descriptors apart from the other threads': the same number may be
// another file there. 0: the process's table.
thread_local uint64_t own_table = 0;
std::atomic<uint64_t> tables_made{0};

uint64_t descriptor_key(int file) {
  return own_table << 32 | static_cast<uint32_t>(file);
}

const char kStandardOutput[] = "<stdout>";
const char kStandardError[] = "<stderr>";
const char kNothing[] = "-";  // a call on no file

const char* stream_path(ConsoleStream stream) {
  return stream == ConsoleStream::output ? kStandardOutput : kStandardError;
}

// What a call acts on: a path it is given, or a descriptor, a listing or a
// folder that a wrapped call opened.
struct Target {
  std::string_view path;
  int file = -1;
  const void* handle = nullptr;
};

Target on_path(std::string_view path) {
  Target target;
  target.path = path;
  return target;
}

Target on_file(int file) {
  Target target;
  target.file = file;
  return target;
}

Target on_handle(const void* handle) {
  Target target;
  target.handle = handle;
  return target;
}

Target on_nothing() { return on_path(kNothing); }

// The target's path; the caller holds the lock.
std::string path_of(const Target& target) {
  if (target.path.data() != nullptr) return std::string(target.path);
  if (target.handle != nullptr) {
    auto found = state->handles.find(target.handle);
    return found != state->handles.end() ? found->second : "?";
  }
  if (target.file < 0) return kNothing;
  auto found = state->files.find(descriptor_key(target.file));
  return found != state->files.end() ? found->second.path : "?";
}

// A folder's prefix as a path of its own: "." for the working directory.
std::string folder_path(std::string_view prefix) {
  return prefix.empty() ? "." : std::string(prefix);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A fault's NAME: the end of the path, or with a final '*' a part of it.
bool names_path(const std::string& name, const std::string& path) {
  if (name.empty() || name.back() != '*') return ends_with(path, name);
  return path.find(name.substr(0, name.size() - 1)) != std::string::npos;
}

// Counts one call of `kind` on `target`: the index of the failure it is to
// give, or kNoFailure.
int count_call(Kind kind, const Target& target) {
  state->calls[kind].fetch_add(1);
  if (state->reported) {
    std::lock_guard<std::mutex> hold(state->lock);
    ++state->on_path[{kind, path_of(target)}];
  }
  int failure = kNoFailure;
  for (int i = 0; i < state->fault_count; ++i) {
    Fault& f = state->faults[i];
    if (f.kind != kind || f.at_byte) continue;
    std::lock_guard<std::mutex> hold(state->lock);
    std::string path = path_of(target);
    if (!f.name.empty() && !names_path(f.name, path)) continue;
    if (f.matched.fetch_add(1) + 1 != f.n) continue;
    state->injected[i] = true;
    state->target[i] = path;
    if (failure == kNoFailure) failure = f.failure;
  }
  return failure;
}

// The read_from faults on a read of `file` of up to *capacity bytes: true
// when the read is to fail; otherwise *capacity is cut so that the read
// stops short of a byte that fails.
bool read_fails_at_byte(int file, size_t* capacity) {
  for (int i = 0; i < state->fault_count; ++i) {
    Fault& f = state->faults[i];
    if (!f.at_byte) continue;
    std::lock_guard<std::mutex> hold(state->lock);
    auto found = state->files.find(descriptor_key(file));
    if (found == state->files.end() || !names_path(f.name, found->second.path))
      continue;
    uint64_t bad = f.n - 1;
    uint64_t from = found->second.offset;
    if (from >= bad) {
      state->injected[i] = true;
      state->target[i] = found->second.path;
      return true;
    }
    if (from + *capacity > bad) *capacity = static_cast<size_t>(bad - from);
  }
  return false;
}

void remember_file(int file, const std::string& path) {
  std::lock_guard<std::mutex> hold(state->lock);
  state->files[descriptor_key(file)] = OpenFile{path, 0};
}

// Before the real close: after it, another thread may be given the number.
void forget_file(int file) {
  std::lock_guard<std::mutex> hold(state->lock);
  state->files.erase(descriptor_key(file));
}

std::string remembered_path(const Target& target) {
  std::lock_guard<std::mutex> hold(state->lock);
  return path_of(target);
}

void remember_handle(const void* handle, const std::string& path) {
  std::lock_guard<std::mutex> hold(state->lock);
  state->handles[handle] = path;
  state->broken_listings.erase(handle);  // a new one at a freed one's address
}

void forget_handle(const void* handle) {
  std::lock_guard<std::mutex> hold(state->lock);
  state->handles.erase(handle);
  state->broken_listings.erase(handle);
}

// A folder's calls, on its prefix as a path of its own.
std::string folder_of(const DailyFolder* folder) {
  return folder_path(remembered_path(on_handle(folder)));
}

// ---------------------------------------------------------------------------
// The process: its start, its facts, its interruption watch, its threads.
// ---------------------------------------------------------------------------

const ProcessCalls& real_process() { return state->real.process; }

std::vector<SpelledName> program_arguments(void*, int argc, char* argv[]) {
  count_call(kProcessProgramArguments, on_nothing());
  return real_process().program_arguments(real_process().context, argc, argv);
}

bool open_missing_standard_streams(void*) {
  if (count_call(kProcessOpenMissingStandardStreams, on_nothing()) !=
      kNoFailure)
    return false;
  return real_process().open_missing_standard_streams(real_process().context);
}

void ignore_closed_pipes(void*) {
  count_call(kProcessIgnoreClosedPipes, on_nothing());
  real_process().ignore_closed_pipes(real_process().context);
}

int64_t process_user(void*) {
  if (count_call(kProcessUser, on_nothing()) != kNoFailure) return -1;
  return real_process().process_user(real_process().context);
}

bool random_bytes(void*, unsigned char* bytes, size_t count) {
  if (count_call(kProcessRandomBytes, on_nothing()) != kNoFailure) return false;
  return real_process().random_bytes(real_process().context, bytes, count);
}

// none: a limit of no byte, which no earlier byte passes.
uint64_t size_limit(void*) {
  if (count_call(kProcessSizeLimit, on_nothing()) != kNoFailure) return 0;
  return real_process().size_limit(real_process().context);
}

size_t openable_file_count(void*, size_t wanted) {
  int failure = count_call(kProcessOpenableFileCount, on_nothing());
  if (failure == 0) return 0;
  if (failure == 1) return wanted < 1 ? wanted : 1;
  return real_process().openable_file_count(real_process().context, wanted);
}

bool own_descriptor_table(void*, const DailyFolder* folder) {
  if (count_call(kProcessOwnDescriptorTable, on_path(folder_of(folder))) !=
      kNoFailure)
    return false;
  if (!real_process().own_descriptor_table(real_process().context, folder))
    return false;
  own_table = ++tables_made;
  return true;
}

void start_interruption_watch(void*) {
  count_call(kProcessStartInterruptionWatch, on_nothing());
  real_process().start_interruption_watch(real_process().context);
}

void remove_on_interruption(void*, const std::string* path) {
  count_call(kProcessRemoveOnInterruption,
             path == nullptr ? on_nothing() : on_path(*path));
  real_process().remove_on_interruption(real_process().context, path);
}

void restore_on_interruption(void*, int file, int kept) {
  count_call(kProcessRestoreOnInterruption,
             file < 0 ? on_nothing() : on_file(file));
  real_process().restore_on_interruption(real_process().context, file, kept);
}

void end_interruption_watch(void*) {
  count_call(kProcessEndInterruptionWatch, on_nothing());
  real_process().end_interruption_watch(real_process().context);
}

bool start_thread(void*, void (*body)(void* argument), void* argument,
                  Thread** thread) {
  if (count_call(kProcessStartThread, on_nothing()) != kNoFailure) return false;
  return real_process().start_thread(real_process().context, body, argument,
                                     thread);
}

void join_thread(void*, Thread* thread) {
  count_call(kProcessJoinThread, on_nothing());
  real_process().join_thread(real_process().context, thread);
}

void detach_thread(void*, Thread* thread) {
  count_call(kProcessDetachThread, on_nothing());
  real_process().detach_thread(real_process().context, thread);
}

void block_interruptions_in_this_thread(void*) {
  count_call(kProcessBlockInterruptions, on_nothing());
  real_process().block_interruptions_in_this_thread(real_process().context);
}

size_t usable_core_count(void*) {
  int failure = count_call(kProcessUsableCoreCount, on_nothing());
  if (failure == 0) return 1;
  if (failure == 1) return 1024;
  return real_process().usable_core_count(real_process().context);
}

double cpu_seconds(void*) {
  if (count_call(kProcessCpuSeconds, on_nothing()) != kNoFailure) return -1;
  return real_process().cpu_seconds(real_process().context);
}

// ---------------------------------------------------------------------------
// The console.
// ---------------------------------------------------------------------------

const ConsoleCalls& real_console() { return state->real.console; }

bool is_terminal(void*, ConsoleStream stream) {
  if (count_call(kConsoleIsTerminal, on_path(stream_path(stream))) !=
      kNoFailure)
    return false;
  return real_console().is_terminal(real_console().context, stream);
}

bool streams_share_terminal(void*) {
  if (count_call(kConsoleStreamsShareTerminal, on_nothing()) != kNoFailure)
    return false;
  return real_console().streams_share_terminal(real_console().context);
}

bool terminal_takes_utf8(void*) {
  if (count_call(kConsoleTerminalTakesUtf8, on_nothing()) != kNoFailure)
    return false;
  return real_console().terminal_takes_utf8(real_console().context);
}

bool console_write(void*, ConsoleStream stream, const char* bytes,
                   size_t size) {
  if (count_call(kConsoleWrite, on_path(stream_path(stream))) != kNoFailure)
    return false;
  return real_console().write(real_console().context, stream, bytes, size);
}

bool write_to_terminal(void*, ConsoleStream stream, std::string_view text) {
  if (count_call(kConsoleWriteToTerminal, on_path(stream_path(stream))) !=
      kNoFailure)
    return false;
  return real_console().write_to_terminal(real_console().context, stream, text);
}

void close_standard_streams(void*) {
  count_call(kConsoleCloseStandardStreams, on_nothing());
  real_console().close_standard_streams(real_console().context);
}

// ---------------------------------------------------------------------------
// The listing.
// ---------------------------------------------------------------------------

const ListingCalls& real_listing() { return state->real.listing; }

bool listing_open(void*, const ListingMask& mask, DirScan** scan) {
  if (count_call(kListingOpen, on_path(mask.whole.bytes)) != kNoFailure) {
    *scan = nullptr;
    return false;
  }
  if (!real_listing().open(real_listing().context, mask, scan)) return false;
  if (*scan != nullptr) remember_handle(*scan, mask.whole.bytes);
  return true;
}

bool listing_broken(const DirScan* scan) {
  std::lock_guard<std::mutex> hold(state->lock);
  return state->broken_listings.count(scan) != 0;
}

// A failed next breaks the listing off: no more entries, and `failed`.
bool listing_next(void*, DirScan* scan, std::string_view* bytes,
                  std::string_view* spelling) {
  if (count_call(kListingNext, on_handle(scan)) != kNoFailure) {
    std::lock_guard<std::mutex> hold(state->lock);
    state->broken_listings.insert(scan);
    return false;
  }
  if (listing_broken(scan)) return false;
  return real_listing().next(real_listing().context, scan, bytes, spelling);
}

bool listing_failed(void*, const DirScan* scan) {
  if (count_call(kListingFailed, on_handle(scan)) != kNoFailure) return true;
  return listing_broken(scan) ||
         real_listing().failed(real_listing().context, scan);
}

void listing_close(void*, DirScan* scan) {
  count_call(kListingClose, on_handle(scan));
  forget_handle(scan);
  real_listing().close(real_listing().context, scan);
}

// ---------------------------------------------------------------------------
// The files once open: the daily files and the code file alike.
// ---------------------------------------------------------------------------

const FileCalls& real_files() { return state->real.files; }

size_t files_read(void*, int file, char* destination, size_t capacity) {
  if (count_call(kFilesRead, on_file(file)) != kNoFailure ||
      read_fails_at_byte(file, &capacity)) {
    errno = EIO;  // what failure_met then tells, on POSIX
    return kReadFailed;
  }
  size_t got =
      real_files().read(real_files().context, file, destination, capacity);
  if (got != kReadFailed) {
    std::lock_guard<std::mutex> hold(state->lock);
    auto found = state->files.find(descriptor_key(file));
    if (found != state->files.end()) found->second.offset += got;
  }
  return got;
}

bool read_at(void*, int file, uint64_t offset, char* bytes, size_t wanted,
             size_t* got) {
  if (count_call(kFilesReadAt, on_file(file)) != kNoFailure) {
    *got = 0;
    return false;
  }
  return real_files().read_at(real_files().context, file, offset, bytes, wanted,
                              got);
}

// A failed write writes nothing.
bool files_write(void*, int file, const char* bytes, size_t size) {
  if (count_call(kFilesWrite, on_file(file)) != kNoFailure) return false;
  return real_files().write(real_files().context, file, bytes, size);
}

// A failed write writes nothing.
bool write_at(void*, int file, uint64_t offset, const char* bytes,
              size_t size) {
  if (count_call(kFilesWriteAt, on_file(file)) != kNoFailure) return false;
  return real_files().write_at(real_files().context, file, offset, bytes, size);
}

void start_writeback(void*, int file) {
  count_call(kFilesStartWriteback, on_file(file));
  real_files().start_writeback(real_files().context, file);
}

bool files_sync(void*, int file) {
  if (count_call(kFilesSync, on_file(file)) != kNoFailure) return false;
  return real_files().sync(real_files().context, file);
}

bool files_size(void*, int file, uint64_t* bytes) {
  if (count_call(kFilesSize, on_file(file)) != kNoFailure) return false;
  return real_files().size(real_files().context, file, bytes);
}

bool files_truncate(void*, int file, uint64_t size) {
  if (count_call(kFilesTruncate, on_file(file)) != kNoFailure) return false;
  return real_files().truncate(real_files().context, file, size);
}

bool lock_file(void*, int file, bool* held) {
  if (count_call(kFilesLock, on_file(file)) != kNoFailure) {
    *held = false;
    return false;
  }
  return real_files().lock(real_files().context, file, held);
}

// The copy is on the original's path.
bool duplicate(void*, int file, int* copy) {
  if (count_call(kFilesDuplicate, on_file(file)) != kNoFailure) {
    *copy = -1;
    return false;
  }
  if (!real_files().duplicate(real_files().context, file, copy)) return false;
  remember_file(*copy, remembered_path(on_file(file)));
  return true;
}

// The descriptor is let go in any case, a failed close's too.
bool files_close(void*, int file) {
  bool fails = count_call(kFilesClose, on_file(file)) != kNoFailure;
  forget_file(file);
  bool closed = real_files().close(real_files().context, file);
  return closed && !fails;
}

// ---------------------------------------------------------------------------
// The daily files: their folder and their opens.
// ---------------------------------------------------------------------------

const DailyFileCalls& real_daily() { return state->real.daily_files; }

DailyFolder* open_folder(void*, const SpelledName& prefix) {
  count_call(kDailyOpenFolder, on_path(folder_path(prefix.bytes)));
  DailyFolder* folder = real_daily().open_folder(real_daily().context, prefix);
  remember_handle(folder, prefix.bytes);
  return folder;
}

void close_folder(void*, DailyFolder* folder) {
  count_call(kDailyCloseFolder, on_path(folder_of(folder)));
  forget_handle(folder);
  real_daily().close_folder(real_daily().context, folder);
}

// A daily file's path, as the program's messages write it.
std::string daily_file_path(const DailyFolder* folder,
                            const SpelledName& name) {
  return remembered_path(on_handle(folder)) + name.bytes;
}

DailyFileOpen daily_open(void*, const DailyFolder* folder,
                         const SpelledName& name, int* file, size_t* size) {
  std::string path = daily_file_path(folder, name);
  int failure = count_call(kDailyOpen, on_path(path));
  if (failure != kNoFailure) {
    errno = EIO;  // what failure_met then tells, on POSIX
    return failure == 0 ? DailyFileOpen::failed : DailyFileOpen::too_many;
  }
  DailyFileOpen opened =
      real_daily().open(real_daily().context, folder, name, file, size);
  if (opened == DailyFileOpen::regular || opened == DailyFileOpen::stream)
    remember_file(*file, path);
  return opened;
}

bool entry_is_folder(void*, const SpelledName& prefix,
                     const SpelledName& name) {
  if (count_call(kDailyEntryIsFolder, on_path(prefix.bytes + name.bytes)) !=
      kNoFailure)
    return false;
  return real_daily().entry_is_folder(real_daily().context, prefix, name);
}

DailyFileFailure failure_met(void*, const DailyFolder* folder,
                             const SpelledName& name) {
  // First: the count may make calls of its own, which set errno.
  DailyFileFailure met =
      real_daily().failure_met(real_daily().context, folder, name);
  count_call(kDailyFailureMet, on_path(daily_file_path(folder, name)));
  return met;
}

// ---------------------------------------------------------------------------
// The code file by its name.
// ---------------------------------------------------------------------------

const CodeFileCalls& real_code() { return state->real.code_file; }
void* real_code_context() { return state->real.code_file.context; }

CodeFileFound open_code_file(void*, const std::string& name,
                             OpenedCodeFile* opened) {
  if (count_call(kCodeOpenCodeFile, on_path(name)) != kNoFailure) {
    *opened = OpenedCodeFile();
    return CodeFileFound::refused;
  }
  CodeFileFound found =
      real_code().open_code_file(real_code_context(), name, opened);
  if (opened->file >= 0) remember_file(opened->file, name);
  return found;
}

bool follow_links(void*, const std::string& name, std::string* target,
                  std::string* folder) {
  if (count_call(kCodeFollowLinks, on_path(name)) != kNoFailure) return false;
  return real_code().follow_links(real_code_context(), name, target, folder);
}

bool is_same_file(void*, int file, const std::string& path) {
  if (count_call(kCodeIsSameFile, on_path(path)) != kNoFailure) return false;
  return real_code().is_same_file(real_code_context(), file, path);
}

bool folder_facts(void*, const std::string& folder, FolderFacts* facts) {
  if (count_call(kCodeFolderFacts, on_path(folder_path(folder))) != kNoFailure)
    return false;
  return real_code().folder_facts(real_code_context(), folder, facts);
}

CallError create_exclusive(void*, const std::string& path, uint32_t mode,
                           int* file) {
  int failure = count_call(kCodeCreateExclusive, on_path(path));
  if (failure != kNoFailure) {
    *file = -1;
    return kCallErrorValues[failure];
  }
  CallError error =
      real_code().create_exclusive(real_code_context(), path, mode, file);
  if (error == CallError::none) remember_file(*file, path);
  return error;
}

// The unnamed pattern file is on its folder's path.
bool new_file_pattern(void*, const std::string& folder, int* file,
                      FileFacts* facts) {
  const std::string& path = folder_path(folder);
  if (count_call(kCodeNewFilePattern, on_path(path)) != kNoFailure) {
    *file = -1;
    return false;
  }
  if (!real_code().new_file_pattern(real_code_context(), folder, file, facts))
    return false;
  if (*file >= 0) remember_file(*file, path);
  return true;
}

bool file_facts(void*, int file, FileFacts* facts) {
  if (count_call(kCodeFileFacts, on_file(file)) != kNoFailure) return false;
  return real_code().file_facts(real_code_context(), file, facts);
}

bool set_owner(void*, int file, int64_t owner, int64_t group) {
  if (count_call(kCodeSetOwner, on_file(file)) != kNoFailure) return false;
  return real_code().set_owner(real_code_context(), file, owner, group);
}

bool set_mode(void*, int file, uint32_t mode) {
  if (count_call(kCodeSetMode, on_file(file)) != kNoFailure) return false;
  return real_code().set_mode(real_code_context(), file, mode);
}

bool attribute_names(void*, int file, std::vector<std::string>* names) {
  if (count_call(kCodeAttributeNames, on_file(file)) != kNoFailure) {
    names->clear();
    return false;
  }
  return real_code().attribute_names(real_code_context(), file, names);
}

bool attribute(void*, int file, const std::string& name, std::string* value) {
  if (count_call(kCodeAttribute, on_file(file)) != kNoFailure) return false;
  return real_code().attribute(real_code_context(), file, name, value);
}

bool set_attribute(void*, int file, const std::string& name,
                   const std::string& value) {
  if (count_call(kCodeSetAttribute, on_file(file)) != kNoFailure) return false;
  return real_code().set_attribute(real_code_context(), file, name, value);
}

bool remove_attribute(void*, int file, const std::string& name) {
  if (count_call(kCodeRemoveAttribute, on_file(file)) != kNoFailure)
    return false;
  return real_code().remove_attribute(real_code_context(), file, name);
}

bool inode_flags(void*, int file, uint32_t* flags) {
  if (count_call(kCodeInodeFlags, on_file(file)) != kNoFailure) return false;
  return real_code().inode_flags(real_code_context(), file, flags);
}

bool set_inode_flags(void*, int file, uint32_t flags) {
  if (count_call(kCodeSetInodeFlags, on_file(file)) != kNoFailure) return false;
  return real_code().set_inode_flags(real_code_context(), file, flags);
}

bool open_to_read(void*, const std::string& path, int* file) {
  if (count_call(kCodeOpenToRead, on_path(path)) != kNoFailure) {
    *file = -1;
    return false;
  }
  if (!real_code().open_to_read(real_code_context(), path, file)) return false;
  remember_file(*file, path);
  return true;
}

// The copy is on the original's path.
bool keep_bytes(void*, int file, const std::string& folder, int* kept) {
  if (count_call(kCodeKeepBytes, on_file(file)) != kNoFailure) {
    *kept = -1;
    return false;
  }
  if (!real_code().keep_bytes(real_code_context(), file, folder, kept))
    return false;
  remember_file(*kept, remembered_path(on_file(file)));
  return true;
}

// A failed put_back writes nothing.
bool put_back(void*, int kept, int file) {
  if (count_call(kCodePutBack, on_file(file)) != kNoFailure) return false;
  return real_code().put_back(real_code_context(), kept, file);
}

// Counted on the path that is renamed, not on the name it takes.
CallError replace(void*, const std::string& fresh, const std::string& target) {
  int failure = count_call(kCodeReplace, on_path(fresh));
  if (failure != kNoFailure) return kCallErrorValues[failure];
  return real_code().replace(real_code_context(), fresh, target);
}

bool code_remove(void*, const std::string& path) {
  if (count_call(kCodeRemove, on_path(path)) != kNoFailure) return false;
  return real_code().remove(real_code_context(), path);
}

FolderSync sync_folder(void*, const std::string& folder) {
  int failure = count_call(kCodeSyncFolder, on_path(folder_path(folder)));
  if (failure != kNoFailure)
    return failure == 0 ? FolderSync::unopened : FolderSync::failed;
  return real_code().sync_folder(real_code_context(), folder);
}

// ---------------------------------------------------------------------------
// The plan and the report.
// ---------------------------------------------------------------------------

void say(const std::string& message) {
  std::fprintf(stderr, "faulty_os: %s\n", message.c_str());
}

bool read_number(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 18) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// kind:N:failure, then optionally :NAME, which may itself hold ':'.
bool read_fault(const std::string& text, Fault* fault) {
  size_t first = text.find(':');
  size_t second =
      first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) {
    say("KESTROVA_FAULT is kind:N:failure[:NAME], not " + text);
    return false;
  }
  size_t third = text.find(':', second + 1);
  std::string kind = text.substr(0, first);
  std::string number = text.substr(first + 1, second - first - 1);
  std::string failure =
      text.substr(second + 1, third == std::string::npos ? std::string::npos
                                                         : third - second - 1);
  if (third != std::string::npos) fault->name = text.substr(third + 1);
  if (kind == "read_from") {
    if (fault->name.empty()) {
      say("read_from needs a NAME: " + text);
      return false;
    }
    kind = kKinds[kFilesRead].name;
    fault->at_byte = true;
  }
  int k = 0;
  while (k < kKindCount && kind != kKinds[k].name) ++k;
  if (k == kKindCount) {
    say("unknown kind of call: " + kind);
    return false;
  }
  fault->kind = static_cast<Kind>(k);
  if (!read_number(number, &fault->n) || fault->n == 0) {
    say("N is a number from 1: " + number);
    return false;
  }
  const std::vector<const char*>& failures = *kKinds[k].failures;
  int f = 0;
  while (f < static_cast<int>(failures.size()) && failure != failures[f]) ++f;
  if (f == static_cast<int>(failures.size())) {
    std::string known;
    for (const char* name : failures) known += std::string(" ") + name;
    say(kind + " has no failure " + failure +
        (known.empty() ? ": it is never failed" : "; it has:" + known));
    return false;
  }
  fault->failure = f;
  return true;
}

bool read_plan(FaultState* plan) {
  const char* report = std::getenv("KESTROVA_FAULT_REPORT");
  plan->reported = report != nullptr && *report != '\0';
  const char* asked = std::getenv("KESTROVA_FAULT");
  if (asked == nullptr || *asked == '\0') return true;
  std::string text = asked;
  for (size_t start = 0; start <= text.size();) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (plan->fault_count == kMaxFaults) {
      say("more than 4 faults: " + text);
      return false;
    }
    if (!read_fault(text.substr(start, comma - start),
                    &plan->faults[plan->fault_count++]))
      return false;
    start = comma + 1;
  }
  return true;
}

void append_line(std::string* text, const std::string& line) {
  *text += line;
  *text += '\n';
}

}  // namespace

bool faulty_os_calls(const OsCalls& real, OsCalls* faulty) {
  FaultState* made = new FaultState;  // never freed: see FaultState
  made->real = real;
  if (!read_plan(made)) {
    delete made;
    return false;
  }
  state = made;
  void* context = made;
  // Each member by name, into value-initialised structs: a call that the
  // wrapper does not wrap stays null, which every_os_call_set tells.
  *faulty = OsCalls();
  faulty->paths = real.paths;  // facts, not calls: as the OS's
  ProcessCalls& process = faulty->process;
  process.program_arguments = program_arguments;
  process.open_missing_standard_streams = open_missing_standard_streams;
  process.ignore_closed_pipes = ignore_closed_pipes;
  process.process_user = process_user;
  process.random_bytes = random_bytes;
  process.size_limit = size_limit;
  process.openable_file_count = openable_file_count;
  process.own_descriptor_table = own_descriptor_table;
  process.start_interruption_watch = start_interruption_watch;
  process.remove_on_interruption = remove_on_interruption;
  process.restore_on_interruption = restore_on_interruption;
  process.end_interruption_watch = end_interruption_watch;
  process.start_thread = start_thread;
  process.join_thread = join_thread;
  process.detach_thread = detach_thread;
  process.block_interruptions_in_this_thread =
      block_interruptions_in_this_thread;
  process.usable_core_count = usable_core_count;
  process.cpu_seconds = cpu_seconds;
  process.context = context;
  ConsoleCalls& console = faulty->console;
  console.is_terminal = is_terminal;
  console.streams_share_terminal = streams_share_terminal;
  console.terminal_takes_utf8 = terminal_takes_utf8;
  console.write = console_write;
  console.write_to_terminal = write_to_terminal;
  console.close_standard_streams = close_standard_streams;
  console.context = context;
  ListingCalls& listing = faulty->listing;
  listing.open = listing_open;
  listing.next = listing_next;
  listing.failed = listing_failed;
  listing.close = listing_close;
  listing.context = context;
  FileCalls& files = faulty->files;
  files.read = files_read;
  files.read_at = read_at;
  files.write = files_write;
  files.write_at = write_at;
  files.start_writeback = start_writeback;
  files.sync = files_sync;
  files.size = files_size;
  files.truncate = files_truncate;
  files.lock = lock_file;
  files.duplicate = duplicate;
  files.close = files_close;
  files.context = context;
  DailyFileCalls& daily = faulty->daily_files;
  daily.open_folder = open_folder;
  daily.close_folder = close_folder;
  daily.open = daily_open;
  daily.entry_is_folder = entry_is_folder;
  daily.failure_met = failure_met;
  daily.context = context;
  CodeFileCalls& code = faulty->code_file;
  code.open_code_file = open_code_file;
  code.follow_links = follow_links;
  code.is_same_file = is_same_file;
  code.folder_facts = folder_facts;
  code.create_exclusive = create_exclusive;
  code.new_file_pattern = new_file_pattern;
  code.file_facts = file_facts;
  code.set_owner = set_owner;
  code.set_mode = set_mode;
  code.attribute_names = attribute_names;
  code.attribute = attribute;
  code.set_attribute = set_attribute;
  code.remove_attribute = remove_attribute;
  code.inode_flags = inode_flags;
  code.set_inode_flags = set_inode_flags;
  code.open_to_read = open_to_read;
  code.keep_bytes = keep_bytes;
  code.put_back = put_back;
  code.replace = replace;
  code.remove = code_remove;
  code.sync_folder = sync_folder;
  code.context = context;
  if (!every_os_call_set(*faulty)) {
    say("a call of the seam is not wrapped");
    return false;
  }
  return true;
}

bool write_fault_report() {
  if (state == nullptr || !state->reported) return true;
  const char* report = std::getenv("KESTROVA_FAULT_REPORT");
  std::string text;
  for (int k = 0; k < kKindCount; ++k) {
    append_line(&text, std::string("calls ") + kKinds[k].name + " " +
                           std::to_string(state->calls[k].load()));
  }
  for (int k = 0; k < kKindCount; ++k) {
    if (kKinds[k].failures->empty()) continue;
    std::string line = std::string("fails ") + kKinds[k].name;
    for (const char* failure : *kKinds[k].failures)
      line += " " + std::string(failure);
    append_line(&text, line);
  }
  std::lock_guard<std::mutex> hold(state->lock);
  for (const auto& [what, count] : state->on_path) {
    append_line(&text, std::string("on ") + kKinds[what.first].name + " " +
                           std::to_string(count) + " " + what.second);
  }
  for (int i = 0; i < state->fault_count; ++i) {
    const Fault& f = state->faults[i];
    if (!f.name.empty())
      append_line(&text, "matched " + std::to_string(f.matched.load()));
    if (state->injected[i]) {
      append_line(&text, std::string("injected ") +
                             (f.at_byte ? "read_from" : kKinds[f.kind].name) +
                             " " + std::to_string(f.n) + " " +
                             (*kKinds[f.kind].failures)[f.failure] + " " +
                             state->target[i]);
    }
  }
  std::FILE* out = std::fopen(report, "wb");
  bool written = out != nullptr &&
                 std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) say(std::string("cannot write the report ") + report);
  return written;
}
