// Placeholder bodies while the video area is being written.
#include <cstdlib>
#include <fstream>

#include "video/decode.h"
#include "video/keyframes.h"
#include "video/opening.h"
#include "video/probe.h"
#include "video/sidecar.h"

namespace quorvane::video {

namespace {
// The one error text shared by the calls below that fail without looking at their input.
std::string not_ready() { return "video decoding is not available in this build"; }
}  // namespace

std::string_view sidecar_source_name(SidecarSource s) {
  switch (s) {
    case SidecarSource::ResourceDir: return "ResourceDir";
    case SidecarSource::CurrentExecutableDir: return "CurrentExecutableDir";
    case SidecarSource::FrameworkExecutableBase: return "FrameworkExecutableBase";
    case SidecarSource::ConfiguredPath: return "ConfiguredPath";
  }
  return "ResourceDir";
}
std::filesystem::path configured_ffmpeg_path() { return QV_CONFIGURED_FFMPEG; }
std::filesystem::path configured_ffprobe_path() { return QV_CONFIGURED_FFPROBE; }
// The default member initializers still fill the two configured paths; both folders stay none and
// current_executable stays an empty function, which must be tested before a call.
SidecarLocations default_sidecar_locations() { return {}; }
std::optional<std::filesystem::path> current_executable_path() { return std::nullopt; }
std::vector<SidecarCandidate> sidecar_candidates(const SidecarLocations&, std::string_view) {
  return {};
}
// Compares with the library's path equality: "/a//b" equals "/a/b", but a trailing separator or a
// "." component makes two paths differ.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a == b;
}
// Answers none without a log event, so a caller has to handle having no path to start.
std::optional<std::filesystem::path> resolve_sidecar_path(const SidecarLocations&,
                                                          std::string_view) {
  return std::nullopt;
}

// Refuses every path, an absolute one too: "/tmp/a.mp4" gives the not-absolute text followed by
// "/tmp/a.mp4".
std::expected<std::string, std::string> video_input_argument(std::string_view p) {
  return std::unexpected(std::string(kVideoPathNotAbsolute) + std::string(p));
}
std::vector<std::string> ffprobe_probe_args(std::string_view) { return {}; }
std::expected<VideoMetadata, std::string> parse_ffprobe_output(const std::filesystem::path&,
                                                               std::string_view) {
  return std::unexpected(not_ready());
}
std::expected<VideoMetadata, std::string> video_metadata_from_ffprobe_json(std::string_view) {
  return std::unexpected(not_ready());
}
// None is also the declared answer for text that does not read as a ratio, so callers already have
// a branch for it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_ffprobe_ratio(std::string_view) {
  return std::nullopt;
}
std::optional<double> ffprobe_ratio_value(std::string_view) { return std::nullopt; }
// 0 is the value the declaration gives when neither duration is present.
double ffprobe_duration_secs(const json::Value&, const json::Value&) { return 0; }
std::string ffprobe_string_member(const json::Value&, std::string_view) { return {}; }
std::uint32_t ffprobe_rotation_degrees(const json::Value&) { return 0; }
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> video_display_size(
    std::uint32_t, std::uint32_t, std::pair<std::uint32_t, std::uint32_t>, std::uint32_t) {
  return std::unexpected(not_ready());
}
// Leaves out as it was; a caller that appends around this call gets no object text from it.
void serialize_video_probe_info(const VideoMetadata&, std::string&) {}
// The empty braces make a JSON null, not an empty object.
nlohmann::ordered_json video_metadata_json(const VideoMetadata&) { return {}; }
std::expected<std::string, std::string> serialize_video_import_result(const VideoImportResult&) {
  return std::unexpected(not_ready());
}

