/*
 * Blends two RGBA8 images pixel by pixel under a one-byte field, working in linear light with
 * premultiplied colour. The vector-returning entry point checks the sizes, allocates the output
 * and runs the CPU kernel, which trusts the field's length as the pixel count.
 */
#include "effects/dispatch/field_composite.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvane::effects {

namespace {

float srgb_to_linear(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float v) {
  float s = std::max(v, 0.0f);
  return s <= 0.0031308f ? 12.92f * s : 1.055f * std::pow(s, 1.0f / 2.4f) - 0.055f;
}

// Built once, on the first call; decoding a byte is then a lookup instead of a power.
const std::array<float, 256>& linear_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = srgb_to_linear(static_cast<float>(i) / 255.0f);
    return t;
  }();
  return table;
}

// Adding 0.5 before the truncating cast rounds to nearest; full scale reaches 255.5, which the min
// brings back to 255.
uint8_t to_byte(float v) {
  float c = std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f;
  return static_cast<uint8_t>(std::min(c, 255.0f));
}

}  // namespace

void composite_field_cpu(std::span<const uint8_t> input, std::span<const uint8_t> result,
                         std::span<const uint8_t> field, std::span<uint8_t> out) {
  const auto& lin = linear_table();
  for (size_t p = 0; p < field.size(); ++p) {
    const size_t o = p * 4;
    const float amount = static_cast<float>(field[p]) / 255.0f;
    // Only field byte 0 falls below this bound and only 255 reaches the upper one, so those pixels
    // are copied exactly, without rounding.
    if (amount <= 0.5f / 255.0f) {
      std::copy_n(input.data() + o, 4, out.data() + o);
      continue;
    }
    if (amount >= 254.5f / 255.0f) {
      std::copy_n(result.data() + o, 4, out.data() + o);
      continue;
    }
    const float sa = static_cast<float>(input[o + 3]) / 255.0f;
    const float ea = static_cast<float>(result[o + 3]) / 255.0f;
    const float a = sa + (ea - sa) * amount;
    for (int c = 0; c < 3; ++c) {
      // Weighting by alpha keeps the colour of transparent pixels out of the mix. Opaque white
      // against transparent black at field 128 stays 255 white, with alpha 127.
      const float s = lin[input[o + c]] * sa;
      const float e = lin[result[o + c]] * ea;
      const float mixed = s + (e - s) * amount;
      // Guards the division when both pixels are fully transparent; such a pixel becomes black.
      const float straight = a <= 0.000001f ? 0.0f : mixed / a;
      out[o + c] = a <= 0.000001f ? 0 : to_byte(linear_to_srgb(straight));
    }
    out[o + 3] = to_byte(a);
  }
}

std::expected<std::vector<uint8_t>, std::string> composite_field_on_gpu(
    std::span<const uint8_t> input, std::span<const uint8_t> result, std::span<const uint8_t> field,
    uint32_t width, uint32_t height) {
  // Widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits.
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (field.size() != pixels || input.size() != pixels * 4 || result.size() != pixels * 4) {
    return std::unexpected("field composite inputs do not match the declared dimensions");
  }
  std::vector<uint8_t> out(input.size());
  composite_field_cpu(input, result, field, out);
  return out;
}

}  // namespace quorvane::effects
