// SPDX-License-Identifier: MIT
// The Windows entry point. wmain receives the arguments as Windows holds them,
// in UTF-16; converted to WTF-8 they reach the driver as UTF-8 strings from
// which the file API gets back every unit exactly, lone surrogates included.
// (main would receive them in the ANSI code page, which turns any character
// outside it into '?'.) MinGW needs -municode to start at wmain.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "io/entry.h"
#include "io/wtf8.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::wstring_view argument(argv[i]);
    arguments.push_back(recipscan::wtf8_from_utf16(
        std::u16string(argument.begin(), argument.end())));
  }
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return recipscan::run_tool(argc, pointers.data());
}
