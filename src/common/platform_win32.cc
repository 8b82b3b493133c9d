#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstdio>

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

// The path that the wide functions are given for a carried name: its own
// spelling; and where its full form would pass MAX_PATH, which the file
// functions refuse, that full form as \\?\X:\... or \\?\UNC\server\share\...,
// which takes any length. That form is taken as it is, without '/' or ".."
// or a drive's current folder: GetFullPathNameW resolves them first. The
// messages keep the path as typed.
static std::wstring path_to_open(std::string_view name) {
  std::wstring path = wide_from_spelling(name_spelling(name));
  if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0) return path;
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size <= MAX_PATH) return path;  // 0: no full form; else NUL included
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  if (full.compare(0, 2, L"\\\\") != 0) return L"\\\\?\\" + full;
  // A device path (\\.\ or \\?\) has no longer form.
  if (full.size() > 2 && (full[2] == L'.' || full[2] == L'?')) return path;
  return L"\\\\?\\UNC\\" + full.substr(2);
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

FILE* create_code_file(const std::string& name) {
  return _wfopen(path_to_open(name).c_str(), L"wb");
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
                              const std::string& name, int* file) {
  std::string joined;
  join_names(folder->prefix, name, &joined);
  std::wstring path = path_to_open(joined);
  // Shared for reading, writing and deleting, so that a file open here,
  // read ahead or not, never locks another program out of it. Without
  // FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? DailyFileOpen::too_many
                                                       : DailyFileOpen::failed;
  }
  bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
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

// The cache manager reads ahead of sequential reads by itself.
void expect_daily_file_reads(int, size_t) {}

// The C runtime's table holds thousands of descriptors: never the limit.
size_t openable_file_count(size_t wanted) { return wanted; }

size_t read_daily_file(int file, char* destination, size_t capacity) {
  // One _read on the binary descriptor: the raw bytes, no CR LF folding.
  unsigned int ask = capacity < INT_MAX ? static_cast<unsigned int>(capacity)
                                        : static_cast<unsigned int>(INT_MAX);
  int got = _read(file, destination, ask);
  return got >= 0 ? static_cast<size_t>(got) : kReadFailed;
}

void close_daily_file(int file) { _close(file); }
