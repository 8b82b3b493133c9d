#ifndef KESTROVA_RUN_CODE_FILE_UPDATE_H_
#define KESTROVA_RUN_CODE_FILE_UPDATE_H_

#include <string>

#include "common/buffered_writer.h"
#include "common/name_spelling.h"
#include "os/os_calls.h"

// The code file's update, over the OS's calls (os_calls.h). The
// rules are all here; the calls only tell facts and do what they are told.
//
// The code file is first opened as a plain write opens it, but nothing is
// made and nothing emptied, so that it refuses what `>` refuses; each run
// then waits for the advisory lock of the file that the name leads to,
// held for its whole update (up to the rename of its new file, which a
// run after it then finds), so that runs on one code file take turns and
// each starts from what the one before left. It is then replaced whole
// where the new file can carry all that a plain write would keep: its
// records go to a new file beside the code file's target, named
// ".kestrova." + 12 random letters and digits (a name that no other user
// can make first), made for its owner alone, then given the code file's
// owner, group, extended attributes (the access ACL among them), mode and
// inode flags before any record. Where no code file is, the new file is
// given what a plain write would give a file made there, and nothing
// appears at the code file's name before the end. The end of the run
// syncs that file and renames it over the code file, so a reader, a crash
// or a second run sees the earlier code file (or none) or a new one,
// whole; a failed write, sync or rename leaves the earlier one as it was,
// and never removes a name that another may have made since.
//
// The code file is written in place, as a plain write does, only where:
// it is no regular file (a device, a FIFO); the folder is append-only (a
// new file could be neither renamed nor removed); the code file is
// another user's in a sticky folder; its owner, an attribute or a flag
// cannot be carried over; the folder takes no new file beside an existing
// code file; or the rename is refused because the code file is a mount
// point (a bind-mounted file). Its earlier bytes are first copied to an
// unnamed file (never held in memory), where they can be read and the
// file-size limit lets them back, and put back by a failed write or sync,
// or an interruption. Any other failure (no descriptor or memory left, a
// full disk, names all taken) is told and changes nothing.
// How the records reach the code file: the update's state, set as it
// begins and changed only where a rename is refused at its end.
enum class UpdateState {
  replace,        // through a new file, renamed over the code file
  in_place,       // through the code file itself, as a plain write
  copy_in_place,  // the rename refused: the new file's bytes copied into
                  // the code file, its earlier ones kept to be put back
};

struct CodeFileUpdate {
  OsCalls os = {};
  UpdateState state = UpdateState::replace;
  std::string name;        // the code file, as the OS spells it
  std::string target;      // the code file, its links followed
  std::string folder;      // the target's folder, ending in its separator
  std::string fresh;       // the new file; "" in place
  int file = -1;           // the records' file
  int locked = -1;         // replaced: the code file, holding the lock
  int keeper = -1;         // in place: the code file, to put `kept` back
  int kept = -1;           // in place: a copy of its bytes before the run
  bool regular = false;    // in place: a regular file, synced at the end
  bool followed = false;   // the links of `name` lead to the locked file
  bool lock_held = false;  // the code file's lock is held (files.lock)
  BufferedWriter records;  // over files.write on `file`
};

// Checks that the code file `name` can be written (the open of a plain
// write, by the name as given), then makes the file that takes the
// records: *records, which writes to update->file. Until the update
// ends, the interruptions that end the process remove the new file, or put
// the earlier bytes back. Waits while another run updates the same code
// file. false: the code file cannot be written, or the update could not
// be made safely; nothing was changed.
bool begin_code_file_update(const OsCalls& os, const SpelledName& name,
                            CodeFileUpdate* update, BufferedWriter** records);

// Hands the records so far to the OS and asks it to start writing them to
// the disk, so that the sync at the end waits on less. A write that fails
// shows in records->failed, as any; the hint's failure changes nothing.
void start_code_file_writeback(CodeFileUpdate* update);

// Ends the update: true when every record reached the code file. A new
// file is synced, closed and put in the code file's place, and its folder
// synced; when a write, the sync, the close or the rename fails, the new
// file is removed and the code file stays as it was (none, where there
// was none). false after the rename only where the folder's sync failed:
// the new history is in place then, but not sure to survive a power cut.
// A code file written in place is synced too, and gets its earlier bytes
// back after a failed write or sync, where they were kept.
bool finish_code_file_update(CodeFileUpdate* update);

// Ends the update leaving the code file as it was before the run: the new
// file removed, or the earlier bytes put back. false: they could not be
// (a code file written in place whose bytes could not be kept or put
// back, a device, a FIFO).
bool abandon_code_file_update(CodeFileUpdate* update);

#endif  // KESTROVA_RUN_CODE_FILE_UPDATE_H_
