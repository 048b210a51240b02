#pragma once
// Video probing: what ffprobe reports about the video stream of one file, reduced to one
// record, `VideoMetadata`, with the frame-size limits of the video pipeline enforced.
//
// Every path handed to ffprobe or FFmpeg is written "file:" + the absolute path, and
// "-protocol_whitelist" "file,pipe" stands before each "-i": a path from a project or the
// page can then name neither a network address, another protocol, nor an option. A path
// that is not absolute, or names a FIFO, a device or a folder, is refused before anything is
// started.
//
// `parse_ffprobe_output` runs ffprobe (standard input /dev/null, both outputs captured),
// waits for it and parses its JSON reply; it holds no shared state and may run on several
// threads at once. Failures are texts; nothing is logged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace quorvane::video {

inline constexpr std::uint32_t kMaxFrameEdge = 16384;
inline constexpr std::uint64_t kMaxFrameArea = 67108864;
inline constexpr double kFallbackFrameRate = 30.0;

// The texts of a refused video path.
inline constexpr std::string_view kVideoPathNotAbsolute = "video path is not an absolute path: ";
inline constexpr std::string_view kVideoPathNotRegular = "video path is not a regular file: ";

// The input argument for a video path: "file:" + the path; refused with
// kVideoPathNotAbsolute + path when it is not absolute (a relative name, "-x", "http://...",
// "concat:...") or holds a NUL byte, and with kVideoPathNotRegular + path when it names an
// existing entry that is not a regular file (links followed): a FIFO, a device, a folder.
std::expected<std::string, std::string> video_input_argument(std::string_view video_path);

// The two arguments that stand before every "-i" of a probe or decode run.
inline constexpr std::string_view kProtocolWhitelistOption = "-protocol_whitelist";
inline constexpr std::string_view kProtocolWhitelist = "file,pipe";

// The probe record; the JSON form has these 23 members in this order.
struct VideoMetadata {
  std::uint32_t width = 0;                          // "width"
  std::uint32_t height = 0;                         // "height"
  std::uint32_t display_width = 0;                  // "displayWidth"
  std::uint32_t display_height = 0;                 // "displayHeight"
  double duration_secs = 0.0;                       // "durationSecs"
  double avg_frame_rate = 0.0;                      // "avgFrameRate"
  double r_frame_rate = 0.0;                        // "rFrameRate"
  std::uint64_t nb_frames = 0;                      // "nbFrames"
  bool nb_frames_derived = false;                   // "nbFramesDerived"
  std::string pix_fmt;                              // "pixFmt"
  std::string color_range;                          // "colorRange"
  std::string color_space;                          // "colorSpace"
  std::string color_primaries;                      // "colorPrimaries"
  std::string color_transfer;                       // "colorTransfer"
  std::string profile;                              // "profile"
  std::optional<std::uint8_t> bits_per_raw_sample;  // "bitsPerRawSample"
  std::uint8_t bit_depth = 8;                       // "bitDepth"
  std::uint32_t rotation = 0;                       // "rotation": 0, 90, 180 or 270
  std::pair<std::uint32_t, std::uint32_t> sample_aspect_ratio{1, 1};  // "sampleAspectRatio"
  bool has_audio = false;                                             // "hasAudio"
  std::optional<std::string> audio_codec;                             // "audioCodec"
  std::string video_codec;                                            // "videoCodec"
  std::optional<double> keyframe_interval_secs;                       // "keyframeIntervalSecs"
  // Not part of the JSON form: how long after the container's start (the time a player shows
  // as 0) the video stream starts, in seconds; 0 when either start is unknown. Frame n of a
  // source is the picture shown at n / rate after the container's start, so "nbFrames"
  // counts from there too: the stream's count (or its duration's) plus the lead's frames.
  double video_start_secs = 0.0;
  // Not part of the JSON form: the FFmpeg decoder that reads the stream's alpha plane, or empty.
  // A VP8 or VP9 stream in WebM keeps its alpha in a side channel (tag "alpha_mode" 1) that
  // FFmpeg's own VP8/VP9 decoders drop; only the libvpx decoders read it.
  std::string alpha_decoder;

  bool operator==(const VideoMetadata&) const = default;
};

// The reply of the video import commands.
struct VideoImportResult {
  std::string video_id;
  VideoMetadata meta;
};

// The arguments of the stream probe (the whitelist before "-i") for an
// input argument from `video_input_argument`.
std::vector<std::string> ffprobe_probe_args(std::string_view input_argument);

// Runs ffprobe on the video and parses its reply.
std::expected<VideoMetadata, std::string> parse_ffprobe_output(
    const std::filesystem::path& ffprobe_path, std::string_view video_path);

// The reply parsing of `parse_ffprobe_output`: ffprobe's standard output (UTF-8, invalid
// sequences replaced) to the record, or the first failure's text.
std::expected<VideoMetadata, std::string> video_metadata_from_ffprobe_json(
    std::string_view ffprobe_stdout);

// Supporting readers.
// "a/b" (else "a:b") as two unsigned 32-bit numbers; none without a separator or when a
// piece does not read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_ffprobe_ratio(std::string_view text);
// The ratio's value; a zero denominator counts as absent.
std::optional<double> ffprobe_ratio_value(std::string_view text);
// The stream's `duration`, else the format's, else 0.
double ffprobe_duration_secs(const json::Value& stream, const json::Value& root);
// The stream's `start_time` less the format's, not below 0; 0 when either is absent or does
// not read as a finite number.
double ffprobe_video_start_secs(const json::Value& stream, const json::Value& root);
// The member as text; empty when absent or not a string.
std::string ffprobe_string_member(const json::Value& object, std::string_view key);
// 0, 90, 180 or 270 from the side data's `rotation`, else the tag `rotate`, else 0.
std::uint32_t ffprobe_rotation_degrees(const json::Value& stream);
// The display size after the sample aspect ratio and the rotation, with the coded and
// display limits.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> video_display_size(
    std::uint32_t width, std::uint32_t height, std::pair<std::uint32_t, std::uint32_t> sar,
    std::uint32_t rotation);

// The compact JSON object of the record, appended to `out` (non-finite floats as null).
void serialize_video_probe_info(const VideoMetadata& meta, std::string& out);
// The record as an ordered JSON value, for replies that embed it.
nlohmann::ordered_json video_metadata_json(const VideoMetadata& meta);
// {"videoId":...,"meta":{...}}.
std::expected<std::string, std::string> serialize_video_import_result(
    const VideoImportResult& result);

}  // namespace quorvane::video
