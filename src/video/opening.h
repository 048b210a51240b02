#pragma once
// The steps of opening a video source that come before its registration in the store:
// both executables found, the stream probe, the keyframe probe, the decode mode, the
// pre-seek pad, the info event "selected video decode mode" and the source id.
//
// The id is "video-" + the 32 lower-case hex digits of the MD5 digest of "path|size" (the
// file size in bytes, 0 when it cannot be read).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "video/decode.h"
#include "video/probe.h"
#include "video/sidecar.h"

namespace quorvane::video {

// "video-" + hex MD5 of `path` + "|" + `size`.
std::string video_source_id(std::string_view path, std::uint64_t size);
// The same with the file's size read from the file system (0 when it cannot be read).
std::string video_source_id_for_file(std::string_view path);

// The frame rate of a source entry: avgFrameRate when above 0, else 30.
double source_frame_rate(const VideoMetadata& meta);

// The info event of the decode-mode choice (target `quorvane::perf`).
void log_selected_video_decode_mode(const VideoMetadata& meta, VideoDecodeMode mode,
                                    double pre_seek_pad);

// Everything the store needs to register a source.
struct PreparedVideoSource {
  std::string id;
  VideoMetadata info;  // with keyframe_interval_secs filled in
  std::filesystem::path ffmpeg_path;
  std::filesystem::path ffprobe_path;
  double frame_rate = kFallbackFrameRate;
  double pre_seek_pad_secs = 2.0;
  VideoDecodeMode mode = VideoDecodeMode::SidecarSoftware;
};

// Runs the steps above in order. Errors: "bundled ffprobe not found", "bundled ffmpeg not
// found", the path refusal, the probe's texts. The keyframe probe never fails the open.
std::expected<PreparedVideoSource, std::string> prepare_video_source(
    const SidecarLocations& locations, std::string_view video_path);

}  // namespace quorvane::video
