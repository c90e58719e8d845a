# Cross-building for aarch64 Linux with Debian's cross compiler against Debian's arm64 packages
# (multiarch: /usr/lib/aarch64-linux-gnu and /usr/include/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# pkg-config looks only at the arm64 packages' files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Programs built here run on this machine through qemu's user mode emulation.
find_program(ZAFFREL_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(ZAFFREL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZAFFREL_QEMU}")
endif()
