#include "run/run.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/decimal.h"
#include "common/file_stem.h"
#include "common/name_spelling.h"
#include "common/requested_code.h"
#include "common/texts.h"
#include "dailyfiles/daily_file_list.h"
#include "extract/date_label.h"
#include "extract/quote_scan.h"
#include "extract/read_ahead.h"
#include "os/os_calls.h"
#include "run/code_file_update.h"

// The update that a want of memory gives up: set while records may be
// going to the code file, from the main thread.
static std::atomic<CodeFileUpdate*> update_under_way{nullptr};
// The main thread has begun the update's end, whose failures it tells.
static std::atomic<bool> update_ending{false};
static std::atomic<bool> memory_wanted{false};
// Held by the main thread while it writes the console or the records and
// as the update's end begins, and for good by a want of memory in another
// thread, so that the update is never given up in the middle of a write.
static std::mutex code_file_turn;
static thread_local bool on_main_thread = false;

// For a thread that may not end the process: it waits for its end.
[[noreturn]] static void wait_for_the_process_end() {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) never.wait(lock);
}

// Operator new found no memory: no exception leaves the program. The code
// file is left as it was before the run (its new file removed, or its
// earlier bytes put back, with nothing allocated), the want told, and the
// process ends with status 0, as every run ends. One thread ends it; any
// other waits. A deciding thread that wants memory once the run's end has
// begun waits too: that end is the main thread's.
static void end_for_want_of_memory() {
  static thread_local bool ending = false;
  // Telling the want wanted memory too: the update is given up already.
  if (ending) std::_Exit(0);
  ending = true;
  if (!on_main_thread) {
    code_file_turn.lock();
    if (update_ending.load()) wait_for_the_process_end();
  }
  if (memory_wanted.exchange(true)) wait_for_the_process_end();
  CodeFileUpdate* update = update_under_way.exchange(nullptr);
  if (update != nullptr) abandon_code_file_update(update);
  say_want_of_memory();
  end_terminal_line();
  flush_console_output();
  std::_Exit(0);
}

static bool asks_for_help(std::string_view code_argument) {
  return (code_argument.size() == 1 && code_argument[0] == '?') ||
         (code_argument.size() == 2 && code_argument[1] == '?');
}

// Records of this many daily files, some 300 KiB, go to the disk while
// the run goes on.
const size_t kFilesBetweenWritebacks = 4096;

// What the threads need to decide the run's daily files: theirs until the
// read-ahead releases it, as one may outlive the run.
struct DailyFilesWork {
  std::vector<SpelledName> names;
  std::string code_text;
  FirstFieldKey key;  // its text is code_text
  DailyFileCalls calls = {};
  FileCalls files = {};
  ProcessCalls process = {};
  DailyFolder* folder;
};

// A deciding thread's own: descriptors, the folder's alone
// (platform_daily_files.h), and the signals that end the run blocked, so
// that they reach the main thread alone, where their handler removes the
// code file's new file one signal at a time.
static void begin_deciding_thread(void* context) {
  DailyFilesWork* work = static_cast<DailyFilesWork*>(context);
  work->process.own_descriptor_table(work->process.context, work->folder);
  work->process.block_interruptions_in_this_thread(work->process.context);
}

// The read-ahead's threads, at most: each holds at most one file open, and
// the run one more, so fewer where the process could not hold that many.
static size_t read_ahead_thread_limit(const ProcessCalls& process,
                                      size_t wanted) {
  if (wanted == 0) return 0;
  size_t openable = process.openable_file_count(process.context, wanted + 1);
  if (openable < 2) return 0;
  return openable - 1 < wanted ? openable - 1 : wanted;
}

static bool decide_listed_file(void* context, size_t item, void* block,
                               void* outcome) {
  DailyFilesWork* work = static_cast<DailyFilesWork*>(context);
  DailyFileOutcome* decided = new (outcome) DailyFileOutcome;
  decide_daily_file(work->calls, work->files, work->folder, work->names[item],
                    work->key, static_cast<char*>(block), decided);
  return outcome_ends_run(*decided);
}

