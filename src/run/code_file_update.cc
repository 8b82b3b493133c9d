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
static bool make_fresh_name(const CodeFileCalls& calls,
                            const std::string& folder, std::string* fresh) {
  const size_t kRandomCharacters = 12;
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[kRandomCharacters];
  if (!calls.random_bytes(calls.context, bytes, sizeof bytes)) return false;
  *fresh = folder + ".kestrova.";
  for (unsigned char byte : bytes) fresh->push_back(kAlphabet[byte % 36]);
  return true;
}

// Gives the new file all that the code file has and a plain write keeps:
// owner and group, extended attributes (the access ACL among them), mode,
// inode flags. false: something could not be carried over.
static bool carry_over(const CodeFileCalls& calls, int earlier, int fresh,
                       const FileFacts& facts) {
  void* c = calls.context;
  FileFacts now;
  if (!calls.file_facts(c, fresh, &now)) return false;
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
  uint32_t earlier_flags = 0, fresh_flags = 0;
  if (!calls.inode_flags(c, earlier, &earlier_flags)) return true;  // none
  if (!calls.inode_flags(c, fresh, &fresh_flags)) return false;
  return earlier_flags == fresh_flags ||
         (calls.set_inode_flags(c, fresh, earlier_flags) &&
          calls.inode_flags(c, fresh, &fresh_flags) &&
          fresh_flags == earlier_flags);
}

// Makes the new file beside the target of the code file that `earlier`
// holds, armed for removal before it exists, so that no interruption
// comes between its creation and its handler's knowing it.
static Placement make_fresh_file(CodeFileUpdate* update, int earlier,
                                 const FileFacts& facts) {
  const CodeFileCalls& calls = update->calls;
  void* c = calls.context;
  if (!calls.follow_links(c, update->name, &update->target, &update->folder) ||
      !calls.is_same_file(c, earlier, update->target))
    return Placement::in_place;
  FolderFacts folder;
  if (!calls.folder_facts(c, update->folder, &folder))
    return Placement::refused;
  // A rename there would fail, and so would the removal of the new file.
  if (folder.append_only) return Placement::in_place;
  int64_t user = calls.process_user(c);
  if (folder.sticky && user != 0 && user != facts.owner && user != folder.owner)
    return Placement::in_place;
  const int kAttempts = 100;
  CallError error = CallError::exists;
  for (int attempt = 0; attempt < kAttempts && error == CallError::exists;
       ++attempt) {
    calls.remove_on_interruption(c, nullptr);
    if (!make_fresh_name(calls, update->folder, &update->fresh)) break;
    calls.remove_on_interruption(c, &update->fresh);
    error = calls.create_exclusive(c, update->fresh, facts.mode & 0777,
                                   &update->file);
  }
  if (error == CallError::none) {
    if (carry_over(calls, earlier, update->file, facts))
      return Placement::replace;
    calls.close(c, update->file);
    calls.remove(c, update->fresh);
  }
  calls.remove_on_interruption(c, nullptr);
  update->fresh.clear();
  update->file = -1;
  return error == CallError::none || error == CallError::denied
             ? Placement::in_place
             : Placement::refused;
}

// Reads the whole of `file` into *bytes. false: it could not be read.
static bool read_whole(const CodeFileCalls& calls, int file,
                       std::string* bytes) {
  uint64_t size = 0;
  if (!calls.size(calls.context, file, &size)) return false;
  bytes->assign(static_cast<size_t>(size), '\0');
  size_t got = 0;
  return calls.read_at(calls.context, file, 0, bytes->data(), bytes->size(),
                       &got) &&
         got == bytes->size();
}

// Makes `file`, the code file, ready to take the records in place: its
// earlier bytes kept where it can be read, and put back by an interruption
// from then on, then emptied as "wb" empties it.
static bool ready_in_place(CodeFileUpdate* update, int file, bool readable) {
  const CodeFileCalls& calls = update->calls;
  void* c = calls.context;
  if (readable) {
    if (!read_whole(calls, file, &update->earlier) ||
        !calls.duplicate(c, file, &update->keeper))
      return false;
    calls.restore_on_interruption(c, update->keeper, &update->earlier);
  }
  if (calls.truncate(c, file, 0)) return true;
  calls.restore_on_interruption(c, -1, nullptr);
  if (update->keeper >= 0) calls.close(c, update->keeper);
  update->keeper = -1;
  return false;
}

// Puts the earlier bytes back as the whole code file written in place.
static bool put_earlier_back(CodeFileUpdate* update) {
  const CodeFileCalls& calls = update->calls;
  return update->keeper >= 0 &&
         calls.truncate(calls.context, update->keeper, 0) &&
         calls.write_at(calls.context, update->keeper, 0,
                        update->earlier.data(), update->earlier.size());
}

// A code file that the run made, and that gets no history, goes again:
// the run leaves no code file where there was none.
static void remove_made_code_file(const CodeFileUpdate* update) {
  if (update->made) update->calls.remove(update->calls.context, update->name);
}

// The records' bytes, of update->records, to the records' file.
static bool write_records(void* context, const char* bytes, size_t size) {
  CodeFileUpdate* update = static_cast<CodeFileUpdate*>(context);
  return update->calls.write(update->calls.context, update->file, bytes, size);
}

