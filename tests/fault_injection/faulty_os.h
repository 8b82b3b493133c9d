#ifndef KESTROVA_TESTS_FAULT_INJECTION_FAULTY_OS_H_
#define KESTROVA_TESTS_FAULT_INJECTION_FAULTY_OS_H_

#include "os/os_calls.h"

// The OS's calls wrapped for the fault runs (run_fault_injection.py): every
// call of every concern is counted and forwarded to `real`, and the calls
// that the plan names fail instead. Read by this test-only program, never by
// the tool:
//
//   KESTROVA_FAULT=kind:N:failure[:NAME]  the Nth call of that kind (from 1)
//     fails with that failure. A kind is concern.call, the concern as
//     OsCalls names it (daily_files.open, files.write, code_file.replace,
//     process.start_thread, console.write). A failure is what the call
//     returns when it fails: `false` for a bool call (`true` for
//     listing.failed, whose true tells of a failure); failed or too_many
//     for daily_files.open; refused for code_file.open_code_file; exists,
//     denied, busy or other for a CallError; unopened or failed for
//     code_file.sync_folder; failed (kReadFailed) for files.read. A fact
//     that cannot fail takes the edge values that the program must
//     survive: process.openable_file_count none (0) or one (1),
//     process.usable_core_count one (1) or many (1024),
//     process.cpu_seconds unknown (-1), process.size_limit none (0: no
//     byte may be written), process.process_user none (-1, no user, as on
//     Windows). Void calls and the other facts are counted, never failed.
//     With NAME, only the calls on a path ending with NAME are counted; a
//     NAME ending in '*' counts the paths that hold NAME without it
//     anywhere (".kestrova.*": the code file's new file, whatever its
//     suffix). A call that takes a path or a name is on that path (a daily
//     file: its folder's prefix and its name, as the program's messages
//     write it; a listing: its mask's whole); a call on a descriptor, a
//     listing or a folder is on the path of the wrapped call that opened it
//     (a duplicate's copy on its original's); the console's streams are
//     "<stdout>" and "<stderr>"; a call on nothing is on "-".
//   KESTROVA_FAULT=read_from:N:failed:NAME  the reads (files.read) of that
//     daily file fail from its Nth byte on (from 1), whatever their sizes,
//     as at a block
//     that the disk cannot read: a read that reaches the byte gives those
//     before it, and a read from there fails.
//   Up to 4 faults joined by commas, each counted on its own.
//   KESTROVA_FAULT_REPORT=path  the report that write_fault_report writes.
//
// A failed call does what the real one does when it fails, as its header
// says: it opens, makes, writes, renames or starts nothing (a failed write
// writes no part), a failed close lets the descriptor go all the same, and
// a listing whose `next` failed says `failed` from then on.
//
// Calls may come from several threads: the counts are atomic and the
// tables of what is open are behind one mutex. A thread that took its own
// descriptor table numbers its descriptors apart from the others'.

// *faulty: `real` wrapped, under the plan of KESTROVA_FAULT. false: the plan
// is malformed, which is said on standard error.
bool faulty_os_calls(const OsCalls& real, OsCalls* faulty);

// Where KESTROVA_FAULT_REPORT is set: lines "calls KIND COUNT" for every
// kind; "fails KIND FAILURE..." for each kind that can fail; "on KIND COUNT
// PATH" for the calls of each kind on each path; then, for each fault in the
// order asked, "matched COUNT" where a NAME restricts its counted calls, and
// "injected KIND N FAILURE TARGET" where it happened. PATH and TARGET, last,
// may hold spaces. false: the report cannot be written, which is said.
bool write_fault_report();

#endif  // KESTROVA_TESTS_FAULT_INJECTION_FAULTY_OS_H_
