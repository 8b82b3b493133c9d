#ifndef KESTROVA_OS_PLATFORM_CODE_FILE_H_
#define KESTROVA_OS_PLATFORM_CODE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The OS's calls on the code file, under the update of
// src/run/code_file_update.h, which holds the policy: these calls tell
// facts and do one thing each, the update decides. One
// platform_code_file_*.cc implements them; the build compiles one. Files
// are the C runtime's descriptors; paths are as the OS spells them
// (os_spelling, name_spelling.h).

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
struct CodeFileCalls {
  // The open of a plain write (as `>` opens), `name` as given, that makes
  // nothing and empties nothing: an existing file refused as `>` refuses
  // it (the kernel's protections of links, FIFOs and files in sticky
  // folders included), `none` where nothing is there.
  CodeFileFound (*open_code_file)(void* context, const std::string& name,
                                  OpenedCodeFile* opened);
  // Waits until the run holds the advisory lock of the open file, which
  // every run takes for its whole update; it is let go with the file's
  // last descriptor. *held false where no lock is kept (a file system
  // without locks; Windows, whose replacement wants the code file closed):
  // a plain write takes none either.
  bool (*lock)(void* context, int file, bool* held);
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
  // The process's effective user (0: root); -1 where there is none (Windows).
  int64_t (*process_user)(void* context);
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
  bool (*file_facts)(void* context, int file, FileFacts* facts);
  bool (*set_owner)(void* context, int file, int64_t owner, int64_t group);
  bool (*set_mode)(void* context, int file, uint32_t mode);
  // The extended attributes of `file` (the access ACL among them, as the
  // attribute that holds it) that the process can see: none where the
  // file system keeps none.
  bool (*attribute_names)(void* context, int file,
                          std::vector<std::string>* names);
  bool (*attribute)(void* context, int file, const std::string& name,
                    std::string* value);
  bool (*set_attribute)(void* context, int file, const std::string& name,
                        const std::string& value);
  bool (*remove_attribute)(void* context, int file, const std::string& name);
  // The inode flags that a user may change (chattr's); false where the
  // system or the file system has none.
  bool (*inode_flags)(void* context, int file, uint32_t* flags);
  bool (*set_inode_flags)(void* context, int file, uint32_t flags);
  // Unpredictable bytes, for a name that no other user can make first.
  bool (*random_bytes)(void* context, unsigned char* bytes, size_t count);
  // Another descriptor of the same open file.
  bool (*duplicate)(void* context, int file, int* copy);
  // All of `bytes` at the file's position, which moves past them; an
  // interrupted write is asked again.
  bool (*write)(void* context, int file, const char* bytes, size_t size);
  // Opens `path` for reading.
  bool (*open_to_read)(void* context, const std::string& path, int* file);
  // Asks the OS to start writing the file's bytes to the disk; a hint.
  void (*start_writeback)(void* context, int file);
  bool (*sync)(void* context, int file);
  bool (*size)(void* context, int file, uint64_t* bytes);
  // *got: the bytes read at `offset`, fewer only at the end of the file.
  bool (*read_at)(void* context, int file, uint64_t offset, char* bytes,
                  size_t wanted, size_t* got);
  // All of `bytes` at `offset`.
  bool (*write_at)(void* context, int file, uint64_t offset, const char* bytes,
                   size_t size);
  bool (*truncate)(void* context, int file, uint64_t size);
  // The largest size that the process may give a file (the file-size
  // limit); UINT64_MAX where there is none.
  uint64_t (*size_limit)(void* context);
  // *kept: an unnamed copy of the whole of `file`, holes and all, in
  // `folder` where one can be made there, else in the temporary folder,
  // made without holding the bytes in memory.
  bool (*keep_bytes)(void* context, int file, const std::string& folder,
                     int* kept);
  // Makes `file` the bytes of `kept` again, whole, holes and all.
  bool (*put_back)(void* context, int kept, int file);
  // The descriptor is let go in any case; false: the OS told of an error,
  // and what was written may not all be in the file.
  bool (*close)(void* context, int file);
  // Puts `fresh` in the place of `target`, whole, keeping what the OS
  // keeps of a replaced file (Windows: its security, streams, attributes).
  // On a failure `target` holds its earlier bytes, or, where it could not
  // be put back, they are kept under another name beside it.
  CallError (*replace)(void* context, const std::string& fresh,
                       const std::string& target);
  bool (*remove)(void* context, const std::string& path);
  FolderSync (*sync_folder)(void* context, const std::string& folder);
  // Until end_interruption_watch, watches the endings of the process that
  // come from outside its code (a signal, a console event), for the two
  // calls below to arm, and makes a write past the file-size limit fail
  // instead of ending the process. Called while it runs, changes nothing.
  void (*start_interruption_watch)(void* context);
  // While the watch runs: such an ending first removes `path` (null:
  // nothing to remove). Called again, it changes the path. The path stays
  // until the watch ends.
  void (*remove_on_interruption)(void* context, const std::string* path);
  // While the watch runs: such an ending first makes `file` the bytes of
  // `kept` again, as put_back does (-1: nothing to put back). Both stay
  // open until the watch ends or the call is made again.
  void (*restore_on_interruption)(void* context, int file, int kept);
  // The watch ends: the process ends again as it would without it.
  void (*end_interruption_watch)(void* context);
  void* context;
};

// The OS's own calls.
CodeFileCalls platform_code_file_calls();

#endif  // KESTROVA_OS_PLATFORM_CODE_FILE_H_