static void release_daily_files_work(void* context) {
  DailyFilesWork* work = static_cast<DailyFilesWork*>(context);
  work->calls.close_folder(work->calls.context, work->folder);
  delete work;
}

// Why the run ended at the daily file `name` of the folder `prefix`, whose
// verdict ended it (for want of descriptors or memory, the earlier code
// file stays, and no summary tells what it holds). Only a terminal's summary
// tells it, so only there is the entry looked at again.
static RunEnd run_end_at(const DailyFileCalls& calls, DailyFileVerdict verdict,
                         const SpelledName& prefix, const SpelledName& name) {
  if (verdict == DailyFileVerdict::not_read) return RunEnd::not_read;
  if (run_summary_shown() && calls.entry_is_folder(calls.context, prefix, name))
    return RunEnd::folder;
  return RunEnd::not_opened;
}

// The daily files that a summary's guess about separators reads again, at
// most, in list order: enough to tell a folder of files in another format,
// few enough that a terminal's run which found nothing ends soon.
const size_t kFilesLookedAtForSeparators = 256;

// For a summary whose run read its daily files and found no record: what
// their lines show of the separators. The code is searched for as a word
// where it is text, or a number long enough (a Sicovam code has 6 digits)
// not to be taken for a price or a volume.
static SeparatorGuess guess_separators(const DailyFilesWork& work,
                                       const RunSummary& summary, char* block) {
  // The code's lines, all incoherent and of one field each: the line was
  // taken whole for its code, as its separator is none of the two.
  if (summary.incoherent > 0)
    return summary.unseparated == summary.incoherent
               ? SeparatorGuess::unseparated_lines
               : SeparatorGuess::none;
  const size_t kShortestNumberSearched = 5;  // characters
  std::string_view code = work.code_text;
  if (!summary.textual_code && code.size() < kShortestNumberSearched)
    code = std::string_view();
  SeparatorFacts facts;
  for (size_t i = 0; i < work.names.size() && i < kFilesLookedAtForSeparators;
       ++i) {
    // A file that cannot be read again tells nothing more.
    look_at_separators(work.calls, work.files, work.folder, work.names[i], code,
                       block, &facts);
    if (facts.separator_seen && (code.empty() || facts.code_as_word)) break;
  }
  if (!facts.separator_seen) return SeparatorGuess::no_separator;
  if (facts.code_as_word) return SeparatorGuess::code_inside_text;
  return SeparatorGuess::none;
}

// Where the mask names a folder and no pattern, notes it in the summary
// with the mask that selects the .txt files of that folder: in the
// separator that the mask already uses, else the OS's own.
static void note_folder_mask(const OsCalls& os, const SpelledName& mask,
                             const SpelledName& prefix, const ListingMask& cut,
                             RunSummary* summary) {
  if (!os.daily_files.entry_is_folder(os.daily_files.context, prefix,
                                      cut.pattern))
    return;
  char separator = os.paths.folder_separator;
  if (!prefix.bytes.empty() &&
      (prefix.bytes.back() == '/' || prefix.bytes.back() == '\\'))
    separator = prefix.bytes.back();
  summary->folder_mask = mask;
  join_names(mask, plain_name(std::string(1, separator) + "*.txt"),
             &summary->suggested_mask);
}

// The work of deciding the daily files `names` of the folder `prefix`.
static DailyFilesWork* make_daily_files_work(std::vector<SpelledName> names,
                                             const RequestedCode& code,
                                             const SpelledName& prefix,
                                             const OsCalls& os) {
  DailyFilesWork* work = new DailyFilesWork;
  work->names = std::move(names);
  work->code_text = std::string(code.text);
  work->key = make_first_field_key(code);
  work->key.text = work->code_text;
  work->calls = os.daily_files;
  work->files = os.files;
  work->process = os.process;
  work->folder = os.daily_files.open_folder(os.daily_files.context, prefix);
  return work;
}

