#pragma once
// The keyframe spacing of a video: ffprobe lists the packets of the first video stream in
// the first 20 seconds ("-read_intervals" "%+20"), one "time,flags" line each; the interval
// is the largest positive gap between neighbouring keyframe times. The pre-seek pad of a
// source follows from it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::video {

inline constexpr double kMaxPreSeekPadSecs = 2.0;

// The time of a keyframe line ("1.5,K_", "1.5 , K"); none for a line without a comma, a
// time that does not read or is not finite, or flags (the second field) without "K".
std::optional<double> parse_keyframe_packet_line(std::string_view line);

// The largest positive, finite gap between neighbouring times once sorted; none with
// fewer than two distinct times.
std::optional<double> keyframe_interval_from_times(std::vector<double> times);

// The interval from ffprobe's packet listing (lines split at "\n", a "\r" before it removed).
std::optional<double> keyframe_interval_from_packets(std::string_view packet_lines);

// The arguments of the keyframe probe for an input argument from `video_input_argument`:
// "-v" "error" "-select_streams" "v:0" "-show_entries" "packet=pts_time,flags" "-of"
// "csv=print_section=0" "-read_intervals" "%+20" "-protocol_whitelist" "file,pipe" "-i" input.
std::vector<std::string> keyframe_probe_args(std::string_view input_argument);

// Runs ffprobe with `args` (the arguments after the program) and answers what it printed; none
// when it cannot start or exits non-zero.
std::optional<std::string> run_ffprobe_listing(const std::filesystem::path& ffprobe_path,
                                               std::vector<std::string> args);

// Runs the keyframe probe; none when the path is refused, ffprobe cannot start or exits
// non-zero, or fewer than two keyframes were listed.
std::optional<double> probe_keyframe_interval(const std::filesystem::path& ffprobe_path,
                                              std::string_view video_path);

// min(interval + 0.25, 2.0) for a positive finite interval, else 2.0.
double pre_seek_pad_secs(std::optional<double> keyframe_interval);

}  // namespace quorvane::video
