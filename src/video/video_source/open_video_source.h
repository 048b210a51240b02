#pragma once
// Opening a video source: the steps before registration (executables, probe, keyframe probe,
// decode mode, id) run with no lock held; then the source is registered under its id with a
// budget rebalance under the `sources` lock, and an extracted generated video is recorded
// for deletion at the next clear.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "video/video_source/video_source_store.h"
#include "video/opening.h"

namespace quorvane::video::video_source {

struct OpenedVideoSource {
  video::VideoMetadata meta;
  std::string id;
};

std::expected<OpenedVideoSource, std::string> open_video_source(
    VideoSourceStore& store, const video::SidecarLocations& locations, std::string_view path);

// Registration and the generated-video record of a prepared source.
std::expected<OpenedVideoSource, std::string> register_prepared_video_source(
    VideoSourceStore& store, std::string_view path, video::PreparedVideoSource prepared);

}  // namespace quorvane::video::video_source
