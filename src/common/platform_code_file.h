#ifndef KESTROVA_COMMON_PLATFORM_CODE_FILE_H_
#define KESTROVA_COMMON_PLATFORM_CODE_FILE_H_

#include <cstdio>
#include <string>

#include "common/name_spelling.h"

// The code file's update. One platform_code_file_*.cc implements it; the
// build compiles one.

// The code file is replaced whole, never written in place: its records go
// to a new file beside it, in its own folder so that the rename stays on
// one volume, named "." + the code file's name + "." + a unique suffix
// (.410787.CSV.4242). The end of the run syncs that file and renames it
// over the code file, so a reader, a crash or a second run at once sees
// the earlier code file or a new one, whole. A code file that is a
// symbolic link is replaced at its target; one that is no regular file (a
// device such as /dev/full, a FIFO) is written in place.
struct CodeFileUpdate;

// Checks that the code file can be written where it is (its folder exists,
// it is no folder, no read-only file, on Windows no file held open without
// write sharing), then creates the new file with the code file's
// permission bits. Until the update ends, SIGINT, SIGTERM and SIGHUP
// (Ctrl-C, Ctrl-Break and closing the console on Windows) remove the new
// file and end the process as they would have. *records: the new file's
// stream, binary, with the C library's buffer. false: the code file cannot
// be written; nothing was made.
bool begin_code_file_update(const SpelledName& code_file_name,
                            CodeFileUpdate** update, FILE** records);

// Hands the records so far to the OS and asks it to start writing them to
// the disk, so that the sync at the end waits on less: millions of bytes
// of records took it 9 ms. A write that fails shows in ferror(records), as
// any; the rest is a hint, whose failure changes nothing (the sync at the
// end reports what the disk does). Nothing on Windows, and for a code
// file written in place.
void start_code_file_writeback(CodeFileUpdate* update);

// Ends the update and frees it: flushes and syncs the new file, closes it,
// renames it over the code file and syncs the folder. true when every
// record reached the code file. After a failed write the records before
// it still replace the code file, a record cut by the failure left out;
// when the sync, the close or the rename fails, the new file is removed
// and the code file stays as it was.
bool finish_code_file_update(CodeFileUpdate* update);

#endif  // KESTROVA_COMMON_PLATFORM_CODE_FILE_H_
