#include "run/code_file_update.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// The update over fake calls: files are strings in a map, the records'
// writes append to them, and each call tells the facts and fails where a
// case says.

namespace {

const char kName[] = "hist/X.CSV";
const char kEarlier[] = "old\r\n";
const char kRecords[] = "r1\r\nr2\r\nr3\r\n";
const char kFresh[] = "hist/.kestrova.0123456789ab";
const int64_t kOwner = 1000;
const uint32_t kNoDump = 0x40;

struct FakeFile {
  std::string bytes;
  std::map<std::string, std::string> attributes;
  uint32_t flags = 0;
  int64_t owner = kOwner;
  uint32_t mode = 0640;
  int inode = 0;  // which file it is, as a name may lead to another
};

struct FakeDisk {
  // The case.
  CodeFileFound found = CodeFileFound::regular;
  bool readable = true;
  bool links_followed = true;
  FolderFacts folder;
  int64_t user = kOwner;
  int names_taken = 0;  // creations that find a file of that name
  CallError creation = CallError::none;
  std::map<std::string, std::string> given_attributes;  // a default ACL's
  bool sets_owner = true;
  bool sets_attributes = true;
  bool sets_flags = true;
  size_t room = SIZE_MAX;  // bytes that a file may grow to
  uint64_t size_limit = UINT64_MAX;
  bool keeps = true;         // an unnamed copy can be made
  bool locks = true;         // the lock is held (false: none kept)
  int replaced_at_lock = 0;  // the waits for the lock after which another
                             // run's new file has replaced the code file
  bool syncs = true;
  bool closes_written = true;  // a close after a write tells no error
  int failing_write_at = 0;    // the write_at call that fails, from 1
  CallError replacement = CallError::none;
  FolderSync folder_sync = FolderSync::synced;
  // What the calls did.
  std::map<std::string, FakeFile> files;
  std::map<int, std::string> open;  // a file's path, by its number
  std::map<int, int> inode_of;      // the file that it opened
  std::set<int> written;            // open files that took a write
  int next_file = 3;
  int next_inode = 1;
  int names_made = 0;
  int locked = 0;        // locks taken
  int locked_inode = 0;  // the file of the last lock
  bool watching = false;
  const std::string* to_remove = nullptr;
  int to_restore = -1;  // the unnamed copy that an interruption puts back
  std::string folder_synced;
};

// The unnamed files (the earlier bytes' copies) are named by this prefix,
// and go with their last descriptor.
const char kUnnamed[] = "#unnamed";

FakeDisk* disk_of(void* context) { return static_cast<FakeDisk*>(context); }
FakeFile& file_of(FakeDisk* disk, int file) {
  return disk->files[disk->open.at(file)];
}

int open_file(FakeDisk* disk, const std::string& path) {
  FakeFile& file = disk->files[path];
  if (file.inode == 0) file.inode = disk->next_inode++;
  disk->open[disk->next_file] = path;
  disk->inode_of[disk->next_file] = file.inode;
  return disk->next_file++;
}

CodeFileFound fake_open_code_file(void* context, const std::string& name,
                                  OpenedCodeFile* opened) {
  FakeDisk* disk = disk_of(context);
  *opened = OpenedCodeFile();
  if (disk->found == CodeFileFound::refused) return disk->found;
  if (disk->found == CodeFileFound::regular && disk->files.count(name) == 0)
    return CodeFileFound::none;
  opened->file = open_file(disk, name);
  FakeFile& file = disk->files[name];
  opened->facts.mode = file.mode;
  opened->facts.owner = file.owner;
  opened->facts.group = 100;
  opened->readable = disk->readable;
  return disk->found;
}

bool fake_lock(void* context, int file, bool* held) {
  FakeDisk* disk = disk_of(context);
  *held = disk->locks;
  if (disk->locks) ++disk->locked;
  disk->locked_inode = disk->inode_of.at(file);
  if (disk->replaced_at_lock > 0 && --disk->replaced_at_lock >= 0) {
    FakeFile other;
    other.bytes = "theirs\r\n";
    other.inode = disk->next_inode++;
    disk->files[kName] = other;
  }
  return true;
}

bool fake_follow_links(void* context, const std::string& name,
                       std::string* target, std::string* folder) {
  *target = name;
  *folder = "hist/";
  return disk_of(context)->links_followed;
}

bool fake_is_same_file(void* context, int file, const std::string& path) {
  FakeDisk* disk = disk_of(context);
  return disk->files.count(path) == 1 &&
         disk->files[path].inode == disk->inode_of.at(file);
}

bool fake_folder_facts(void* context, const std::string& folder,
                       FolderFacts* facts) {
  EXPECT_EQ("hist/", folder);
  *facts = disk_of(context)->folder;
  return true;
}

int64_t fake_process_user(void* context) { return disk_of(context)->user; }

CallError fake_create_exclusive(void* context, const std::string& path,
                                uint32_t mode, int* file) {
  FakeDisk* disk = disk_of(context);
  // The new file is its owner's alone; only a code file made by a plain
  // creation takes a plain creation's mode.
  EXPECT_EQ(path == kName ? 0666u : 0600u, mode);
  if (disk->names_taken > 0) {
    --disk->names_taken;
    return CallError::exists;
  }
  if (disk->creation != CallError::none) return disk->creation;
  EXPECT_EQ(0u, disk->files.count(path));
  // A new file is armed for removal before it exists.
  if (path != kName) {
    EXPECT_TRUE(disk->watching);
    EXPECT_TRUE(disk->to_remove != nullptr && *disk->to_remove == path);
  }
  FakeFile& made = disk->files[path];
  made.attributes = disk->given_attributes;
  made.owner = disk->user;
  made.mode = mode;
  *file = open_file(disk, path);
  return CallError::none;
}

// No pattern file: the mode alone, of an umask of 027.
bool fake_new_file_pattern(void*, const std::string& folder, int* file,
                           FileFacts* facts) {
  EXPECT_EQ("hist/", folder);
  *file = -1;
  *facts = FileFacts();
  facts->mode = 0640;
  return true;
}

bool fake_file_facts(void* context, int file, FileFacts* facts) {
  FakeFile& f = file_of(disk_of(context), file);
  facts->mode = f.mode;
  facts->owner = f.owner;
  facts->group = 100;
  return true;
}

bool fake_set_owner(void* context, int file, int64_t owner, int64_t) {
  if (!disk_of(context)->sets_owner) return false;
  file_of(disk_of(context), file).owner = owner;
  return true;
}

bool fake_set_mode(void* context, int file, uint32_t mode) {
  file_of(disk_of(context), file).mode = mode;
  return true;
}

bool fake_attribute_names(void* context, int file,
                          std::vector<std::string>* names) {
  names->clear();
  for (const auto& a : file_of(disk_of(context), file).attributes)
    names->push_back(a.first);
  return true;
}

bool fake_attribute(void* context, int file, const std::string& name,
                    std::string* value) {
  FakeFile& f = file_of(disk_of(context), file);
  if (f.attributes.count(name) == 0) return false;
  *value = f.attributes[name];
  return true;
}

bool fake_set_attribute(void* context, int file, const std::string& name,
                        const std::string& value) {
  if (!disk_of(context)->sets_attributes) return false;
  file_of(disk_of(context), file).attributes[name] = value;
  return true;
}

bool fake_remove_attribute(void* context, int file, const std::string& name) {
  return file_of(disk_of(context), file).attributes.erase(name) == 1;
}

bool fake_inode_flags(void* context, int file, uint32_t* flags) {
  *flags = file_of(disk_of(context), file).flags;
  return true;
}

bool fake_set_inode_flags(void* context, int file, uint32_t flags) {
  if (!disk_of(context)->sets_flags) return false;
  file_of(disk_of(context), file).flags = flags;
  return true;
}

bool fake_random_bytes(void*, unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(i);
  return true;
}

bool fake_duplicate(void* context, int file, int* copy) {
  FakeDisk* disk = disk_of(context);
  *copy = open_file(disk, disk->open.at(file));
  return true;
}

bool fake_write(void* context, int file, const char* bytes, size_t size) {
  FakeDisk* disk = disk_of(context);
  std::string& data = file_of(disk, file).bytes;
  size_t fits = disk->room > data.size() ? disk->room - data.size() : 0;
  size_t taken = size < fits ? size : fits;
  data.append(bytes, taken);
  disk->written.insert(file);
  return taken == size;
}

bool fake_open_to_read(void* context, const std::string& path, int* file) {
  *file = open_file(disk_of(context), path);
  return true;
}

void fake_start_writeback(void*, int) {}

bool fake_sync(void* context, int) { return disk_of(context)->syncs; }

bool fake_size(void* context, int file, uint64_t* bytes) {
  *bytes = file_of(disk_of(context), file).bytes.size();
  return true;
}

bool fake_read_at(void* context, int file, uint64_t offset, char* bytes,
                  size_t wanted, size_t* got) {
  FakeDisk* disk = disk_of(context);
  const std::string& data = file_of(disk, file).bytes;
  std::string part = offset < data.size() ? data.substr(offset, wanted) : "";
  part.copy(bytes, part.size());
  *got = part.size();
  return true;
}

bool fake_write_at(void* context, int file, uint64_t offset, const char* bytes,
                   size_t size) {
  FakeDisk* disk = disk_of(context);
  std::string& data = file_of(disk, file).bytes;
  if (--disk->failing_write_at == 0) return false;
  if (data.size() < offset + size) data.resize(offset + size);
  data.replace(offset, size, bytes, size);
  return true;
}

bool fake_truncate(void* context, int file, uint64_t size) {
  file_of(disk_of(context), file).bytes.resize(size);
  return true;
}

uint64_t fake_size_limit(void* context) { return disk_of(context)->size_limit; }

bool fake_keep_bytes(void* context, int file, const std::string&, int* kept) {
  FakeDisk* disk = disk_of(context);
  if (!disk->keeps) return false;
  std::string name = kUnnamed + std::to_string(disk->next_file);
  disk->files[name].bytes = file_of(disk, file).bytes;
  *kept = open_file(disk, name);
  return true;
}

bool fake_put_back(void* context, int kept, int file) {
  FakeDisk* disk = disk_of(context);
  if (--disk->failing_write_at == 0) return false;
  file_of(disk, file).bytes = file_of(disk, kept).bytes;
  return true;
}

bool fake_close(void* context, int file) {
  FakeDisk* disk = disk_of(context);
  bool written = disk->written.erase(file) == 1;
  std::string path = disk->open.at(file);
  EXPECT_EQ(1u, disk->open.erase(file));
  disk->inode_of.erase(file);
  if (path.rfind(kUnnamed, 0) == 0) disk->files.erase(path);
  return !written || disk->closes_written;
}

CallError fake_replace(void* context, const std::string& fresh,
                       const std::string& target) {
  FakeDisk* disk = disk_of(context);
  if (disk->replacement != CallError::none) return disk->replacement;
  disk->files[target] = disk->files.at(fresh);
  disk->files.erase(fresh);
  return CallError::none;
}

bool fake_remove(void* context, const std::string& path) {
  return disk_of(context)->files.erase(path) == 1;
}

FolderSync fake_sync_folder(void* context, const std::string& folder) {
  disk_of(context)->folder_synced = folder;
  return disk_of(context)->folder_sync;
}

void fake_start_interruption_watch(void* context) {
  disk_of(context)->watching = true;
}

// Armed only while the watch runs: no interruption would find it else.
void fake_remove_on_interruption(void* context, const std::string* path) {
  EXPECT_TRUE(disk_of(context)->watching);
  disk_of(context)->to_remove = path;
}

void fake_restore_on_interruption(void* context, int, int kept) {
  EXPECT_TRUE(disk_of(context)->watching);
  disk_of(context)->to_restore = kept;
}

void fake_end_interruption_watch(void* context) {
  disk_of(context)->watching = false;
  disk_of(context)->to_remove = nullptr;
  disk_of(context)->to_restore = -1;
}

// The fake disk's calls, each member by name; the console, the listing
// and the daily files are never reached by the update and stay null.
OsCalls fake_calls(FakeDisk* disk) {
  OsCalls os = {};
  ProcessCalls& process = os.process;
  process.process_user = fake_process_user;
  process.random_bytes = fake_random_bytes;
  process.size_limit = fake_size_limit;
  process.start_interruption_watch = fake_start_interruption_watch;
  process.remove_on_interruption = fake_remove_on_interruption;
  process.restore_on_interruption = fake_restore_on_interruption;
  process.end_interruption_watch = fake_end_interruption_watch;
  process.context = disk;
  FileCalls& files = os.files;
  files.write = fake_write;
  files.start_writeback = fake_start_writeback;
  files.sync = fake_sync;
  files.size = fake_size;
  files.read_at = fake_read_at;
  files.write_at = fake_write_at;
  files.truncate = fake_truncate;
  files.lock = fake_lock;
  files.duplicate = fake_duplicate;
  files.close = fake_close;
  files.context = disk;
  CodeFileCalls& calls = os.code_file;
  calls.open_code_file = fake_open_code_file;
  calls.follow_links = fake_follow_links;
  calls.is_same_file = fake_is_same_file;
  calls.folder_facts = fake_folder_facts;
  calls.create_exclusive = fake_create_exclusive;
  calls.new_file_pattern = fake_new_file_pattern;
  calls.file_facts = fake_file_facts;
  calls.set_owner = fake_set_owner;
  calls.set_mode = fake_set_mode;
  calls.attribute_names = fake_attribute_names;
  calls.attribute = fake_attribute;
  calls.set_attribute = fake_set_attribute;
  calls.remove_attribute = fake_remove_attribute;
  calls.inode_flags = fake_inode_flags;
  calls.set_inode_flags = fake_set_inode_flags;
  calls.open_to_read = fake_open_to_read;
  calls.keep_bytes = fake_keep_bytes;
  calls.put_back = fake_put_back;
  calls.replace = fake_replace;
  calls.remove = fake_remove;
  calls.sync_folder = fake_sync_folder;
  calls.context = disk;
  return os;
}

enum class Way { replaced, in_place, none };

struct UpdateCase {
  const char* what;
  void (*set_up)(FakeDisk* disk);
  bool begins;
  Way way;            // how the records go
  bool abandoned;     // the run gives the update up (a daily file's want)
  bool finishes;      // finish (or abandon) returns true
  const char* after;  // the code file's bytes at the end; null: none
  // What another run does while this one writes its records.
  void (*meanwhile)(FakeDisk* disk) = nullptr;
};

const char kTheirs[] = "theirs\r\n";

const FakeFile kAclFile = [] {
  FakeFile f;
  f.bytes = kEarlier;
  f.attributes["system.posix_acl_access"] = "u:A:---,u:B:rw,m:rw";
  f.attributes["user.origin"] = "korvennik";
  f.flags = kNoDump;
  return f;
}();

const UpdateCase kCases[] = {
    {"a whole run", [](FakeDisk*) {}, true, Way::replaced, false, true,
     kRecords},
    {"names taken by another user", [](FakeDisk* d) { d->names_taken = 99; },
     true, Way::replaced, false, true, kRecords},
    {"every name taken", [](FakeDisk* d) { d->names_taken = 100; }, false,
     Way::none, false, false, kEarlier},
    {"a failed write", [](FakeDisk* d) { d->room = 6; }, true, Way::replaced,
     false, false, kEarlier},
    {"a failed sync", [](FakeDisk* d) { d->syncs = false; }, true,
     Way::replaced, false, false, kEarlier},
    {"a failed close", [](FakeDisk* d) { d->closes_written = false; }, true,
     Way::replaced, false, false, kEarlier},
    {"a failed close in place",
     [](FakeDisk* d) {
       d->creation = CallError::denied;
       d->closes_written = false;
     },
     true, Way::in_place, false, false, kEarlier},
    {"a failed rename", [](FakeDisk* d) { d->replacement = CallError::other; },
     true, Way::replaced, false, false, kEarlier},
    {"a folder that cannot be opened",
     [](FakeDisk* d) { d->folder_sync = FolderSync::unopened; }, true,
     Way::replaced, false, true, kRecords},
    // The new history is in place, but not sure to survive a power cut.
    {"a failed folder sync",
     [](FakeDisk* d) { d->folder_sync = FolderSync::failed; }, true,
     Way::replaced, false, false, kRecords},
    {"ACL, attributes and flags carried over",
     [](FakeDisk* d) { d->files[kName] = kAclFile; }, true, Way::replaced,
     false, true, kRecords},
    {"a folder's default ACL not given to the history",
     [](FakeDisk* d) {
       d->given_attributes["system.posix_acl_access"] = "u:C:r";
     },
     true, Way::replaced, false, true, kRecords},
    {"an attribute that cannot be carried",
     [](FakeDisk* d) {
       d->files[kName] = kAclFile;
       d->sets_attributes = false;
     },
     true, Way::in_place, false, true, kRecords},
    {"a flag that cannot be carried",
     [](FakeDisk* d) {
       d->files[kName].flags = kNoDump;
       d->sets_flags = false;
     },
     true, Way::in_place, false, true, kRecords},
    {"an owner that cannot be kept",
     [](FakeDisk* d) {
       d->user = 0;
       d->files[kName].owner = 2000;
       d->sets_owner = false;
     },
     true, Way::in_place, false, true, kRecords},
    {"a folder that takes no new file",
     [](FakeDisk* d) { d->creation = CallError::denied; }, true, Way::in_place,
     false, true, kRecords},
    {"no descriptor left for the new file",
     [](FakeDisk* d) { d->creation = CallError::other; }, false, Way::none,
     false, false, kEarlier},
    {"an append-only folder", [](FakeDisk* d) { d->folder.append_only = true; },
     true, Way::in_place, false, true, kRecords},
    {"an append-only folder, a code file that cannot be read",
     [](FakeDisk* d) {
       d->folder.append_only = true;
       d->readable = false;
     },
     true, Way::in_place, false, true, kRecords},
    {"another user's file in a sticky folder",
     [](FakeDisk* d) {
       d->folder.sticky = true;
       d->folder.owner = 0;
       d->user = 2000;
     },
     true, Way::in_place, false, true, kRecords},
    {"one's own file in a sticky folder",
     [](FakeDisk* d) { d->folder.sticky = true; }, true, Way::replaced, false,
     true, kRecords},
    {"a link that cannot be followed",
     [](FakeDisk* d) { d->links_followed = false; }, true, Way::in_place, false,
     true, kRecords},
    {"a bind-mounted code file",
     [](FakeDisk* d) { d->replacement = CallError::busy; }, true, Way::replaced,
     false, true, kRecords},
    {"a bind-mounted code file and a full disk",
     [](FakeDisk* d) {
       d->replacement = CallError::busy;
       d->failing_write_at = 1;  // the copy's, not the earlier bytes put back
       d->files[kName].bytes = "0123456789abcdef\r\n";
     },
     true, Way::replaced, false, false, "0123456789abcdef\r\n"},
    // Windows: another program holds the code file sharing its reading and
    // writing, not its deletion; a plain write would write it.
    {"a code file held without delete sharing",
     [](FakeDisk* d) { d->replacement = CallError::shared; }, true,
     Way::replaced, false, true, kRecords},
    // The records never reached the disk: no rename, so no copy either.
    {"a failed write before a rename that would be refused",
     [](FakeDisk* d) {
       d->replacement = CallError::busy;
       d->room = 6;
     },
     true, Way::replaced, false, false, kEarlier},
    {"a code file held without delete sharing and a full disk",
     [](FakeDisk* d) {
       d->replacement = CallError::shared;
       d->failing_write_at = 1;
       d->files[kName].bytes = "0123456789abcdef\r\n";
     },
     true, Way::replaced, false, false, "0123456789abcdef\r\n"},
    {"a failed write in place",
     [](FakeDisk* d) {
       d->creation = CallError::denied;
       d->room = 6;
     },
     true, Way::in_place, false, false, kEarlier},
    {"a device, not emptied",
     [](FakeDisk* d) { d->found = CodeFileFound::other; }, true, Way::in_place,
     false, true, "old\r\nr1\r\nr2\r\nr3\r\n"},
    {"a code file that cannot be written",
     [](FakeDisk* d) { d->found = CodeFileFound::refused; }, false, Way::none,
     false, false, kEarlier},
    {"given up: a new file", [](FakeDisk*) {}, true, Way::replaced, true, true,
     kEarlier},
    {"a new code file", [](FakeDisk* d) { d->files.erase(kName); }, true,
     Way::replaced, false, true, kRecords},
    {"a new code file, a failed write",
     [](FakeDisk* d) {
       d->files.erase(kName);
       d->room = 6;
     },
     true, Way::replaced, false, false, nullptr},
    {"a new code file, no descriptor left",
     [](FakeDisk* d) {
       d->files.erase(kName);
       d->creation = CallError::other;
     },
     false, Way::none, false, false, nullptr},
    {"given up: in place", [](FakeDisk* d) { d->creation = CallError::denied; },
     true, Way::in_place, true, true, kEarlier},
    {"given up: in place, not readable",
     [](FakeDisk* d) {
       d->creation = CallError::denied;
       d->readable = false;
     },
     true, Way::in_place, true, false, kRecords},
    // The name is another run's once it made it: never removed.
    {"a new code file, a failed write after another run made it",
     [](FakeDisk* d) {
       d->files.erase(kName);
       d->room = 6;
     },
     true, Way::replaced, false, false, kTheirs,
     [](FakeDisk* d) { d->files[kName].bytes = kTheirs; }},
    {"a new code file, a failed rename after another run made it",
     [](FakeDisk* d) {
       d->files.erase(kName);
       d->replacement = CallError::other;
     },
     true, Way::replaced, false, false, kTheirs,
     [](FakeDisk* d) { d->files[kName].bytes = kTheirs; }},
    {"a new code file, given up after another run made it",
     [](FakeDisk* d) { d->files.erase(kName); }, true, Way::replaced, true,
     true, kTheirs, [](FakeDisk* d) { d->files[kName].bytes = kTheirs; }},
    // Nothing to copy into: nothing is made at the name.
    {"a new code file whose rename is refused as busy",
     [](FakeDisk* d) {
       d->files.erase(kName);
       d->replacement = CallError::busy;
     },
     true, Way::replaced, false, false, nullptr},
    {"a new code file, given up", [](FakeDisk* d) { d->files.erase(kName); },
     true, Way::replaced, true, true, nullptr},
    // Where nothing was, the new file tells whether the folder takes one.
    {"a new code file in a folder that takes no new file",
     [](FakeDisk* d) {
       d->files.erase(kName);
       d->creation = CallError::denied;
     },
     false, Way::none, false, false, nullptr},
    {"a new code file, every name taken",
     [](FakeDisk* d) {
       d->files.erase(kName);
       d->names_taken = 100;
     },
     false, Way::none, false, false, nullptr},
    {"a new code file in an append-only folder",
     [](FakeDisk* d) {
       d->files.erase(kName);
       d->folder.append_only = true;
     },
     true, Way::in_place, false, true, kRecords},
    {"a file-size limit below the earlier size",
     [](FakeDisk* d) {
       d->creation = CallError::denied;
       d->size_limit = 4;
     },
     false, Way::none, false, false, kEarlier},
    {"a file-size limit of the earlier size",
     [](FakeDisk* d) {
       d->creation = CallError::denied;
       d->size_limit = 5;
     },
     true, Way::in_place, false, true, kRecords},
    {"no room for a copy of the earlier bytes",
     [](FakeDisk* d) {
       d->creation = CallError::denied;
       d->keeps = false;
     },
     false, Way::none, false, false, kEarlier},
    {"a failed sync in place",
     [](FakeDisk* d) {
       d->creation = CallError::denied;
       d->syncs = false;
     },
     true, Way::in_place, false, false, kEarlier},
    {"the earlier bytes that cannot be put back",
     [](FakeDisk* d) {
       d->creation = CallError::denied;
       d->syncs = false;
       d->failing_write_at = 1;
     },
     true, Way::in_place, false, false, kRecords},
    // Another run renamed its new file over the code file while this one
    // waited for the lock: the name is opened and locked again.
    {"replaced while the run waits for the lock",
     [](FakeDisk* d) { d->replaced_at_lock = 1; }, true, Way::replaced, false,
     true, kRecords},
    {"replaced at every turn", [](FakeDisk* d) { d->replaced_at_lock = 100; },
     true, Way::in_place, false, true, kRecords},
    {"a file system without locks", [](FakeDisk* d) { d->locks = false; }, true,
     Way::replaced, false, true, kRecords},
};

TEST(CodeFileUpdate, EachEndLeavesTheEarlierFileOrTheWholeNewOne) {
  for (const UpdateCase& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeDisk disk;
    disk.files[kName].bytes = kEarlier;
    c.set_up(&disk);
    bool existed = disk.files.count(kName) == 1;
    if (existed) disk.files[kName].inode = disk.next_inode++;
    FakeFile earlier = existed ? disk.files[kName] : FakeFile();
    CodeFileUpdate update;
    BufferedWriter* records = nullptr;
    ASSERT_EQ(c.begins,
              begin_code_file_update(fake_calls(&disk), plain_name(kName),
                                     &update, &records));
    if (c.begins) {
      // The lock is held on the very file that the name leads to.
      if (existed && disk.found == CodeFileFound::regular && disk.locks) {
        ASSERT_EQ(1u, disk.files.count(kName));
        EXPECT_EQ(disk.files[kName].inode, disk.locked_inode);
        // Another run's file since: the one that the run starts from.
        if (disk.files[kName].inode != earlier.inode) {
          earlier = disk.files[kName];
          earlier.bytes = kTheirs;  // before an emptying in place
        }
      }
      // Nothing at the name of a code file that was not there.
      if (!existed && c.way == Way::replaced) {
        EXPECT_EQ(0u, disk.files.count(kName));
      }
      write_buffered(records, kRecords, sizeof kRecords - 1);
      if (c.meanwhile != nullptr) c.meanwhile(&disk);
      EXPECT_EQ(c.way == Way::replaced ? kFresh : "", update.fresh);
      EXPECT_EQ(
          c.way == Way::replaced ? UpdateState::replace : UpdateState::in_place,
          update.state);
      // A write past the file-size limit fails, on every way.
      EXPECT_TRUE(disk.watching);
      if (c.way == Way::replaced) {
        // The records go to the new file; the earlier one is as it was.
        ASSERT_NE(nullptr, disk.to_remove);
        EXPECT_EQ(update.fresh, *disk.to_remove);
        if (existed) {
          EXPECT_EQ(earlier.bytes, disk.files.at(kName).bytes);
        }
        // It carries all that the earlier file has, and nothing more.
        const FakeFile& fresh = disk.files[kFresh];
        EXPECT_EQ(earlier.attributes, fresh.attributes);
        EXPECT_EQ(earlier.flags, fresh.flags);
        EXPECT_EQ(earlier.owner, fresh.owner);
        EXPECT_EQ(earlier.mode, fresh.mode);
      } else {
        EXPECT_EQ(nullptr, disk.to_remove);
        // Its earlier bytes are kept, not in memory, for an interruption
        // to put back.
        if (c.way == Way::in_place && disk.found == CodeFileFound::regular &&
            disk.readable) {
          ASSERT_GE(disk.to_restore, 0);
          EXPECT_EQ(existed ? earlier.bytes : "",
                    disk.files[disk.open.at(disk.to_restore)].bytes);
        }
      }
      int locks_before_end = disk.locked;
      EXPECT_EQ(c.finishes, c.abandoned ? abandon_code_file_update(&update)
                                        : finish_code_file_update(&update));
      // A rename refused for a mount point or for sharing copies the new
      // history in place: the code file's turn is taken again for it. The
      // rename is tried once the records are all on the disk.
      bool renamed = !c.abandoned && c.way == Way::replaced &&
                     disk.room == SIZE_MAX && disk.syncs && disk.closes_written;
      bool copied_in_place = renamed && (disk.replacement == CallError::busy ||
                                         disk.replacement == CallError::shared);
      EXPECT_EQ(copied_in_place && disk.locks && existed ? locks_before_end + 1
                                                         : locks_before_end,
                disk.locked);
      EXPECT_EQ(copied_in_place          ? UpdateState::copy_in_place
                : c.way == Way::replaced ? UpdateState::replace
                                         : UpdateState::in_place,
                update.state);
    }
    ASSERT_EQ(c.after != nullptr, disk.files.count(kName) == 1);
    if (c.after != nullptr) {
      EXPECT_EQ(c.after, disk.files[kName].bytes);
    }
    if (c.way == Way::replaced && disk.replacement == CallError::none &&
        c.after != nullptr && std::string(c.after) == kRecords && existed) {
      EXPECT_EQ(earlier.attributes, disk.files[kName].attributes);
      EXPECT_EQ("hist/", disk.folder_synced);
    }
    // Nothing beside it; nothing left open or watched.
    disk.files.erase(kName);
    EXPECT_TRUE(disk.files.empty()) << disk.files.begin()->first;
    EXPECT_TRUE(disk.open.empty());
    EXPECT_FALSE(disk.watching);
  }
}

}  // namespace
