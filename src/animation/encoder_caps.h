#pragma once
// Which video encoders the FFmpeg executable offers, found out once and kept for the life of
// the process (log target `quorvane::encoder_caps`).
//
// The start-up hook calls `probe_encoder_capabilities` with the resolved FFmpeg path; every
// reader then takes a copy with `encoder_capabilities` (the default value, no encoders, while
// the cache is empty). An H.264 or H.265 encoder counts only when FFmpeg lists it and a
// one-frame test encode with it exits 0 within 5 s. The hardware candidates are tried first;
// when none of a family passes, the software encoder of that family (libx264, libx265) is
// tried the same way, since most Linux machines have no working NVENC, QSV or AMF encoder.
// ProRes (prores_ks) and VP9 (libvpx-vp9) count when FFmpeg lists them.
//
// The cache lock is never held while FFmpeg runs.

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::animation {

inline constexpr std::string_view kEncoderCapsLogTarget = "quorvane::encoder_caps";

struct EncoderCapabilities {
  std::optional<std::string> h264;  // the working H.264 encoder's name
  std::optional<std::string> h265;  // the working H.265 encoder's name
  bool prores = false;              // FFmpeg lists prores_ks
  bool vp9 = false;                 // FFmpeg lists libvpx-vp9
  bool operator==(const EncoderCapabilities&) const = default;
};

// The candidates of each family in the order they are tried, the software one last.
inline constexpr std::string_view kH264Candidates[] = {"h264_nvenc", "h264_qsv", "h264_amf",
                                                       "libx264"};
inline constexpr std::string_view kH265Candidates[] = {"hevc_nvenc", "hevc_qsv", "hevc_amf",
                                                       "libx265"};

inline constexpr std::chrono::milliseconds kEncoderCheckTimeout{5000};

// The encoder name on one line of "ffmpeg -encoders": the second word when the first (the
// flags column) is exactly 6 bytes; none for the column ruler ("------"), the legend lines
// (second word beginning with "=") and anything shorter. Words are separated by Unicode white
// space; a malformed byte reads as U+FFFD, a character of its word.
std::optional<std::string> parse_encoder_list_line(std::string_view line);

// One test encode of a 256x256 transparent frame with `encoder`; the failure text otherwise.
std::expected<void, std::string> check_encoder(
    const std::filesystem::path& ffmpeg, std::string_view encoder,
    std::chrono::milliseconds timeout = kEncoderCheckTimeout);

// The first candidate that FFmpeg lists and that passes its check; a warning
// "hardware encoder failed its runtime check" for every listed candidate that fails.
std::optional<std::string> select_hardware_encoder(
    const std::vector<std::string>& listed, std::span<const std::string_view> candidates,
    const std::filesystem::path& ffmpeg,
    std::chrono::milliseconds timeout = kEncoderCheckTimeout);

// The once-filled slot. The editor uses `process_encoder_caps()`; tests make their own.
class EncoderCapsCache {
public:
  EncoderCapabilities get() const;
  // Runs the probe unless a value is stored, stores it and answers the stored value; on a
  // failed encoder listing logs "ffmpeg encoder probe failed; leaving caps cache empty" and
  // answers the default value.
  EncoderCapabilities probe(const std::filesystem::path& ffmpeg,
                            std::chrono::milliseconds timeout = kEncoderCheckTimeout);
  bool filled() const;

private:
  mutable std::mutex mutex_;
  std::optional<EncoderCapabilities> value_;
};

EncoderCapsCache& process_encoder_caps();
EncoderCapabilities encoder_capabilities();
EncoderCapabilities probe_encoder_capabilities(const std::filesystem::path& ffmpeg);

// The containers the front end may offer: "mp4", "mov", "webm" as the encoders allow, then
// "gif" always.
std::vector<std::string> supported_export_formats(const EncoderCapabilities& caps);
// The codecs of one container; "Unsupported format: " + format for any other name.
std::expected<std::vector<std::string>, std::string> supported_codecs(
    const EncoderCapabilities& caps, std::string_view format);

}  // namespace quorvane::animation
