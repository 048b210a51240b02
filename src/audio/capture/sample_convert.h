#pragma once
// Input samples of a capture device to single-precision mono: every sample converted by
// its format, then the interleaved frames averaged over their channels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvane::audio::capture {

// The sample formats an input stream can deliver; I24 is carried in the low 24 bits of a
// 32-bit word. The names are the ones the live-audio status reports.
enum class SampleFormat : uint8_t { I8, I16, I24, I32, U8, U16, F32, F64 };

std::string_view sample_format_name(SampleFormat format);
std::optional<SampleFormat> sample_format_from_name(std::string_view name);
size_t sample_format_bytes(SampleFormat format);

// One sample of each format as single precision, full scale +-1.
float sample_to_f32(SampleFormat format, const std::byte* sample);

// Converts `bytes` (native byte order; a trailing partial sample is ignored) and down-mixes
// it to mono in `mono`, which grows to the largest block seen and never shrinks. With c > 1
// channels the block gives floor(s / c) values, each the mean of one frame, and the samples
// of an incomplete last frame are ignored; with c <= 1 every sample is one value.
struct MonoBlock {
  size_t samples = 0;  // samples read from the buffer, over all channels
  size_t mono = 0;     // values now at the front of the mono list
};
MonoBlock downmix_to_mono(SampleFormat format, std::span<const std::byte> bytes, uint32_t channels,
                          std::vector<float>& mono);

}  // namespace quorvane::audio::capture
