// SPDX-License-Identifier: MIT
#include "cfb_writer.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>

namespace recipscan_test {
namespace {

// Marker values for FAT and mini FAT slots. free_sect and no_stream share the same bits: one marks
// an unused sector, the other an absent sibling or child link.
constexpr std::uint32_t free_sect = 0xFFFFFFFF;
constexpr std::uint32_t end_of_chain = 0xFFFFFFFE;
constexpr std::uint32_t fat_sect = 0xFFFFFFFD;
constexpr std::uint32_t difat_sect = 0xFFFFFFFC;
constexpr std::uint32_t no_stream = 0xFFFFFFFF;
// Streams shorter than mini_cutoff bytes go into the mini stream in 64-byte mini sectors; streams
// of this size or longer get regular sectors of their own.
constexpr std::size_t mini_cutoff = 4096;
constexpr std::size_t mini_size = 64;

// A directory entry under construction. Its index in Builder::entries is its directory id, and
// data points into the caller's CfbNode, which must outlive write_cfb.
struct Entry {
  std::string name, path;
  std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
  const std::string* data = nullptr;
  std::uint32_t left = no_stream, right = no_stream, child = no_stream;
  std::uint32_t start = end_of_chain;
  std::uint64_t size = 0;
};

// less orders sibling names as compound files do: shorter first, then by
// their upper-case letters.
bool less(const std::string& a, const std::string& b) {
  // Length is compared first, so "Zz" sorts before "aaa"; equal lengths then compare letter by
  // letter with case folded, and names that differ only in case compare equal.
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int x = std::toupper(static_cast<unsigned char>(a[i]));
    const int y = std::toupper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return false;
}

// Builder flattens a CfbNode tree depth-first into entries, with the root at id 0. It links each
// storage's children into a sibling tree through left and right, and the storage's child field
// points at that tree.
class Builder {
 public:
  explicit Builder(const CfbOptions& options) : options_(options) {}

  std::vector<Entry> entries;

  // Call once on an empty builder, so that the root lands at index 0.
  void add_root(const CfbNode& root) {
    entries.push_back({"Root Entry", "Root", 5});
    entries[0].child = add_children(root, "Root");
  }

 private:
  // add_children adds the children of |node| and returns the root of their
  // tree.
  std::uint32_t add_children(const CfbNode& node, const std::string& path) {
    std::vector<std::uint32_t> ids;
    for (const CfbNode& c : node.children) {
      // The id is taken before the push, and recursion below adds the storage's descendants right
      // after it, so ids follow a depth-first order.
      const auto id = static_cast<std::uint32_t>(entries.size());
      Entry e;
      e.name = c.name;
      e.path = path + "/" + c.name;
      e.type = c.storage ? 1 : 2;
      e.data = c.storage ? nullptr : &c.data;
      entries.push_back(e);
      ids.push_back(id);
      if (c.storage) {
        const std::uint32_t child = add_children(c, e.path);
        // Written through entries[id] and not e: e is a copy, and the recursive pushes may have
        // moved the vector.
        entries[id].child = child;
      }
    }
    // Sorting ids by name puts siblings in the order that tree() and chain() need for their links.
    std::sort(ids.begin(), ids.end(), [this](std::uint32_t a, std::uint32_t b) {
      return less(entries[a].name, entries[b].name);
    });
    return options_.list_trees ? chain(ids) : tree(ids, 0, ids.size());
  }

  // Builds a balanced search tree by taking the middle id as the root of each range. For sorted
  // ids [a, b, c], mid is 1, so b becomes the root with a on its left and c on its right. An empty
  // range gives no_stream.
  std::uint32_t tree(const std::vector<std::uint32_t>& ids, std::size_t from,
                     std::size_t to) {
    if (from == to) return no_stream;
    const std::size_t mid = from + (to - from) / 2;
    const std::uint32_t id = ids[mid];
    entries[id].left = tree(ids, from, mid);
    entries[id].right = tree(ids, mid + 1, to);
    return id;
  }

