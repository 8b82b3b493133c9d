// A network share for the benchmarks: a FUSE file system (libfuse 3, low
// level) that mirrors a folder read-only and waits a set delay in each
// lookup, open, read and readdir, as a share's round trip would. Nothing
// of it is cached by the kernel: no page cache (direct_io), names and
// attributes valid for 0 s, so every pass of a run pays the same round
// trips. Many requests wait at once (one worker thread each, parallel
// lookups in a directory), as on a share: there is latency but no limit
// of bandwidth or of calls in flight.
//
//   share_fs DELAY_US SOURCE MOUNTPOINT
//
// Says "ready" on standard output once the delay is in force (see prime
// below); runs in the foreground until the file system is unmounted
// (fusermount3 -u MOUNTPOINT) or the process gets SIGTERM or SIGINT.

#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

long delay_ns = 0;               // as asked
std::atomic<long> waited_ns{0};  // in force: delay_ns once primed
std::string source;              // the mirrored folder, no trailing '/'

// Inode numbers: 1 the root, then one per path looked up, for the run.
std::mutex inode_lock;
std::vector<std::string> inode_paths{"", ""};  // by number; 1 is ""
std::unordered_map<std::string, fuse_ino_t> inode_numbers{{"", 1}};

// The round trips answered, by kind, told at the end.
enum Call { kLookup, kOpen, kRead, kReaddir, kGetattr, kCallKinds };
const char* const kCallNames[kCallKinds] = {"lookup", "open", "read", "readdir",
                                            "getattr"};
std::atomic<unsigned long> call_counts[kCallKinds];

void round_trip(Call call) {
  long wait_ns = waited_ns.load(std::memory_order_relaxed);
  if (wait_ns == 0) return;
  call_counts[call].fetch_add(1, std::memory_order_relaxed);
  timespec wait{wait_ns / 1000000000, wait_ns % 1000000000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
  }
}

std::string path_of(fuse_ino_t ino) {
  std::lock_guard<std::mutex> hold(inode_lock);
  return ino < inode_paths.size() ? inode_paths[ino] : std::string();
}

fuse_ino_t inode_of(const std::string& path) {
  std::lock_guard<std::mutex> hold(inode_lock);
  auto found = inode_numbers.find(path);
  if (found != inode_numbers.end()) return found->second;
  fuse_ino_t ino = inode_paths.size();
  inode_paths.push_back(path);
  inode_numbers.emplace(path, ino);
  return ino;
}

std::string source_path(const std::string& path) {
  return path.empty() ? source : source + "/" + path;
}

bool stat_of(const std::string& path, fuse_ino_t ino, struct stat* info) {
  if (lstat(source_path(path).c_str(), info) != 0) return false;
  info->st_ino = ino;
  return true;
}

void share_init(void*, fuse_conn_info* conn) {
  // Lookups in one directory at once, and no listing that brings the
  // attributes along (they would be stale at once anyway).
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS)
    conn->want |= FUSE_CAP_PARALLEL_DIROPS;
  conn->want &= ~FUSE_CAP_READDIRPLUS;
  conn->max_background = 1024;
  conn->congestion_threshold = 1024;
}

void share_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  round_trip(kLookup);
  std::string dir = path_of(parent);
  std::string path = dir.empty() ? name : dir + "/" + name;
  fuse_entry_param entry;
  memset(&entry, 0, sizeof entry);
  struct stat info;
  if (lstat(source_path(path).c_str(), &info) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  entry.ino = inode_of(path);
  info.st_ino = entry.ino;
  entry.attr = info;
  entry.attr_timeout = 0;
  entry.entry_timeout = 0;
  fuse_reply_entry(req, &entry);
}

void share_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  if (waited_ns.load(std::memory_order_relaxed) != 0)
    call_counts[kGetattr].fetch_add(1, std::memory_order_relaxed);
  struct stat info;
  if (!stat_of(path_of(ino), ino, &info)) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &info, 0);
}

