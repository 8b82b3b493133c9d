#include "run/code_file_update.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// How the records are to reach the code file.
enum class Placement {
  replace,   // through a new file, renamed over the code file at the end
  in_place,  // through the code file itself, as a plain write
  refused,   // neither is safe: told, nothing changed
};

}  // namespace

// ".kestrova." + 12 of [0-9a-z]: 62 bits that no other user can guess, in
// one case so that no two names are one on a volume that ignores case.
static bool make_fresh_name(const ProcessCalls& process,
                            const std::string& folder, std::string* fresh) {
  const size_t kRandomCharacters = 12;
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[kRandomCharacters];
  if (!process.random_bytes(process.context, bytes, sizeof bytes)) return false;
  *fresh = folder + ".kestrova.";
  for (unsigned char byte : bytes) fresh->push_back(kAlphabet[byte % 36]);
  return true;
}

// Gives the new file all that `earlier` has and a plain write keeps:
// owner and group, extended attributes (the access ACL among them), mode,
// inode flags. `earlier` -1: a code file made new, of which `facts` tells
// the mode alone. false: something could not be carried over.
static bool carry_over(const CodeFileCalls& calls, int earlier, int fresh,
                       const FileFacts& facts) {
  void* c = calls.context;
  FileFacts now;
  if (!calls.file_facts(c, fresh, &now)) return false;
  if (earlier < 0)
    return now.mode == facts.mode || calls.set_mode(c, fresh, facts.mode);
  // The owner first: a change of owner clears the set-id bits.
  if ((now.owner != facts.owner || now.group != facts.group) &&
      !calls.set_owner(c, fresh, facts.owner, facts.group))
    return false;
  // The attributes before the mode: a folder's default ACL, given to a
  // new file, must go, and an access ACL sets the group bits from its
  // mask, which the mode then gives again.
  std::vector<std::string> wanted, given;
  if (!calls.attribute_names(c, earlier, &wanted) ||
      !calls.attribute_names(c, fresh, &given))
    return false;
  for (const std::string& name : given) {
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
        !calls.remove_attribute(c, fresh, name))
      return false;
  }
  for (const std::string& name : wanted) {
    std::string value, has;
    if (!calls.attribute(c, earlier, name, &value)) return false;
    if (calls.attribute(c, fresh, name, &has) && has == value) continue;
    if (!calls.set_attribute(c, fresh, name, value)) return false;
  }
  if (!calls.file_facts(c, fresh, &now)) return false;
  if (now.mode != facts.mode && !calls.set_mode(c, fresh, facts.mode))
    return false;
  // The flags while the new file is still empty: some (No_COW) take only
  // then.
  uint32_t earlier_flags = 0, fresh_flags = 0;
  if (!calls.inode_flags(c, earlier, &earlier_flags)) return true;  // none
  if (!calls.inode_flags(c, fresh, &fresh_flags)) return false;
  return earlier_flags == fresh_flags ||
         (calls.set_inode_flags(c, fresh, earlier_flags) &&
          calls.inode_flags(c, fresh, &fresh_flags) &&
          fresh_flags == earlier_flags);
}

// Opens the code file as a plain write and, for a regular file, waits for
// its lock; a name that leads to another file once the lock is held (a
// run before renamed its new file over it) is opened again. Sets
// update->target, ->folder and ->followed. false: refused, nothing made.
static bool open_locked(CodeFileUpdate* update, OpenedCodeFile* opened,
                        CodeFileFound* found) {
  const FileCalls& files = update->os.files;
  void* f = files.context;
  const CodeFileCalls& calls = update->os.code_file;
  void* c = calls.context;
  const int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *found = calls.open_code_file(c, update->name, opened);
    if (*found == CodeFileFound::refused) return false;
    if (*found == CodeFileFound::other) return true;
    update->followed =
        calls.follow_links(c, update->name, &update->target, &update->folder);
    if (*found == CodeFileFound::none) return true;
    if (!files.lock(f, opened->file, &update->lock_held)) {
      files.close(f, opened->file);
      return false;
    }
    // A name that no link leads through to this very file: written in
    // place, as it was opened.
    if (!update->followed) return true;
    if (calls.is_same_file(c, opened->file, update->target)) return true;
    files.close(f, opened->file);
  }
  // The name changes at every turn: the file last opened, in place.
  update->followed = false;
  *found = calls.open_code_file(c, update->name, opened);
  if (*found == CodeFileFound::regular &&
      !files.lock(f, opened->file, &update->lock_held)) {
    files.close(f, opened->file);
    return false;
  }
  if (*found == CodeFileFound::none) *found = CodeFileFound::refused;
  return *found != CodeFileFound::refused;
}