// Tests for one mode only, so any other value reads as "sidecar-software".
std::string_view video_decode_mode_text(VideoDecodeMode m) {
  return m == VideoDecodeMode::SidecarD3d11va ? "sidecar-d3d11va" : "sidecar-software";
}
// Both overloads choose software decoding whatever the metadata or the requested mode says.
VideoDecodeMode select_video_decode_backend(const VideoMetadata&) {
  return VideoDecodeMode::SidecarSoftware;
}
VideoDecodeMode select_video_decode_backend(const VideoMetadata&,
                                            std::optional<std::string_view>) {
  return VideoDecodeMode::SidecarSoftware;
}
// A known depth wins and everything else counts as 8 bits; the two text arguments are ignored, so
// a 10-bit format name without a known depth still gives 8.
std::uint8_t pixel_format_bit_depth(std::string_view, std::string_view,
                                    std::optional<std::uint8_t> known) {
  return known.value_or(8);
}
std::string format_decode_number(double) { return "0"; }
VideoSeekSplit video_seek_split(std::uint64_t, double, double) { return {}; }
std::string video_decode_filter(double, std::uint32_t, std::uint32_t) { return {}; }
std::expected<std::size_t, std::string> video_decode_frame_bytes(std::uint32_t, std::uint32_t) {
  return std::unexpected(not_ready());
}
std::expected<std::vector<std::string>, std::string> build_video_decode_args(
    std::string_view, std::string_view, std::string_view, std::string_view,
    std::optional<std::string_view>, bool) {
  return std::unexpected(not_ready());
}
std::expected<DecodedFrames, std::string> decode_video_frames(const VideoDecodeRequest&, bool) {
  return std::unexpected(not_ready());
}
// Fails directly, without a first attempt through decode_video_frames.
std::expected<DecodedFrames, std::string> decode_video_frames_with_fallback(
    const VideoDecodeRequest&) {
  return std::unexpected(not_ready());
}
std::expected<void, std::string> convert_live_video_frame(std::span<std::uint8_t>, bool) {
  return std::unexpected(not_ready());
}
// Null means there is no table, so the pointer has to be tested before use.
const std::vector<std::uint8_t>* video_color_table() { return nullptr; }

// Defined ahead of the members below because unique_ptr needs the complete type wherever it may
// delete the state: in the constructor, the move assignment and the destructor.
struct FfmpegFrameReader::State {};
FfmpegFrameReader::FfmpegFrameReader(std::unique_ptr<State> s) : state_(std::move(s)) {}
FfmpegFrameReader::FfmpegFrameReader(FfmpegFrameReader&&) noexcept = default;
FfmpegFrameReader& FfmpegFrameReader::operator=(FfmpegFrameReader&&) noexcept = default;
// Defaulted here and not in the class, since State is complete only from this point on.
FfmpegFrameReader::~FfmpegFrameReader() = default;
// Fails before any process is started, so no reader comes out of it.
std::expected<FfmpegFrameReader, std::string> FfmpegFrameReader::start(
    const std::filesystem::path&, const std::vector<std::string>&) {
  return std::unexpected(not_ready());
}
std::expected<bool, std::string> FfmpegFrameReader::read_frame(std::span<std::uint8_t>) {
  return std::unexpected(not_ready());
}
std::expected<FfmpegFrameReader::Exit, std::string> FfmpegFrameReader::finish() {
  return std::unexpected(not_ready());
}
void FfmpegFrameReader::kill() {}
void FfmpegFrameReader::kill_and_reap() {}
// -1 stands for no process. It must not reach the system's kill call, where -1 addresses every
// process the caller may signal.
pid_t FfmpegFrameReader::pid() const { return -1; }

std::optional<double> parse_keyframe_packet_line(std::string_view) { return std::nullopt; }
std::optional<double> keyframe_interval_from_times(std::vector<double>) { return std::nullopt; }
std::optional<double> keyframe_interval_from_packets(std::string_view) { return std::nullopt; }
std::vector<std::string> keyframe_probe_args(std::string_view) { return {}; }
std::optional<double> probe_keyframe_interval(const std::filesystem::path&, std::string_view) {
  return std::nullopt;
}
// The same constant whether or not an interval is known.
double pre_seek_pad_secs(std::optional<double>) { return kMaxPreSeekPadSecs; }

// Both id functions answer the bare prefix for every input, so equal ids here do not mean equal
// files.
std::string video_source_id(std::string_view, std::uint64_t) { return "video-"; }
std::string video_source_id_for_file(std::string_view) { return "video-"; }
// A rate of 0, a negative one or NaN fails the comparison and becomes 30; 23.976 is kept.
double source_frame_rate(const VideoMetadata& m) {
  return m.avg_frame_rate > 0 ? m.avg_frame_rate : kFallbackFrameRate;
}
void log_selected_video_decode_mode(const VideoMetadata&, VideoDecodeMode, double) {}
std::expected<PreparedVideoSource, std::string> prepare_video_source(const SidecarLocations&,
                                                                     std::string_view) {
  return std::unexpected(not_ready());
}

}  // namespace quorvane::video