  // Links each sibling to the next through right only, so the first name is the root and every
  // left link stays no_stream.
  std::uint32_t chain(const std::vector<std::uint32_t>& ids) {
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
      entries[ids[i]].right = ids[i + 1];
    }
    return ids.empty() ? no_stream : ids[0];
  }

  const CfbOptions& options_;
};

// Ceiling division: 100 bytes in 64-byte sectors give 2, and 0 bytes give 0.
std::uint32_t sectors_for(std::uint64_t bytes, std::uint32_t size) {
  return static_cast<std::uint32_t>((bytes + size - 1) / size);
}

}  // namespace

// Writes the low byte first. |file| must already reach at+4, because operator[] does not grow the
// string.
void put32(std::string& file, std::uint64_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    file[at + i] = static_cast<char>(value >> (8 * i));
  }
}

void put64(std::string& file, std::uint64_t at, std::uint64_t value) {
  put32(file, at, static_cast<std::uint32_t>(value));
  put32(file, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// Each FAT sector holds sector_size/4 entries, which is 128 for 512-byte sectors. Sector 300 is in
// FAT sector 2 at slot 44. at() throws if the sector lies past the FAT.
std::uint64_t CfbLayout::fat_entry_offset(std::uint32_t sector) const {
  const std::uint32_t per = sector_size / 4;
  return offset(fat_sectors.at(sector / per)) +
         std::uint64_t{4} * (sector % per);
}

std::uint64_t CfbLayout::minifat_entry_offset(std::uint32_t sector) const {
  const std::uint32_t per = sector_size / 4;
  return offset(minifat_sectors.at(sector / per)) +
         std::uint64_t{4} * (sector % per);
}

// Entries are 128 bytes each, so there are 4 per 512-byte sector or 32 per 4096-byte sector.
std::uint64_t CfbLayout::entry_offset(std::uint32_t id) const {
  const std::uint32_t per = sector_size / 128;
  return offset(dir_sectors.at(id / per)) + std::uint64_t{128} * (id % per);
}

// A linear search by exact path; an unknown path throws out_of_range.
const CfbLayout::Stream& CfbLayout::stream(const std::string& path) const {
  for (const Stream& s : streams) {
    if (s.path == path) return s;
  }
  throw std::out_of_range("no stream " + path);
}

std::string write_cfb(const CfbNode& root, const CfbOptions& options,
                      CfbLayout* layout_out) {
  // Any version other than 4 gets 512-byte sectors.
  const std::uint32_t shift = options.version == 4 ? 12 : 9;
  const std::uint32_t ssize = 1u << shift;
  const std::uint32_t per = ssize / 4;
  // A fixed seed makes the shuffled layout the same on every run.
  std::mt19937 random(options.seed);
  CfbLayout layout;
  layout.sector_size = ssize;

  Builder builder(options);
  builder.add_root(root);
  std::vector<Entry>& entries = builder.entries;

  // Mini streams: their mini sectors, in random order if asked.
  std::uint32_t mini_count = 0;
  // First pass: sizes the mini stream by counting the mini sectors that all small streams need. An
  // empty stream counts 0.
  for (const Entry& e : entries) {
    if (e.type == 2 && e.data->size() < mini_cutoff) {
      mini_count += sectors_for(e.data->size(), mini_size);
    }
  }
  // mini_order is a permutation of mini sector numbers. Each stream takes the next run of it, so
  // with shuffling its chain jumps around the mini stream.
  std::vector<std::uint32_t> mini_order(mini_count);
  std::iota(mini_order.begin(), mini_order.end(), 0);
  if (options.shuffle)
    std::shuffle(mini_order.begin(), mini_order.end(), random);
  std::vector<std::uint32_t> minifat(mini_count, free_sect);
  std::string mini_stream(std::size_t{mini_count} * mini_size, '\0');
  std::uint32_t next_mini = 0;
  // This pass visits entries in the same order and with the same test as the count above, so
  // next_mini never passes mini_count.
  for (std::uint32_t id = 0; id < entries.size(); ++id) {
    Entry& e = entries[id];
    if (e.type != 2) continue;
    // The size is set for large streams too, because the regular-sector count below reads it.
    e.size = e.data->size();
    if (e.size >= mini_cutoff) continue;
    CfbLayout::Stream s{e.path, true, {}, id};
    const std::uint32_t n = sectors_for(e.size, mini_size);
    for (std::uint32_t i = 0; i < n; ++i) {
      s.sectors.push_back(mini_order[next_mini++]);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      // Links each mini sector to the next and ends the chain. The last sector may be partial: a
      // 100-byte stream copies 64 bytes, then 36.
      minifat[s.sectors[i]] = i + 1 < n ? s.sectors[i + 1] : end_of_chain;
      const std::size_t take =
          std::min<std::size_t>(mini_size, e.size - std::size_t{i} * mini_size);
      mini_stream.replace(std::size_t{s.sectors[i]} * mini_size, take,
                          e.data->substr(std::size_t{i} * mini_size, take));
    }
    // An empty stream has no sectors and starts at end_of_chain.
    e.start = n != 0 ? s.sectors[0] : end_of_chain;
    layout.streams.push_back(s);
  }

  // Regular sectors: what each holds, laid out at random if asked.
  const std::uint32_t dir_count = sectors_for(entries.size() * 128, ssize);
  const std::uint32_t minifat_count = sectors_for(minifat.size() * 4, ssize);
  const std::uint32_t mini_stream_count =
      sectors_for(mini_stream.size(), ssize);
  std::uint32_t data_count = dir_count + minifat_count + mini_stream_count;
  for (const Entry& e : entries) {
    if (e.type == 2 && e.size >= mini_cutoff) {
      data_count += sectors_for(e.size, ssize);
    }
  }
  // The FAT must also cover its own sectors and the DIFAT sectors, so the counts are recomputed
  // until they stop changing. The header lists 109 FAT sectors; each DIFAT sector lists per-1
  // more. Example with 512-byte sectors and data_count 200: 201 sectors need 2 FAT sectors; 202
  // still need 2, so the loop stops.
  std::uint32_t fat_count = 1;
  std::uint32_t difat_count = 0;
  for (;;) {
    const std::uint32_t total = data_count + fat_count + difat_count;
    const std::uint32_t f = sectors_for(total, per);
    const std::uint32_t d = f > 109 ? sectors_for(f - 109, per - 1) : 0;
    if (f == fat_count && d == difat_count) break;
    fat_count = f;
    difat_count = d;
  }
  const std::uint32_t total = data_count + fat_count + difat_count;
  // order is a permutation of the regular sector numbers, and take hands out its next n entries.
  // The order of the take calls decides which region gets which numbers.
  std::vector<std::uint32_t> order(total);
  std::iota(order.begin(), order.end(), 0);
  if (options.shuffle) std::shuffle(order.begin(), order.end(), random);
  std::uint32_t next = 0;
  auto take = [&](std::uint32_t n) {
    std::vector<std::uint32_t> s(order.begin() + next,
                                 order.begin() + next + n);
    next += n;
    return s;
  };
  layout.fat_sectors = take(fat_count);
  layout.difat_sectors = take(difat_count);
  layout.dir_sectors = take(dir_count);
  layout.minifat_sectors = take(minifat_count);
  layout.mini_stream_sectors = take(mini_stream_count);

  // One extra sector's room, because the header fills the first sector_size bytes and offset()
  // adds one sector.
  std::string file(std::size_t{total + 1} * ssize, '\0');
  std::vector<std::uint32_t> fat(std::size_t{fat_count} * per, free_sect);
  // place chains |sectors| in the FAT and copies |bytes| into them; whatever bytes fall short is
  // left zero.
  auto place = [&](const std::vector<std::uint32_t>& sectors,
                   const std::string& bytes) {
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      fat[sectors[i]] = i + 1 < sectors.size() ? sectors[i + 1] : end_of_chain;
      const std::size_t from = i * ssize;
      if (from < bytes.size()) {
        file.replace(layout.offset(sectors[i]),
                     std::min<std::size_t>(ssize, bytes.size() - from),
                     bytes.substr(from, ssize));
      }
    }
  };
  // Large streams take their sectors after the fixed regions, in entry order. s.sectors[0] exists
  // because each such stream is at least 4096 bytes.
  for (std::uint32_t id = 0; id < entries.size(); ++id) {
    Entry& e = entries[id];
    if (e.type != 2 || e.size < mini_cutoff) continue;
    CfbLayout::Stream s{e.path, false, take(sectors_for(e.size, ssize)), id};
    place(s.sectors, *e.data);
    e.start = s.sectors[0];
    layout.streams.push_back(s);
  }
  place(layout.mini_stream_sectors, mini_stream);
  // The root entry's start and size describe the mini stream, which holds 64 bytes per mini
  // sector.
  entries[0].start =
      mini_count != 0 ? layout.mini_stream_sectors[0] : end_of_chain;
  entries[0].size = mini_stream.size();
  // Filling with 0xFF makes the unused mini FAT slots past the last mini sector read as free_sect.
  std::string minifat_bytes(std::size_t{minifat_count} * ssize, '\xFF');
  for (std::size_t i = 0; i < minifat.size(); ++i) {
    put32(minifat_bytes, 4 * i, minifat[i]);
  }
  place(layout.minifat_sectors, minifat_bytes);

  std::string dir(std::size_t{dir_count} * ssize, '\0');
  // Unused directory slots keep a zero name and type, but their three links must read no_stream.
  for (std::size_t i = entries.size(); i < dir.size() / 128; ++i) {
    put32(dir, 128 * i + 68, no_stream);
    put32(dir, 128 * i + 72, no_stream);
    put32(dir, 128 * i + 76, no_stream);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const std::size_t at = 128 * i;
    const std::string name = utf16(e.name);
    // The name field is 64 bytes, and its length counts a 2-byte terminator. "Root Entry" gives 20
    // bytes, so 22 is written; at most 62 bytes fit.
    if (name.size() > 62)
      throw std::invalid_argument("name too long: " + e.name);
    dir.replace(at, name.size(), name);
    dir[at + 64] = static_cast<char>(name.size() + 2);
    dir[at + 66] = static_cast<char>(e.type);
    // Every entry is written black, whether its siblings form a tree or a chain.
    dir[at + 67] = 1;  // black
    put32(dir, at + 68, e.left);
    put32(dir, at + 72, e.right);
    put32(dir, at + 76, e.child);
    // Storages write start and size as 0.
    put32(dir, at + 116, e.type == 1 ? 0 : e.start);
    put64(dir, at + 120, e.type == 1 ? 0 : e.size);
  }
  place(layout.dir_sectors, dir);

  // These marks go in after all place calls. No region placed by place uses FAT or DIFAT sectors.
  for (std::uint32_t s : layout.fat_sectors) fat[s] = fat_sect;
  for (std::uint32_t s : layout.difat_sectors) fat[s] = difat_sect;
  // FAT sector i holds fat entries i*per through i*per+per-1, so fat_sectors gives the FAT's
  // order.
  for (std::size_t i = 0; i < layout.fat_sectors.size(); ++i) {
    for (std::uint32_t j = 0; j < per; ++j) {
      put32(file, layout.offset(layout.fat_sectors[i]) + std::uint64_t{4} * j,
            fat[i * per + j]);
    }
  }

  // The header, and the FAT sectors past the header's 109 in DIFAT sectors.
  const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  // The fixed compound-file header fields: signature, minor and major version, byte-order mark,
  // sector shift, and a mini sector shift of 6 for 64 bytes.
  file.replace(0, 8, signature, 8);
  file[24] = 0x3E;
  file[26] = static_cast<char>(options.version);
  file[28] = '\xFE';
  file[29] = '\xFF';
  file[30] = static_cast<char>(shift);
  file[32] = 6;
  // Only version 4 records the directory sector count; version 3 leaves the field zero.
  if (options.version == 4) put32(file, 40, dir_count);
  put32(file, 44, fat_count);
  put32(file, 48, layout.dir_sectors[0]);
  put32(file, 56, mini_cutoff);
  put32(file, 60,
        minifat_count != 0 ? layout.minifat_sectors[0] : end_of_chain);
  put32(file, 64, minifat_count);
  put32(file, 68, difat_count != 0 ? layout.difat_sectors[0] : end_of_chain);
  put32(file, 72, difat_count);
  // The header's 109 DIFAT slots list the first FAT sectors; any unused slot is free_sect.
  for (std::uint32_t i = 0; i < 109; ++i) {
    put32(file, 76 + 4 * i, i < fat_count ? layout.fat_sectors[i] : free_sect);
  }
  // DIFAT sector d lists FAT indices from 109 + d*(per-1). With per 128, sector 0 covers 109 to
  // 235. Its last slot links to the next DIFAT sector or ends the chain.
  for (std::uint32_t d = 0; d < difat_count; ++d) {
    const std::uint64_t at = layout.offset(layout.difat_sectors[d]);
    for (std::uint32_t j = 0; j < per - 1; ++j) {
      const std::uint32_t i = 109 + d * (per - 1) + j;
      put32(file, at + std::uint64_t{4} * j,
            i < fat_count ? layout.fat_sectors[i] : free_sect);
    }
    put32(file, at + std::uint64_t{4} * (per - 1),
          d + 1 < difat_count ? layout.difat_sectors[d + 1] : end_of_chain);
  }
  // The layout is copied out only after the whole file is built.
  if (layout_out != nullptr) *layout_out = layout;
  return file;
}

// Decodes the lead byte by its high bits, without checking continuation bytes. A byte from 0x80 to
// 0xBF becomes a unit of its own value, and a sequence cut short at the end uses the bytes that
// are there.
std::string utf16(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t code = c;
    std::size_t len = 1;
    if (c >= 0xF0) {
      code = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      code = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      code = c & 0x1F;
      len = 2;
    }
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += len;
    auto unit = [&out](std::uint32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    };
    // Code points past the first plane become surrogate pairs. U+1F600 leaves 0xF600 after the
    // subtraction, which gives 0xD83D then 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      unit(0xD800 + (code >> 10));
      unit(0xDC00 + (code & 0x3FF));
    } else {
      unit(code);
    }
  }
  return out;
}

