#define _CRT_RAND_S  // rand_s, from the system's own random source
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "os/os_calls.h"
#include "os/win32_support.h"

// The code file's whole path: Wine's ReplaceFileW refuses a name without a
// folder (ERROR_DIRECTORY), and a whole path means the same file on
// Windows, as the run does not change its folder. In its long form past
// MAX_PATH; the name as it is where it has no whole path.
static std::wstring code_file_path(const std::string& name) {
  std::wstring path = wide_from_spelling(name);
  std::wstring full;
  if (!full_path(path, &full)) return path;
  return long_path_form(full, full);
}

static HANDLE handle_of(int file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

// The C runtime's descriptor of `handle`, which it owns from then on;
// -1, the handle closed, where it gives none.
static int descriptor_of(HANDLE handle, int flags) {
  int file =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (file < 0) CloseHandle(handle);
  return file;
}

// The console control handler runs in a thread of its own, while the main
// thread may be writing the code file. This lock is held around each write
// and cut of a file and around a replacement, and the handler takes it
// before it touches the disk and keeps it until the process ends: the two
// never write at once, the handler never sees a replacement half done, and
// a second event waits on the first. It also guards what the handler
// reads below.
static SRWLOCK disk_lock = SRWLOCK_INIT;

// Holds disk_lock for its scope.
struct DiskTurn {
  DiskTurn() { AcquireSRWLockExclusive(&disk_lock); }
  ~DiskTurn() { ReleaseSRWLockExclusive(&disk_lock); }
  DiskTurn(const DiskTurn&) = delete;
  DiskTurn& operator=(const DiskTurn&) = delete;
};

// The new file's name where the console control handler finds it: set
// while the file may exist.
static std::wstring fresh_file_name;
static std::atomic<const wchar_t*> fresh_file_to_remove{nullptr};
static bool watching = false;

// The earlier bytes of a code file written in place, kept in `kept`, which
// the handler makes the whole file again.
struct EarlierBytes {
  HANDLE file;
  HANDLE kept;
};
static EarlierBytes earlier_bytes;
static std::atomic<const EarlierBytes*> earlier_to_restore{nullptr};

static bool write_whole_at(HANDLE file, uint64_t offset, const char* bytes,
                           size_t size) {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = {};
    uint64_t from = offset + done;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD wrote = 0;
    size_t left = size - done;
    DWORD asked = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
    if (!WriteFile(file, bytes + done, asked, &wrote, &at) || wrote == 0)
      return false;
    done += wrote;
  }
  return true;
}

static bool cut_at(HANDLE file, uint64_t size) {
  LARGE_INTEGER cut;
  cut.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file, cut, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Makes `to` the bytes of `from`, whole, through `buffer`; reads and
// writes at offsets, so that neither file's position moves.
static bool copy_whole(HANDLE from, HANDLE to, char* buffer, DWORD size) {
  if (!cut_at(to, 0)) return false;
  for (uint64_t at = 0;;) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(from, buffer, size, &got, &where))
      return GetLastError() == ERROR_HANDLE_EOF;
    if (got == 0) return true;
    if (!write_whole_at(to, at, buffer, got)) return false;
    at += got;
  }
}

static char handler_buffer[64 * 1024];
static char copy_buffer[64 * 1024];

// Ctrl-C, Ctrl-Break, the console closed: the new file goes (it was opened
// sharing deletion, so the name goes at once and the file with the
// process's handle), and the process ends with STATUS_CONTROL_C_EXIT, as
// Windows' own handler ends it (Wine's own gives 0). Each event that comes
// removes the file before it ends the process. Terminated, not exited: the
// C runtime's exit would take the locks of streams that another thread,
// stopped anywhere, may hold, and wait for ever. disk_lock is never let go:
// the main thread's next write waits for the end.
static BOOL WINAPI remove_fresh_file_on_interruption(DWORD) {
  AcquireSRWLockExclusive(&disk_lock);
  const EarlierBytes* earlier = earlier_to_restore.load();
  if (earlier != nullptr)
    copy_whole(earlier->kept, earlier->file, handler_buffer,
               sizeof handler_buffer);
  const wchar_t* fresh = fresh_file_to_remove.load();
  if (fresh != nullptr) DeleteFileW(fresh);
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

static void start_interruption_watch(void*) {
  if (!watching)
    watching =
        SetConsoleCtrlHandler(remove_fresh_file_on_interruption, TRUE) != 0;
}

static void remove_on_interruption(void*, const std::string* path) {
  DiskTurn turn;
  fresh_file_to_remove.store(nullptr);
  if (path == nullptr) return;
  fresh_file_name = wide_from_spelling(*path);
  fresh_file_to_remove.store(fresh_file_name.c_str());
}

static void restore_on_interruption(void*, int file, int kept) {
  DiskTurn turn;
  earlier_to_restore.store(nullptr);
  if (kept < 0) return;
  earlier_bytes = EarlierBytes{handle_of(file), handle_of(kept)};
  earlier_to_restore.store(&earlier_bytes);
}

static void end_interruption_watch(void*) {
  {
    DiskTurn turn;
    fresh_file_to_remove.store(nullptr);
    earlier_to_restore.store(nullptr);
  }
  if (watching) SetConsoleCtrlHandler(remove_fresh_file_on_interruption, FALSE);
  watching = false;
}

// The attributes that a program may set on a file, and that the new file
// is given: the others (compressed, encrypted, sparse) are the volume's,
// which ReplaceFileW keeps.
static const DWORD kSettableAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
    FILE_ATTRIBUTE_TEMPORARY;

static bool file_facts(void*, int file, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(file), &info)) return false;
  facts->mode = info.dwFileAttributes & kSettableAttributes;
  facts->owner = -1;
  facts->group = -1;
  return true;
}

