#include "project/manifest_peek.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "assets/asset_store.h"
#include "project/extracted_files.h"
#include "project/project_archive.h"
#include "project_archive_fixtures.h"
#include "support/sparse_zip.h"
#include "support/temp_dir.h"

namespace {

using namespace quorvane::project;
namespace fx = quorvane::testing::archive;
namespace sz = quorvane::testing::sparse_zip;
using quorvane::testing::TempDir;

std::filesystem::path write_archive(const TempDir& dir, const std::string& name,
                                    const std::vector<fx::Entry>& entries) {
  const auto path = dir / name;
  fx::write_bytes(path, fx::make_zip(entries));
  return path;
}

// The archive's bytes with the first occurrence of `from` replaced by `to` (same length).
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, std::string_view from,
                             std::string_view to) {
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  EXPECT_NE(at, bytes.end());
  if (at != bytes.end()) std::copy(to.begin(), to.end(), at);
  return bytes;
}

// The archive's bytes with every occurrence of `from` (an entry name: its local and central
// headers) replaced by `to` (same length): a way to two entries of one name, which the
// writer refuses to add.
std::vector<uint8_t> renamed(std::vector<uint8_t> bytes, std::string_view from,
                             std::string_view to) {
  const auto same = [](uint8_t byte, char c) { return byte == static_cast<uint8_t>(c); };
  int found = 0;
  for (auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end(), same);
       at != bytes.end(); at = std::search(at, bytes.end(), from.begin(), from.end(), same)) {
    at = std::copy(to.begin(), to.end(), at);
    ++found;
  }
  EXPECT_EQ(found, 2) << from;
  return bytes;
}

const std::string kNotValid = "Not a valid quorvane project (zip): ";

struct AgreementCase {
  std::string label;
  std::vector<uint8_t> archive;
  std::string refusal;  // the reader's whole text; empty: the reader accepts the archive
};

// Reads each archive with the reader, both peeks (in memory and from a file) and the
// recent-files reader. A refusal of the reader is the peeks' at the step that opens the
// archive, with the reader's text (less the prefix of an archive that does not open), and the
// recent-files reader's with that prefix; an archive that the reader accepts gives both peeks
// the reader's manifest.
void expect_peeks_agree_with_the_reader(const std::vector<AgreementCase>& cases) {
  TempDir dir;
  fx::extraction_root();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = dir / "p.qvane";
    fx::write_bytes(path, c.archive);
    auto read = read_project_archive(c.archive, quorvane::assets::new_asset_store());
    const std::pair<std::string, std::expected<std::string, PeekError>> peeks[] = {
        {"memory", peek_manifest_text(std::span<const uint8_t>(c.archive))},
        {"file", peek_manifest_text(path)},
    };
    auto recent = read_recent_project_info(path);
    if (c.refusal.empty()) {
      ASSERT_TRUE(read) << read.error();
      for (const auto& [label, got] : peeks) {
        ASSERT_TRUE(got) << label << ": " << got.error().message;
        EXPECT_EQ(*got, read->manifest) << label;
      }
      EXPECT_TRUE(recent) << recent.error();
      delete_all_extracted_files();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.refusal);
    const std::string reason =
        c.refusal.starts_with(kNotValid) ? c.refusal.substr(kNotValid.size()) : c.refusal;
    for (const auto& [label, got] : peeks) {
      if (got) {
        ADD_FAILURE() << label << ": the peek answers a manifest";
        continue;
      }
      EXPECT_EQ(got.error().step, PeekStep::open_archive) << label;
      EXPECT_EQ(got.error().message, reason) << label;
    }
    if (recent) {
      ADD_FAILURE() << "the recent-files reader answers a project";
    } else {
      EXPECT_EQ(recent.error(), kNotValid + reason);
    }
    EXPECT_FALSE(ArchivePeek::open_memory(c.archive));
  }
}

