# SPDX-License-Identifier: MIT
# Hardening for the Linux builds: the tool reads files from strangers, so a
# fault in it should be as hard to exploit as the toolchain can make it. Every
# target is built this way, tests included, so the tests run the code as it
# ships. The flags are those Debian's packaging expects (lintian's hardening
# checks): a position-independent executable, stack protection, fortified libc
# calls, full RELRO with immediate binding, and a stack that cannot execute.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR
   NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
# Fortified calls need the optimiser, and the sanitizers check the same calls
# in their own way, so builds without either go without. A level already
# chosen, by the flags a distribution passes (Debian's dpkg-buildflags,
# Fedora's redhat-rpm-config) or by a compiler that defines one itself
# (Ubuntu's, Gentoo's), is kept as it is: it may well be 3.
if(NOT RECIPSCAN_SANITIZE AND NOT RECIPSCAN_FUZZ)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  set(given_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-O2 ${given_flags}")
  check_cxx_source_compiles([[
#include <cstdio>
#ifndef _FORTIFY_SOURCE
#error not fortified
#endif
int main() { return 0; }
]] RECIPSCAN_FORTIFY_GIVEN)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT RECIPSCAN_FORTIFY_GIVEN AND NOT given_flags MATCHES "_FORTIFY_SOURCE")
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  endif()
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
