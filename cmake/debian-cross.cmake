# SPDX-License-Identifier: MIT
# The part the Debian cross toolchain files share; they set
# RECIPSCAN_CROSS_TRIPLET (e.g. aarch64-linux-gnu) and CMAKE_SYSTEM_PROCESSOR
# first.
#
# Debian's cross compilers search the multiarch directories themselves:
# headers in /usr/include, the target's libraries in /usr/lib/<triplet>, where
# `dpkg --add-architecture` packages such as libgtest-dev:arm64 put them. CMake
# reads the library architecture from the compiler and searches
# /usr/lib/<triplet> for packages, so no find root is set: one at
# /usr/<triplet> (the cross compiler's own C library) would hide them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${RECIPSCAN_CROSS_TRIPLET})
find_program(CMAKE_CXX_COMPILER NAMES ${RECIPSCAN_CROSS_TRIPLET}-g++ REQUIRED)

# The tests run under qemu-user where it is installed. No binfmt_misc is
# assumed: every program of the target is started through the emulator, which
# takes the target's loader and libraries from the cross compiler's tree.
find_program(RECIPSCAN_QEMU NAMES qemu-${CMAKE_SYSTEM_PROCESSOR}
                                  qemu-${CMAKE_SYSTEM_PROCESSOR}-static)
if(RECIPSCAN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${RECIPSCAN_QEMU} -L /usr/${RECIPSCAN_CROSS_TRIPLET})
endif()