// An archive that the reader refuses for two entries of one name is refused by the peek too,
// at the same step and with the reader's reason, whichever entry is doubled; names that differ
// in case are two names to both, and both answer the same manifest.
TEST(ManifestPeek, RefusesTwoEntriesOfOneNameAsTheReaderDoes) {
  const std::string doc = fx::document("[]");
  const auto other = fx::bytes_of(R"({"name":"other"})");
  const std::string refusal = kNotValid + "the archive holds two entries of the same name";
  expect_peeks_agree_with_the_reader({
      {"manifest.json twice",
       renamed(fx::make_zip({{"manifest.json", fx::bytes_of(doc), true},
                             {"manifest.jsoX", other}}),
               "manifest.jsoX", "manifest.json"),
       refusal},
      {"manifest.json twice, the project second",
       renamed(fx::make_zip({{"manifest.jsoX", other}, {"manifest.json", fx::bytes_of(doc)}}),
               "manifest.jsoX", "manifest.json"),
       refusal},
      {"another entry twice",
       renamed(fx::make_zip({{"manifest.json", fx::bytes_of(doc)},
                             {"notes/a.txt", fx::bytes_of("a")},
                             {"notes/b.txt", fx::bytes_of("b")}}),
               "notes/b.txt", "notes/a.txt"),
       refusal},
      {"a folder's manifest.json twice",
       renamed(fx::make_zip({{"manifest.json", fx::bytes_of(doc)},
                             {"old/manifest.json", other},
                             {"old/manifest.jsoX", other}}),
               "old/manifest.jsoX", "old/manifest.json"),
       refusal},
      // "\x81" read as code page 437 is U+00FC, whose UTF-8 is C3 BC.
      {"one name in code page 437 and in UTF-8",
       renamed(fx::make_zip({{"manifest.json", fx::bytes_of(doc)},
                             {"notes/\x81.txt", fx::bytes_of("a"), false, {}, false, 0, true},
                             {"notes/\xc3\xbd.txt", fx::bytes_of("b")}}),
               "notes/\xc3\xbd.txt", "notes/\xc3\xbc.txt"),
       refusal},
      {"names that differ in case",
       fx::make_zip({{"Manifest.json", other}, {"manifest.json", fx::bytes_of(doc), true}}),
       ""},
  });
}

TEST(ManifestPeek, ReadsTheRecentProjectsDocument) {
  TempDir dir;
  const auto path = write_archive(
      dir, "p.qvane",
      {{"assets/asset-0123456789abcdef0123456789abcdef.png", fx::tiny_png()},
       {"manifest.json", fx::bytes_of(fx::document("[]")), /*deflate=*/true}});
  auto doc = read_recent_project_info(path);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->name, "demo");
  EXPECT_EQ(doc->media.primary.dimensions.width, 2u);
}

