#ifndef KESTROVA_OS_PLATFORM_CODE_FILE_H_
#define KESTROVA_OS_PLATFORM_CODE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The OS's calls on the code file by its name, its folder and what it
// carries, under the update of src/run/code_file_update.h, which holds the
// policy: these calls tell facts or carry out one step that the update
// decided, and the update decides. The files that they open are written, synced
// and closed by FileCalls (platform_files.h); the process's facts and the
// interruption watch are ProcessCalls'. The OS's platform files fill
// CodeFileCalls (os_calls.h). Paths are as the OS spells them (os_spelling,
// name_spelling.h).

// What the open of a plain write found at the code file's name.
enum class CodeFileFound {
  regular,  // a regular file
  none,     // nothing: a plain write would make a file there (a link to
            // nothing made at its target)
  other,    // a device, a FIFO: takes the records as they come
  refused,  // not to be written: a folder, a read-only file, a missing
            // folder, what the kernel's protections refuse
};

// A file's owner, group and permission bits; on Windows its attributes
// are `mode` and the owner is not told (-1).
struct FileFacts {
  uint32_t mode = 0;
  int64_t owner = -1;
  int64_t group = -1;
};

// A folder: who owns it, whether it is sticky (only a file's owner, the
// folder's and root may rename over the file) and whether its inode is
// append-only (names may be made there, never renamed or removed).
struct FolderFacts {
  int64_t owner = -1;
  bool sticky = false;
  bool append_only = false;
};

// Why a creation or a rename failed, as far as the update tells causes
// apart.
enum class CallError {
  none,
  exists,  // a file of that name is there
  denied,  // the folder takes no new file (no right, a read-only volume)
  busy,    // the name is in use as a mount point (a bind-mounted file)
  shared,  // another program holds the file without sharing its deletion
           // (Windows): it may still be written in place
  other,   // anything else: no descriptor or memory left, a full disk...
};

// What open_code_file opened: for a regular file, its facts and whether
// it is open for reading too.
struct OpenedCodeFile {
  int file = -1;
  FileFacts facts;
  bool readable = false;
};

// How a folder's sync went.
enum class FolderSync { synced, unopened, failed };

// Every call that returns bool returns false for its failure, and then
// has changed nothing but what it says. `context` is passed back to each.
// Pointers only, `context` last: every_call_set (os_calls.h) checks them.
struct CodeFileCalls {
  // The open of a plain write (as `>` opens), `name` as given, that makes
  // nothing and empties nothing: an existing file refused as `>` refuses
  // it (the kernel's protections of links, FIFOs and files in sticky
  // folders included), `none` where nothing is there.
  CodeFileFound (*open_code_file)(void* context, const std::string& name,
                                  OpenedCodeFile* opened);
  // The file that `name` leads to, its symbolic links followed (a last
  // one that leads to nothing included), and *folder, the target's folder
  // ending in its separator ("": the working directory). false: a link
  // that cannot be read, or that goes round.
  bool (*follow_links)(void* context, const std::string& name,
                       std::string* target, std::string* folder);
  // Whether `path` is, now, the very file that `file` holds.
  bool (*is_same_file)(void* context, int file, const std::string& path);
  // The folder's facts; `folder` ends in its separator ("": the working
  // directory).
  bool (*folder_facts)(void* context, const std::string& folder,
                       FolderFacts* facts);
  // Creates `path` where nothing is, for reading and writing, with at most
  // `mode`'s permission bits.
  CallError (*create_exclusive)(void* context, const std::string& path,
                                uint32_t mode, int* file);
  // What a plain write gives a file that it makes in `folder` (0666 less
  // the umask, the folder's group and default ACL, inherited flags): an
  // unnamed file made there that no other process can open (*file), or,
  // where the system makes none (-1), the mode alone in *facts.
  bool (*new_file_pattern)(void* context, const std::string& folder, int* file,
                           FileFacts* facts);
  // The open file's owner, group and permission bits (FileFacts).
  bool (*file_facts)(void* context, int file, FileFacts* facts);
  // Gives the open file that owner and group (fchown).
  bool (*set_owner)(void* context, int file, int64_t owner, int64_t group);
  // Gives the open file those permission bits (fchmod; on Windows the
  // read-only attribute).
  bool (*set_mode)(void* context, int file, uint32_t mode);
  // The extended attributes of `file` (the access ACL among them, as the
  // attribute that holds it) that the process can see: none where the
  // file system keeps none.
  bool (*attribute_names)(void* context, int file,
                          std::vector<std::string>* names);
  // *value: the whole value of the attribute `name` of `file`.
  bool (*attribute)(void* context, int file, const std::string& name,
                    std::string* value);
  // Gives `file` the attribute `name` with `value`, made or replaced.
  bool (*set_attribute)(void* context, int file, const std::string& name,
                        const std::string& value);
  // Removes the attribute `name` from `file`.
  bool (*remove_attribute)(void* context, int file, const std::string& name);
  // The inode flags that a user may change (chattr's); false where the
  // system or the file system has none.
  bool (*inode_flags)(void* context, int file, uint32_t* flags);
  // Sets those of the user's inode flags (inode_flags' set) to `flags`,
  // the file's other flags kept; false as inode_flags.
  bool (*set_inode_flags)(void* context, int file, uint32_t flags);
  // Opens `path` for reading.
  bool (*open_to_read)(void* context, const std::string& path, int* file);
  // *kept: an unnamed copy of the whole of `file`, holes and all, in
  // `folder` where one can be made there, else in the temporary folder,
  // made without holding the bytes in memory.
  bool (*keep_bytes)(void* context, int file, const std::string& folder,
                     int* kept);
  // Makes `file` the bytes of `kept` again, whole, holes and all.
  bool (*put_back)(void* context, int kept, int file);
  // Puts `fresh` in the place of `target`, whole, keeping what the OS
  // keeps of a replaced file (Windows: its security, streams, attributes).
  // On a failure `target` holds its earlier bytes, or, where it could not
  // be put back, they are kept under another name beside it.
  CallError (*replace)(void* context, const std::string& fresh,
                       const std::string& target);
  // Removes the name `path` (the new file's, after a failure).
  bool (*remove)(void* context, const std::string& path);
  // Syncs the folder's entries, so that a rename survives a power cut;
  // `folder` ends in its separator ("": the working directory).
  FolderSync (*sync_folder)(void* context, const std::string& folder);
  void* context;
};

#endif  // KESTROVA_OS_PLATFORM_CODE_FILE_H_