// Records gathered before each write: a disk block, as the C runtime's
// streams gathered them, so that a full disk ends the run where it did.
const size_t kRecordsBufferSize = 4096;

bool begin_code_file_update(const CodeFileCalls& calls,
                            const SpelledName& spelled, CodeFileUpdate* update,
                            BufferedWriter** records) {
  *update = CodeFileUpdate();
  update->calls = calls;
  update->name = os_spelling(spelled);
  void* c = calls.context;
  OpenedCodeFile opened;
  CodeFileFound found = calls.open_code_file(c, update->name, &opened);
  if (found == CodeFileFound::refused) return false;
  int existing = opened.file;
  const FileFacts& facts = opened.facts;
  bool readable = opened.readable;
  update->made = opened.made;
  Placement placement = found == CodeFileFound::regular
                            ? make_fresh_file(update, existing, facts)
                            : Placement::in_place;
  if (placement == Placement::in_place) {
    // The watch, for the file-size limit's failed write if nothing else.
    calls.remove_on_interruption(c, nullptr);
    if (found == CodeFileFound::regular &&
        !ready_in_place(update, existing, readable))
      placement = Placement::refused;
    else
      update->file = existing;
  }
  if (placement == Placement::refused) {
    calls.close(c, existing);
    calls.end_interruption_watch(c);
    remove_made_code_file(update);
    return false;
  }
  // Nothing was written through it: its close loses nothing.
  if (placement == Placement::replace) calls.close(c, existing);
  start_buffered_writer(&update->records, write_records, update,
                        kRecordsBufferSize);
  *records = &update->records;
  return true;
}

void start_code_file_writeback(CodeFileUpdate* update) {
  if (update->fresh.empty() || !flush_buffered(&update->records)) return;
  update->calls.start_writeback(update->calls.context, update->file);
}

// Ends an update in place: the file closed, the earlier bytes put back
// unless `keep_records`, and every descriptor and the watch let go.
// false: the records were not all written, or the earlier bytes not put
// back.
static bool end_in_place(CodeFileUpdate* update, bool keep_records) {
  const CodeFileCalls& calls = update->calls;
  bool written = flush_buffered(&update->records);
  bool closed = calls.close(calls.context, update->file);
  bool done = keep_records && written && closed;
  if (!done) {
    bool put_back = put_earlier_back(update);
    if (!keep_records) done = put_back;
  }
  calls.end_interruption_watch(calls.context);
  if (update->keeper >= 0) calls.close(calls.context, update->keeper);
  if (!keep_records || !done) remove_made_code_file(update);
  return done;
}

// The rename refused because the code file is a mount point, or another
// program holds it without sharing its deletion: the new file's bytes are
// copied into the code file, as a plain write would write them, its
// earlier bytes kept and put back on a failure.
static bool copy_in_place(CodeFileUpdate* update) {
  const CodeFileCalls& calls = update->calls;
  void* c = calls.context;
  int from = -1;
  if (!calls.open_to_read(c, update->fresh, &from)) return false;
  bool copied = false;
  OpenedCodeFile opened;
  CodeFileFound found = calls.open_code_file(c, update->target, &opened);
  int to = opened.file;
  if (found == CodeFileFound::regular) {
    if (ready_in_place(update, to, opened.readable)) {
      std::vector<char> block(64 * 1024);
      copied = true;
      for (uint64_t at = 0; copied;) {
        size_t got = 0;
        copied = calls.read_at(c, from, at, block.data(), block.size(), &got);
        if (!copied || got == 0) break;
        copied = calls.write_at(c, to, at, block.data(), got);
        at += got;
      }
      copied = copied && calls.sync(c, to);
      if (!copied) put_earlier_back(update);
      calls.restore_on_interruption(c, -1, nullptr);
      if (update->keeper >= 0) calls.close(c, update->keeper);
      update->keeper = -1;
    }
    calls.close(c, to);
  } else if (to >= 0) {
    calls.close(c, to);
  }
  calls.close(c, from);
  return copied;
}

bool finish_code_file_update(CodeFileUpdate* update) {
  if (update->fresh.empty()) return end_in_place(update, true);
  const CodeFileCalls& calls = update->calls;
  void* c = calls.context;
  bool written = flush_buffered(&update->records);
  bool synced = written && calls.sync(c, update->file);
  bool closed = calls.close(c, update->file);
  CallError replaced = synced && closed
                           ? calls.replace(c, update->fresh, update->target)
                           : CallError::other;
  bool done = replaced == CallError::none ||
              ((replaced == CallError::busy || replaced == CallError::shared) &&
               copy_in_place(update));
  if (replaced != CallError::none) calls.remove(c, update->fresh);
  calls.end_interruption_watch(c);
  if (!done) remove_made_code_file(update);
  // A folder that cannot be opened (one that may be written, not read)
  // keeps the name all the same: only its failed sync is told.
  return done && (replaced != CallError::none ||
                  calls.sync_folder(c, update->folder) != FolderSync::failed);
}

bool abandon_code_file_update(CodeFileUpdate* update) {
  if (update->fresh.empty()) return end_in_place(update, false);
  const CodeFileCalls& calls = update->calls;
  calls.close(calls.context, update->file);  // its bytes go with it
  bool removed = calls.remove(calls.context, update->fresh);
  calls.end_interruption_watch(calls.context);
  remove_made_code_file(update);
  return removed;
}
