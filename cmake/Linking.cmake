# SPDX-License-Identifier: MIT
# How the programs are linked, so that one file runs anywhere and starts fast.
#
# On Linux a program that loads no shared library at all starts faster than a
# dynamically linked C program that does nothing, which is what a mail folder
# scanned one process per message spends most of its time on; so where the C
# library and the linker support it, the programs are static
# position-independent executables (glibc's -static-pie, with every hardening
# flag of cmake/Hardening.cmake kept). Elsewhere the C++ runtime alone is linked
# in, where the linker knows how (Apple's does not). The sanitizer builds stay
# dynamic, as their runtimes need, and so does anything that is preloaded into,
# and any program listed in recipscan_dynamic_programs, which needs a shared
# library that has no static build.
include(CheckLinkerFlag)

option(RECIPSCAN_STATIC_PIE
       "Link the Linux programs as static position-independent executables" ON)

if(MINGW)
  # A Windows build that stands alone, without the MinGW runtime DLLs.
  set(recipscan_link_mode mingw)
elseif(RECIPSCAN_SANITIZE OR RECIPSCAN_FUZZ OR
       NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(recipscan_link_mode default)
else()
  set(recipscan_link_mode default)
  if(RECIPSCAN_STATIC_PIE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    check_linker_flag(CXX -static-pie RECIPSCAN_LINKER_STATIC_PIE)
    unset(CMAKE_REQUIRED_FLAGS)
    if(RECIPSCAN_LINKER_STATIC_PIE)
      set(recipscan_link_mode static_pie)
    endif()
  endif()
  if(recipscan_link_mode STREQUAL "default")
    check_linker_flag(CXX "-static-libstdc++;-static-libgcc"
                      RECIPSCAN_LINKER_STATIC_LIBSTDCXX)
    if(RECIPSCAN_LINKER_STATIC_LIBSTDCXX)
      set(recipscan_link_mode static_runtime)
    endif()
  endif()
endif()
message(STATUS "recipscan: programs linked: ${recipscan_link_mode}")

# recipscan_release_link(TARGET): links the program TARGET as the releases
# ship it.
function(recipscan_release_link target)
  if(recipscan_link_mode STREQUAL "mingw")
    # wmain receives the command line in UTF-16; -municode starts there.
    target_link_options(${target} PRIVATE -static -municode)
  elseif(recipscan_link_mode STREQUAL "static_pie" AND
         target IN_LIST recipscan_dynamic_programs)
    # A program that loads a shared library (recipscan-mail, libcurl):
    # the C++ runtime alone is linked in.
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  elseif(recipscan_link_mode STREQUAL "static_pie")
    # Among the libraries, so that it comes after the -pie CMake puts among
    # the flags: of the two, the driver heeds the last.
    target_link_libraries(${target} PRIVATE -static-pie)
  elseif(recipscan_link_mode STREQUAL "static_runtime")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
