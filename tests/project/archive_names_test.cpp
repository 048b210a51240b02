/*
 * Checks how entry names are listed from a ZIP archive, including names stored in code page 437
 * and an entry that cannot be opened. RawZip builds each archive byte by byte in memory and writes
 * it to a temporary directory. names_of then opens that file with libzip and passes the handle to
 * archive_entry_names, so both sides meet only through the file.
 */
#include "project/project_archive.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace quorvane::project {
namespace {

namespace fs = std::filesystem;

// Writes a stored (uncompressed) ZIP by hand, so names can carry raw bytes.
struct RawZip {
  struct Entry {
    std::string name;
    std::string data;
    std::uint16_t flags = 0;
  };
  std::vector<Entry> entries;

  // Works bit by bit: the subtraction gives a mask of all ones when the low bit is set and zero
  // otherwise, so the constant is applied only then. Empty data gives 0.
  static std::uint32_t crc32(const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  }
  static void u16(std::string& o, std::uint16_t v) {
    o.push_back(char(v & 0xFF));
    o.push_back(char(v >> 8));
  }
  // The lowest byte goes first, as ZIP requires: 0x04034b50 is written as 50 4b 03 04.
  static void u32(std::string& o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(char((v >> (8 * i)) & 0xFF));
  }
  void write(const fs::path& path) const {
    std::string out, central;
    for (const auto& e : entries) {
      // Must be taken before the local header is appended, because the central entry points back
      // to where that header starts.
      const auto offset = static_cast<std::uint32_t>(out.size());
      const std::uint32_t crc = crc32(e.data);
      auto header = [&](std::string& o, bool central_entry) {
        u32(o, central_entry ? 0x02014b50 : 0x04034b50);
        if (central_entry) u16(o, 20);
        u16(o, 20);
        u16(o, e.flags);  // no UTF-8 bit
        u16(o, 0);        // stored
        u16(o, 0);
        u16(o, 0);
        u32(o, crc);
        u32(o, static_cast<std::uint32_t>(e.data.size()));
        u32(o, static_cast<std::uint32_t>(e.data.size()));
        u16(o, static_cast<std::uint16_t>(e.name.size()));
        u16(o, 0);
        if (central_entry) {
          u16(o, 0);
          u16(o, 0);
          u16(o, 0);
          u32(o, 0);
          u32(o, offset);
        }
        o += e.name;
      };
      header(out, false);
      out += e.data;
      header(central, true);
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<std::uint16_t>(entries.size()));
    u16(out, static_cast<std::uint16_t>(entries.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, central_offset);
    u16(out, 0);
    std::ofstream(path, std::ios::binary) << out;
  }
};

std::expected<std::vector<std::string>, std::string> names_of(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return std::unexpected("cannot open: " + std::to_string(error));
  auto names = archive_entry_names(archive);
  // Runs whether or not the listing succeeded, so the handle is released before names is returned.
  zip_discard(archive);
  return names;
}

TEST(ArchiveEntryNames, ListsNamesInOrderTranslatingCodePage437) {
  quorvane::testing::TempDir dir;
  RawZip zip;
  zip.entries = {{"manifest.json", "{}"},
                 {"assets/", ""},
                 {"assets/a.png", "x"},
                 {"caf\x82-\x9a.txt", "y"}};  // é and Ü in code page 437
  zip.write(dir.path() / "p.qvane");
  auto names = names_of(dir.path() / "p.qvane");
  ASSERT_TRUE(names.has_value()) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"manifest.json", "assets/", "assets/a.png",
                                              "caf\xC3\xA9-\xC3\x9C.txt"}));

  // With no entries the file is just the 22-byte end record, and the listing must succeed with no
  // names.
  RawZip empty;
  empty.write(dir.path() / "empty.qvane");
  EXPECT_EQ(names_of(dir.path() / "empty.qvane")->size(), 0u);
}

TEST(ArchiveEntryNames, AnEntryThatCannotBeOpenedEndsTheListing) {
  quorvane::testing::TempDir dir;
  RawZip zip;
  // Flag 1 marks the third entry as encrypted. The error counts from zero, hence entry 2, and the
  // names already read are not returned.
  zip.entries = {{"a", "1"}, {"b", "2"}, {"c", "3", 1}, {"d", "4"}};  // encrypted: no password
  zip.write(dir.path() / "bad.qvane");
  auto names = names_of(dir.path() / "bad.qvane");
  ASSERT_FALSE(names.has_value());
  EXPECT_TRUE(names.error().starts_with("zip: open entry 2: ")) << names.error();
}

}  // namespace
}  // namespace quorvane::project
