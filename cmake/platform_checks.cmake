# Linux's own calls, each found at configure time. The POSIX platform files
# use one only where its KESTROVA_HAVE_* is 1, and a portable fallback
# otherwise (the same bytes out, the same messages; only speed or
# presentation differ). KESTROVA_LINUX_EXTRAS=OFF turns them all off, as a
# POSIX system without them would have it (the `portable` preset).
#
# Each check compiles and links the calls as the platform files make them,
# with the same headers and arguments: a system that has a call of the same
# name with another signature (macOS's attribute calls take options and a
# position) or a header without all that the files use takes the fallback,
# where finding the name alone would break the build.
include(CheckCXXSourceCompiles)

option(KESTROVA_LINUX_EXTRAS
       "Use Linux's own calls where the system has them (OFF: POSIX only)" ON)

set(kestrova_linux_extras
    HAVE_SYS_VFS_H HAVE_TIOCGDEV HAVE_CLOSE_RANGE HAVE_SYNC_FILE_RANGE
    HAVE_POSIX_FADVISE HAVE_SCHED_GETAFFINITY HAVE_SYS_XATTR_H
    HAVE_FS_IOC_GETFLAGS HAVE_GETRANDOM HAVE_OFD_LOCKS HAVE_O_TMPFILE
    HAVE_SEEK_DATA)

# KESTROVA_CALLS_<extra>: whether `body`, the uses of that extra, compiles
# and links after `headers` (a list) inside a function that takes a
# descriptor `fd` and returns an int.
function(kestrova_check_calls extra headers body)
  set(source "")
  foreach(header IN LISTS headers)
    string(APPEND source "#include <${header}>\n")
  endforeach()
  string(APPEND source "static int uses(int fd) {\n${body}\n}\n"
                       "int main() { return uses(0); }\n")
  check_cxx_source_compiles("${source}" KESTROVA_CALLS_${extra})
endfunction()

if(WIN32 OR NOT KESTROVA_LINUX_EXTRAS)
  foreach(extra IN LISTS kestrova_linux_extras)
    set(KESTROVA_${extra} 0)
  endforeach()
else()
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  # The ext4 listing: the file system of a folder open for reading.
  kestrova_check_calls(HAVE_SYS_VFS_H "dirent.h;sys/vfs.h" [[
    DIR* dir = fdopendir(fd);
    struct statfs volume;
    const long kExt4Magic = 0xEF53;
    return fstatfs(dirfd(dir), &volume) == 0 && volume.f_type == kExt4Magic;
  ]])
  kestrova_check_calls(HAVE_TIOCGDEV "sys/ioctl.h" [[
    unsigned int device = 0;
    return ioctl(fd, TIOCGDEV, &device);
  ]])
  # With CLOSE_RANGE_UNSHARE: a table of one's own, in the same call.
  kestrova_check_calls(HAVE_CLOSE_RANGE "unistd.h" [[
    const unsigned int kLast = ~0U;
    unsigned int kept = static_cast<unsigned int>(fd);
    if (close_range(0, kept, CLOSE_RANGE_UNSHARE) != 0) return 1;
    return close_range(kept + 1, kLast, 0);
  ]])
  kestrova_check_calls(HAVE_SYNC_FILE_RANGE "fcntl.h" [[
    return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  ]])
  kestrova_check_calls(HAVE_POSIX_FADVISE "fcntl.h" [[
    return posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  ]])
  # The cores of the process; the unit test pins a thread to one of them.
  kestrova_check_calls(HAVE_SCHED_GETAFFINITY "sched.h" [[
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return fd;
    int first = 0;
    while (!CPU_ISSET(first, &cores)) ++first;
    CPU_ZERO(&cores);
    CPU_SET(first, &cores);
    return sched_setaffinity(0, sizeof cores, &cores) + CPU_COUNT(&cores);
  ]])
  # Linux's: a name list of a descriptor, no options, no position.
  kestrova_check_calls(HAVE_SYS_XATTR_H "errno.h;sys/xattr.h;string" [[
    std::string list(16, ' '), value(16, ' ');
    const std::string name = "user.a";
    ssize_t size = flistxattr(fd, nullptr, 0);
    size += flistxattr(fd, list.data(), list.size());
    size += fgetxattr(fd, name.c_str(), nullptr, 0);
    size += fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0 ||
        fremovexattr(fd, name.c_str()) != 0)
      return errno == ENOTSUP || errno == ERANGE;
    return static_cast<int>(size);
  ]])
  # The inode flags that chattr sets, No_COW among them, and the folder's
  # append-only flag.
  kestrova_check_calls(HAVE_FS_IOC_GETFLAGS
                       "cstdint;linux/fs.h;sys/ioctl.h" [[
    const uint32_t kCarriedFlags = FS_FL_USER_MODIFIABLE | FS_NOCOW_FL;
    int all = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &all) != 0) return (all & FS_APPEND_FL);
    all = static_cast<int>(static_cast<uint32_t>(all) & ~kCarriedFlags);
    return ioctl(fd, FS_IOC_SETFLAGS, &all);
  ]])
  kestrova_check_calls(HAVE_GETRANDOM "sys/random.h" [[
    unsigned char bytes[16];
    ssize_t got = getrandom(bytes + fd, sizeof bytes, 0);
    return static_cast<int>(got);
  ]])
  kestrova_check_calls(HAVE_OFD_LOCKS "fcntl.h;unistd.h" [[
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLKW, &whole);
  ]])
  kestrova_check_calls(HAVE_O_TMPFILE "fcntl.h" [[
    return fd + open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  ]])
  kestrova_check_calls(HAVE_SEEK_DATA "unistd.h" [[
    off_t data = lseek(fd, 0, SEEK_DATA);
    return static_cast<int>(lseek(fd, data, SEEK_HOLE));
  ]])
  unset(CMAKE_REQUIRED_DEFINITIONS)
  foreach(extra IN LISTS kestrova_linux_extras)
    if(KESTROVA_CALLS_${extra})
      set(KESTROVA_${extra} 1)
    else()
      set(KESTROVA_${extra} 0)
    endif()
  endforeach()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/platform_checks.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/kestrova_platform_checks.h
               @ONLY)
