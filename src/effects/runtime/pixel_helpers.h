// Small pixel services shared by the CPU kernels. Frames are RGBA8, 4 bytes a pixel, rows
// top to bottom without padding; callers guarantee a width and height of at least 1.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quorvane::effects::runtime {

// Red, green and blue (0..255 floats) sampled bilinearly at (x, y): the position is clamped
// to 0..W-1 and 0..H-1, x1 = min(x0 + 1, W - 1) (likewise y), interpolated along x then y.
// Alpha is not sampled. A position that is not a number counts as 0.
inline std::array<float, 3> sample_bilinear_rgba8(const uint8_t* image, size_t length,
                                                  uint32_t width, uint32_t height, float x,
                                                  float y) {
  (void)length;
  const float maxx = static_cast<float>(width - 1);
  const float maxy = static_cast<float>(height - 1);
  x = x > 0.0f ? (x < maxx ? x : maxx) : 0.0f;
  y = y > 0.0f ? (y < maxy ? y : maxy) : 0.0f;
  const uint32_t x0 = static_cast<uint32_t>(x);
  const uint32_t y0 = static_cast<uint32_t>(y);
  const uint32_t x1 = std::min(x0 + 1, width - 1);
  const uint32_t y1 = std::min(y0 + 1, height - 1);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  const size_t stride = static_cast<size_t>(width) * 4;
  const uint8_t* p00 = image + y0 * stride + x0 * 4;
  const uint8_t* p10 = image + y0 * stride + x1 * 4;
  const uint8_t* p01 = image + y1 * stride + x0 * 4;
  const uint8_t* p11 = image + y1 * stride + x1 * 4;
  std::array<float, 3> out;
  for (int c = 0; c < 3; ++c) {
    const float top = static_cast<float>(p00[c]) * (1.0f - fx) + static_cast<float>(p10[c]) * fx;
    const float bottom = static_cast<float>(p01[c]) * (1.0f - fx) + static_cast<float>(p11[c]) * fx;
    out[c] = top * (1.0f - fy) + bottom * fy;
  }
  return out;
}

// The four channels of the pixel at (x, y) clamped into the frame.
inline std::array<uint32_t, 4> fetch_pixel_clamped(const uint8_t* image, size_t length,
                                                   uint32_t width, uint32_t height, int32_t x,
                                                   int32_t y) {
  (void)length;
  const int64_t cx = std::clamp<int64_t>(x, 0, static_cast<int64_t>(width) - 1);
  const int64_t cy = std::clamp<int64_t>(y, 0, static_cast<int64_t>(height) - 1);
  const uint8_t* p = image + (static_cast<size_t>(cy) * width + static_cast<size_t>(cx)) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Rec. 709 luma of stored (sRGB-encoded) values.
inline float luma709(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// Hue in degrees (0..360) of r, g, b on any scale; 0 for a grey. Red wins a tie for the
// maximum, then green.
inline float hue_degrees(float r, float g, float b) {
  const float mx = std::max({r, g, b});
  const float mn = std::min({r, g, b});
  const float d = mx - mn;
  if (std::fabs(d) < 0.000001f) return 0.0f;
  if (mx == r) {
    float h = 60.0f * ((g - b) / d);
    return h < 0.0f ? h + 360.0f : h;
  }
  if (mx == g) return 60.0f * ((b - r) / d + 2.0f);
  return 60.0f * ((r - g) / d + 4.0f);
}

struct Hsl {
  float h = 0.0f;  // degrees
  float s = 0.0f;
  float l = 0.0f;
};

// HSL of r, g, b in 0..1.
inline Hsl rgb_to_hsl(float r, float g, float b) {
  const float mx = std::max({r, g, b});
  const float mn = std::min({r, g, b});
  const float d = mx - mn;
  Hsl out;
  out.l = (mx + mn) / 2.0f;
  if (std::fabs(d) < 0.000001f) {
    out.s = 0.0f;
  } else {
    out.s = out.l > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
  }
  out.h = hue_degrees(r, g, b);
  return out;
}

// HSL of stored bytes: lightness and saturation of the values / 255, the hue from the
// bytes themselves (the hue does not depend on the scale, and whole numbers keep hues such
// as exactly 20 or 50 degrees exact).
inline Hsl bytes_to_hsl(uint8_t r8, uint8_t g8, uint8_t b8) {
  Hsl out = rgb_to_hsl(r8 / 255.0f, g8 / 255.0f, b8 / 255.0f);
  out.h = hue_degrees(r8, g8, b8);
  return out;
}

// Hue in degrees, saturation and lightness to red, green, blue (0..1 for inputs in range).
// Each channel's hue position is wrapped once.
inline std::array<float, 3> hsl_to_rgb(float h, float s, float l) {
  if (std::fabs(s) < 1e-6f) return {l, l, l};
  const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float p = 2.0f * l - q;
  const float t = h / 360.0f;
  auto channel = [&](float x) {
    if (x < 0.0f) x += 1.0f;
    if (x > 1.0f) x -= 1.0f;
    if (x < 1.0f / 6.0f) return p + (q - p) * 6.0f * x;
    if (x < 0.5f) return q;
    if (x < 2.0f / 3.0f) return p + (2.0f / 3.0f - x) * (q - p) * 6.0f;
    return p;
  };
  return {channel(t + 1.0f / 3.0f), channel(t), channel(t - 1.0f / 3.0f)};
}

}  // namespace quorvane::effects::runtime
