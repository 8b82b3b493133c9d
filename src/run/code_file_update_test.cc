/*
 * Runs one begin, write and finish of an update for each row of kCases and compares what is left
 * on a disk held in memory. A row's set_up changes the FakeDisk before the update starts; the
 * fakes then read its settings and note their effects in the same object, which they reach through
 * the context pointer. Records pass from the stdio stream through cookie_write into the string of
 * the file that the update chose, the new one or the code file itself. The test looks at the disk
 * twice: after the records are put and before the finish, then after the finish.
 */
#include "run/code_file_update.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

// The update over fake calls: files are strings in a map, their streams
// write into them (fopencookie), and each call fails where a case says.

namespace {

const char kName[] = "hist/X.CSV";
// Differs from each record in kRecords, so the bytes at the end tell whether the earlier file was
// kept, replaced or appended to.
const char kEarlier[] = "old\r\n";
// Three records of 4 bytes, 12 in all: a room of 6 bytes ends in the middle of the second one.
const char kRecords[] = "r1\r\nr2\r\nr3\r\n";

struct FakeDisk {
  // The case.
  CodeFileFound found = CodeFileFound::regular;
  bool safe_place = true;
  // Counted down by fake_create_exclusive: with 2, attempts 00 and 01 find their names taken and
  // attempt 02 makes the file.
  int names_taken = 0;  // creations that find a file of that name
  bool creates = true;
  bool keeps_owner = true;
  // The limit is on the whole file, the bytes already in it included, not on one write.
  size_t room = SIZE_MAX;  // bytes that a file may grow to
  bool syncs = true;
  bool replaces = true;
  FolderSync folder = FolderSync::synced;
  // What the calls did.
  std::map<std::string, std::string> files;
  // An entry goes when fake_close or the stream's close gives up its number, so one left at the
  // end is a leaked file.
  std::map<int, std::string> open;  // a file's path, by its number
  // Numbers only grow, so one that was closed is not given to a later file, and open.at() throws
  // if it is used again.
  int next_file = 3;
  bool watching = false;
  // Points at the update's own `fresh` string rather than a copy, so it may be read only while
  // that update lives.
  const std::string* to_remove = nullptr;
  std::string removed_on_interruption_last;  // the last path armed
  std::string folder_synced;
};

FakeDisk* disk_of(void* context) { return static_cast<FakeDisk*>(context); }

int open_file(FakeDisk* disk, const std::string& path) {
  disk->open[disk->next_file] = path;
  return disk->next_file++;
}

CodeFileFound fake_open_code_file(void* context, const std::string& name,
                                  int* file, CodeFileFacts* facts) {
  // For nothing, dangling and refused, *file keeps the caller's -1, by which the update knows that
  // it holds no open file to write through or close.
  FakeDisk* disk = disk_of(context);
  if (disk->found == CodeFileFound::regular ||
      disk->found == CodeFileFound::other) {
    *file = open_file(disk, name);
    // An arbitrary mode that fake_keep_owner_and_mode expects back, which shows that the facts
    // found here reach the new file.
    facts->mode = 0640;
  }
  return disk->found;
}

bool fake_create_in_place(void* context, const std::string& name, int* file) {
  FakeDisk* disk = disk_of(context);
  // Makes the entry when the name is missing, as for a new code file or a link to nothing.
  disk->files[name].clear();
  *file = open_file(disk, name);
  return true;
}

bool fake_replacement_place(void* context, const std::string& name, int,
                            const CodeFileFacts*, std::string* target,
                            std::string* folder) {
  *target = name;
  *folder = "hist/";
  return disk_of(context)->safe_place;
}

bool fake_create_exclusive(void* context, const std::string& path,
                           const CodeFileFacts*, int* file, bool* taken) {
  FakeDisk* disk = disk_of(context);
  *taken = disk->names_taken > 0;
  // A taken name sends the update on to its next attempt; a false return without *taken ends the
  // attempts, and the records are written in place.
  if (*taken) --disk->names_taken;
  if (*taken || !disk->creates) return false;
  EXPECT_EQ(0u, disk->files.count(path));
  disk->files[path];
  *file = open_file(disk, path);
  return true;
}

bool fake_keep_owner_and_mode(void* context, int, const CodeFileFacts& facts) {
  EXPECT_EQ(0640u, facts.mode);
  return disk_of(context)->keeps_owner;
}

// Made by fake_stream and owned by its stream: cookie_close deletes it.
struct Cookie {
  FakeDisk* disk;
  int file;
};

ssize_t cookie_write(void* opened, const char* bytes, size_t size) {
  Cookie* cookie = static_cast<Cookie*>(opened);
  FakeDisk* disk = cookie->disk;
  std::string& data = disk->files[disk->open.at(cookie->file)];
  // With room 6 and an empty file, the 12 bytes of kRecords leave "r1\r\nr2" behind before the
  // write fails, the half record that an update in place has to cut off.
  size_t fits = disk->room > data.size() ? disk->room - data.size() : 0;
  size_t taken = size < fits ? size : fits;
  data.append(bytes, taken);
  return taken == size ? static_cast<ssize_t>(size) : -1;
}

int cookie_close(void* opened) {
  Cookie* cookie = static_cast<Cookie*>(opened);
  // fclose ends here, so closing the stream also gives up the file number, and the update makes no
  // separate close call after it.
  cookie->disk->open.erase(cookie->file);
  delete cookie;
  return 0;
}

FILE* fake_stream(void* context, int file) {
  // No read or seek is given, as the stream is only written; the cut after a failed write reads
  // through fake_read_at instead.
  cookie_io_functions_t io = {nullptr, cookie_write, nullptr, cookie_close};
  return fopencookie(new Cookie{disk_of(context), file}, "wb", io);
}

void fake_start_writeback(void*, int) {}

bool fake_sync(void* context, int) { return disk_of(context)->syncs; }

bool fake_size(void* context, int file, uint64_t* bytes) {
  FakeDisk* disk = disk_of(context);
  *bytes = disk->files[disk->open.at(file)].size();
  return true;
}

bool fake_read_at(void* context, int file, uint64_t offset, char* bytes,
                  size_t wanted, size_t* got) {
  FakeDisk* disk = disk_of(context);
  // substr stops at the end of the data, so a read there comes back short, with *got telling how
  // many bytes it gave.
  std::string part = disk->files[disk->open.at(file)].substr(offset, wanted);
  part.copy(bytes, part.size());
  *got = part.size();
  return true;
}

bool fake_truncate(void* context, int file, uint64_t size) {
  FakeDisk* disk = disk_of(context);
  disk->files[disk->open.at(file)].resize(size);
  return true;
}

void fake_close(void* context, int file) { disk_of(context)->open.erase(file); }

bool fake_replace(void* context, const std::string& fresh,
                  const std::string& target) {
  FakeDisk* disk = disk_of(context);
  // Fails before it touches either file, so the earlier code file is intact and the new one is
  // still there for the update to remove.
  if (!disk->replaces) return false;
  disk->files[target] = disk->files.at(fresh);
  disk->files.erase(fresh);
  return true;
}

bool fake_remove(void* context, const std::string& path) {
  return disk_of(context)->files.erase(path) == 1;
}

FolderSync fake_sync_folder(void* context, const std::string& folder) {
  disk_of(context)->folder_synced = folder;
  return disk_of(context)->folder;
}

void fake_remove_on_interruption(void* context, const std::string* path) {
  FakeDisk* disk = disk_of(context);
  disk->watching = true;
  // A null path disarms the removal but leaves the watch on; it takes fake_end_interruption_watch
  // to end that.
  disk->to_remove = path;
  if (path != nullptr) disk->removed_on_interruption_last = *path;
}

void fake_end_interruption_watch(void* context) {
  disk_of(context)->watching = false;
  disk_of(context)->to_remove = nullptr;
}

// Padded to ten digits, this gives the 0000004242 in the names that the cases expect.
uint32_t fake_process_number(void*) { return 4242; }

CodeFileCalls fake_calls(FakeDisk* disk) {
  CodeFileCalls calls;
  calls.open_code_file = fake_open_code_file;
  calls.create_in_place = fake_create_in_place;
  calls.replacement_place = fake_replacement_place;
  calls.create_exclusive = fake_create_exclusive;
  calls.keep_owner_and_mode = fake_keep_owner_and_mode;
  calls.stream = fake_stream;
  calls.start_writeback = fake_start_writeback;
  calls.sync = fake_sync;
  calls.size = fake_size;
  calls.read_at = fake_read_at;
  calls.truncate = fake_truncate;
  calls.close = fake_close;
  calls.replace = fake_replace;
  calls.remove = fake_remove;
  calls.sync_folder = fake_sync_folder;
  calls.remove_on_interruption = fake_remove_on_interruption;
  calls.end_interruption_watch = fake_end_interruption_watch;
  calls.process_number = fake_process_number;
  // The update copies these calls but not the disk, which must therefore outlive it.
  calls.context = disk;
  return calls;
}

// `written` is the name in use while the records are put, so it is set even in rows where that
// file is removed in the end.
struct UpdateCase {
  const char* what;
  void (*set_up)(FakeDisk* disk);
  bool begins;
  bool finishes;        // every record reached the code file
  const char* after;    // the code file's bytes at the end
  const char* written;  // the new file's name, null: written in place
};

const UpdateCase kCases[] = {
    {"a whole run", [](FakeDisk*) {}, true, true, kRecords,
     "hist/.kestrova.0000004242.00"},
    {"a new code file",
     [](FakeDisk* d) {
       d->found = CodeFileFound::nothing;
       d->files.erase(kName);
     },
     true, true, kRecords, "hist/.kestrova.0000004242.00"},
    {"a name taken by a killed run",
     [](FakeDisk* d) {
       d->names_taken = 2;
       // Files of other runs, which must still be there with their bytes when the update ends.
       d->files["hist/.kestrova.0000004242.00"] = "x";
       d->files["hist/.kestrova.0000004242.01"] = "y";
     },
     true, true, kRecords, "hist/.kestrova.0000004242.02"},
    {"a failed write", [](FakeDisk* d) { d->room = 6; }, true, false, kEarlier,
     "hist/.kestrova.0000004242.00"},
    {"a failed sync", [](FakeDisk* d) { d->syncs = false; }, true, false,
     kEarlier, "hist/.kestrova.0000004242.00"},
    {"a failed replacement", [](FakeDisk* d) { d->replaces = false; }, true,
     false, kEarlier, "hist/.kestrova.0000004242.00"},
    {"a folder that cannot be opened",
     [](FakeDisk* d) { d->folder = FolderSync::unopened; }, true, true,
     kRecords, "hist/.kestrova.0000004242.00"},
    {"a failed folder sync",
     [](FakeDisk* d) { d->folder = FolderSync::failed; }, true, false, kRecords,
     "hist/.kestrova.0000004242.00"},
    {"a folder that takes no new file", [](FakeDisk* d) { d->creates = false; },
     true, true, kRecords, nullptr},
    {"an owner that cannot be kept",
     [](FakeDisk* d) { d->keeps_owner = false; }, true, true, kRecords,
     nullptr},
    {"no safe place to replace", [](FakeDisk* d) { d->safe_place = false; },
     true, true, kRecords, nullptr},
    {"a failed write in place",
     [](FakeDisk* d) {
       d->safe_place = false;
       // In place the file is first emptied, then takes 6 bytes, "r1\r\nr2"; the last LF is the
       // fourth byte, so the cut leaves the 4 bytes of "r1\r\n".
       d->room = 6;
     },
     true, false, "r1\r\n", nullptr},
    {"a new code file, no new file beside it",
     [](FakeDisk* d) {
       d->found = CodeFileFound::nothing;
       d->files.erase(kName);
       // With no file opened by the check and none made beside it, the update has to make the code
       // file by its name.
       d->creates = false;
     },
     true, true, kRecords, nullptr},
    {"a link to nothing",
     [](FakeDisk* d) {
       // Not counted as regular, so the update does not ask for a replacement place and goes
       // straight to writing in place.
       d->found = CodeFileFound::dangling;
       d->files.erase(kName);
     },
     true, true, kRecords, nullptr},
    {"a device, not emptied",
     [](FakeDisk* d) { d->found = CodeFileFound::other; }, true, true,
     "old\r\nr1\r\nr2\r\nr3\r\n", nullptr},
    {"a code file that cannot be written",
     [](FakeDisk* d) { d->found = CodeFileFound::refused; }, false, false,
     kEarlier, nullptr},
};

TEST(CodeFileUpdate, EachEndLeavesTheEarlierFileOrTheWholeNewOne) {
  for (const UpdateCase& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeDisk disk;
    disk.files[kName] = kEarlier;
    c.set_up(&disk);
    // Taken after set_up, so that it holds what the case planted and lacks what it erased.
    std::map<std::string, std::string> before = disk.files;
    CodeFileUpdate update;
    FILE* records = nullptr;
    // Stops the whole test on a mismatch, since `records` could be null in the fputs below.
    ASSERT_EQ(c.begins,
              begin_code_file_update(fake_calls(&disk), plain_name(kName),
                                     &update, &records));
    if (c.begins) {
      fputs(kRecords, records);
      // The records go to the new file; the earlier one is as it was.
      EXPECT_EQ(c.written == nullptr ? "" : c.written, update.fresh);
      if (c.written != nullptr) {
        EXPECT_EQ(update.fresh, *disk.to_remove);
        EXPECT_EQ(before.count(kName) ? before[kName] : "<none>",
                  disk.files.count(kName) ? disk.files[kName] : "<none>");
      } else {
        EXPECT_EQ(nullptr, disk.to_remove);
      }
      EXPECT_EQ(c.finishes, finish_code_file_update(&update));
    }
    EXPECT_EQ(c.after, disk.files[kName]);
    // Nothing beside it but what was there; nothing left open or watched.
    disk.files.erase(kName);
    // The code file was checked above, so it is left out of both maps and the comparison covers
    // its neighbours alone.
    before.erase(kName);
    EXPECT_EQ(before, disk.files);
    EXPECT_TRUE(disk.open.empty());
    EXPECT_FALSE(disk.watching);
    // An update in place syncs no folder, and one that failed may have stopped before that step.
    if (c.written != nullptr && c.finishes) {
      EXPECT_EQ("hist/", disk.folder_synced);
    }
  }
}

}  // namespace
