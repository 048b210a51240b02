/*
 * Checks where the ffmpeg and ffprobe binaries are looked for. A SidecarLocations value holds a
 * resource folder, a callback naming the running executable, and configured paths.
 * sidecar_candidates turns it into an ordered list, and resolve_sidecar_path picks the first
 * candidate that exists, else the resource-folder path. The tests that touch the disk work in a
 * fresh TempDir, because the answer depends on what exists at the moment of the call.
 */
#include "video/sidecar.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

using namespace quorvane::video;
using quorvane::testing::TempDir;

namespace {

void touch(const std::filesystem::path& p) {
  // An ofstream does not create missing folders, so without this a nested path such as usr/ffprobe
  // would silently give no file.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
}

SidecarLocations locations(const std::filesystem::path& resource, const std::filesystem::path& exe,
                           const std::filesystem::path& configured) {
  SidecarLocations l;
  l.resource_dir = resource;
  // Captures a copy, since the callback runs after the reference parameter may have gone.
  l.current_executable = [exe] { return std::optional(exe); };
  l.configured_ffmpeg = configured;
  l.configured_ffprobe = configured;
  return l;
}

}  // namespace

TEST(SidecarPath, ResourceFolderEqualToTheExecutableFolderIsOneCandidate) {
  TempDir dir;
  touch(dir / "ffmpeg");
  auto l = locations(dir.path(), dir / "quorvane", dir / "configured-ffmpeg");
  auto list = sidecar_candidates(l, "ffmpeg");
  ASSERT_EQ(list.size(), 2u);  // the resource folder and the configured path
  EXPECT_EQ(list[0].source, SidecarSource::ResourceDir);
  EXPECT_EQ(list[1].source, SidecarSource::ConfiguredPath);
  EXPECT_EQ(resolve_sidecar_path(l, "ffmpeg"), dir / "ffmpeg");
}

TEST(SidecarPath, EachLocationWinsWhenOnlyItHoldsTheFile) {
  TempDir dir;
  const auto resource = dir / "res";
  const auto bin = dir / "bin";
  const auto configured = dir / "usr" / "ffprobe";
  std::filesystem::create_directories(resource);
  auto l = locations(resource, bin / "quorvane", configured);

  // Nothing anywhere: the resource-folder path, which does not exist.
  EXPECT_EQ(resolve_sidecar_path(l, "ffprobe"), resource / "ffprobe");
  // Files appear from the lowest priority to the highest and none is removed, so each new answer
  // proves that its location beats the earlier ones.
  touch(configured);
  EXPECT_EQ(resolve_sidecar_path(l, "ffprobe"), configured);
  touch(bin / "ffprobe");
  EXPECT_EQ(resolve_sidecar_path(l, "ffprobe"), bin / "ffprobe");
  // A folder named like the file counts as found.
  std::filesystem::create_directories(resource / "ffprobe");
  EXPECT_EQ(resolve_sidecar_path(l, "ffprobe"), resource / "ffprobe");
}

TEST(SidecarPath, NoResourceFolderAndNoFileAnswersNothing) {
  TempDir dir;
  // With no resource folder set there is no path to fall back on, hence nullopt.
  SidecarLocations l;
  l.configured_ffmpeg = dir / "missing";
  EXPECT_EQ(resolve_sidecar_path(l, "ffmpeg"), std::nullopt);
}

TEST(SidecarPath, CandidatesCompareByComponents) {
  // Doubled slashes and single dots are ignored, but letter case counts and ".." is not folded.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"a/b", "a//b/", true}, {"/x/./y", "/x/y", true}, {"/x/y", "/x/Y", false},
      {"/x/y", "x/y", false}, {"/x/y/..", "/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path_components(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(SidecarPath, DefaultLocationsEndWithTheConfiguredDebianPaths) {
  EXPECT_EQ(configured_ffmpeg_path(), "/usr/bin/ffmpeg");
  EXPECT_EQ(configured_ffprobe_path(), "/usr/bin/ffprobe");
  auto list = sidecar_candidates(default_sidecar_locations(), kFfprobeFileName);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().source, SidecarSource::ConfiguredPath);
  EXPECT_EQ(list.back().path, "/usr/bin/ffprobe");
  EXPECT_EQ(list.front().source, SidecarSource::ResourceDir);
}