TEST(ManifestPeek, EachFailedStepGetsItsOwnText) {
  TempDir dir;
  const std::string doc = fx::document("[]");
  const auto stored_doc = fx::make_zip({{"manifest.json", fx::bytes_of(doc)}});
  fx::write_bytes(dir / "text.qvane", fx::bytes_of("just some text, not a zip archive\n"));
  fx::write_bytes(dir / "bad-crc.qvane", patched(stored_doc, "\"demo\"", "\"dema\""));
  ASSERT_EQ(::mkfifo((dir / "fifo.qvane").c_str(), 0600), 0);
  std::string big(16777217, ' ');
  big.front() = '1';

  struct Case {
    std::string label;
    std::filesystem::path path;
    std::string expected;  // the whole text, or its beginning when `prefix_only`
    bool prefix_only = false;
  } cases[] = {
      {"missing", dir / "missing.qvane", "Failed to read project: No such file or directory"},
      {"fifo", dir / "fifo.qvane", "Failed to read project: not a regular file"},
      {"folder", dir.path(), "Failed to read project: not a regular file"},
      {"text", dir / "text.qvane", "Not a valid quorvane project (zip): ", true},
      {"no manifest",
       write_archive(dir, "none.qvane", {{"assets/x.png", fx::tiny_png()}}),
       "manifest.json missing from project: specified file not found in archive"},
      {"manifest in a folder",
       write_archive(dir, "nested.qvane", {{"project/manifest.json", fx::bytes_of(doc)}}),
       "manifest.json missing from project: specified file not found in archive"},
      {"upper case",
       write_archive(dir, "case.qvane", {{"Manifest.json", fx::bytes_of(doc)}}),
       "manifest.json missing from project: specified file not found in archive"},
      {"encrypted",
       write_archive(dir, "enc.qvane", {{"manifest.json", fx::bytes_of(doc), false, {}, true}}),
       "manifest.json missing from project: ", true},
      {"not utf-8",
       write_archive(dir, "latin1.qvane", {{"manifest.json", {'{', '"', 0xe9, '"', '}'}}}),
       "Failed to read manifest: stream did not contain valid UTF-8"},
      {"bad crc", dir / "bad-crc.qvane", "Failed to read manifest: zip: read manifest.json: CRC error"},
      {"over 16 MiB",
       write_archive(dir, "big.qvane", {{"manifest.json", fx::bytes_of(big), true}}),
       "Failed to read manifest: manifest.json is larger than 16777216 bytes"},
      {"bare number",
       write_archive(dir, "number.qvane", {{"manifest.json", fx::bytes_of("42")}}),
       "Failed to parse manifest: ", true},
      {"two documents",
       write_archive(dir, "two.qvane", {{"manifest.json", fx::bytes_of(doc + " " + doc)}}),
       "Failed to parse manifest: ", true},
  };
  for (const auto& c : cases) {
    auto got = read_recent_project_info(c.path);
    ASSERT_FALSE(got) << c.label;
    if (c.prefix_only) {
      EXPECT_TRUE(got.error().starts_with(c.expected)) << c.label << ": " << got.error();
      EXPECT_GT(got.error().size(), c.expected.size()) << c.label << ": the reason is missing";
    } else {
      EXPECT_EQ(got.error(), c.expected) << c.label;
    }
  }
}

TEST(ManifestPeek, WorksInPlaceOnArchiveBytesInMemory) {
  const auto bytes = fx::make_zip({{"assets/b.png", fx::tiny_png()},
                                   {"manifest.json", fx::bytes_of(R"({"name":"x"})"), true},
                                   {"media/\x81name.bin", fx::bytes_of("z"), false, {}, false, 0, true}});
  auto peek = ArchivePeek::open_memory(bytes);
  ASSERT_TRUE(peek) << peek.error().message;
  // Central-directory names in index order; a name that is not UTF-8 reads as code page 437.
  EXPECT_EQ(peek->entry_names(), (std::vector<std::string>{"assets/b.png", "manifest.json",
                                                           "media/\xc3\xbc" "name.bin"}));
  auto declared = peek->find_manifest();
  ASSERT_TRUE(declared);
  EXPECT_EQ(*declared, 12u);
  // A bounded read stops one byte past the bound, so the caller can tell it is over.
  auto cut = peek->read_manifest_bytes(5);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, R"({"name)");
  auto text = peek->read_manifest_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"name":"x"})");

  auto not_zip = peek_manifest_text(std::span<const uint8_t>(fx::tiny_png()));
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().step, PeekStep::open_archive);
}

// No bytes at all are no archive, in memory as in a file (and as the archive reader says),
// not an archive without a manifest.
TEST(ManifestPeek, NoBytesAreNoArchiveInMemoryAsInAFile) {
  TempDir dir;
  fx::write_bytes(dir / "empty.qvane", {});
  const std::vector<uint8_t> none;
  const std::pair<std::string, std::expected<std::string, PeekError>> cases[] = {
      {"memory", peek_manifest_text(std::span<const uint8_t>(none))},
      {"file", peek_manifest_text(dir / "empty.qvane")},
  };
  for (const auto& [label, got] : cases) {
    ASSERT_FALSE(got) << label;
    EXPECT_EQ(got.error().step, PeekStep::open_archive) << label;
    EXPECT_EQ(got.error().message, "Not a zip archive") << label;
  }
  auto peek = ArchivePeek::open_memory({});
  ASSERT_FALSE(peek);
  EXPECT_EQ(peek.error().step, PeekStep::open_archive);
}