// Makes the new file beside the code file's target, for its owner alone,
// armed for removal before it exists, so that no interruption comes
// between its creation and its handler's knowing it; then gives it what
// `earlier` has (-1: the mode of `facts`). The folder's facts were found
// to allow it. `replacing`: a code file is there, which may be written in
// place where the new file cannot be made or carry its facts.
static Placement make_fresh_file(CodeFileUpdate* update, int earlier,
                                 const FileFacts& facts, bool replacing) {
  const FileCalls& files = update->os.files;
  void* f = files.context;
  const ProcessCalls& process = update->os.process;
  void* p = process.context;
  const CodeFileCalls& calls = update->os.code_file;
  void* c = calls.context;
  const int kAttempts = 100;
  CallError error = CallError::exists;
  process.start_interruption_watch(p);
  for (int attempt = 0; attempt < kAttempts && error == CallError::exists;
       ++attempt) {
    // The name leaves the watch before it changes.
    process.remove_on_interruption(p, nullptr);
    if (!make_fresh_name(update->os.process, update->folder, &update->fresh))
      break;
    process.remove_on_interruption(p, &update->fresh);
    error = calls.create_exclusive(c, update->fresh, 0600, &update->file);
  }
  if (error == CallError::none) {
    if (carry_over(calls, earlier, update->file, facts))
      return Placement::replace;
    files.close(f, update->file);
    calls.remove(c, update->fresh);
  }
  process.remove_on_interruption(p, nullptr);
  update->fresh.clear();
  update->file = -1;
  // A folder that takes no new file writes an existing code file in place.
  return (error == CallError::none || error == CallError::denied) && replacing
             ? Placement::in_place
             : Placement::refused;
}

// Where the records of a regular code file go.
static Placement place_records(CodeFileUpdate* update, int earlier,
                               const FileFacts& facts) {
  const ProcessCalls& process = update->os.process;
  void* p = process.context;
  const CodeFileCalls& calls = update->os.code_file;
  void* c = calls.context;
  if (!update->followed) return Placement::in_place;
  FolderFacts folder;
  if (!calls.folder_facts(c, update->folder, &folder))
    return Placement::refused;
  // A rename there would fail, and so would the removal of the new file.
  if (folder.append_only) return Placement::in_place;
  int64_t user = process.process_user(p);
  if (folder.sticky && user != 0 && user != facts.owner && user != folder.owner)
    return Placement::in_place;
  return make_fresh_file(update, earlier, facts, true);
}

// No code file: the new file takes what a plain write would give the code
// file that it makes, and the rename at the end makes the name. Where no
// rename can make it (an append-only folder, a name whose link cannot be
// read), the code file is made by a plain creation and written in place:
// *made, that file.
static Placement place_new_code_file(CodeFileUpdate* update, int* made) {
  const FileCalls& files = update->os.files;
  void* f = files.context;
  const CodeFileCalls& calls = update->os.code_file;
  void* c = calls.context;
  FolderFacts folder;
  if (update->followed && !calls.folder_facts(c, update->folder, &folder))
    return Placement::refused;
  if (!update->followed || folder.append_only) {
    const std::string& at = update->followed ? update->target : update->name;
    *made = -1;
    if (calls.create_exclusive(c, at, 0666, made) != CallError::none ||
        !files.lock(f, *made, &update->lock_held)) {
      if (*made >= 0) files.close(f, *made);
      *made = -1;
      return Placement::refused;
    }
    return Placement::in_place;
  }
  int pattern = -1;
  FileFacts facts;
  if (!calls.new_file_pattern(c, update->folder, &pattern, &facts))
    return Placement::refused;
  Placement placement = make_fresh_file(update, pattern, facts, false);
  if (pattern >= 0) files.close(f, pattern);
  return placement;
}