// Starts deciding the work's daily files ahead of the run. The work is the
// read-ahead's from here, and its last user frees it: a thread left in an
// open past an early end may still read its name.
static ReadAhead* start_deciding(DailyFilesWork* work, const OsCalls& os,
                                 size_t read_ahead_threads) {
  size_t count = work->names.size();
  // A short list takes no threads (start_read_ahead's own rule), asked
  // here first so that its run makes no call for the limit or the cores.
  size_t max_threads =
      count < kShortList
          ? 0
          : read_ahead_thread_limit(os.process, read_ahead_threads);
  return start_read_ahead(
      count, max_threads,
      AheadWork{begin_deciding_thread, decide_listed_file,
                release_daily_files_work, work, sizeof(DailyFileOutcome),
                kScanBlockSize, os.process});
}

// What the run's summary tells before any daily file is read.
static RunSummary first_summary(const SpelledName& code_file_name,
                                const SpelledName& code_argument,
                                const RequestedCode& code, size_t listed) {
  RunSummary summary;
  summary.code_file_name = code_file_name;
  summary.code = code_argument;
  summary.textual_code = code.mode == CodeMode::textual;
  summary.never_looked_for = code.mode == CodeMode::numeric && code.value == -1;
  summary.listed = listed;
  return summary;
}

// What the daily file `name`, at `path`, adds to the summary. The facts
// that only a summary tells are gathered only where it shows.
static void count_in_summary(const DailyFileOutcome& outcome,
                             const SpelledName& name, const SpelledName& path,
                             bool summary_shown, RunSummary* summary) {
  if (outcome.verdict == DailyFileVerdict::record) {
    ++summary->records;
    // A name that starts with a number but no day (2015-01-05.txt).
    if (summary_shown && !number_is_day(decimal_value(file_stem(name.bytes)))) {
      if (summary->undated == 0) summary->first_undated = path;
      ++summary->undated;
    }
  }
  if (outcome.verdict == DailyFileVerdict::incoherent) {
    ++summary->incoherent;
    if (outcome.unseparated) ++summary->unseparated;
  }
}

// How the main thread's pass over the daily files ended.
struct PassEnd {
  bool handled = true;            // false: the file at hand ended the run, told
  bool out_of_resources = false;  // it could not be opened for want of them
};

// Writes the outcome of each daily file of `work`, in list order, until
// one ends the run or a write fails (out->failed).
static PassEnd write_daily_files(DailyFilesWork* work, ReadAhead* ahead,
                                 const SpelledName& prefix,
                                 CodeFileUpdate* update, BufferedWriter* out,
                                 RunSummary* summary) {
  SpelledName path;  // of the file at hand, for its messages
  DailyFileOutcome retried;
  bool summary_shown = run_summary_shown();
  PassEnd pass;
  for (size_t i = 0; pass.handled && !out->failed && i < work->names.size();
       ++i) {
    const SpelledName& name = work->names[i];
    // Said before its file is waited for, as it would be before its open:
    // on a terminal it shows while the run waits there. The console and the
    // code file are the main thread's turn, but for that wait, in which a
    // deciding thread that wants memory may give the update up.
    {
      std::lock_guard<std::mutex> turn(code_file_turn);
      say_handled_name(name);
    }
    const DailyFileOutcome* outcome =
        static_cast<const DailyFileOutcome*>(next_outcome(ahead));
    std::lock_guard<std::mutex> turn(code_file_turn);
    if (outcome->verdict == DailyFileVerdict::too_many) {
      // Opened while the threads held all the files the process may: once
      // more at its turn, as the sequential program would.
      decide_daily_file(work->calls, work->files, work->folder, name, work->key,
                        static_cast<char*>(run_scratch(ahead)), &retried);
      outcome = &retried;
    }
    join_names(prefix, name, &path);
    pass.handled = write_daily_file_outcome(*outcome, path, out);
    // No descriptor or memory left is the process's want, not the file's:
    // the history so far is no reason to give up the earlier one.
    pass.out_of_resources = outcome->verdict == DailyFileVerdict::too_many;
    count_in_summary(*outcome, name, path, summary_shown, summary);
    if (!pass.handled) {
      summary->end = run_end_at(work->calls, outcome->verdict, prefix, name);
      summary->stopped_at = path;
      summary->failure = outcome->failure;
    }
    release_outcome(ahead);
    if ((i + 1) % kFilesBetweenWritebacks == 0)
      start_code_file_writeback(update);
  }
  return pass;
}

