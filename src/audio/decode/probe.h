#pragma once
// What an audio file is, as ffprobe reports it: duration, codec, sample rate, channel count,
// file name and genre tag of the first audio stream.
//
// ffprobe runs with "-v" "error" "-print_format" "json" "-show_format" "-show_streams",
// "-protocol_whitelist" "file" and the input as "file:" + the absolute path. Its report is
// read up to 16 MiB (a longer one fails to parse) and its standard error up to 64 KiB.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvane::audio::decode {

inline constexpr std::size_t kProbeReportMaxBytes = 16 * 1024 * 1024;

struct AudioSourceProbe {
  // The audio stream's duration, else the container's, else 0.
  double duration_secs = 0;
  // The stream's codec name; empty when ffprobe gives none.
  std::string codec;
  // 0 when absent or not an unsigned decimal integer (a leading "+" allowed).
  std::uint32_t sample_rate = 0;
  // 0 when absent or not a non-negative integer (taken modulo 2^32).
  std::uint32_t channels = 0;
  // The last component of the probed path, or the whole path when it has none.
  std::string filename;
  // The first non-blank genre tag of the stream, else of the container, trimmed.
  std::optional<std::string> genre;
};

// The ffprobe arguments (program excluded) for an input argument from `audio_input_argument`.
std::vector<std::string> probe_args(std::string_view input_argument);

// The record of a parsed ffprobe report for the file whose name is `filename`.
std::expected<AudioSourceProbe, std::string> audio_probe_from_report(const json::Value& report,
                                                                     const std::string& filename);

// The last component of `path` ("." components and trailing slashes ignored); the whole
// path when it ends in ".." or has no component.
std::string probe_file_name(std::string_view path);

// Runs ffprobe on `audio_path`; answers the record or an error text.
std::expected<AudioSourceProbe, std::string> probe_audio_file(std::string_view ffprobe_path,
                                                              std::string_view audio_path);

// The record as JSON: "durationSecs", "codec", "sampleRate", "channels", "filename", "genre".
std::string audio_source_probe_json(const AudioSourceProbe& probe);

}  // namespace quorvane::audio::decode
