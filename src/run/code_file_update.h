#ifndef KESTROVA_RUN_CODE_FILE_UPDATE_H_
#define KESTROVA_RUN_CODE_FILE_UPDATE_H_

#include <string>

#include "common/buffered_writer.h"
#include "common/name_spelling.h"
#include "os/platform_code_file.h"

// The code file's update, over the OS's calls (platform_code_file.h). The
// rules are all here; the calls only tell facts and do what they are told.
//
// The code file is first opened as a plain write opens it (made where
// nothing is, never emptied), so that it refuses what `>` refuses. It is
// then replaced whole where the new file can carry all that a plain write
// would keep: its records go to a new file beside the code file's target,
// named ".kestrova." + 12 random letters and digits (a name that no other
// user can make first), given the code file's owner, group, mode,
// extended attributes (the access ACL among them) and inode flags. The
// end of the run syncs that file and renames it over the code file, so a
// reader, a crash or a second run at once sees the earlier code file or a
// new one, whole; a failed write, sync or rename leaves the earlier one as
// it was.
//
// The code file is written in place, as a plain write does, only where:
// it is no regular file (a device, a FIFO); the folder takes no new file,
// or is append-only (a new file could be neither renamed nor removed);
// the code file is another user's in a sticky folder; its owner, an
// attribute or a flag cannot be carried over; or the rename is refused
// because the code file is a mount point (a bind-mounted file). Its earlier
// bytes are kept first, where they can be read, and put back by a failed
// write or an interruption. Any other failure (no descriptor or memory
// left, a full disk, names all taken) is told and changes nothing.
struct CodeFileUpdate {
  CodeFileCalls calls = {};
  std::string name;        // the code file, as the OS spells it
  std::string target;      // the code file, its links followed
  std::string folder;      // the target's folder, ending in its separator
  std::string fresh;       // the new file; "" when written in place
  int file = -1;           // the records' file
  int keeper = -1;         // in place: the code file, to put `earlier` back
  std::string earlier;     // in place: the code file's bytes before the run
  bool made = false;       // the run made the code file: removed if no history
  BufferedWriter records;  // over calls.write on `file`
};

// Checks that the code file `name` can be written (the open of a plain
// write, by the name as given), then makes the file that takes the
// records: *records, which writes to update->file. Until the update
// ends, the interruptions that end the process remove the new file, or put
// the earlier bytes back. false: the code file cannot be written, or the
// update could not be made safely; nothing was changed.
bool begin_code_file_update(const CodeFileCalls& calls, const SpelledName& name,
                            CodeFileUpdate* update, BufferedWriter** records);

// Hands the records so far to the OS and asks it to start writing them to
// the disk, so that the sync at the end waits on less. A write that fails
// shows in records->failed, as any; the hint's failure changes nothing.
void start_code_file_writeback(CodeFileUpdate* update);

// Ends the update: true when every record reached the code file. A new
// file is synced, closed and put in the code file's place, and its folder
// synced; when a write, the sync, the close or the rename fails, the new
// file is removed and the code file stays as it was (none, where there
// was none). false after the
// rename only where the folder's sync failed: the new history is in place
// then, but not sure to survive a power cut. A code file written in place
// gets its earlier bytes back after a failed write, where they were kept.
bool finish_code_file_update(CodeFileUpdate* update);

// Ends the update leaving the code file as it was before the run: the new
// file removed, or the earlier bytes put back. false: they could not be
// (a code file written in place whose bytes could not be kept or put
// back, a device, a FIFO).
bool abandon_code_file_update(CodeFileUpdate* update);

#endif  // KESTROVA_RUN_CODE_FILE_UPDATE_H_
