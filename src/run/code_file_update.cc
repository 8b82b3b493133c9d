#include "run/code_file_update.h"

#include <cstdint>
#include <cstdio>
#include <string>

// ".kestrova." + ten digits + "." + two digits: the process number, and
// the attempt, counted while a file of that name is there (left by a
// killed process that had the same number).
static void make_fresh_name(const std::string& folder, uint32_t process,
                            int attempt, std::string* fresh) {
  char name[32];
  snprintf(name, sizeof name, ".kestrova.%010lu.%02d",
           static_cast<unsigned long>(process), attempt);
  *fresh = folder + name;
}

// Makes the new file beside the target, armed for removal before it
// exists, so that no interruption comes between its creation and its
// handler's knowing it. false: nothing is left.
static bool create_fresh_file(CodeFileUpdate* update,
                              const CodeFileFacts* facts) {
  const CodeFileCalls& calls = update->calls;
  uint32_t process = calls.process_number(calls.context);
  const int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    calls.remove_on_interruption(calls.context, nullptr);
    make_fresh_name(update->folder, process, attempt, &update->fresh);
    calls.remove_on_interruption(calls.context, &update->fresh);
    bool taken = false;
    if (calls.create_exclusive(calls.context, update->fresh, facts,
                               &update->file, &taken)) {
      if (facts == nullptr ||
          calls.keep_owner_and_mode(calls.context, update->file, *facts))
        return true;
      calls.close(calls.context, update->file);
      calls.remove(calls.context, update->fresh);
      break;
    }
    if (!taken) break;
  }
  calls.remove_on_interruption(calls.context, nullptr);
  update->fresh.clear();
  update->file = -1;
  return false;
}

bool begin_code_file_update(const CodeFileCalls& calls,
                            const SpelledName& spelled, CodeFileUpdate* update,
                            FILE** records) {
  const std::string name(os_spelling(spelled));
  *update = CodeFileUpdate();
  update->calls = calls;
  int existing = -1;
  CodeFileFacts facts;
  CodeFileFound found =
      calls.open_code_file(calls.context, name, &existing, &facts);
  if (found == CodeFileFound::refused) return false;
  update->regular =
      found == CodeFileFound::regular || found == CodeFileFound::nothing;
  bool may_replace =
      update->regular && calls.replacement_place(
                             calls.context, name, existing,
                             found == CodeFileFound::regular ? &facts : nullptr,
                             &update->target, &update->folder);
  if (may_replace)
    may_replace = create_fresh_file(
        update, found == CodeFileFound::regular ? &facts : nullptr);
  if (may_replace) {
    if (existing >= 0) calls.close(calls.context, existing);
  } else {
    // In place, as a plain write: through the file that the check opened,
    // emptied as "wb" empties it, or made by the name.
    calls.remove_on_interruption(calls.context, nullptr);
    update->file = existing;
    bool made = existing >= 0
                    ? found != CodeFileFound::regular ||
                          calls.truncate(calls.context, existing, 0)
                    : calls.create_in_place(calls.context, name, &update->file);
    if (!made) {
      if (existing >= 0) calls.close(calls.context, existing);
      calls.end_interruption_watch(calls.context);
      return false;
    }
  }
  update->records = calls.stream(calls.context, update->file);
  if (update->records == nullptr) {
    calls.close(calls.context, update->file);
    if (!update->fresh.empty()) calls.remove(calls.context, update->fresh);
    calls.end_interruption_watch(calls.context);
    return false;
  }
  *records = update->records;
  return true;
}

void start_code_file_writeback(CodeFileUpdate* update) {
  if (update->fresh.empty() || fflush(update->records) != 0) return;
  update->calls.start_writeback(update->calls.context, update->file);
}

// Cuts the file after its last line end: a write that failed part way
// may have left the start of a record. Records end in CR LF and hold no
// LF of their own.
static bool cut_after_last_record(const CodeFileCalls& calls, int file) {
  uint64_t size = 0;
  if (!calls.size(calls.context, file, &size)) return false;
  const uint64_t kBlock = 512;  // bytes looked at in one read, from the end
  char block[kBlock];
  uint64_t end = size;  // [end, size) holds no LF
  while (end > 0) {
    uint64_t start = end > kBlock ? end - kBlock : 0;
    size_t wanted = static_cast<size_t>(end - start);
    size_t got = 0;
    if (!calls.read_at(calls.context, file, start, block, wanted, &got) ||
        got != wanted)
      return false;
    size_t at = got;
    while (at > 0 && block[at - 1] != '\n') --at;
    if (at > 0) {
      end = start + at;
      break;
    }
    end = start;
  }
  return end == size || calls.truncate(calls.context, file, end);
}

bool finish_code_file_update(CodeFileUpdate* update) {
  const CodeFileCalls& calls = update->calls;
  FILE* records = update->records;
  bool written = fflush(records) == 0 && !ferror(records);
  if (update->fresh.empty()) {
    if (!written && update->regular) cut_after_last_record(calls, update->file);
    bool closed = fclose(records) == 0;
    calls.end_interruption_watch(calls.context);
    return written && closed;
  }
  bool synced = written && calls.sync(calls.context, update->file);
  bool closed = fclose(records) == 0;
  bool replaced = synced && closed &&
                  calls.replace(calls.context, update->fresh, update->target);
  if (!replaced) calls.remove(calls.context, update->fresh);
  calls.end_interruption_watch(calls.context);
  // A folder that cannot be opened (one that may be written, not read)
  // keeps the name all the same: only its failed sync is told.
  return replaced &&
         calls.sync_folder(calls.context, update->folder) != FolderSync::failed;
}
