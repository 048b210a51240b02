// The archive limits at their real values, on both sides. Slow (about 2 GB go through the
// writer and the reader): these tests are disabled in the ordinary run and run by the CTest
// entry project.archive_real_limits, labelled slow.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/asset_store.h"
#include "project/project_archive.h"
#include "project_archive_fixtures.h"

namespace {

namespace qa = quorvane::assets;
namespace pa = quorvane::project;
using namespace quorvane::testing::archive;
using quorvane::testing::TempDir;

// These are 16 MiB, 512 MiB and 1 GiB. The expected messages below spell out the same numbers, so
// a changed limit in the archive code shows up as a failing test.
constexpr uint64_t kManifest = 16777216;
constexpr uint64_t kEntry = 536870912;
constexpr uint64_t kTotal = 1073741824;

// A file of `size` zero bytes (sparse: it costs no disk until copied).
std::filesystem::path zeros(const TempDir& dir, const std::string& name, uint64_t size) {
  const auto path = dir / name;
  // An existing file of that name is emptied first, so a second call with the same name replaces
  // the file with one of the new size.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  return path;
}

// Spaces after the closing brace are legal JSON whitespace, so the document stays valid at exactly
// the wanted length. The size must not be below that of the bare document, or resize would cut it.
std::string padded_document(uint64_t size) {
  std::string text = document("[]");
  text.resize(size, ' ');
  return text;
}

TEST(ProjectArchiveSlow, DISABLED_WriterLimitsAtTheirRealValues) {
  TempDir dir;
  const auto target = dir / "big.qvane";
  const auto save = [&](pa::ArchiveContents c,
                        const qa::AssetStore& store = qa::new_asset_store()) {
    return pa::save_project_archive(target, c, store);
  };
  pa::ArchiveContents manifest_only;
  manifest_only.manifest = padded_document(kManifest);
  EXPECT_TRUE(save(manifest_only));
  // One more space makes 16777217 bytes, the smallest manifest that must be refused.
  manifest_only.manifest.push_back(' ');
  EXPECT_EQ(save(manifest_only).error(), "zip: manifest exceeds limit of 16777216 bytes");

  pa::ArchiveContents one;
  one.manifest = document("[]");
  one.media_files = {{"media/sources/a.bin", zeros(dir, "a.bin", kEntry)}};
  EXPECT_TRUE(save(one));
  // The same per-file limit is now tried through the audio list, whose error names the source file
  // on disk.
  one.media_files.clear();
  const auto over = zeros(dir, "b.wav", kEntry + 1);
  one.audio_files = {{"media/audio/b.wav", over}};
  EXPECT_EQ(save(one).error(),
            "Cannot embed audio file " + over.string() + ": exceeds 536870912 bytes");

  pa::ArchiveContents total;
  total.manifest = document("[]");
  // The manifest counts towards the total. The rest is 536870912 minus the manifest's size, so
  // even with one byte added it stays within the limit for one entry and only the total can be
  // exceeded.
  const uint64_t rest = kTotal - total.manifest.size() - kEntry;
  // The file a.bin still has its full 536870912 bytes from the step above.
  total.media_files = {{"media/sources/a.bin", dir / "a.bin"},
                       {"media/sources/c.bin", zeros(dir, "c.bin", rest)}};
  EXPECT_TRUE(save(total));
  total.media_files[1].path = zeros(dir, "c.bin", rest + 1);
  EXPECT_EQ(save(total).error(), "zip: project data exceeds total limit of 1073741824 bytes");

  auto store = qa::new_asset_store();
  pa::ArchiveContents many;
  many.manifest = document("[]");
  // Ten thousand assets and the manifest make 10001 entries. Dropping one id below brings the
  // count to exactly 10000, although the store still holds that asset.
  for (int i = 0; i < 10000; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "asset-%032x", i);
    many.asset_ids.emplace_back(id);
    ASSERT_TRUE(qa::insert_asset(store, id, {1, 2, 3}, "m.glb", "model/gltf-binary", 0, 0, true,
                                 std::nullopt));
  }
  EXPECT_EQ(save(many, store).error(), "zip: project contains 10001 entries; max is 10000");
  many.asset_ids.pop_back();
  EXPECT_TRUE(save(many, store));
}

TEST(ProjectArchiveSlow, DISABLED_ReaderLimitsAtTheirRealValues) {
  const auto read = [](const std::vector<Entry>& entries) {
    // The root must be set before the read, which extracts media to disk.
    extraction_root();
    auto r = pa::read_project_archive(make_zip(entries), qa::new_asset_store());
    // Up to 1 GiB is extracted per call, so it is deleted at once. Callers can check success or
    // the error, but the extracted paths in the result no longer exist.
    pa::delete_all_extracted_files();
    return r;
  };
  const auto manifest = [](std::string text) {
    return Entry{"manifest.json", bytes_of(text), true};
  };
  const auto zero_entry = [](const std::string& name, uint64_t size) {
    // With deflate on, half a gigabyte of zeros shrinks to a small archive in memory, and the
    // limit is met only when the reader unpacks it.
    Entry e{name, {}, true};
    e.zeros = size;
    return e;
  };
  EXPECT_TRUE(read({manifest(padded_document(kManifest))}));
  EXPECT_EQ(read({manifest(padded_document(kManifest + 1))}).error(),
            "zip: entry manifest.json exceeds decompressed limit of 16777216 bytes");
  EXPECT_TRUE(read({manifest(document("[]")), zero_entry("media/generated/a.mp4", kEntry)}));
  EXPECT_EQ(
      read({manifest(document("[]")), zero_entry("media/generated/a.mp4", kEntry + 1)}).error(),
      "zip: entry media/generated/a.mp4 exceeds decompressed limit of 536870912 bytes");
  const std::string doc = document("[]");
  // As in the writer test, the second file stays within its own limit, so the extra byte can only
  // break the total.
  const uint64_t rest = kTotal - doc.size() - kEntry;
  EXPECT_TRUE(read({manifest(doc), zero_entry("media/generated/a.mp4", kEntry),
                    zero_entry("media/generated/b.mp4", rest)}));
  EXPECT_EQ(read({manifest(doc), zero_entry("media/generated/a.mp4", kEntry),
                  zero_entry("media/generated/b.mp4", rest + 1)})
                .error(),
            "zip: extracted data exceeds total limit of 1073741824 bytes");
  std::vector<Entry> many = {manifest(doc)};
  // Numbers 1 to 9999 plus the manifest give exactly 10000 entries. They are empty and the
  // document refers to none of them, yet they count.
  for (int i = 1; i < 10000; ++i) many.push_back({"extra/" + std::to_string(i), {}});
  EXPECT_TRUE(read(many));
  many.push_back({"extra/last", {}});
  EXPECT_EQ(read(many).error(), "zip: project contains 10001 entries; max is 10000");
}

}  // namespace
