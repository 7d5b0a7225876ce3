# SPDX-License-Identifier: MIT
# Warnings under gcc and clang, for the tool and everything built with it.
#
# They are errors for the developers and CI, who work from a git checkout and
# fix a warning the day it appears, and only warnings for whoever builds a
# release from its source archive, such as a distribution's packager: a newer
# compiler with a new warning must not stop their build. The default follows
# that: ON in a git checkout, OFF otherwise; the presets say it explicitly.
if(EXISTS "${PROJECT_SOURCE_DIR}/.git")
  set(recipscan_werror_default ON)
else()
  set(recipscan_werror_default OFF)
endif()
option(RECIPSCAN_WERROR "Treat compiler warnings as errors"
       ${recipscan_werror_default})

function(recipscan_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(RECIPSCAN_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
