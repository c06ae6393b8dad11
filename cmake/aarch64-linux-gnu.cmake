# Cross-compiles quandrel for 64-bit ARM Linux with Debian's
# g++-aarch64-linux-gnu. Tests run under qemu-user (Debian's qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross compiler's own root, and Debian's multiarch folders for the
# target's -dev packages (zlib1g-dev:arm64).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUANDREL_QEMU qemu-aarch64)
if(QUANDREL_QEMU)
    # The dynamically linked test binary needs the target's loader and libraries,
  # all of them from the cross root: with Debian's multiarch arm64 packages
  # installed (zlib1g-dev:arm64 brings libc6:arm64), the loader would take the
  # C library from the host's cache instead, beside the cross root's C++
  # library, and a forked child then hangs.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUANDREL_QEMU} -L /usr/aarch64-linux-gnu
      -E LD_LIBRARY_PATH=/lib)
endif()