// Makes `file`, the code file, ready to take the records in place: its
// earlier bytes copied where it can be read, once the file-size limit is
// known to let them back, and put back by an interruption from then on,
// then emptied as "wb" empties it.
static bool ready_in_place(CodeFileUpdate* update, int file, bool readable) {
  const FileCalls& files = update->os.files;
  void* f = files.context;
  const ProcessCalls& process = update->os.process;
  void* p = process.context;
  const CodeFileCalls& calls = update->os.code_file;
  void* c = calls.context;
  if (readable) {
    uint64_t size = 0;
    if (!files.size(f, file, &size) || size > process.size_limit(p) ||
        !calls.keep_bytes(c, file, update->folder, &update->kept))
      return false;
    if (!files.duplicate(f, file, &update->keeper)) {
      files.close(f, update->kept);
      update->kept = -1;
      return false;
    }
    process.restore_on_interruption(p, update->keeper, update->kept);
  }
  if (files.truncate(f, file, 0)) return true;
  process.restore_on_interruption(p, -1, -1);
  if (update->keeper >= 0) files.close(f, update->keeper);
  if (update->kept >= 0) files.close(f, update->kept);
  update->keeper = -1;
  update->kept = -1;
  return false;
}

// Puts the earlier bytes back as the whole code file written in place.
static bool put_earlier_back(CodeFileUpdate* update) {
  const CodeFileCalls& calls = update->os.code_file;
  return update->keeper >= 0 && update->kept >= 0 &&
         calls.put_back(calls.context, update->kept, update->keeper);
}

// Lets go of the earlier bytes, their watch first.
static void let_earlier_go(CodeFileUpdate* update) {
  const FileCalls& files = update->os.files;
  void* f = files.context;
  const ProcessCalls& process = update->os.process;
  void* p = process.context;
  process.restore_on_interruption(p, -1, -1);
  if (update->keeper >= 0) files.close(f, update->keeper);
  if (update->kept >= 0) files.close(f, update->kept);
  update->keeper = -1;
  update->kept = -1;
}

// The records' bytes, of update->records, to the records' file.
static bool write_records(void* context, const char* bytes, size_t size) {
  CodeFileUpdate* update = static_cast<CodeFileUpdate*>(context);
  return update->os.files.write(update->os.files.context, update->file, bytes,
                                size);
}

// Records gathered before each write: a disk block, as the C runtime's
// streams gathered them, so that a full disk ends the run where it did.
const size_t kRecordsBufferSize = 4096;

bool begin_code_file_update(const OsCalls& os, const SpelledName& spelled,
                            CodeFileUpdate* update, BufferedWriter** records) {
  *update = CodeFileUpdate();
  update->os = os;
  const FileCalls& files = os.files;
  void* f = files.context;
  const ProcessCalls& process = os.process;
  void* p = process.context;
  update->name = os_spelling(spelled);
  OpenedCodeFile opened;
  CodeFileFound found = CodeFileFound::refused;
  if (!open_locked(update, &opened, &found)) return false;
  int existing = opened.file;
  bool readable = opened.readable;
  Placement placement = Placement::in_place;
  if (found == CodeFileFound::regular)
    placement = place_records(update, existing, opened.facts);
  else if (found == CodeFileFound::none)
    placement = place_new_code_file(update, &existing);
  if (found == CodeFileFound::none && existing >= 0) readable = true;
  if (placement == Placement::in_place) {
    // The watch, for the file-size limit's failed write if nothing else;
    // it runs already where a new file was tried.
    process.start_interruption_watch(p);
    update->regular = found != CodeFileFound::other;
    if (update->regular && !ready_in_place(update, existing, readable))
      placement = Placement::refused;
    else
      update->file = existing;
  }
  if (placement == Placement::refused) {
    if (existing >= 0) files.close(f, existing);
    process.end_interruption_watch(p);
    return false;
  }
  update->state = placement == Placement::replace ? UpdateState::replace
                                                  : UpdateState::in_place;
  // Nothing is written through it; it holds the lock until the end, or is
  // closed at once where it holds none (its close loses nothing).
  if (placement == Placement::replace && update->lock_held)
    update->locked = existing;
  else if (placement == Placement::replace && existing >= 0)
    files.close(f, existing);
  start_buffered_writer(&update->records, write_records, update,
                        kRecordsBufferSize);
  *records = &update->records;
  return true;
}

void start_code_file_writeback(CodeFileUpdate* update) {
  if (update->state != UpdateState::replace ||
      !flush_buffered(&update->records))
    return;
  update->os.files.start_writeback(update->os.files.context, update->file);
}

