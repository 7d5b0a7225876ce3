# SPDX-License-Identifier: MIT
# Cross-compiling for IBM Z Linux, a big-endian processor, with Debian's
# g++-s390x-linux-gnu:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
# With qemu-user and libgtest-dev:s390x (dpkg --add-architecture s390x) the
# tests are built too, and ctest runs them under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(RECIPSCAN_CROSS_TRIPLET s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