void share_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  round_trip(kOpen);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  int fd = open(source_path(path_of(ino)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = static_cast<uint64_t>(fd);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  fuse_reply_open(req, fi);
}

void share_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset,
                fuse_file_info* fi) {
  round_trip(kRead);
  std::vector<char> data(size);
  ssize_t got = pread(static_cast<int>(fi->fh), data.data(), size, offset);
  if (got < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_buf(req, data.data(), static_cast<size_t>(got));
}

void share_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

// A directory's listing, read whole at its open: readdir hands out
// entries from an offset, each a round trip.
struct Listing {
  std::vector<std::string> names;
  std::vector<unsigned char> types;
};

void share_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  DIR* dir = opendir(source_path(path_of(ino)).c_str());
  if (dir == nullptr) {
    fuse_reply_err(req, errno);
    return;
  }
  Listing* listing = new Listing;
  while (const dirent* entry = readdir(dir)) {
    listing->names.push_back(entry->d_name);
    listing->types.push_back(entry->d_type);
  }
  closedir(dir);
  fi->fh = reinterpret_cast<uint64_t>(listing);
  fuse_reply_open(req, fi);
}

void share_readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset,
                   fuse_file_info* fi) {
  round_trip(kReaddir);
  const Listing* listing = reinterpret_cast<const Listing*>(fi->fh);
  std::vector<char> buffer(size);
  size_t used = 0;
  for (size_t i = static_cast<size_t>(offset); i < listing->names.size(); ++i) {
    struct stat info;
    memset(&info, 0, sizeof info);
    info.st_ino = i + 2;  // any nonzero number: lookups give the real ones
    info.st_mode = static_cast<mode_t>(DTTOIF(listing->types[i]));
    size_t entry = fuse_add_direntry(req, buffer.data() + used, size - used,
                                     listing->names[i].c_str(), &info,
                                     static_cast<off_t>(i + 1));
    if (entry > size - used) break;
    used += entry;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void share_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  delete reinterpret_cast<Listing*>(fi->fh);
  fuse_reply_err(req, 0);
}

// The kernel (with libfuse before 3.17 at least) serialises the lookups
// of names that it has never seen in a directory, and runs those of names
// it holds in parallel, asking the share each time all the same (they are
// valid for 0 s). A share runs them all in parallel: so every name is
// looked up once, without delay, before the delay is put in force and
// "ready" is said on standard output. From then on every pass of a run
// pays the same round trips, the first as the second.
void prime(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    if (lstat((path + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      prime(path + "/" + name);
  }
  closedir(dir);
}

void prime_then_delay(std::string mountpoint) {
  prime(mountpoint);
  waited_ns.store(delay_ns);
  printf("ready\n");
  fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    fprintf(stderr, "usage: share_fs DELAY_US SOURCE MOUNTPOINT\n");
    return 2;
  }
  delay_ns = strtol(argv[1], nullptr, 10) * 1000;
  char* real = realpath(argv[2], nullptr);
  if (real == nullptr) {
    perror(argv[2]);
    return 1;
  }
  source = real;
  free(real);
  // Sleeps end when asked, not up to 50 us later: this thread's slack is
  // that of the workers it starts.
  prctl(PR_SET_TIMERSLACK, 1UL);

  fuse_lowlevel_ops ops;
  memset(&ops, 0, sizeof ops);
  ops.init = share_init;
  ops.lookup = share_lookup;
  ops.getattr = share_getattr;
  ops.open = share_open;
  ops.read = share_read;
  ops.release = share_release;
  ops.opendir = share_opendir;
  ops.readdir = share_readdir;
  ops.releasedir = share_releasedir;

  char program[] = "share_fs";
  char dash_o[] = "-o";
  char options[] = "ro,fsname=kestrova-share,subtype=share";
  char* fuse_argv[] = {program, dash_o, options, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (session == nullptr) return 1;
  int status = 1;
  if (fuse_set_signal_handlers(session) == 0) {
    if (fuse_session_mount(session, argv[3]) == 0) {
      // A worker for each request in flight, and they stay: a share
      // answers many calls at once.
      fuse_loop_config* config = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(config, 1024);
      fuse_loop_cfg_set_idle_threads(config, 1024);
      std::thread primer(prime_then_delay, std::string(argv[3]));
      primer.detach();
      status = fuse_session_loop_mt(session, config) == 0 ? 0 : 1;
      fuse_loop_cfg_destroy(config);
      fuse_session_unmount(session);
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  fprintf(stderr, "share_fs:");
  for (int call = 0; call < kCallKinds; ++call)
    fprintf(stderr, " %lu %s", call_counts[call].load(), kCallNames[call]);
  fprintf(stderr, " (getattr without delay)\n");
  return status;
}