namespace {

// Fixed width, upper case: 0x001A001F gives "001A001F".
std::string hex8(std::uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) s[i] = digits[value & 15];
  return s;
}

CfbNode stream(const std::string& name, const std::string& data) {
  return {name, false, data, {}};
}

// A string property's stream, and its entry in the property stream.
void string_property(CfbNode& storage, std::string& properties,
                     std::uint32_t id, const std::string& value, bool unicode) {
  // The stream is named from the tag (id<<16 | type). The 16-byte entry records that tag, flags 6,
  // and the byte size plus a terminator the stream does not hold: "Hi" in UTF-16 is 4 bytes,
  // recorded as 6.
  const std::uint32_t type = unicode ? 0x001F : 0x001E;
  const std::string bytes = unicode ? utf16(value) : value;
  storage.children.push_back(
      stream("__substg1.0_" + hex8(id << 16 | type), bytes));
  std::string entry(16, '\0');
  put32(entry, 0, id << 16 | type);
  put32(entry, 4, 6);  // readable, writable
  put32(entry, 8, static_cast<std::uint32_t>(bytes.size() + (unicode ? 2 : 1)));
  properties += entry;
}

}  // namespace

CfbNode msg_tree(const MsgSpec& mail, bool attached) {
  CfbNode root{"Root Entry", true, {}, {}};
  // The property stream starts with a 32-byte header, or 24 bytes for an attached message. Both
  // header sizes carry the recipient and attachment counts twice, at bytes 8 to 20.
  std::string properties(attached ? 24 : 32, '\0');
  put32(properties, 8, static_cast<std::uint32_t>(mail.recipients.size()));
  put32(properties, 12, static_cast<std::uint32_t>(mail.attachments.size()));
  put32(properties, 16, static_cast<std::uint32_t>(mail.recipients.size()));
  put32(properties, 20, static_cast<std::uint32_t>(mail.attachments.size()));
  // The message class is always written; the other strings only when non-empty, and the SMTP
  // sender under two tags.
  string_property(root, properties, 0x001A, mail.message_class, mail.unicode);
  if (!mail.subject.empty()) {
    string_property(root, properties, 0x0037, mail.subject, mail.unicode);
  }
  if (!mail.sender_name.empty()) {
    string_property(root, properties, 0x0C1A, mail.sender_name, mail.unicode);
  }
  if (!mail.sender_smtp.empty()) {
    string_property(root, properties, 0x5D01, mail.sender_smtp, mail.unicode);
    string_property(root, properties, 0x0C1F, mail.sender_smtp, mail.unicode);
  }
  if (!mail.display_to.empty()) {
    string_property(root, properties, 0x0E04, mail.display_to, mail.unicode);
  }
  // Fixed-size properties: the flags, then the submit time.
  std::string entry(16, '\0');
  put32(entry, 0, 0x0E070003);  // message flags: read
  put32(entry, 4, 6);
  put32(entry, 8, 1);
  properties += entry;
  if (mail.submit_time != 0) {
    put32(entry, 0, 0x00390040);
    put64(entry, 8, mail.submit_time);
    properties += entry;
    put32(entry, 0, 0x0E060040);
    properties += entry;
  }
  for (std::size_t i = 0; i < mail.recipients.size(); ++i) {
    // Recipient storages are numbered by index in eight hex digits, each with an 8-byte property
    // header.
    CfbNode r{"__recip_version1.0_#" + hex8(static_cast<std::uint32_t>(i)),
              true,
              {},
              {}};
    std::string rp(8, '\0');
    string_property(r, rp, 0x3001, mail.recipients[i], mail.unicode);
    string_property(r, rp, 0x39FE, mail.recipients[i], mail.unicode);
    r.children.push_back(stream("__properties_version1.0", rp));
    root.children.push_back(r);
  }
  for (std::size_t i = 0; i < mail.attachments.size(); ++i) {
    const MsgAttachment& a = mail.attachments[i];
    CfbNode s{"__attach_version1.0_#" + hex8(static_cast<std::uint32_t>(i)),
              true,
              {},
              {}};
    std::string ap(8, '\0');
    // Only message[0] is used. An attached message becomes a nested storage built with
    // attached=true and renamed, and its size field holds 0xFFFFFFFF.
    if (a.message.empty()) {
      s.children.push_back(stream("__substg1.0_37010102", a.data));
      put32(entry, 0, 0x37010102);
      put32(entry, 8, static_cast<std::uint32_t>(a.data.size()));
    } else {
      CfbNode m = msg_tree(a.message[0], true);
      m.name = "__substg1.0_3701000D";
      s.children.push_back(m);
      put32(entry, 0, 0x3701000D);
      put32(entry, 8, 0xFFFFFFFF);
    }
    // Clears the high half that an earlier time value may have left in the reused entry, since the
    // next put32 writes only bytes 8 to 11.
    put32(entry, 12, 0);
    ap += entry;
    put32(entry, 0, 0x37050003);  // attach method: by value, or a message
    put32(entry, 8, a.message.empty() ? 1 : 5);
    ap += entry;
    if (!a.long_name.empty()) {
      string_property(s, ap, 0x3707, a.long_name, a.unicode);
      // The short name is the first 8 bytes of the long name.
      string_property(s, ap, 0x3704, a.long_name.substr(0, 8), a.unicode);
    }
    if (!a.mime.empty()) string_property(s, ap, 0x370E, a.mime, a.unicode);
    s.children.push_back(stream("__properties_version1.0", ap));
    root.children.push_back(s);
  }
  // Only a top-level message gets the named property storage, with three empty streams.
  if (!attached) {
    CfbNode nameid{"__nameid_version1.0", true, {}, {}};
    nameid.children.push_back(stream("__substg1.0_00020102", ""));
    nameid.children.push_back(stream("__substg1.0_00030102", ""));
    nameid.children.push_back(stream("__substg1.0_00040102", ""));
    root.children.push_back(nameid);
  }
  // The property stream is pushed last, but Builder sorts siblings by name, so position among
  // children does not matter.
  root.children.push_back(stream("__properties_version1.0", properties));
  return root;
}

}  // namespace recipscan_test