// Whether a file of that name may be made, where an open finds none: a
// last component that no volume takes (over 255 characters, or with a
// character that Windows refuses in names) fails here, as a plain write's
// creation would, rather than at the rename of the end.
static bool may_be_made(const std::wstring& path) {
  size_t separator = path.find_last_of(L"\\/");
  std::wstring last =
      separator == std::wstring::npos ? path : path.substr(separator + 1);
  if (last.empty() || last.size() > 255) return false;
  for (wchar_t c : last) {
    if (c < 32 || wcschr(L"<>:\"|?*", c) != nullptr) return false;
  }
  return true;
}

// Opened for writing as another program would, never made (OPEN_EXISTING:
// nothing is made at the name before the end) nor emptied: a read-only
// file, a folder, and a file that another program holds without write
// sharing (as a spreadsheet holds an open CSV) fail here, at the start,
// where a replacement would only fail at the end.
static CodeFileFound open_code_file(void*, const std::string& name,
                                    OpenedCodeFile* opened) {
  *opened = OpenedCodeFile();
  std::wstring path = code_file_path(name);
  const DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  opened->readable = true;
  HANDLE check =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShared, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (check == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    opened->readable = false;
    check = CreateFileW(path.c_str(), GENERIC_WRITE, kShared, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (check == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND && may_be_made(path)
               ? CodeFileFound::none
               : CodeFileFound::refused;
  // A device (NUL, COM1) takes the records as they come.
  bool on_disk = GetFileType(check) == FILE_TYPE_DISK;
  // Windows refuses to open a read-only file for writing, Wine running as
  // root does not: the attribute is looked at too.
  BY_HANDLE_FILE_INFORMATION info;
  if (on_disk && (!GetFileInformationByHandle(check, &info) ||
                  (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)) {
    CloseHandle(check);
    return CodeFileFound::refused;
  }
  opened->file = descriptor_of(check, opened->readable ? _O_RDWR : _O_WRONLY);
  if (opened->file < 0) return CodeFileFound::refused;
  if (!on_disk) return CodeFileFound::other;
  opened->facts.mode = info.dwFileAttributes & kSettableAttributes;
  return CodeFileFound::regular;
}

// Every run locks the same byte, far past any data, so that the lock
// holds up no reader's or writer's bytes: an advisory lock, as Windows'
// locks bar only the bytes that they cover. Windows lets it go with the
// handle. Where the file system takes no lock, none is held, as a plain
// write takes none.
static bool lock_file(void*, int file, bool* held) {
  OVERLAPPED far_byte = {};
  far_byte.Offset = 0xFFFFFFFE;
  far_byte.OffsetHigh = 0x7FFFFFFF;
  *held = LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0,
                     &far_byte) != 0;
  return true;
}

// Windows replaces by name: the whole path is the target, ReplaceFileW
// keeps its links and what the user set on it.
static bool follow_links(void*, const std::string& name, std::string* target,
                         std::string* folder) {
  std::wstring path = code_file_path(name);
  size_t separator = path.find_last_of(L"\\/:");
  *target = spelling_from_wide(path);
  *folder = spelling_from_wide(
      path.substr(0, separator == std::wstring::npos ? 0 : separator + 1));
  return true;
}

static bool is_same_file(void*, int, const std::string&) { return true; }

// No sticky folders, no append-only ones: rights are the ACLs'.
static bool folder_facts(void*, const std::string&, FolderFacts* facts) {
  *facts = FolderFacts();
  return true;
}

static int64_t process_user(void*) { return -1; }

// Shared for deletion: the control handler removes it while it is open.
static CallError create_exclusive(void*, const std::string& path, uint32_t,
                                  int* file) {
  HANDLE handle = CreateFileW(wide_from_spelling(path).c_str(),
                              GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      return CallError::exists;
    if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
      return CallError::denied;
    return CallError::other;
  }
  *file = descriptor_of(handle, _O_RDWR);
  return *file >= 0 ? CallError::none : CallError::other;
}

// A new file takes its folder's inherited security from the system, as a
// plain write's would: no pattern file; the attributes that Windows gives
// a file made new (archive).
static bool new_file_pattern(void*, const std::string&, int* file,
                             FileFacts* facts) {
  *file = -1;
  *facts = FileFacts();
  facts->mode = FILE_ATTRIBUTE_ARCHIVE;
  return true;
}

// Not told on Windows: both are -1, and never asked to change.
static bool set_owner(void*, int, int64_t, int64_t) { return false; }

static bool set_mode(void*, int file, uint32_t mode) {
  FILE_BASIC_INFO info = {};  // times of 0 stay as they are
  info.FileAttributes = mode == 0 ? FILE_ATTRIBUTE_NORMAL : mode;
  return SetFileInformationByHandle(handle_of(file), FileBasicInfo, &info,
                                    sizeof info) != 0;
}

// The security and the named streams of the code file are ReplaceFileW's
// to keep: no attribute is seen here.
static bool attribute_names(void*, int, std::vector<std::string>* names) {
  names->clear();
  return true;
}
static bool attribute(void*, int, const std::string&, std::string*) {
  return false;
}
static bool set_attribute(void*, int, const std::string&, const std::string&) {
  return false;
}
static bool remove_attribute(void*, int, const std::string&) { return false; }
static bool inode_flags(void*, int, uint32_t*) { return false; }
static bool set_inode_flags(void*, int, uint32_t) { return false; }

static bool random_bytes(void*, unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) return false;
    bytes[i] = static_cast<unsigned char>(value);
  }
  return true;
}

static bool duplicate(void*, int file, int* copy) {
  *copy = _dup(file);
  return *copy >= 0;
}

static bool write_file(void*, int file, const char* bytes, size_t size) {
  const size_t kMost = 1u << 30;  // _write takes an unsigned count
  size_t done = 0;
  DiskTurn turn;
  while (done < size) {
    size_t piece = size - done < kMost ? size - done : kMost;
    int wrote = _write(file, bytes + done, static_cast<unsigned>(piece));
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

static bool open_to_read(void*, const std::string& path, int* file) {
  HANDLE handle =
      CreateFileW(wide_from_spelling(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  *file =
      handle == INVALID_HANDLE_VALUE ? -1 : descriptor_of(handle, _O_RDONLY);
  return *file >= 0;
}

// Windows has no such hint: FlushFileBuffers would wait for the disk.
static void start_writeback(void*, int) {}

static bool sync_file(void*, int file) {
  return FlushFileBuffers(handle_of(file)) != 0;
}

static bool file_size(void*, int file, uint64_t* bytes) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(file), &size)) return false;
  *bytes = static_cast<uint64_t>(size.QuadPart);
  return true;
}

static bool read_at(void*, int file, uint64_t offset, char* bytes,
                    size_t wanted, size_t* got) {
  *got = 0;
  while (*got < wanted) {
    OVERLAPPED at = {};
    uint64_t from = offset + *got;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD read = 0;
    if (!ReadFile(handle_of(file), bytes + *got,
                  static_cast<DWORD>(wanted - *got), &read, &at))
      return GetLastError() == ERROR_HANDLE_EOF;
    if (read == 0) break;
    *got += read;
  }
  return true;
}

static bool write_at(void*, int file, uint64_t offset, const char* bytes,
                     size_t size) {
  DiskTurn turn;
  return write_whole_at(handle_of(file), offset, bytes, size);
}

static bool truncate_file(void*, int file, uint64_t size) {
  DiskTurn turn;
  return cut_at(handle_of(file), size);
}

// No file-size limit on Windows.
static uint64_t size_limit(void*) { return UINT64_MAX; }

// A file of the temporary folder, removed by the system once closed.
static bool keep_bytes(void*, int file, const std::string&, int* kept) {
  *kept = -1;
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH ||
      GetTempFileNameW(folder, L"kst", 0, name) == 0)
    return false;
  HANDLE handle = CreateFileW(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
      nullptr, CREATE_ALWAYS,
      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileW(name);
    return false;
  }
  if (!copy_whole(handle_of(file), handle, copy_buffer, sizeof copy_buffer)) {
    CloseHandle(handle);
    return false;
  }
  *kept = descriptor_of(handle, _O_RDWR);
  return *kept >= 0;
}

static bool put_back(void*, int kept, int file) {
  return copy_whole(handle_of(kept), handle_of(file), copy_buffer,
                    sizeof copy_buffer);
}

static bool close_file(void*, int file) { return _close(file) == 0; }

// Whether something is at `path`; where that cannot be told, it is taken
// to be there, so that nothing is moved over it.
static bool is_there(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// ReplaceFileW moves the code file to `backup`, then the new file to the
// code file's name, and may stop between the two or fail to undo the
// first (ERROR_UNABLE_TO_MOVE_REPLACEMENT, _2); a code file removed during
// the run is not there to move. Whatever it said, the outcome is read from
// the disk: the new file gone from its name means that it is the code file
// now; a code file still there keeps its earlier bytes; neither there, the
// new file is moved to the name, else the earlier file moved back. The
// backup is removed only where the new history is at the name.
static CallError settle_replacement(const Win32ReplaceCalls& w,
                                    const std::wstring& from,
                                    const std::wstring& to,
                                    const std::wstring& backup, DWORD error) {
  // Never over a file: one that came to the name meanwhile is another's.
  const DWORD kMove = MOVEFILE_WRITE_THROUGH;
  bool fresh_there = is_there(from);
  if (is_there(to)) {
    if (!fresh_there) {
      w.delete_file(backup.c_str());
      return CallError::none;
    }
    // Both where they were: another program holds the code file, or the
    // new one (an antivirus, an indexer), without sharing its deletion.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                   error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                   error == ERROR_UNABLE_TO_MOVE_REPLACEMENT
               ? CallError::shared
               : CallError::other;
  }
  if (fresh_there && w.move_file(from.c_str(), to.c_str(), kMove)) {
    w.delete_file(backup.c_str());
    return CallError::none;
  }
  // The earlier bytes back at the name, or, where even that fails, kept
  // under the backup's name.
  if (is_there(backup)) w.move_file(backup.c_str(), to.c_str(), kMove);
  return CallError::other;
}

// The new file takes the code file's place, the code file moved first to
// a backup beside it (the new file's name and ".earlier", as unguessable),
// which goes once the new file is there: no half-done replacement loses
// both histories. `context` holds the Win32 calls.
static CallError replace(void* context, const std::string& fresh,
                         const std::string& target) {
  const Win32ReplaceCalls& w = *static_cast<const Win32ReplaceCalls*>(context);
  std::wstring from = wide_from_spelling(fresh);
  std::wstring to = wide_from_spelling(target);
  std::wstring backup = from + L".earlier", full;
  // Its own long form where it passes MAX_PATH and the new file's does not.
  if (full_path(backup, &full)) backup = long_path_form(full, backup);
  DiskTurn turn;
  if (w.replace_file(to.c_str(), from.c_str(), backup.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    w.delete_file(backup.c_str());
    return CallError::none;
  }
  return settle_replacement(w, from, to, backup, GetLastError());
}

static bool remove_file(void*, const std::string& path) {
  return DeleteFileW(wide_from_spelling(path).c_str()) != 0;
}

// A folder's names reach the disk with the file system's own log.
static FolderSync sync_folder(void*, const std::string&) {
  return FolderSync::synced;
}

void add_code_file_calls(OsCalls* os) {
  ProcessCalls& process = os->process;
  process.process_user = process_user;
  process.random_bytes = random_bytes;
  process.size_limit = size_limit;
  process.start_interruption_watch = start_interruption_watch;
  process.remove_on_interruption = remove_on_interruption;
  process.restore_on_interruption = restore_on_interruption;
  process.end_interruption_watch = end_interruption_watch;
  FileCalls& files = os->files;
  files.read_at = read_at;
  files.write = write_file;
  files.write_at = write_at;
  files.start_writeback = start_writeback;
  files.sync = sync_file;
  files.size = file_size;
  files.truncate = truncate_file;
  files.lock = lock_file;
  files.duplicate = duplicate;
  files.close = close_file;
  files.context = nullptr;
  CodeFileCalls& code = os->code_file;
  code.open_code_file = open_code_file;
  code.follow_links = follow_links;
  code.is_same_file = is_same_file;
  code.folder_facts = folder_facts;
  code.create_exclusive = create_exclusive;
  code.new_file_pattern = new_file_pattern;
  code.file_facts = file_facts;
  code.set_owner = set_owner;
  code.set_mode = set_mode;
  code.attribute_names = attribute_names;
  code.attribute = attribute;
  code.set_attribute = set_attribute;
  code.remove_attribute = remove_attribute;
  code.inode_flags = inode_flags;
  code.set_inode_flags = set_inode_flags;
  code.open_to_read = open_to_read;
  code.keep_bytes = keep_bytes;
  code.put_back = put_back;
  code.replace = replace;
  code.remove = remove_file;
  code.sync_folder = sync_folder;
  static const Win32ReplaceCalls kOwnCalls = {ReplaceFileW, MoveFileExW,
                                              DeleteFileW};
  code.context = const_cast<Win32ReplaceCalls*>(&kOwnCalls);
}
