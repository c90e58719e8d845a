# Cross-building for Windows x86-64 with Debian's mingw-w64 (POSIX threads) compilers.
#
# ZAFFREL_WINDOWS_DEPS names the folder the Windows builds of the libraries were installed into
# (scripts/windows makes it); it is read from the environment when not given as a cache entry,
# so that CMake's own test projects see it too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZAFFREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZAFFREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZAFFREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZAFFREL_MINGW_TRIPLE}-windres)

if(NOT ZAFFREL_WINDOWS_DEPS AND DEFINED ENV{ZAFFREL_WINDOWS_DEPS})
  set(ZAFFREL_WINDOWS_DEPS "$ENV{ZAFFREL_WINDOWS_DEPS}")
endif()
set(ZAFFREL_WINDOWS_DEPS "${ZAFFREL_WINDOWS_DEPS}" CACHE PATH "Windows builds of the libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZAFFREL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${ZAFFREL_MINGW_TRIPLE})
if(ZAFFREL_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${ZAFFREL_WINDOWS_DEPS}")
  # pkg-config looks only at the Windows libraries, never at the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} "${ZAFFREL_WINDOWS_DEPS}/lib/pkgconfig:/usr/${ZAFFREL_MINGW_TRIPLE}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the program must run with no DLL beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# Programs built here run on this machine through wine.
find_program(ZAFFREL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZAFFREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZAFFREL_WINE}")
endif()
