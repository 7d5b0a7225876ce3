// SPDX-License-Identifier: MIT
// The entry point where the command line arrives as bytes: they go to the
// driver unchanged.
#include "io/entry.h"

int main(int argc, char** argv) { return recipscan::run_tool(argc, argv); }
