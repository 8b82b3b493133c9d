# Cross build of the Windows console program with Debian's mingw-w64:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The compilers of the posix thread model: GoogleTest needs std::mutex,
# which the win32 model lacks. Everything is linked statically, so
# kestrova.exe and the test programs import only KERNEL32 and msvcrt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTROVA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTROVA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTROVA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTROVA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTROVA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# ctest runs the Windows programs under wine, each with a prefix of its own
# under the build tree and without wine's debug chatter on standard error.
# Without address-space randomisation (setarch -R): Debian's wine64 has no
# preloader to reserve its fixed ranges, and a randomised mapping now and
# then takes one ("failed to map the shared user data", status 1).
find_program(KESTROVA_WINE NAMES wine wine64 wine-stable)
find_program(KESTROVA_SETARCH NAMES setarch)
if(KESTROVA_WINE)
  set(kestrova_fixed_layout "")
  if(KESTROVA_SETARCH)
    set(kestrova_fixed_layout ${KESTROVA_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR}
        -R)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
      WINEDLLOVERRIDES=mscoree,mshtml=d ${kestrova_fixed_layout}
      ${KESTROVA_WINE})
endif()
