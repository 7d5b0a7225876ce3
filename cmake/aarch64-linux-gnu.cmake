# SPDX-License-Identifier: MIT
# Cross-compiling for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# With qemu-user and libgtest-dev:arm64 (dpkg --add-architecture arm64) the
# tests are built too, and ctest runs them under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RECIPSCAN_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
