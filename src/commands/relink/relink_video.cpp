// The video side of the relink checks: the replacement's probe and the saved-range check of
// a loaded replacement source, through the FFmpeg and ffprobe executables.
#include <cmath>

#include "shell/blocking_pool.h"
#include "commands/relink/relink_media.h"
#include "video/decode.h"

namespace quorvane::commands::relink {

namespace {

// The finite test comes in addition to the sign test because positive infinity would pass `v >
// 0.0`; NaN fails both.
bool positive_finite(double v) {
  return std::isfinite(v) && v > 0.0;
}

std::expected<size_t, std::string> decode_endpoint(const EndpointDecode& request,
                                                   video::VideoDecodeMode mode) {
  video::VideoDecodeRequest decode;
  decode.ffmpeg_path = request.ffmpeg;
  decode.video_path = request.video_path;
  decode.start_frame = request.frame;
  decode.frame_rate = request.frame_rate;
  // The seek lead goes to the decoder as its keyframe interval. With the header's rule, a source
  // with keyframes 1 second apart is decoded with 1.25 here.
  decode.keyframe_interval = request.seek_lead_secs;
  decode.frame_count = 1;
  decode.width = request.width;
  decode.height = request.height;
  decode.mode = mode;
  auto frames = video::decode_video_frames_with_fallback(decode);
  if (!frames) return std::unexpected(std::move(frames.error()));
  return frames->size();
}

}  // namespace

std::optional<std::filesystem::path> resolve_relink_tool(const RelinkServices& services,
                                                         std::string_view file_name) {
  return video::resolve_sidecar_path(services.sidecars, file_name);
}

// Duration is tested before frame rate, so a probe lacking both is reported as having no valid
// duration.
std::expected<void, std::string> check_video_probe_timing(const video::VideoMetadata& meta) {
  if (!positive_finite(meta.duration_secs)) {
    return std::unexpected(
        std::string("The media file has no valid duration; its saved range cannot be verified"));
  }
  if (!positive_finite(meta.avg_frame_rate)) {
    return std::unexpected(
        std::string("The video has no valid frame rate; its saved range cannot be verified"));
  }
  return {};
}

// `info` is written after the probe and the timing check have passed, so on failure it keeps what
// the caller put in it.
std::expected<void, std::string> check_video_replacement(
    const std::string& path, const std::optional<std::filesystem::path>& ffprobe,
    ReplacementMediaInfo& info) {
  if (!ffprobe) return std::unexpected(std::string("bundled ffprobe not found"));
  auto meta = video::parse_ffprobe_output(*ffprobe, path);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (auto timed = check_video_probe_timing(*meta); !timed) return timed;
  // These copies must come before the move into `info.video` below, which gives up the contents of
  // `*meta`. Width and height are the display dimensions of the probe.
  info.durationSecs = meta->duration_secs;
  info.width = meta->display_width;
  info.height = meta->display_height;
  info.video = std::move(*meta);
  return {};
}

EndpointDecoder ffmpeg_endpoint_decoder(const video::VideoMetadata& meta) {
  // The mode is chosen once per source and captured by value, so the returned decoder doesn't
  // depend on `meta` staying alive.
  const video::VideoDecodeMode mode = video::select_video_decode_backend(meta);
  return [mode](const EndpointDecode& request) { return decode_endpoint(request, mode); };
}

std::expected<video::VideoMetadata, std::string> validate_project_relink_video_frames(
    const RelinkServices& services, const std::string& video_id,
    const std::vector<uint64_t>& frames) {
  auto not_loaded = [&] {
    return std::unexpected("video source not loaded: " + video_id);
  };
  // The metadata and the working path come from two separate lookups, and either one may find
  // nothing; both cases give the same text. They run before the blocking task starts.
  auto meta = quorvane::video::video_source::lookup_video_source(*services.videos, video_id);
  if (!meta) return not_loaded();
  auto working = quorvane::video::video_source::video_working_path(*services.videos, video_id);
  if (!working) return not_loaded();
  auto ffmpeg = resolve_relink_tool(services, video::kFfmpegFileName);
  if (!ffmpeg) return std::unexpected(std::string("bundled ffmpeg not found"));
  return run_blocking<video::VideoMetadata>(
      "Cannot validate saved video ranges: ",
      [meta = std::move(*meta), frames, working = std::move(*working), ffmpeg = *ffmpeg] {
        return check_saved_video_endpoints(meta, frames, working, ffmpeg,
                                           ffmpeg_endpoint_decoder(meta));
      });
}

}  // namespace quorvane::commands::relink
