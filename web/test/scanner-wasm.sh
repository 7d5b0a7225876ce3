#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the scanner's tests (the case table, the random splits) built with
# emscripten and WebAssembly SIMD, under node, so that the page's tag search
# is held to the same cases as the others. GoogleTest is built for
# WebAssembly from Debian's sources (apt-get install googletest).
#
# Usage: web/test/scanner-wasm.sh [BUILD_DIR]   (default: build-wasm-test)
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build-wasm-test}
toolchain=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
jobs=$(nproc)
# Emscripten's JavaScript optimizer needs Debian's acorn (see web/CMakeLists.txt).
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

cmake -S /usr/src/googletest -B "$build/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-msimd128 \
  -DCMAKE_INSTALL_PREFIX="$PWD/$build/googletest/prefix" >/dev/null
cmake --build "$build/googletest" -j"$jobs" >/dev/null
cmake --install "$build/googletest" >/dev/null

# The emulator is node itself (emcmake would add a flag today's node refuses);
# the test reads its data files from the disk, in one self-contained script.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)" \
  -DGTest_DIR="$PWD/$build/googletest/prefix/lib/cmake/GTest" \
  "-DCMAKE_EXE_LINKER_FLAGS=-sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1" >/dev/null
cmake --build "$build" --target scanner_test -j"$jobs"
# The input-file tests need a real file and its system calls, which node's file system
# is not; the native builds run them.
node "$build/tests/scanner_test.js" --gtest_brief=1 --gtest_filter='-InputFileTest.*'
