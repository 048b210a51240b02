/*
 * Decodes raw device samples through a per-format switch and averages each interleaved frame into
 * a buffer the caller reuses. A table supplies the name and byte width of each format, and the
 * width sets the stride through the raw bytes.
 */
#include "audio/capture/sample_convert.h"

#include <array>
#include <cstring>

namespace quorvane::audio::capture {
namespace {

struct FormatRow {
  SampleFormat format;
  std::string_view name;
  size_t bytes;
};
// Rows are indexed by the enum's numeric value, so they must stay in the order of `SampleFormat`,
// and a new format needs its row at the matching place.
constexpr std::array<FormatRow, 8> kFormats{{
    {SampleFormat::I8, "I8", 1},
    {SampleFormat::I16, "I16", 2},
    {SampleFormat::I24, "I24", 4},
    {SampleFormat::I32, "I32", 4},
    {SampleFormat::U8, "U8", 1},
    {SampleFormat::U16, "U16", 2},
    {SampleFormat::F32, "F32", 4},
    {SampleFormat::F64, "F64", 8},
}};

// Copying the bytes avoids an unaligned or wrongly typed read, as the buffer is plain bytes with
// no promised alignment.
template <typename T>
T load(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  return kFormats[static_cast<size_t>(format)].name;
}

std::optional<SampleFormat> sample_format_from_name(std::string_view name) {
  for (const FormatRow& row : kFormats) {
    if (row.name == name) return row.format;
  }
  return std::nullopt;
}

size_t sample_format_bytes(SampleFormat format) {
  return kFormats[static_cast<size_t>(format)].bytes;
}

float sample_to_f32(SampleFormat format, const std::byte* sample) {
  switch (format) {
    case SampleFormat::I8:
      return static_cast<float>(load<int8_t>(sample)) / 128.0f;
    case SampleFormat::I16:
      return static_cast<float>(load<int16_t>(sample)) / 32768.0f;
    case SampleFormat::I24: {
      // Only the low 24 bits carry the sample; whatever the high byte holds, the value is
      // sign-extended from bit 23.
      const auto word = load<uint32_t>(sample);
      // Moving bit 23 up to the sign bit discards the high byte, and the signed shift back extends
      // the sign: 0x00800000 becomes -8388608, which gives -1.0.
      const auto value = static_cast<int32_t>(word << 8) >> 8;
      return static_cast<float>(value) / 8388608.0f;
    }
    case SampleFormat::I32:
      return static_cast<float>(static_cast<double>(load<int32_t>(sample)) / 2147483648.0);
    case SampleFormat::U8:
      // Unsigned formats are centred on their midpoint: 0 gives -1.0, 128 gives 0.0 and 255 gives
      // 0.9921875.
      return (static_cast<float>(load<uint8_t>(sample)) - 128.0f) / 128.0f;
    case SampleFormat::U16:
      return (static_cast<float>(load<uint16_t>(sample)) - 32768.0f) / 32768.0f;
    case SampleFormat::F32:
      // Float input is passed on unclamped, so values beyond full scale stay as they are.
      return load<float>(sample);
    case SampleFormat::F64:
      return static_cast<float>(load<double>(sample));
  }
  return 0.0f;
}

MonoBlock downmix_to_mono(SampleFormat format, std::span<const std::byte> bytes, uint32_t channels,
                          std::vector<float>& mono) {
  const size_t width = sample_format_bytes(format);
  const size_t samples = bytes.size() / width;
  const size_t c = channels <= 1 ? 1 : channels;
  const size_t count = samples / c;
  if (mono.size() < count) mono.resize(count);
  const std::byte* p = bytes.data();
  if (c == 1) {
    for (size_t i = 0; i < count; ++i, p += width) mono[i] = sample_to_f32(format, p);
  } else {
    const auto divisor = static_cast<float>(c);
    for (size_t i = 0; i < count; ++i) {
      float sum = 0.0f;
      for (size_t ch = 0; ch < c; ++ch, p += width) sum += sample_to_f32(format, p);
      mono[i] = sum / divisor;
    }
  }
  // The first count includes samples of an incomplete last frame: 7 stereo samples return 7 and 3.
  // Only the first `count` entries of `mono` belong to this block; later ones may be left from a
  // larger one.
  return MonoBlock{samples, count};
}

}  // namespace quorvane::audio::capture