// The facts that a summary tells once the pass is over, gathered only
// where it shows: what the lines show of the separators where no record
// was found, and the mask that lists a folder's files.
static void note_after_pass(const DailyFilesWork& work, ReadAhead* ahead,
                            const PassEnd& pass, const BufferedWriter& out,
                            const OsCalls& os, const SpelledName& mask,
                            const SpelledName& prefix, const ListingMask& cut,
                            RunSummary* summary) {
  if (!run_summary_shown()) return;
  size_t count = work.names.size();
  if (pass.handled && !out.failed && summary->records == 0 && count > 0 &&
      !summary->never_looked_for)
    summary->separators = guess_separators(
        work, *summary, static_cast<char*>(run_scratch(ahead)));
  if (summary->end == RunEnd::folder ||
      (summary->end == RunEnd::all_handled && count == 0))
    note_folder_mask(os, mask, prefix, cut, summary);
}

// Each end of a run, once its daily files are behind it: the code file's
// end, what is said of it, and the summary, in this order. The summary
// tells what the code file holds: it is never said where its records did
// not replace it.

// A daily file could not be opened for want of descriptors or memory: the
// earlier code file stays, and no summary tells what it holds.
static void end_for_want_of_resources(CodeFileUpdate* update,
                                      const RunSummary& summary) {
  if (!abandon_code_file_update(update))
    say_code_file_not_written(summary.code_file_name);
}

// A daily file ended the run, its message said: the records so far
// replace the code file, or their loss is told.
static void end_at_daily_file(CodeFileUpdate* update,
                              const RunSummary& summary) {
  if (!finish_code_file_update(update)) {
    say_code_file_not_written(summary.code_file_name);
    return;
  }
  say_run_summary(summary);
}

// A write failed: told at once, before the count, and only once; the end
// leaves the earlier code file, and its own failure is that loss again.
static void end_after_failed_write(CodeFileUpdate* update,
                                   const RunSummary& summary) {
  say_code_file_not_written(summary.code_file_name);
  finish_code_file_update(update);
}

// Every daily file handled: the count, then the code file's end.
static void end_with_all_handled(CodeFileUpdate* update,
                                 const RunSummary& summary) {
  say_handled_count(summary.listed);
  if (!finish_code_file_update(update)) {
    say_code_file_not_written(summary.code_file_name);
    return;
  }
  say_run_summary(summary);
}

// The end that the pass came to. The update's end is the main thread's from
// here: a want of memory elsewhere waits for it, and its own steps give the
// update up themselves where they fail.
static void end_run(const PassEnd& pass, CodeFileUpdate* update,
                    BufferedWriter* out, const RunSummary& summary) {
  {
    std::lock_guard<std::mutex> turn(code_file_turn);
    update_under_way.store(nullptr);
    update_ending.store(true);
  }
  if (pass.out_of_resources)
    end_for_want_of_resources(update, summary);
  else if (!pass.handled)
    end_at_daily_file(update, summary);
  else if (!flush_buffered(out))  // the last records, before the count
    end_after_failed_write(update, summary);
  else
    end_with_all_handled(update, summary);
}

