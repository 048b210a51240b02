/*
 * Opens a video source by chaining the sidecar lookup, the stream probe, the keyframe probe and
 * the choice of decode mode into one PreparedVideoSource. prepare_video_source drives the
 * sequence, and each step reads what earlier ones stored in `prepared`, so their order matters.
 * The packet count is a slower fallback that reads the timing of the whole stream, and it runs
 * only when the probe found neither a frame count nor a duration. Missing executables and a failed
 * stream probe end the open with an error text.
 */
#include "video/opening.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "logging/log.h"
#include "logging/perf.h"
#include "video/keyframes.h"
#include "video/numbers.h"

namespace quorvane::video {

std::string video_source_id(std::string_view path, std::uint64_t size) {
  // The id depends on path and size alone: opening the same path again gives the same id as long
  // as the file's size stays the same.
  const std::string text = std::string(path) + "|" + std::to_string(size);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "video-";
  for (unsigned int i = 0; i < length; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 15];
  }
  return id;
}

std::string video_source_id_for_file(std::string_view path) {
  struct stat st;
  const std::string p(path);
  const std::uint64_t size =
      ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return video_source_id(path, size);
}

double source_frame_rate(const VideoMetadata& meta) {
  // The comparison is false for NaN too, so that also gives the fallback.
  return meta.avg_frame_rate > 0.0 ? meta.avg_frame_rate : kFallbackFrameRate;
}

void log_selected_video_decode_mode(const VideoMetadata& meta, VideoDecodeMode mode,
                                    double pre_seek_pad) {
  const std::string interval =
      meta.keyframe_interval_secs
          ? "Some(" + format_decode_number(*meta.keyframe_interval_secs) + ")"
          : std::string("None");
  QV_INFO(logging::kPerfTarget, "selected video decode mode", {"video_codec", meta.video_codec},
          {"pix_fmt", meta.pix_fmt}, {"bit_depth", static_cast<unsigned>(meta.bit_depth)},
          {"color_range", meta.color_range}, {"color_space", meta.color_space},
          {"color_transfer", meta.color_transfer}, {"decode_mode", video_decode_mode_text(mode)},
          {"keyframe_interval_secs", interval}, {"pre_seek_pad_secs", pre_seek_pad});
}

std::optional<std::uint64_t> video_frame_count_from_packets(std::string_view packet_lines,
                                                            double frame_rate,
                                                            double video_start_secs) {
  // Written as a negation so that NaN is refused along with zero and negative rates; the rate is a
  // divisor below.
  if (!(std::isfinite(frame_rate) && frame_rate > 0.0)) return std::nullopt;
  std::optional<double> first;
  std::optional<double> end;
  while (!packet_lines.empty()) {
    const auto line_end = packet_lines.find('\n');
    std::string_view line = packet_lines.substr(0, line_end);
    packet_lines.remove_prefix(line_end == std::string_view::npos ? packet_lines.size()
                                                                  : line_end + 1);
    const auto comma = line.find(',');
    auto pts = parse_decimal_double(trim_ascii(line.substr(0, comma)));
    // Skips lines whose time does not read, such as "N/A", and also "nan" and "inf", which
    // parse_decimal_double accepts.
    if (!pts || !std::isfinite(*pts)) continue;
    std::optional<double> duration;
    if (comma != std::string_view::npos) {
      std::string_view rest = line.substr(comma + 1);
      // Cuts at the next comma, so further fields or a trailing comma do not spoil the duration.
      duration = parse_decimal_double(trim_ascii(rest.substr(0, rest.find(','))));
    }
    // A packet without a usable duration shows its picture for one frame.
    const double shown =
        duration && std::isfinite(*duration) && *duration > 0.0 ? *duration : 1.0 / frame_rate;
    // Packets arrive in decoding order, where B-frames put the times out of sequence, so the
    // earliest start and the latest end are tracked instead of the first and last lines.
    first = first ? std::min(*first, *pts) : *pts;
    end = end ? std::max(*end, *pts + shown) : *pts + shown;
  }
  if (!first) return std::nullopt;
  const double lead =
      std::isfinite(video_start_secs) && video_start_secs > 0.0 ? video_start_secs : 0.0;
  // Three packets at 0, 0.04 and 0.08 s, each 0.04 s long, span 0.12 s, which is 3 frames at 25
  // fps; a lead of 0.4 s adds 10 and gives 13.
  const double frames = std::round((*end - *first + lead) * frame_rate);
  if (!(frames >= 1.0)) return 1;
  // As a double this literal is 2^64, the first value that does not fit; converting it or anything
  // larger would be undefined.
  if (frames >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

std::optional<std::uint64_t> probe_video_frame_count(const std::filesystem::path& ffprobe_path,
                                                     std::string_view video_path, double frame_rate,
                                                     double video_start_secs) {
  auto input = video_input_argument(video_path);
  // The refusal text is dropped, since callers learn only that there is no count.
  if (!input) return std::nullopt;
  auto listing = run_ffprobe_listing(
      ffprobe_path,
      {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,duration_time",
       "-of", "csv=print_section=0", std::string(kProtocolWhitelistOption),
       std::string(kProtocolWhitelist), "-i", std::move(*input)});
  if (!listing) return std::nullopt;
  return video_frame_count_from_packets(*listing, frame_rate, video_start_secs);
}

std::expected<PreparedVideoSource, std::string> prepare_video_source(
    const SidecarLocations& locations, std::string_view video_path) {
  PreparedVideoSource prepared;
  auto ffprobe = resolve_sidecar_path(locations, kFfprobeFileName);
  if (!ffprobe) return std::unexpected("bundled ffprobe not found");
  auto ffmpeg = resolve_sidecar_path(locations, kFfmpegFileName);
  if (!ffmpeg) return std::unexpected("bundled ffmpeg not found");
  prepared.ffprobe_path = std::move(*ffprobe);
  prepared.ffmpeg_path = std::move(*ffmpeg);
  auto meta = parse_ffprobe_output(prepared.ffprobe_path, video_path);
  if (!meta) return std::unexpected(meta.error());
  prepared.info = std::move(*meta);
  // Must come before the pre-seek pad and the log event, which both read the interval.
  prepared.info.keyframe_interval_secs = probe_keyframe_interval(prepared.ffprobe_path, video_path);
  prepared.frame_rate = source_frame_rate(prepared.info);
  // Without a frame count or a duration the probe's count is a single frame.
  if (prepared.info.nb_frames_derived && !(prepared.info.duration_secs > 0.0)) {
    if (auto count = probe_video_frame_count(prepared.ffprobe_path, video_path, prepared.frame_rate,
                                             prepared.info.video_start_secs)) {
      prepared.info.nb_frames = *count;
    }
  }
  prepared.mode = select_video_decode_backend_here(prepared.info, prepared.ffmpeg_path);
  prepared.pre_seek_pad_secs = pre_seek_pad_secs(prepared.info.keyframe_interval_secs);
  log_selected_video_decode_mode(prepared.info, prepared.mode, prepared.pre_seek_pad_secs);
  prepared.id = video_source_id_for_file(video_path);
  return prepared;
}

}  // namespace quorvane::video
