// SPDX-License-Identifier: MIT
// Writes the .msg test fixtures to a folder, each beside a list of what its
// tree holds, for an independent compound file reader to check: a line
// "storage PATH" for each storage and "stream PATH FILE" for each stream,
// whose bytes are in FILE. Also writes the small ones as fuzzing seeds.
//   msg_fixtures DATA_DIR OUT_DIR
// Or writes one large .msg, for the page's speed: an encrypted message of
// MIB MiB (the fixtures' message, then zeros) with a picture of 1 MiB
// attached before it, its FAT listed through DIFAT sectors; its sectors in
// order, as Outlook writes them, or with --large-scattered in random order,
// as difat-v3.msg.
//   msg_fixtures --large|--large-scattered MIB DATA_DIR OUT.msg
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "msg_fixtures.h"

namespace {

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void list(const recipscan_test::CfbNode& node, const std::string& path,
          const std::filesystem::path& dir, int& count, std::string& out) {
  for (const recipscan_test::CfbNode& c : node.children) {
    const std::string p = path.empty() ? c.name : path + "/" + c.name;
    if (c.storage) {
      out += "storage " + p + "\n";
      list(c, p, dir, count, out);
    } else {
      const std::string file = std::to_string(count++) + ".bin";
      write(dir / file, c.data);
      out += "stream ";
      out += p;
      out += " " + file + "\n";
    }
  }
}

void write_all(const char* data_dir, const char* out_dir) {
  const std::filesystem::path out(out_dir);
  std::filesystem::create_directories(out);
  for (const auto& f : recipscan_test::msg_fixtures(data_dir)) {
    const std::string file = recipscan_test::write_cfb(f.tree, f.options);
    write(out / (f.name + ".msg"), file);
    const std::filesystem::path dir = out / (f.name + ".d");
    std::filesystem::create_directories(dir);
    std::string manifest =
        "version " + std::to_string(f.options.version) + "\n";
    int count = 0;
    list(f.tree, "", dir, count, manifest);
    write(out / (f.name + ".streams"), manifest);
  }
}

void write_large(bool scattered, const char* mib, const char* data_dir,
                 const char* out) {
  const std::string bytes = recipscan_test::write_cfb(
      recipscan_test::large_msg(data_dir, std::size_t{1} << 20,
                                std::stoul(mib) << 20),
      {3, scattered, 8});
  write(out, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 5 ? argv[1] : "";
  const bool large = mode == "--large" || mode == "--large-scattered";
  if (argc != 3 && !large) {
    std::fprintf(stderr,
                 "usage: msg_fixtures DATA_DIR OUT_DIR\n"
                 "       msg_fixtures --large|--large-scattered MIB DATA_DIR "
                 "OUT.msg\n");
    return 2;
  }
  try {
    if (large) {
      write_large(mode == "--large-scattered", argv[2], argv[3], argv[4]);
    } else {
      write_all(argv[1], argv[2]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "msg_fixtures: %s\n", e.what());
    return 1;
  }
  return 0;
}