// Writes the code file (run/code_file_update.h): the records written before
// a daily file that cannot be opened or read replace it too; a failed write,
// or a daily file that cannot be opened for want of descriptors or memory,
// leaves the earlier one. true: a thread was left deciding a file.
static bool run_extraction(const SpelledName& code_argument,
                           const SpelledName& mask, size_t read_ahead_threads,
                           const OsCalls& os) {
  // In the working directory, not the mask's.
  SpelledName code_file_name;
  join_names(code_argument, plain_name(".CSV"), &code_file_name);
  RequestedCode code = make_requested_code(code_argument.bytes);

  // Paths keep the user's spelling, in messages too; the platform layer
  // maps separators for the OS.
  SpelledName prefix = directory_prefix(os.paths, mask);
  DailyFileList list;
  ListingMask cut = cut_mask(os.paths, mask);
  ListingOutcome collected = collect_daily_files(os.listing, cut, &list);
  if (collected == ListingOutcome::nothing_matched) say_nothing_to_handle();
  if (collected != ListingOutcome::listed) return false;
  sort_daily_files(&list);

  CodeFileUpdate update;
  BufferedWriter* out;
  if (!begin_code_file_update(os, code_file_name, &update, &out)) {
    say_code_file_not_created(code_file_name);
    return false;
  }
  update_under_way.store(&update);
  say_list_heading();
  RunSummary summary =
      first_summary(code_file_name, code_argument, code, list.names.size());
  DailyFilesWork* work =
      make_daily_files_work(std::move(list.names), code, prefix, os);
  ReadAhead* ahead = start_deciding(work, os, read_ahead_threads);
  PassEnd pass = write_daily_files(work, ahead, prefix, &update, out, &summary);
  // While the work is the run's too: the read-ahead may free it once done.
  note_after_pass(*work, ahead, pass, *out, os, mask, prefix, cut, &summary);
  bool left_behind = finish_read_ahead(ahead);
  end_run(pass, &update, out, summary);
  return left_behind;
}

int kestrova_main(int argc, char* argv[], size_t read_ahead_threads) {
  return kestrova_main_with_os(argc, argv, read_ahead_threads,
                               platform_os_calls());
}

int kestrova_main_with_os(int argc, char* argv[], size_t read_ahead_threads,
                          const OsCalls& os) {
  const ConsoleCalls& console = os.console;
  // Before any file is opened: with no standard output, the code file
  // would take its descriptor and the console's text.
  if (!os.process.open_missing_standard_streams(os.process.context)) return 0;
  // A closed console pipe must not cut the code file: console writes may
  // fail, their bytes lost, and the run goes on.
  os.process.ignore_closed_pipes(os.process.context);
  // Before any output. Each message on standard error flushes standard
  // output first (say_incoherent_field), and so does the end of the run.
  start_console(console);
  on_main_thread = true;
  update_ending.store(false);
  std::set_new_handler(end_for_want_of_memory);
  print_banner();
  std::vector<SpelledName> arguments =
      os.process.program_arguments(os.process.context, argc, argv);
  if (arguments.size() < 3 || asks_for_help(arguments[1].bytes)) {
    print_usage();
    flush_console_output();
    return 0;
  }
  if (arguments.size() > 3) {
    // Only the third argument is looked at; it is an option only when its
    // second character is '?', as in -? or /?.
    std::string_view option = arguments[3].bytes;
    if (option.size() < 2 || option[1] != '?') say_unknown_option(arguments[3]);
    print_usage();
    flush_console_output();
    return 0;
  }
  bool left_behind =
      run_extraction(arguments[1], arguments[2], read_ahead_threads, os);
  end_terminal_line();  // every end of a run but the help's lacks one
  flush_console_output();
  // A thread that the kernel holds in a wait would keep the streams open
  // past the run, its readers waiting for their end: nothing is written
  // after this.
  if (left_behind) console.close_standard_streams(console.context);
  return 0;
}
