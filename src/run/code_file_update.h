#ifndef KESTROVA_RUN_CODE_FILE_UPDATE_H_
#define KESTROVA_RUN_CODE_FILE_UPDATE_H_

#include <cstdio>
#include <string>

#include "common/name_spelling.h"
#include "common/platform_code_file.h"

// The code file's update, over the OS's calls (platform_code_file.h).
//
// The code file is replaced whole where that is safe: its records go to a
// new file beside it, in the folder of its target so that the rename stays
// on one volume, named ".kestrova." + ten digits of the process number +
// "." + two digits (a fixed length, so that every legal code file name has
// one), with no more permission than the code file's and with its owner.
// The end of the run syncs that file and puts it in the code file's place,
// so a reader, a crash or a second run at once sees the earlier code file
// or a new one, whole; a failed write, sync or replacement leaves the
// earlier one as it was.
//
// The code file is written in place, as a plain write does, where it is
// no regular file, where the folder takes no new file, where the folder
// does not let the process rename over it, where its owner cannot be kept
// and where its name is a link to nothing. An interruption then leaves
// what was written.
struct CodeFileUpdate {
  CodeFileCalls calls = {};
  std::string target;    // the code file, its links followed
  std::string folder;    // the target's folder, ending in its separator
  std::string fresh;     // the new file; "" when written in place
  int file = -1;         // the records' file
  bool regular = false;  // a regular file, which a failed write may cut
  FILE* records = nullptr;
};

// Checks that the code file `name` can be written (the open of a plain
// write, by the name as given), then makes the file that takes the
// records: *records, the binary stream of update->file. Until the update
// ends, the interruptions that end the process remove the new file.
// false: the code file cannot be written; nothing was made.
bool begin_code_file_update(const CodeFileCalls& calls, const SpelledName& name,
                            CodeFileUpdate* update, FILE** records);

// Hands the records so far to the OS and asks it to start writing them to
// the disk, so that the sync at the end waits on less. A write that fails
// shows in ferror(records), as any; the hint's failure changes nothing.
void start_code_file_writeback(CodeFileUpdate* update);

// Ends the update: true when every record reached the code file. A new
// file is synced, closed and put in the code file's place, and its folder
// synced; when a write, the sync, the close or the replacement fails, the
// new file is removed and the code file stays as it was. A code file
// written in place keeps its records up to a failed write, cut after its
// last whole record.
bool finish_code_file_update(CodeFileUpdate* update);

#endif  // KESTROVA_RUN_CODE_FILE_UPDATE_H_