TEST(ManifestPeek, AGigabyteArchiveCostsItsDirectoryAndManifestOnly) {
  TempDir dir;
  const auto path = dir / "large.qvane";
  const std::string doc = fx::document("[]");
  ASSERT_TRUE(sz::write(path, {{"media/sources/big.bin", "", 1ull << 30},
                               {"manifest.json", doc}}));
  ASSERT_GT(std::filesystem::file_size(path), 1ull << 30);
  // An ordinary archive to other readers: its CRC-32s and offsets hold.
  const auto check = dir / "check.qvane";
  ASSERT_TRUE(sz::write(check, {{"a.bin", "", 3u << 20}, {"b.txt", "hello"}}));
  ASSERT_EQ(std::system(("unzip -tqq " + check.string()).c_str()), 0);
  const uint64_t before = sz::process_read_bytes();
  auto got = read_recent_project_info(path);
  const uint64_t read = sz::process_read_bytes() - before;
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->name, "demo");
  // The end records search reads at most 64 KiB; a few stdio buffers besides.
  EXPECT_LT(read, 256u * 1024) << read;
}

// The peek refuses, at the step that opens the archive and with the reader's own text, every
// archive that the reader refuses before it reads an entry, and answers the reader's manifest
// for the ones it accepts: the entries' local headers, count, names and openability are
// checked alike.
TEST(ManifestPeek, RefusesTheArchivesTheReaderRefusesBeforeReadingAnEntry) {
  const std::string doc = fx::document("[]");
  const auto project = [&](std::vector<fx::Entry> more) {
    more.insert(more.begin(), fx::Entry{"manifest.json", fx::bytes_of(doc), true});
    return fx::make_zip(more);
  };
  // Stored entries written byte by byte, so that a name may hold any byte.
  const auto raw = [&](const std::string& name) {
    TempDir dir;
    EXPECT_TRUE(sz::write(dir / "raw.zip", {{"manifest.json", doc}, {name, "v"}}));
    return fx::bytes_of(fx::read_text(dir / "raw.zip"));
  };
  const auto with_entries = [&](int count) {
    std::vector<fx::Entry> more;
    for (int i = 1; i < count; ++i) more.push_back({"extra/" + std::to_string(i), {}});
    return project(more);
  };
  expect_peeks_agree_with_the_reader({
      {"a project with an asset",
       project({{"assets/asset-0123456789abcdef0123456789abcdef.png", fx::tiny_png()}}), ""},
      {"an absolute name outside the project's folders is ignored",
       project({{"/notes/a.txt", fx::bytes_of("a")}}), ""},
      {"10000 entries", with_entries(10000), ""},
      {"10001 entries", with_entries(10001), "zip: project contains 10001 entries; max is 10000"},
      {"an entry that does not open (encrypted, outside the project's folders)",
       project({{"notes/a.txt", fx::bytes_of("a"), false, {}, true}}),
       "zip: open entry 1: No password provided"},
      {"a name that climbs out of assets/", project({{"assets/../x.png", fx::tiny_png()}}),
       "Project archive is corrupt: unsafe entry assets/../x.png"},
      {"a backslash", project({{"media/sources\\a.mp4", fx::bytes_of("v")}}),
       "Project archive is corrupt: unsafe entry media/sources\\a.mp4"},
      // The ZIP reader reads a NUL byte of a name as a space.
      {"a NUL byte in a name that climbs out", raw(std::string("media/sources/a\0/../x.mp4", 25)),
       "Project archive is corrupt: unsafe entry media/sources/a /../x.mp4"},
      {"a symbolic link", project({{"media/audio/a.wav", fx::bytes_of("a"), false, 0120777}}),
       "Project archive is corrupt: unsafe entry media/audio/a.wav"},
      {"another entry's local header names another file",
       patched(project({{"notes/a.txt", fx::bytes_of("a")}}), "notes/a.txt", "notes/b.txt"),
       kNotValid + "Zip archive inconsistent"},
      {"the manifest's local header names another file",
       patched(project({}), "manifest.json", "manifest.jsoX"),
       kNotValid + "Zip archive inconsistent"},
  });
}

}  // namespace
