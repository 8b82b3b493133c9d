#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/name_spelling.h"
#include "common/platform.h"

// Every call on a name is a wide one, so that a name outside the ANSI code
// page opens by its own spelling; the rest of the program gets each name
// as the ANSI functions would give it, with that spelling beside it
// (name_spelling.h). Windows opens paths with either separator, so paths
// go as typed, unless they are long (path_to_open).

// The UTF-8 of UTF-16, a lone surrogate (which a Windows name may hold)
// encoded as any other code point, so that every name comes back whole.
static std::string spelling_from_wide(std::wstring_view wide) {
  std::string text;
  text.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t code = wide[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size() &&
        wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | code >> 6);
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | code >> 12);
      text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | code >> 18);
      text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

// The inverse of spelling_from_wide; a byte that starts no sequence of it
// (none should) gives U+FFFD.
static std::wstring wide_from_spelling(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    uint32_t code = lead < 0x80   ? lead
                    : length == 2 ? lead & 0x1Fu
                    : length == 3 ? lead & 0x0Fu
                                  : lead & 0x07u;
    bool whole = (lead < 0x80 || lead >= 0xC2) && lead < 0xF5 &&
                 i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      unsigned char trail = static_cast<unsigned char>(text[i + k]);
      whole = (trail & 0xC0) == 0x80;
      code = code << 6 | (trail & 0x3Fu);
    }
    if (!whole) {
      wide += L'\xFFFD';
      ++i;
      continue;
    }
    i += length;
    if (code >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);
    }
  }
  return wide;
}

// As the ANSI functions give a name: the ANSI code page, best fit for the
// characters that it lacks (Ω as O), '?' where nothing fits.
static std::string ansi_from_wide(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0,
                                 nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, &bytes[0], size,
                        nullptr, nullptr);
  }
  return bytes;
}

static std::wstring wide_from_ansi(std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  int length = static_cast<int>(bytes.size());
  int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, &wide[0], size);
  return wide;
}

// A name of the OS as the program carries it.
static std::string carried_name(std::wstring_view wide) {
  return spelled_name(ansi_from_wide(wide), spelling_from_wide(wide));
}

// The full form of `path` (its drive, folder and '.' and ".." resolved, '/'
// made '\\'), from GetFullPathNameW; false where it has none.
static bool full_path(const std::wstring& path, std::wstring* full) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  full->assign(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, &(*full)[0], nullptr);
  if (length == 0 || length >= size) return false;
  full->resize(length);
  return true;
}

// A full path as the file functions take it at any length: as it is below
// MAX_PATH, past it as \\?\X:\... or \\?\UNC\server\share\..., which is
// taken as it is, so only a full path may be given that form. `otherwise`
// where there is none (a device path, \\.\ or \\?\, has no longer form).
static std::wstring long_path_form(const std::wstring& full,
                                   const std::wstring& otherwise) {
  if (full.size() < MAX_PATH) return otherwise;
  if (full.compare(0, 2, L"\\\\") != 0) return L"\\\\?\\" + full;
  if (full.size() > 2 && (full[2] == L'.' || full[2] == L'?')) return otherwise;
  return L"\\\\?\\UNC\\" + full.substr(2);
}

// The path that the wide functions are given for a carried name: its own
// spelling, or its long form where its full form would pass MAX_PATH, which
// the file functions refuse. The messages keep the path as typed.
static std::wstring path_to_open(std::string_view name) {
  std::wstring path = wide_from_spelling(name_spelling(name));
  std::wstring full;
  if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0 ||
      !full_path(path, &full))
    return path;
  return long_path_form(full, path);
}

// The C runtime's own split of the command line into wide arguments, by
// the rules of its argv, without expanding wildcards (as for argv).
struct CrtStartupInfo {
  int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                              int expand_wildcards, CrtStartupInfo* info);

std::vector<std::string> program_arguments(int argc, char* argv[]) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  CrtStartupInfo info = {0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &info) == 0 &&
      wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) arguments.push_back(carried_name(wide[i]));
    return arguments;
  }
  // Not the process's own argv: its bytes, in the ANSI code page.
  for (int i = 0; i < argc; ++i)
    arguments.push_back(carried_name(wide_from_ansi(argv[i])));
  return arguments;
}

