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

// The frame count of a video whose length ffprobe cannot tell (no frame count and no
// duration, as in a WebM or Matroska file written as a live stream, which has neither index
// nor duration): from the packets of its first video stream, the span from its first
// picture to the end of its last one, plus the lead of a video that starts after the
// container, at `frame_rate`; at least 1. None when no packet has a time.
std::optional<std::uint64_t> video_frame_count_from_packets(std::string_view packet_lines,
                                                            double frame_rate,
                                                            double video_start_secs);
// Runs ffprobe over every packet of the first video stream ("packet=pts_time,duration_time")
// and counts as above; none when it cannot run or fails.
std::optional<std::uint64_t> probe_video_frame_count(const std::filesystem::path& ffprobe_path,
                                                     std::string_view video_path, double frame_rate,
                                                     double video_start_secs);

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

// Runs the steps above in order; a video of unknown length is counted by its packets. Errors:
// "bundled ffprobe not found", "bundled ffmpeg not found", the path refusal, the probe's
// texts. The keyframe probe and the packet count never fail the open.
std::expected<PreparedVideoSource, std::string> prepare_video_source(
    const SidecarLocations& locations, std::string_view video_path);

}  // namespace quorvane::video
