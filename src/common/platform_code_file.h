#ifndef KESTROVA_COMMON_PLATFORM_CODE_FILE_H_
#define KESTROVA_COMMON_PLATFORM_CODE_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>

// The OS's calls on the code file, under the update of
// src/run/code_file_update.h, which holds the policy. One
// platform_code_file_*.cc implements them; the build compiles one. Files
// are the C runtime's descriptors; paths are as the OS spells them
// (os_spelling, name_spelling.h).

// What the check at the start found at the code file's name.
enum class CodeFileFound {
  nothing,   // no file and no link there: a new code file
  dangling,  // a symbolic link to nothing: written in place, through it
  regular,   // a regular file, open for writing in *file
  other,     // a device, a FIFO: open for writing in *file, written in place
  refused,   // not to be written: a folder, a read-only file, a missing
             // folder, a link that the kernel does not follow for us
};

// What a new code file takes over from the one it replaces.
struct CodeFileFacts {
  uint32_t mode = 0;  // permission bits
  int64_t owner = -1;
  int64_t group = -1;
};

// How a folder's sync went.
enum class FolderSync { synced, unopened, failed };

// Every call that returns bool returns false for its failure, and then
// has changed nothing but what it says. `context` is passed back to each.
struct CodeFileCalls {
  // Opens `name` for writing as given, neither creating nor emptying it,
  // so that the kernel's protections of links and of files in sticky
  // folders apply as to any open. *facts for a regular file.
  CodeFileFound (*open_code_file)(void* context, const std::string& name,
                                  int* file, CodeFileFacts* facts);
  // Creates or empties `name`, as a plain open for writing would.
  bool (*create_in_place)(void* context, const std::string& name, int* file);
  // The file that a replacement puts the new one at (*target, the links of
  // `name` followed) and *folder, where the new file goes, ending in its
  // separator. false: no replacement is safe there (the links do not lead
  // to the file that `file` holds, or the folder does not let this process
  // rename over it). `file` is -1 for a code file not there yet.
  bool (*replacement_place)(void* context, const std::string& name, int file,
                            const CodeFileFacts* facts, std::string* target,
                            std::string* folder);
  // Creates `path` where nothing is, for reading and writing, with no more
  // permission than `facts` gives (null: a new code file's, from the
  // umask). false with *taken when a file of that name is there.
  bool (*create_exclusive)(void* context, const std::string& path,
                           const CodeFileFacts* facts, int* file, bool* taken);
  // Gives `file` the owner, group and permission bits of `facts`.
  bool (*keep_owner_and_mode)(void* context, int file,
                              const CodeFileFacts& facts);
  // The file's binary output stream, with the C library's buffer; it owns
  // `file` from then on (fclose closes both).
  FILE* (*stream)(void* context, int file);
  // Asks the OS to start writing the file's bytes to the disk; a hint.
  void (*start_writeback)(void* context, int file);
  bool (*sync)(void* context, int file);
  bool (*size)(void* context, int file, uint64_t* bytes);
  // *got: the bytes read at `offset`, fewer only at the end of the file.
  bool (*read_at)(void* context, int file, uint64_t offset, char* bytes,
                  size_t wanted, size_t* got);
  bool (*truncate)(void* context, int file, uint64_t size);
  void (*close)(void* context, int file);
  // Puts `fresh` in the place of `target`, whole, keeping what the OS
  // keeps of a replaced file.
  bool (*replace)(void* context, const std::string& fresh,
                  const std::string& target);
  bool (*remove)(void* context, const std::string& path);
  FolderSync (*sync_folder)(void* context, const std::string& folder);
  // Until end_interruption_watch: a signal or console event that ends the
  // process removes `path` first (null: nothing to remove), and a write
  // past the file-size limit fails instead of ending the process. Called
  // again, it changes the path. The path stays until the watch ends.
  void (*remove_on_interruption)(void* context, const std::string* path);
  void (*end_interruption_watch)(void* context);
  // A number of this process, for a name that no other running process
  // makes.
  uint32_t (*process_number)(void* context);
  void* context;
};

// The OS's own calls.
CodeFileCalls platform_code_file_calls();

// Called at the start of every thread but the main one: the signals that
// end the process then reach the main thread only, where their handler
// runs one at a time. Nothing on Windows.
void block_interruptions_in_this_thread();

#endif  // KESTROVA_COMMON_PLATFORM_CODE_FILE_H_