size_t drive_prefix_length(std::string_view path) {
  bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                  (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// A write to a closed pipe fails here already, with no signal.
void ignore_closed_pipes() {}

// _isatty is true for every character device, NUL included; only a console
// has a console mode.
bool stream_is_terminal(FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A process is attached to one console at most: two streams that are both
// consoles are that one.
bool streams_share_terminal(FILE* first, FILE* second) {
  return stream_is_terminal(first) && stream_is_terminal(second);
}

bool terminal_takes_utf8() { return true; }

// A console shows UTF-16 as it is; bytes, whether the C runtime's or
// WriteFile's, it would decode with its output code page (850 or 437, never
// 1252), so nothing goes to it through the stream.
void write_to_terminal(FILE* stream, std::string_view text) {
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  std::wstring wide;
  for (wchar_t c : wide_from_spelling(text)) {
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  // In pieces: old consoles take at most 64 KiB in one call. A piece never
  // ends between the two halves of a surrogate pair.
  const size_t kPiece = 8192;  // UTF-16 units
  for (size_t done = 0; done < wide.size();) {
    size_t count = wide.size() - done < kPiece ? wide.size() - done : kPiece;
    if (count == kPiece && wide[done + count - 1] >= 0xD800 &&
        wide[done + count - 1] < 0xDC00)
      --count;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(count),
                       &written, nullptr) ||
        written == 0)
      return;
    done += written;
  }
}

// The file system's own enumeration: it matches the mask and gives the
// entries in its order, "." and ".." first where the directory has them.
struct DirScan {
  HANDLE handle;
  WIN32_FIND_DATAW entry;  // the entry that the next dir_scan_next yields
  bool entry_pending;      // entry holds a name not yet handed out
  bool failed;             // FindNextFileW broke off before the last entry
  std::string name;        // the entry last yielded, carried
};

bool dir_scan_open(const std::string& mask, DirScan** scan) {
  *scan = nullptr;
  DirScan* found = new DirScan;
  found->handle = FindFirstFileW(path_to_open(mask).c_str(), &found->entry);
  // Every failure of the first call, ERROR_FILE_NOT_FOUND for no match as
  // well as ERROR_PATH_NOT_FOUND or ERROR_INVALID_NAME, means the same to
  // the caller: no entry to handle.
  if (found->handle == INVALID_HANDLE_VALUE) {
    delete found;
    return false;
  }
  found->entry_pending = true;
  found->failed = false;
  *scan = found;
  return true;
}

bool dir_scan_next(DirScan* scan, std::string_view* name) {
  // ERROR_NO_MORE_FILES ends the enumeration; any other failure breaks it.
  if (scan->failed) return false;
  if (!scan->entry_pending && !FindNextFileW(scan->handle, &scan->entry)) {
    scan->failed = GetLastError() != ERROR_NO_MORE_FILES;
    return false;
  }
  scan->entry_pending = false;
  scan->name = carried_name(scan->entry.cFileName);
  *name = scan->name;  // overwritten by the next call only
  return true;
}

bool dir_scan_failed(const DirScan* scan) { return scan->failed; }

void dir_scan_close(DirScan* scan) {
  FindClose(scan->handle);
  delete scan;
}

// Windows has no opening relative to a folder for the C runtime: the
// folder is its prefix, paths go as typed.
struct DailyFolder {
  std::string prefix;
};

DailyFolder* open_daily_folder(std::string_view prefix) {
  return new DailyFolder{std::string(prefix)};
}

void close_daily_folder(DailyFolder* folder) { delete folder; }

DailyFileOpen open_daily_file(const DailyFolder* folder,
                              const std::string& name, int* file,
                              size_t* size) {
  std::string joined;
  join_names(folder->prefix, name, &joined);
  std::wstring path = path_to_open(joined);
  // Shared for reading, writing and deleting, so that a file open here,
  // read ahead or not, never locks another program out of it. Without
  // FILE_FLAG_BACKUP_SEMANTICS a directory does not open. A daily file is
  // read from its start to where its line is, often to its end: the cache
  // manager, and a share's client, read ahead further for such a file.
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? DailyFileOpen::too_many
                                                       : DailyFileOpen::failed;
  }
  bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  // Both local: the type is the handle's, and the size is the one that the
  // open's reply brought (a share's client keeps it); 0 if it fails.
  LARGE_INTEGER found_size;
  if (on_disk && size != nullptr)
    *size = GetFileSizeEx(handle, &found_size) && found_size.QuadPart > 0
                ? static_cast<size_t>(found_size.QuadPart)
                : 0;
  // Binary: the shared reader does what text mode would.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                           _O_RDONLY | _O_BINARY);
  if (fd < 0) {  // the C runtime's table of descriptors is full
    CloseHandle(handle);
    return DailyFileOpen::too_many;
  }
  *file = fd;
  return on_disk ? DailyFileOpen::regular : DailyFileOpen::stream;
}

// The C runtime's table holds thousands of descriptors: never the limit.
size_t openable_file_count(size_t wanted) { return wanted; }

// Windows counts a thread's context switches, but not apart from those in
// which the scheduler preempted it.
bool thread_wait_count(uint64_t*) { return false; }

// A process has one table of handles, and one of C runtime descriptors.
bool own_descriptor_table() { return false; }

size_t read_daily_file(int file, char* destination, size_t capacity) {
  // One _read on the binary descriptor: the raw bytes, no CR LF folding.
  unsigned int ask = capacity < INT_MAX ? static_cast<unsigned int>(capacity)
                                        : static_cast<unsigned int>(INT_MAX);
  int got = _read(file, destination, ask);
  return got >= 0 ? static_cast<size_t>(got) : kReadFailed;
}

void close_daily_file(int file) { _close(file); }

// The code file's whole path: Wine's ReplaceFileW refuses a name without a
// folder (ERROR_DIRECTORY), and a whole path means the same file on
// Windows, as the run does not change its folder. In its long form past
// MAX_PATH; the name as it is where it has no whole path.
static std::wstring code_file_path(const std::string& name) {
  std::wstring path = wide_from_spelling(name_spelling(name));
  std::wstring full;
  if (!full_path(path, &full)) return path;
  return long_path_form(full, full);
}

// The code file's update. The new file's name is also where the console
// control handler, which runs in a thread of its own, finds it: set once
// the file exists, cleared once it has been replaced or removed.
struct CodeFileUpdate {
  std::wstring target;  // the code file
  std::wstring fresh;   // the new file beside it; empty when written in place
  FILE* records = nullptr;
};

static std::atomic<const wchar_t*> fresh_file_to_remove{nullptr};

// Ctrl-C, Ctrl-Break, the console closed: the new file goes (it was opened
// sharing deletion, so the name goes at once and the file with the
// process's handle), and the process ends as Windows' own handler ends it,
// with STATUS_CONTROL_C_EXIT (Wine's own handler gives 0).
static BOOL WINAPI remove_fresh_file_on_interruption(DWORD) {
  const wchar_t* fresh = fresh_file_to_remove.exchange(nullptr);
  if (fresh != nullptr) DeleteFileW(fresh);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

static void end_interruption_handling() {
  fresh_file_to_remove.store(nullptr);
  SetConsoleCtrlHandler(remove_fresh_file_on_interruption, FALSE);
}

// Creates the new file: "." + the code file's name + "." + the process id,
// and "-2", "-3", ... after it while a file of that name is there.
static HANDLE create_fresh_file(const std::wstring& target,
                                std::wstring* fresh) {
  size_t separator = target.find_last_of(L"\\/:");
  size_t base = separator == std::wstring::npos ? 0 : separator + 1;
  std::wstring stem = target.substr(0, base) + L"." + target.substr(base) +
                      L"." + std::to_wstring(GetCurrentProcessId());
  const int kAttempts = 100;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    *fresh = attempt == 1 ? stem : stem + L"-" + std::to_wstring(attempt);
    // Shared for deletion: the control handler removes it while it is open.
    HANDLE handle = CreateFileW(fresh->c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE ||
        (GetLastError() != ERROR_FILE_EXISTS &&
         GetLastError() != ERROR_ALREADY_EXISTS))
      return handle;
  }
  return INVALID_HANDLE_VALUE;
}

bool begin_code_file_update(const std::string& code_file_name,
                            CodeFileUpdate** update, FILE** records) {
  CodeFileUpdate* made = new CodeFileUpdate;
  made->target = code_file_path(code_file_name);
  // Opened for writing as another program would: a read-only file, a
  // folder, a missing folder, and a file that another program holds
  // without write sharing (as a spreadsheet holds an open CSV) fail here,
  // at the start, where a replacement would only fail at the end.
  HANDLE check = CreateFileW(
      made->target.c_str(), GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (check == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
    delete made;
    return false;
  }
  if (check != INVALID_HANDLE_VALUE) {
    bool on_disk = GetFileType(check) == FILE_TYPE_DISK;
    // Windows refuses to open a read-only file for writing, Wine running
    // as root does not: the attribute is looked at too.
    BY_HANDLE_FILE_INFORMATION info;
    bool read_only =
        on_disk && (!GetFileInformationByHandle(check, &info) ||
                    (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0);
    CloseHandle(check);
    if (read_only) {
      delete made;
      return false;
    }
    if (!on_disk) {
      // A device (NUL, COM1) takes the records as they come, as before.
      made->records = _wfopen(made->target.c_str(), L"wb");
      if (made->records == nullptr) {
        delete made;
        return false;
      }
      *update = made;
      *records = made->records;
      return true;
    }
  }
  SetConsoleCtrlHandler(remove_fresh_file_on_interruption, TRUE);
  HANDLE handle = create_fresh_file(made->target, &made->fresh);
  int fd = -1;
  if (handle != INVALID_HANDLE_VALUE) {
    fresh_file_to_remove.store(made->fresh.c_str());
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                         _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
  }
  if (fd >= 0) made->records = _fdopen(fd, "wb");
  if (made->records == nullptr) {
    if (fd >= 0) _close(fd);
    if (handle != INVALID_HANDLE_VALUE) DeleteFileW(made->fresh.c_str());
    end_interruption_handling();
    delete made;
    return false;
  }
  *update = made;
  *records = made->records;
  return true;
}

// Cuts the file after its last line end: a write that failed part way
// may have left the start of a record. Records end in CR LF and hold no
// LF of their own.
static bool cut_after_last_record(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return false;
  const LONGLONG kBlock = 512;  // bytes looked at in one read, from the end
  char block[kBlock];
  LONGLONG end = size.QuadPart;  // [end, size) holds no LF
  while (end > 0) {
    LARGE_INTEGER start;
    start.QuadPart = end > kBlock ? end - kBlock : 0;
    DWORD wanted = static_cast<DWORD>(end - start.QuadPart);
    DWORD got = 0;
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ||
        !ReadFile(file, block, wanted, &got, nullptr) || got != wanted)
      return false;
    const char* last = nullptr;
    for (DWORD i = got; i > 0 && last == nullptr; --i) {
      if (block[i - 1] == '\n') last = block + i - 1;
    }
    if (last != nullptr) {
      end = start.QuadPart + (last - block) + 1;
      break;
    }
    end = start.QuadPart;
  }
  if (end == size.QuadPart) return true;
  LARGE_INTEGER cut;
  cut.QuadPart = end;
  return SetFilePointerEx(file, cut, nullptr, FILE_BEGIN) &&
         SetEndOfFile(file);
}

// ReplaceFileW keeps what the user set on the code file (its attributes,
// its security); a code file not there yet gets the new file by a move
// that returns once it is on the disk.
static bool replace_code_file(const std::wstring& fresh,
                              const std::wstring& target) {
  if (ReplaceFileW(target.c_str(), fresh.c_str(), nullptr,
                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return true;
  return GetLastError() == ERROR_FILE_NOT_FOUND &&
         MoveFileExW(fresh.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// Windows has no such hint: FlushFileBuffers would wait for the disk.
void start_code_file_writeback(CodeFileUpdate*) {}

bool finish_code_file_update(CodeFileUpdate* update) {
  FILE* records = update->records;
  bool written = fflush(records) == 0 && !ferror(records);
  if (update->fresh.empty()) {
    written = fclose(records) == 0 && written;
    delete update;
    return written;
  }
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(records)));
  bool kept = written || cut_after_last_record(file);
  bool synced = FlushFileBuffers(file) != 0;
  bool closed = fclose(records) == 0;
  bool replaced = kept && synced && closed &&
                  replace_code_file(update->fresh, update->target);
  if (!replaced) DeleteFileW(update->fresh.c_str());
  end_interruption_handling();
  delete update;
  return written && replaced;
}
