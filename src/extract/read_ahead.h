#ifndef KESTROVA_EXTRACT_READ_AHEAD_H_
#define KESTROVA_EXTRACT_READ_AHEAD_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform_daily_files.h"
#include "extract/text_reader.h"

// The daily files of a run, opened and read ahead of the scan by a few
// threads, and handed to the scan strictly in list order. On a cold disk or
// a share the run then waits on many opens and reads at once instead of one
// at a time; on a warm cache the scan no longer pays for the system calls.
// Nothing of it shows in the output: a file that cannot be opened or read
// is reported by the scan when it reaches that file, and whatever was
// opened ahead past the file where a run ends is closed without a word.

// The calls on the files: the platform's in the program, stand-ins in the
// tests. `context` goes to each; open sets *size as open_daily_file does
// (0: not known); release(context) comes once, when no thread uses the
// calls any more, and may be null. own_descriptors, called by a thread
// before its first open, gives it descriptors of its own as
// own_descriptor_table does; null, or false, and the threads share the
// process's.
struct DailyFileCalls {
  DailyFileOpen (*open)(void* context, const SpelledName& name, int* file,
                        size_t* size);
  size_t (*read)(void* context, int file, char* destination, size_t capacity);
  void (*close)(void* context, int file);
  void (*release)(void* context);
  void* context;
  bool (*own_descriptors)(void* context);
};

// The platform's calls on the daily files of the folder that `prefix` (the
// mask's directory prefix) names.
DailyFileCalls folder_file_calls(const SpelledName& prefix);

// What follows the bytes read ahead.
enum class AheadTail {
  more,    // the rest of the file, read from `file`
  end,     // nothing: the end of the file, or a 0x1A
  failed,  // the next read fails
};

// What the thread that read a file ahead made of its bytes (AheadScan).
enum class AheadFinding {
  none,        // nothing: the scan scans the file from its start
  record,      // its line's record: record[0, record_size)
  incoherent,  // its line, read number line_number, has `field` incoherent
  absent,      // the file ends without a line of the code
  partial,     // bytes[0, resume_at) hold no line of the code, in
               // line_number reads; the scan reads on from there
  unread,      // a read failed before a line of the code: the file is
               // reported as not read
};

// One daily file as the scan gets it.
struct AheadFile {
  const SpelledName* name;  // the list's name
  DailyFileOpen opened;     // regular or stream: opened; failed: not
  int file;                 // its descriptor while open, else -1
  char* bytes;              // bytes[0, size): its first bytes, read ahead
  size_t size;
  size_t reads;  // the reads that took them
  AheadTail tail;
  size_t scanned;  // set by the scan: how many bytes it went through
  const DailyFileCalls* calls;
  AheadFinding finding;  // none unless an AheadScan looked at the bytes
  const char* record;    // in the file's slot
  size_t record_size;
  uint64_t line_number;
  int field;  // a QuoteField
  size_t resume_at;
  // `file` is the descriptor of the thread that read the file ahead, in a
  // table of its own: the scan of AheadScan reads the file on from it,
  // with reader_block[0, reader_block_size) as its reader's block, which
  // may hold `bytes`.
  bool thread_descriptor;
  char* reader_block;
  size_t reader_block_size;
};

// The bytes of a record that an AheadScan builds: a daily file's record
// has at most 511 (quote_scan.h).
const size_t kAheadRecordSize = 512;

// Run by each thread on the bytes that it read ahead of a regular file:
// scan(context, file, record) sets file->finding and what goes with it,
// a record built in record[0, kAheadRecordSize), and file->scanned unless
// the finding is none or partial. release(context) comes once, when no
// thread scans any more (like DailyFileCalls::release). Null scan: none.
// With file->thread_descriptor, on any file that its thread opened, the
// scan reads the file on as far as the scan of the run would, through
// file->calls, in file->reader_block (at least kScanBlockSize bytes,
// quote_scan.h), and decides it: no finding none or partial then. Nor
// where the bytes read ahead end at a failed read (tail failed): with no
// line of the code in them, unread.
struct AheadScan {
  void (*scan)(const void* context, AheadFile* file, char* record);
  void (*release)(const void* context);
  const void* context;
};

// The window: at most kAheadFiles files are opened ahead of the scan, each
// with at most kFirstReadSize bytes read; once the scan has had to go past
// a file's first block, at most kAheadDeepFiles, each with at most
// kAheadDeepReadSize bytes (a first block and two whole reads: about
// 128 KiB, a daily file of 1,500 lines whole). On slow storage, where more
// threads wait on the files at once, the window grows with them, up to
// kAheadMostFiles and kAheadMostDeepFiles; threads with descriptors of
// their own hold none ahead, nor deep bytes (a file is read whole in the
// thread's block), and have kAheadMostFiles from the start, deep files
// too. So the bytes read ahead stay under 64 x 132 KiB + 192 x 4 KiB,
// 9 MiB, and the blocks of the threads from the page cache are 132 KiB
// each.
const size_t kAheadFiles = 64;
const size_t kAheadDeepFiles = 32;
const size_t kAheadMostFiles = 256;
const size_t kAheadMostDeepFiles = 64;
const size_t kAheadDeepReadSize = kFirstReadSize + 2 * kReadBlockSize;

struct ReadAhead;

// Starts handing out `names`, whose files read_bytes false only opens.
// At most max_threads threads read ahead, started as the scan finds itself
// waiting, and on slow storage as long as more of them bring the files
// faster; 0 (or a short list) makes the sequential program, in which the
// scan opens each file as it reaches it. Each thread runs `scan` on the
// bytes it read ahead.
ReadAhead* start_read_ahead(std::vector<SpelledName> names, bool read_bytes,
                            DailyFileCalls calls, size_t max_threads,
                            AheadScan scan);

// The name of the file that next_ahead_file hands out next, known before
// the file is waited for; null once every name has been handed out.
const SpelledName* next_ahead_name(const ReadAhead* ahead);

// The next file in list order, waited for if need be. false once every
// name has been handed out. *file stays the scan's until release_ahead_file.
bool next_ahead_file(ReadAhead* ahead, AheadFile* file);

// The scan is done with the file from the last next_ahead_file: it is
// closed, and its place in the window goes to a file further on.
void release_ahead_file(ReadAhead* ahead, AheadFile* file);

// The reads of a handed-out file that follow its bytes.
ByteSource ahead_file_source(AheadFile* file);

// Ends the run's reading, after the last release_ahead_file: the files
// opened ahead are closed, now or by the thread that is opening one. A
// thread that may wait in an open or a read (a FIFO, a stalled share) is
// never waited for: it goes on alone, and the process may end under it.
void finish_read_ahead(ReadAhead* ahead);

#endif  // KESTROVA_EXTRACT_READ_AHEAD_H_