// Ends an update in place: the file synced (a regular one) and closed,
// the earlier bytes put back unless `keep_records`, and every descriptor
// and the watch let go. false: the records were not all written, or the
// earlier bytes not put back.
static bool end_in_place(CodeFileUpdate* update, bool keep_records) {
  const FileCalls& files = update->os.files;
  void* f = files.context;
  const ProcessCalls& process = update->os.process;
  void* p = process.context;
  bool written = flush_buffered(&update->records);
  bool synced = written && (!update->regular || !keep_records ||
                            files.sync(f, update->file));
  bool closed = files.close(f, update->file);
  bool done = keep_records && synced && closed;
  if (!done) {
    bool put_back = put_earlier_back(update);
    if (!keep_records) done = put_back;
  }
  let_earlier_go(update);
  process.end_interruption_watch(p);
  return done;
}

// The rename refused because the code file is a mount point, or another
// program holds it without sharing its deletion: the new file's bytes are
// copied into the code file, as a plain write would write them, its
// earlier bytes kept and put back on a failure.
static bool copy_in_place(CodeFileUpdate* update) {
  const FileCalls& files = update->os.files;
  void* f = files.context;
  const CodeFileCalls& calls = update->os.code_file;
  void* c = calls.context;
  int from = -1;
  if (!calls.open_to_read(c, update->fresh, &from)) return false;
  bool copied = false;
  OpenedCodeFile opened;
  CodeFileFound found = calls.open_code_file(c, update->target, &opened);
  int to = opened.file;
  bool held = false;
  if (found == CodeFileFound::regular && files.lock(f, to, &held)) {
    if (ready_in_place(update, to, opened.readable)) {
      // Static: the copy takes no memory that could be wanting.
      static char block[64 * 1024];
      copied = true;
      for (uint64_t at = 0; copied;) {
        size_t got = 0;
        copied = files.read_at(f, from, at, block, sizeof block, &got);
        if (!copied || got == 0) break;
        copied = files.write_at(f, to, at, block, got);
        at += got;
      }
      copied = copied && files.sync(f, to);
      if (!copied) put_earlier_back(update);
      let_earlier_go(update);
    }
    files.close(f, to);
  } else if (to >= 0) {
    files.close(f, to);
  }
  files.close(f, from);
  return copied;
}

// The lock goes with the last descriptor of the code file, once the new
// history is in its place or given up.
static void unlock(CodeFileUpdate* update) {
  if (update->locked >= 0)
    update->os.files.close(update->os.files.context, update->locked);
  update->locked = -1;
}

bool finish_code_file_update(CodeFileUpdate* update) {
  if (update->state == UpdateState::in_place) return end_in_place(update, true);
  const FileCalls& files = update->os.files;
  void* f = files.context;
  const ProcessCalls& process = update->os.process;
  void* p = process.context;
  const CodeFileCalls& calls = update->os.code_file;
  void* c = calls.context;
  bool written = flush_buffered(&update->records);
  bool synced = written && files.sync(f, update->file);
  bool closed = files.close(f, update->file);
  // The turn ends before the replacement: on Windows a descriptor of the
  // code file keeps its name taken once another program deletes it, so
  // that the new file could not take it. A run that takes the lock now
  // starts from the earlier file or this one, and either way its own whole
  // history replaces it; a copy in place takes the turn again.
  unlock(update);
  CallError replaced = synced && closed
                           ? calls.replace(c, update->fresh, update->target)
                           : CallError::other;
  if (replaced == CallError::busy || replaced == CallError::shared)
    update->state = UpdateState::copy_in_place;
  bool done =
      replaced == CallError::none ||
      (update->state == UpdateState::copy_in_place && copy_in_place(update));
  // Only the new file goes: the code file's name, even one that no file
  // had before the run, may be another run's by now.
  if (replaced != CallError::none) calls.remove(c, update->fresh);
  process.end_interruption_watch(p);
  unlock(update);
  // A folder that cannot be opened (one that may be written, not read)
  // keeps the name all the same: only its failed sync is told.
  return done && (replaced != CallError::none ||
                  calls.sync_folder(c, update->folder) != FolderSync::failed);
}

bool abandon_code_file_update(CodeFileUpdate* update) {
  if (update->state == UpdateState::in_place)
    return end_in_place(update, false);
  const FileCalls& files = update->os.files;
  void* f = files.context;
  const ProcessCalls& process = update->os.process;
  void* p = process.context;
  const CodeFileCalls& calls = update->os.code_file;
  files.close(f, update->file);  // its bytes go with it
  bool removed = calls.remove(calls.context, update->fresh);
  process.end_interruption_watch(p);
  unlock(update);
  return removed;
}
