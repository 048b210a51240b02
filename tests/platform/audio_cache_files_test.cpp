/*
 * Fills a temporary folder with matching and near-miss names, then drains one directory listing
 * through repeated calls until nothing comes back. The returned names and sizes are gathered in a
 * map and compared as a whole, so a missing or an extra file fails alike.
 */
#include "platform/audio_cache_files.h"

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvane::platform {
namespace {

using quorvane::testing::TempDir;

TEST(AudioCacheFiles, ReturnsStaleWavFilesWithTheirSize) {
  TempDir dir;
  // name -> returned
  const std::map<std::string, bool> files{
      {"take.wav", true},       {"..wav", true},           {"a.b.wav", true},
      {"in-use.wav", false},    {"take.tmp.wav", false},   {"take.WAV", false},
      {"take.wav.part", false}, {".wav", false},           {"take.", false},
      {"wav", false},           {"take.tmp.x.wav", false}, {"take.wave", false},
  };
  // Each file holds its own name, so its expected size is the name's length: 8 bytes for take.wav.
  for (const auto& [name, returned] : files) std::ofstream(dir / name) << name;
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.wav");
  std::ofstream(dir / "vanished.wav") << "x";
  const std::set<std::filesystem::path> in_use{dir / "in-use.wav"};

  // The listing has to be opened before the removal, or the vanished file would not be tested.
  std::filesystem::directory_iterator listing(dir.path());
  // Listed but gone before its metadata is read: skipped.
  std::filesystem::remove(dir / "vanished.wav");
  std::map<std::string, uint64_t> found;
  while (const auto file = next_stale_audio_cache_file(listing, in_use)) {
    EXPECT_EQ(file->path.parent_path(), dir.path());
    EXPECT_GT(file->modified.time_since_epoch().count(), 0);
    found[file->path.filename().string()] = file->size;
  }
  std::map<std::string, uint64_t> expected;
  for (const auto& [name, returned] : files) {
    if (returned) expected[name] = name.size();
  }
  // The link itself is the entry; it is not followed.
  expected["dangling.wav"] = (dir / "nowhere").string().size();
  EXPECT_EQ(found, expected);
  // A drained listing keeps giving nothing.
  EXPECT_FALSE(next_stale_audio_cache_file(listing, in_use));
}

}  // namespace
}  // namespace quorvane::platform
