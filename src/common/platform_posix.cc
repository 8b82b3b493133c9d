#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/platform.h"
#include "common/wildcard.h"

std::string native_mask(std::string_view mask) {
  std::string native(mask);
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

// All matching names, read and ordered at open: the order that Windows
// gives is only known once the whole directory has been read.
struct DirScan {
  std::vector<std::string> names;
  size_t next = 0;
};

bool dir_scan_open(const std::string& mask, DirScan** scan) {
  *scan = nullptr;
  size_t slash = mask.rfind('/');
  std::string directory = ".";
  std::string_view pattern = mask;
  if (slash != std::string::npos) {
    directory = slash == 0 ? std::string("/") : mask.substr(0, slash);
    pattern = std::string_view(mask).substr(slash + 1);
  }
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  DirScan* found = new DirScan;
  while (const dirent* entry = readdir(dir)) {
    if (wildcard_matches(pattern, entry->d_name))
      found->names.emplace_back(entry->d_name);
  }
  closedir(dir);
  if (found->names.empty()) {
    delete found;
    return false;
  }
  std::sort(found->names.begin(), found->names.end(),
            [](const std::string& a, const std::string& b) {
              return entry_listed_before(a, b);
            });
  *scan = found;
  return true;
}

bool dir_scan_next(DirScan* scan, std::string_view* name) {
  if (scan->next == scan->names.size()) return false;
  *name = scan->names[scan->next++];
  return true;
}

void dir_scan_close(DirScan* scan) { delete scan; }

FILE* open_for_reading(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint: read ahead
  FILE* in = fdopen(fd, "rb");
  if (in == nullptr) {
    close(fd);
    return nullptr;
  }
  setvbuf(in, nullptr, _IONBF, 0);
  return in;
}
