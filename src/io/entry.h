// SPDX-License-Identifier: MIT
// The process's entry point hands the command line to the driver. It is the
// platform's: main where arguments are bytes (io/entry_posix.cpp); on Windows
// wmain, which receives them in UTF-16 and passes them on in WTF-8
// (io/entry_windows.cpp, io/wtf8.h), so that every name survives exactly.
#ifndef RECIPSCAN_IO_ENTRY_H
#define RECIPSCAN_IO_ENTRY_H

namespace recipscan {

// run_tool is the driver, defined in main.cpp: |argc| arguments in |argv|,
// each a zero-terminated string (WTF-8 on Windows), |argv[argc]| null and
// |argv[0]| the invocation name if |argc| > 0. It returns the exit status.
int run_tool(int argc, char** argv);

}  // namespace recipscan

#endif  // RECIPSCAN_IO_ENTRY_H
