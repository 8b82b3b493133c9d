# Linux's own calls, each found at configure time. The POSIX platform files
# use one only where its KESTROVA_HAVE_* is 1, and a portable fallback
# otherwise (the same bytes out, the same messages; only speed or
# presentation differ). KESTROVA_LINUX_EXTRAS=OFF turns them all off, as a
# POSIX system without them would have it (the `portable` preset).
include(CheckSymbolExists)
include(CheckIncludeFileCXX)

option(KESTROVA_LINUX_EXTRAS
       "Use Linux's own calls where the system has them (OFF: POSIX only)" ON)

set(kestrova_linux_extras
    HAVE_SYS_VFS_H HAVE_TIOCGDEV HAVE_CLOSE_RANGE HAVE_SYNC_FILE_RANGE
    HAVE_POSIX_FADVISE HAVE_SCHED_GETAFFINITY HAVE_SYS_XATTR_H
    HAVE_FS_IOC_GETFLAGS HAVE_GETRANDOM HAVE_OFD_LOCKS HAVE_O_TMPFILE
    HAVE_SEEK_DATA)
if(WIN32 OR NOT KESTROVA_LINUX_EXTRAS)
  foreach(extra IN LISTS kestrova_linux_extras)
    set(KESTROVA_${extra} 0)
  endforeach()
else()
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  check_include_file_cxx(sys/vfs.h KESTROVA_HAVE_SYS_VFS_H)
  check_symbol_exists(TIOCGDEV "sys/ioctl.h" KESTROVA_HAVE_TIOCGDEV)
  # With CLOSE_RANGE_UNSHARE: a table of one's own, in the same call.
  check_symbol_exists(close_range "unistd.h" KESTROVA_HAVE_CLOSE_RANGE_CALL)
  check_symbol_exists(CLOSE_RANGE_UNSHARE "unistd.h"
                      KESTROVA_HAVE_CLOSE_RANGE_UNSHARE)
  if(KESTROVA_HAVE_CLOSE_RANGE_CALL AND KESTROVA_HAVE_CLOSE_RANGE_UNSHARE)
    set(KESTROVA_HAVE_CLOSE_RANGE 1)
  endif()
  check_symbol_exists(sync_file_range "fcntl.h" KESTROVA_HAVE_SYNC_FILE_RANGE)
  check_symbol_exists(posix_fadvise "fcntl.h" KESTROVA_HAVE_POSIX_FADVISE)
  check_symbol_exists(sched_getaffinity "sched.h"
                      KESTROVA_HAVE_SCHED_GETAFFINITY)
  check_symbol_exists(flistxattr "sys/xattr.h" KESTROVA_HAVE_SYS_XATTR_H)
  check_symbol_exists(FS_IOC_GETFLAGS "linux/fs.h;sys/ioctl.h"
                      KESTROVA_HAVE_FS_IOC_GETFLAGS)
  check_symbol_exists(getrandom "sys/random.h" KESTROVA_HAVE_GETRANDOM)
  check_symbol_exists(F_OFD_SETLKW "fcntl.h" KESTROVA_HAVE_OFD_LOCKS)
  check_symbol_exists(O_TMPFILE "fcntl.h" KESTROVA_HAVE_O_TMPFILE)
  check_symbol_exists(SEEK_DATA "unistd.h" KESTROVA_HAVE_SEEK_DATA)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  foreach(extra IN LISTS kestrova_linux_extras)
    if(KESTROVA_${extra})
      set(KESTROVA_${extra} 1)
    else()
      set(KESTROVA_${extra} 0)
    endif()
  endforeach()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/platform_checks.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/kestrova_platform_checks.h
               @ONLY)
