#pragma once
// Decoding the first audio stream of a media file into mono 32-bit float samples at a chosen
// rate, by running FFmpeg and reading its raw output while it runs. Each read of standard
// output (at most 64 KiB) becomes one block handed to the caller at once, so a file of any
// length is decoded without holding its signal. A sample split across two reads is carried
// over; 1 to 3 bytes left at the end are dropped; NaN and infinities arrive as 0.0.
//
// The cancel flag is read before every read and at least every 50 ms while FFmpeg writes
// nothing; a cancellation (or a failed read) kills the child and reaps it. Standard error is
// drained by its own thread (its first 64 KiB kept) and that thread is joined before the
// child is waited for. No child outlives the call.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::audio::decode {

inline constexpr std::string_view kAudioAnalysisCancelled = "audio analysis cancelled";
inline constexpr std::size_t kDecodeReadBytes = 64 * 1024;

using BlockCallback = std::function<void(std::span<const float> samples)>;

// The FFmpeg arguments (program excluded) for an input argument from
// `audio_input_argument`: "-hide_banner" "-loglevel" "error" "-protocol_whitelist" "file"
// "-i" input "-vn" "-map" "a:0" "-af" "aresample=async=1:first_pts=0" "-f" "f32le" "-ac" "1"
// "-ar" rate "pipe:1".
std::vector<std::string> decode_stream_args(std::string_view input_argument,
                                            std::uint32_t sample_rate);

// Whether a decode that ends cleanly with no sample at all is an error.
enum class EmptyDecode { refused, accepted };

// Runs `ffmpeg_path` on `media_path` and hands each block of samples to `on_block`; answers
// the number of samples delivered (at least 1) or an error text (blocks may have been
// delivered before it). With `EmptyDecode::accepted` a clean exit without samples answers 0:
// resampling a file of a few dozen samples to a lower rate can leave none.
std::expected<std::uint64_t, std::string> decode_audio_stream(
    std::string_view ffmpeg_path, std::string_view media_path, std::uint32_t sample_rate,
    const std::atomic<bool>& cancel_flag, const BlockCallback& on_block,
    EmptyDecode empty = EmptyDecode::refused);

}  // namespace quorvane::audio::decode
