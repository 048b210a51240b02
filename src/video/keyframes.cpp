/*
 * Measures how far apart a video's keyframes lie and turns that into a pre-seek pad in seconds.
 * The probe builds an ffprobe command line, runs it, parses the listing line by line into keyframe
 * times and reduces those to one gap. Failure at any step gives an empty optional, which the pad
 * calculation accepts and answers with its maximum. Nothing is shared between calls.
 */
#include "video/keyframes.h"

#include <algorithm>
#include <cmath>

#include "platform/process.h"
#include "video/numbers.h"
#include "video/probe.h"

namespace quorvane::video {

std::optional<double> parse_keyframe_packet_line(std::string_view line) {
  const auto comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto time = parse_decimal_double(trim_ascii(line.substr(0, comma)));
  if (!time || !std::isfinite(*time)) return std::nullopt;
  std::string_view flags = line.substr(comma + 1);
  // Cuts at a further comma, so in "1.5,_,K" the K does not count: only the second field is
  // searched.
  flags = trim_ascii(flags.substr(0, flags.find(',')));
  if (flags.find('K') == std::string_view::npos) return std::nullopt;
  return time;
}

std::optional<double> keyframe_interval_from_times(std::vector<double> times) {
  // Neighbours are only meaningful in time order, and packets need not be listed that way. Times
  // 5, 0, 2, 5 sort to 0, 2, 5, 5 with gaps 2, 3 and 0; the duplicate's 0 is skipped and 3 is
  // returned.
  std::sort(times.begin(), times.end());
  std::optional<double> largest;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double gap = times[i] - times[i - 1];
    if (!(gap > 0.0) || !std::isfinite(gap)) continue;
    if (!largest || gap > *largest) largest = gap;
  }
  return largest;
}

std::optional<double> keyframe_interval_from_packets(std::string_view packet_lines) {
  std::vector<double> times;
  while (!packet_lines.empty()) {
    const auto end = packet_lines.find('\n');
    std::string_view line = packet_lines.substr(0, end);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos)
      line.remove_suffix(1);
    if (auto t = parse_keyframe_packet_line(line)) times.push_back(*t);
    if (end == std::string_view::npos) break;
    // After a final newline this leaves an empty view, which ends the loop.
    packet_lines.remove_prefix(end + 1);
  }
  return keyframe_interval_from_times(std::move(times));
}

std::vector<std::string> keyframe_probe_args(std::string_view input_argument) {
  return {"-v",
          "error",
          "-select_streams",
          "v:0",
          "-show_entries",
          "packet=pts_time,flags",
          "-of",
          "csv=print_section=0",
          "-read_intervals",
          "%+20",
          std::string(kProtocolWhitelistOption),
          std::string(kProtocolWhitelist),
          "-i",
          std::string(input_argument)};
}

std::optional<std::string> run_ffprobe_listing(const std::filesystem::path& ffprobe_path,
                                               std::vector<std::string> args) {
  // The program path must come first; args is a by-value copy, so the caller's list stays
  // unchanged.
  args.insert(args.begin(), ffprobe_path.string());
  platform::SpawnOptions options;
  options.search_path = false;
  auto run = platform::run_process(args, {}, std::chrono::hours(24 * 365), options);
  if (!run || run->exit_code != 0) return std::nullopt;
  return utf8_lossy(std::move(run->stdout_text));
}

std::optional<double> probe_keyframe_interval(const std::filesystem::path& ffprobe_path,
                                              std::string_view video_path) {
  auto input = video_input_argument(video_path);
  if (!input) return std::nullopt;
  auto listing = run_ffprobe_listing(ffprobe_path, keyframe_probe_args(*input));
  if (!listing) return std::nullopt;
  return keyframe_interval_from_packets(*listing);
}

double pre_seek_pad_secs(std::optional<double> keyframe_interval) {
  if (keyframe_interval && std::isfinite(*keyframe_interval) && *keyframe_interval > 0.0) {
    // An interval of 1.0 gives 1.25, while 1.9 would give 2.15 and is capped at 2.0.
    return std::min(*keyframe_interval + 0.25, kMaxPreSeekPadSecs);
  }
  return kMaxPreSeekPadSecs;
}

}  // namespace quorvane::video
