/*
 * Renders glitch effects on the CPU over tightly packed frames of four bytes per pixel. Most
 * kernels are a single pass: each output pixel is computed from the source alone, with alpha taken
 * from the source pixel in place, so rows can run in parallel in any order. Randomness comes from
 * hashing coordinates with a seed, which makes a frame repeatable whatever the thread count. The
 * two mosh effects work in steps instead: a vector field is built first, then a step kernel drags
 * the previous frame along it. The wavelet and block-sort effects transform the image, move
 * coefficients and transform back.
 */
#include "effects/glitch/glitch_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "effects/runtime/module_frame.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"

namespace quorvane::effects::glitch {

namespace {

using runtime::run_cpu_rows;
using runtime::saturate_i32;

// Halves go up for either sign, so 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
// The kernels pair this with trunc_byte or a clamp to get rounded bytes.
float rh(float v) {
  return std::floor(v + 0.5f);
}

// Clamp into 0..255, then truncate.
uint8_t trunc_byte(float v) {
  // The test is negated so that NaN also lands here and becomes 0; a plain v <= 0 would let NaN
  // through to the cast, which is undefined for it.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// Takes 64-bit input so that a sum such as a byte plus a large 32-bit offset is clamped before it
// is narrowed. Needs lo <= hi, both within the int32_t range.
int32_t clamp_i(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(std::clamp(v, lo, hi));
}

// The source pixel at (x, y) clamped into the frame.
const uint8_t* tap(std::span<const uint8_t> src, uint32_t width, uint32_t height, int64_t x,
                   int64_t y) {
  // Needs a frame of at least one pixel, since std::clamp is undefined when its upper bound is
  // below the lower. Coordinates are 64-bit so callers can add a saturated 32-bit offset to x or y
  // without overflow; x = -5 reads column 0 and x = width + 9 reads the last column.
  const int64_t cx = std::clamp<int64_t>(x, 0, static_cast<int64_t>(width) - 1);
  const int64_t cy = std::clamp<int64_t>(y, 0, static_cast<int64_t>(height) - 1);
  return src.data() + (static_cast<size_t>(cy) * width + static_cast<size_t>(cx)) * 4;
}

// The row kernel over every pixel of a row: fn(x, y, source pixel, output pixel).
template <class Fn>
Bytes per_pixel_rows(std::span<const uint8_t> src, uint32_t width, uint32_t height, Fn&& fn) {
  // The source must hold width * height * 4 bytes. fn gets pointers to the first of four bytes and
  // has to write all four output bytes itself, alpha included.
  return run_cpu_rows(width, height, [&](uint32_t y, std::span<uint8_t> row) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) fn(x, y, in + x * 4, row.data() + x * 4);
  });
}

// A coin on intensity p with the 16 low bits of h.
bool coins(uint32_t h, float p) {
  // The comparison is strict, so p = 0 never passes. With p = 0.5 the low halves 0 to 32767 pass,
  // as 32767 / 65535 is just under a half.
  return p > static_cast<float>(h & 0xFFFFu) / 65535.0f;
}
// Maps the low 16 bits onto -1..1: 0 gives -1 and 65535 gives 1.
float signed_fraction16(uint32_t h) {
  return static_cast<float>(h & 0xFFFFu) / 65535.0f * 2.0f - 1.0f;
}
// Same range as signed_fraction16 but from the whole hash; the factor is about 1 / 2^32, so h =
// 0x80000000 gives about 0.
float signed_fraction32(uint32_t h) {
  return static_cast<float>(h) * 2.3283064e-10f * 2.0f - 1.0f;
}
// Block and band indices: floor(coordinate / size), saturating.
int32_t index_of(float coordinate, float size) {
  return saturate_i32(std::floor(coordinate / size));
}

}  // namespace

// Casting to unsigned first makes negative indices and overflowing products wrap in a defined way.
// The shift-and-multiply rounds then mix the bits, which matters because callers carve up one
// result: the low 16 bits as a coin, other bits or a remainder as a mode or channel. Changing a
// constant changes the look of every seed.
uint32_t cell_hash(int32_t a, int32_t b, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(a) * 0x27D4EB2Du + static_cast<uint32_t>(b) * 0x9E3779B9u +
               seed * 0x85EBCA6Bu;
  h ^= h >> 15;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// An 8 x 8 ordered-dither matrix computed without a table: the low three bits of x and of x ^ y
// are interleaved, lowest bits becoming the most spread out pattern. Values run from 0 to 63/64
// and repeat every 8 pixels. For x = 1, y = 0 both low bits are set, so the index is 3 and the
// threshold 3/64.
float ordered_threshold(uint32_t x, uint32_t y) {
  const uint32_t u = x ^ y;
  const uint32_t index = ((x >> 2) & 1u) << 5 | ((u >> 2) & 1u) << 4 | ((x >> 1) & 1u) << 3 |
                         ((u >> 1) & 1u) << 2 | (x & 1u) << 1 | (u & 1u);
  return static_cast<float>(index) / 64.0f;
}

// Full-range conversion with chroma centred on 128, so greys give 128 for both chroma values. The
// clamp is needed: pure red has a Cr of 255.5, which rounds to 256 and is cut to 255.
std::array<int32_t, 3> rgb_to_ycbcr(int32_t r, int32_t g, int32_t b) {
  const float R = static_cast<float>(r), G = static_cast<float>(g), B = static_cast<float>(b);
  auto c = [](float v) { return static_cast<int32_t>(std::clamp(rh(v), 0.0f, 255.0f)); };
  return {c(0.299f * R + 0.587f * G + 0.114f * B),
          c(128.0f - 0.168736f * R - 0.331264f * G + 0.5f * B),
          c(128.0f + 0.5f * R - 0.418688f * G - 0.081312f * B)};
}

// Undoes rgb_to_ycbcr only approximately, because both directions round and clamp. Red (255, 0, 0)
// becomes (76, 85, 255) and comes back as (254, 0, 0).
std::array<int32_t, 3> ycbcr_to_rgb(int32_t y, int32_t cb, int32_t cr) {
  const float Y = static_cast<float>(y), Cb = static_cast<float>(cb) - 128.0f,
              Cr = static_cast<float>(cr) - 128.0f;
  auto c = [](float v) { return static_cast<int32_t>(std::clamp(rh(v), 0.0f, 255.0f)); };
  return {c(Y + 1.402f * Cr), c(Y - 0.344136f * Cb - 0.714136f * Cr), c(Y + 1.772f * Cb)};
}

// ---------------------------------------------------------------------------------------

Bytes bit_crush_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                       const BitCrushValues& v) {
  // Reduces one value to `bits` bits, with d as a dither offset in units of one quantisation step.
  // bits has to be 1 to 8: the rounding branch divides by 2^bits - 1, and the masking branch
  // shifts by 8 - bits.
  auto quantise = [&](int32_t value, uint32_t bits, float d) -> int32_t {
    const float fv = static_cast<float>(value);
    if (!v.round) {
      // Masking keeps the top bits, so results never reach 255 for bits below 8. With 3 bits the
      // mask is 0xE0 and 200 becomes 192; a d of -0.5 first subtracts 16, and 184 becomes 160. The
      // clamp comes before the unsigned cast, which could not represent a negative value.
      const float shifted = std::clamp(fv + d * 256.0f / static_cast<float>(1u << bits), 0.0f,
                                       255.0f);
      return static_cast<int32_t>(static_cast<uint32_t>(shifted) & ((0xFFu << (8 - bits)) & 0xFFu));
    }
    // Rounding snaps to evenly spaced levels that include both 0 and 255. With 2 bits there are
    // steps of 85, so 100 scales to 1.18, rounds to level 1 and returns 85.
    const float levels = static_cast<float>((1u << bits) - 1u);
    const float step = 255.0f / levels;
    const float q = std::clamp(std::floor((fv / 255.0f + d * step / 255.0f) * levels + 0.5f), 0.0f,
                               levels);
    return static_cast<int32_t>(std::clamp(rh(q * step), 0.0f, 255.0f));
  };
  return per_pixel_rows(src, width, height, [&](uint32_t x, uint32_t y, const uint8_t* in,
                                                uint8_t* out) {
    // Shifting the threshold by a half centres it near zero, so dither pushes pixels both up and
    // down instead of brightening the image.
    const float d = v.dither * (ordered_threshold(x, y) - 0.5f);
    std::array<int32_t, 3> c;
    if (v.ycbcr) {
      auto ycc = rgb_to_ycbcr(in[0], in[1], in[2]);
      // The depths are stored per red, green and blue but reused here: the green depth drives
      // luma, the blue one Cb and the red one Cr.
      c = ycbcr_to_rgb(quantise(ycc[0], v.bits[1], d), quantise(ycc[1], v.bits[2], d),
                       quantise(ycc[2], v.bits[0], d));
    } else {
      for (int i = 0; i < 3; ++i) c[i] = quantise(in[i], v.bits[i], d);
    }
    if (v.error_rate > 0.0f) {
      // One hash decides whether the pixel is hit, which channel is hit and which bit flips. The
      // values are already in 0..255 and the flipped bit is one of the low eight, so the cast to a
      // byte below loses nothing.
      const uint32_t h = cell_hash(static_cast<int32_t>(x), static_cast<int32_t>(y), v.seed);
      if (v.error_rate > static_cast<float>(h) * 2.3283064e-10f) {
        c[(h >> 8) % 3] ^= 1 << ((h >> 16) & 7u);
      }
    }
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(c[i]);
    out[3] = in[3];
  });
}

Bytes bit_plane_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                       const BitPlaneValues& v) {
  // Limiting the plane to 7 keeps the shifts inside a byte, so a larger setting acts on the top
  // bit.
  const uint32_t p = std::min(v.plane, 7u);
  auto one = [&](uint32_t c) -> uint8_t {
    switch (v.mode) {
      case BitPlaneMode::slice:
        return (c >> p) & 1u ? 255 : 0;
      case BitPlaneMode::invert:
        return static_cast<uint8_t>(c ^ (1u << p));
      case BitPlaneMode::clear:
        // Zeroes the bits below the plane and keeps the plane itself: for plane 4, 0xB7 becomes
        // 0xB0, and plane 0 changes nothing.
        return static_cast<uint8_t>((c >> p) << p);
      case BitPlaneMode::gray:
        // Binary to Gray code, in which neighbouring inputs differ by one bit: 127 becomes 64 and
        // 128 becomes 192.
        return static_cast<uint8_t>(c ^ (c >> 1));
      case BitPlaneMode::reverse: {
        uint32_t r = 0;
        for (int i = 0; i < 8; ++i) r |= ((c >> i) & 1u) << (7 - i);
        return static_cast<uint8_t>(r);
      }
    }
    return static_cast<uint8_t>(c);
  };
  return per_pixel_rows(src, width, height, [&](uint32_t, uint32_t, const uint8_t* in,
                                                uint8_t* out) {
    for (int i = 0; i < 3; ++i) out[i] = one(in[i]);
    out[3] = in[3];
  });
}

Bytes posterize_glitch_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                              const PosterizeGlitchValues& v) {
  std::array<float, 3> maxl{}, step{};
  for (int i = 0; i < 3; ++i) {
    // At least two levels are enforced, since one level would make maxl zero and the step a
    // division by zero.
    maxl[i] = static_cast<float>(std::max(v.levels[i], 2u) - 1u);
    step[i] = 255.0f / maxl[i];
  }
  // The contour width is a quarter step scaled by the strength; a single reach, from the green
  // step, is compared for all three channels.
  const float contour_reach = step[1] * v.contour * 0.25f;
  return per_pixel_rows(src, width, height, [&](uint32_t, uint32_t, const uint8_t* in,
                                                uint8_t* out) {
    std::array<float, 3> value{};
    float dmin = 1e30f;
    for (int i = 0; i < 3; ++i) {
      const float c = static_cast<float>(in[i]);
      // The phase moves the input by a fraction of a step before rounding, which shifts where the
      // bands change without changing the set of output levels.
      const float pre = std::clamp(c + v.phase[i] * step[i], 0.0f, 255.0f);
      const float q = std::clamp(std::floor(pre / 255.0f * maxl[i] + 0.5f), 0.0f, maxl[i]);
      value[i] = std::clamp(rh(q * step[i]), 0.0f, 255.0f);
      const float t = c / 255.0f * maxl[i];
      // Measures, in byte units, how far the unphased input is from the nearest point where
      // rounding switches level, and keeps the smallest of the three channels. With 3 levels the
      // step is 127.5; an input of 64 scales to 0.502, so its distance is about 0.25.
      dmin = std::min(dmin, std::abs(t - std::floor(t) - 0.5f) * step[i]);
    }
    // A pixel near a switch point in any one channel is darkened in all three, which draws the
    // contour as a dark line. A contour of 1 makes it black.
    if (v.contour > 0.0f && contour_reach >= dmin) {
      for (float& c : value) c *= 1.0f - v.contour;
    }
    for (int i = 0; i < 3; ++i) out[i] = trunc_byte(rh(value[i]));
    out[3] = in[3];
  });
}

Bytes hsv_desync_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                        const HsvDesyncValues& v) {
  const float inv_width = 1.0f / static_cast<float>(width);
  return per_pixel_rows(src, width, height, [&](uint32_t x, uint32_t, const uint8_t* in,
                                                uint8_t* out) {
    const float r = in[0] / 255.0f, g = in[1] / 255.0f, b = in[2] / 255.0f;
    float V = std::max({r, g, b});
    const float delta = V - std::min({r, g, b});
    // Black has no saturation; the test avoids dividing zero by zero.
    const float S = V > 0.0f ? delta / V : 0.0f;
    float H = 0.0f;
    if (delta > 0.0f) {
      if (V == r) {
        float s = (g - b) / delta;
        // Wraps the red sector into 0..6, since blue above green makes it negative. For r = 1, g =
        // 0, b = 0.5 the ratio is -0.5, which becomes 5.5 and a hue of 330.
        s = s - 6.0f * std::floor(s / 6.0f);
        H = 60.0f * s;
      } else if (V == g) {
        H = 60.0f * ((b - r) / delta + 2.0f);
      } else {
        H = 60.0f * ((r - g) / delta + 4.0f);
      }
      if (H < 0.0f) H += 360.0f;
    }
    // The sweep adds a hue offset that grows from left to right, reaching just under hue_sweep
    // full turns at the last column. std::fmod keeps the sign of its input, hence the correction
    // that follows.
    float h2 = std::fmod(H + v.hue_shift + static_cast<float>(x) * inv_width * v.hue_sweep * 360.0f,
                         360.0f);
    if (h2 < 0.0f) h2 += 360.0f;
    const float S2 = std::clamp(S * v.sat_scale, 0.0f, 1.0f);
    // Rounds the value to evenly spaced levels: with 3 levels n is 2, so 0.6 becomes floor(1.7) /
    // 2 = 0.5. A setting of 1 or less leaves the value alone, which also keeps n above zero.
    // Saturation was taken from the value before this step, so it is not altered by the rounding.
    if (v.val_levels > 1.0f) {
      const float n = v.val_levels - 1.0f;
      V = std::min(n, std::floor(V * n + 0.5f)) / n;
    }
    const float c = V * S2;
    const float h6 = h2 / 60.0f;
    const float X = c * (1.0f - std::abs(h6 - 2.0f * std::floor(h6 / 2.0f) - 1.0f));
    float r1, g1, b1;
    if (h6 < 1.0f) {
      r1 = c, g1 = X, b1 = 0;
    } else if (h6 < 2.0f) {
      r1 = X, g1 = c, b1 = 0;
    } else if (h6 < 3.0f) {
      r1 = 0, g1 = c, b1 = X;
    } else if (h6 < 4.0f) {
      r1 = 0, g1 = X, b1 = c;
    } else if (h6 < 5.0f) {
      r1 = X, g1 = 0, b1 = c;
    } else {
      // Also takes h6 = 6, which a tiny negative hue plus 360 can round to. X is 0 there, so the
      // result is the same as for hue 0.
      r1 = c, g1 = 0, b1 = X;
    }
    const float m = V - c;
    out[0] = trunc_byte(rh((r1 + m) * 255.0f));
    out[1] = trunc_byte(rh((g1 + m) * 255.0f));
    out[2] = trunc_byte(rh((b1 + m) * 255.0f));
    out[3] = in[3];
  });
}

Bytes byte_stride_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                         const ByteStrideValues& v) {
  if (v.rgb565) {
    return per_pixel_rows(src, width, height, [&](uint32_t, uint32_t, const uint8_t* in,
                                                  uint8_t* out) {
      for (int i = 0; i < 3; ++i) {
        const uint32_t b = v.bits[i];
        // Keeps the top b bits and fills the low ones from the input's own high bits, so full
        // scale survives: 255 with 5 bits is 0xF8 | 7 = 255, and 200 is 0xC8 | 6 = 206. Plain
        // masking would darken whites.
        out[i] = static_cast<uint8_t>((in[i] & ((0xFFu << (8 - b)) & 0xFFu)) | (in[i] >> b));
      }
      out[3] = in[3];
    });
  }
  const int64_t last = static_cast<int64_t>(width) * height - 1;
  // The low two bits of the stride error choose the channel rotation; the unsigned cast gives
  // negative errors a defined remainder, and a value of 3 folds back to no rotation.
  const uint32_t rot = (static_cast<uint32_t>(v.stride_error) & 3u) % 3u;
  return per_pixel_rows(src, width, height, [&](uint32_t x, uint32_t y, const uint8_t* in,
                                                uint8_t* out) {
    const int64_t n = static_cast<int64_t>(y) * width + x;
    // Works on the linear byte position of the pixel, so a shift past the end of a row continues
    // in the next one. With a stride error of 5, pixel 10 reads byte 45, which lies in pixel 11,
    // and the rotation of 1 outputs its green, blue and red.
    const int64_t s = 4 * n + v.stride_error;
    // The negative branch rounds down where integer division would round toward zero. The clamp
    // then repeats the first or last pixel of the frame at its two ends.
    const int64_t sp = std::clamp<int64_t>(s >= 0 ? s / 4 : -((-s + 3) / 4), 0, last);
    const uint8_t* t = src.data() + static_cast<size_t>(sp) * 4;
    out[0] = t[rot];
    out[1] = t[(rot + 1) % 3];
    out[2] = t[(rot + 2) % 3];
    out[3] = in[3];
  });
}

Bytes chroma_crush_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                          const ChromaCrushValues& v) {
  // A block of at least one pixel keeps the division defined. At exactly 1 and with no shift, each
  // pixel takes chroma from itself.
  const float block = std::max(v.block, 1.0f);
  return per_pixel_rows(src, width, height, [&](uint32_t x, uint32_t y, const uint8_t* in,
                                                uint8_t* out) {
    // Luma stays at full resolution from the pixel itself; only chroma comes from the block, so
    // edges remain readable while colour turns blocky.
    const int32_t Y = static_cast<int32_t>(std::clamp(
        rh(0.299f * in[0] + 0.587f * in[1] + 0.114f * in[2]), 0.0f, 255.0f));
    const float cx = std::floor(static_cast<float>(x) / block);
    const float cy = std::floor(static_cast<float>(y) / block);
    // Saturated to the 32-bit range (NaN as 0): a block wider than the frame samples past
    // its edge, which the tap clamps, as any wider block would.
    const int64_t sx = int64_t{saturate_i32(std::floor((cx + 0.5f) * block))} + v.shift;
    const int64_t sy = saturate_i32(std::floor((cy + 0.5f) * block));
    const uint8_t* s = tap(src, width, height, sx, sy);
    const auto ycc = rgb_to_ycbcr(s[0], s[1], s[2]);
    const auto rgb = ycbcr_to_rgb(Y, ycc[1], ycc[2]);
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(rgb[i]);
    out[3] = in[3];
  });
}

// ---------------------------------------------------------------------------------------

Bytes channel_swap_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                          const ChannelSwapValues& v) {
  // Bands run as columns for orientation 1, as a grid of squares for 2 and as rows otherwise. Each
  // band draws once, so all its pixels are swapped and displaced together.
  const float band = static_cast<float>(std::max(v.band, 1));
  return per_pixel_rows(src, width, height, [&](uint32_t x, uint32_t y, const uint8_t* in,
                                                uint8_t* out) {
    int32_t a = 0, b = 0;
    if (v.orientation == 1) {
      a = index_of(static_cast<float>(x), band);
    } else if (v.orientation == 2) {
      a = index_of(static_cast<float>(x), band);
      b = index_of(static_cast<float>(y), band);
    } else {
      a = index_of(static_cast<float>(y), band);
    }
    const uint32_t h = cell_hash(a, b, v.seed);
    if (!coins(h, v.intensity)) {
      std::copy_n(in, 4, out);
      return;
    }
    // The offset needs its own hash. The low bits of h have just passed the coin, so at low
    // intensity they are small and would push nearly all chosen bands the same way.
    const int32_t off =
        saturate_i32(signed_fraction16(cell_hash(a, b, v.seed ^ 0x55AAu)) * v.amplitude);
    // The shift runs along the band: down the columns for orientation 1, sideways for the others.
    const uint8_t* t = v.orientation == 1 ? tap(src, width, height, x, int64_t{y} + off)
                                          : tap(src, width, height, int64_t{x} + off, y);
    if (v.ycbcr) {
      const auto ycc = rgb_to_ycbcr(t[0], t[1], t[2]);
      // Passing Cr before Cb swaps the two chroma planes while keeping luma, so brightness
      // structure stays and hues change.
      const auto rgb = ycbcr_to_rgb(ycc[0], ycc[2], ycc[1]);
      for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(rgb[i]);
    } else {
      // Mode 0 lets the hash choose among 1 to 5, which leaves out entry 0, the identity. An
      // explicit mode above 5 is held to the last entry, which exchanges red and blue.
      const uint32_t mode = v.mode == 0 ? h % 5 + 1 : v.mode;
      static constexpr int kOrder[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                           {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
      const int* order = kOrder[std::min(mode, 5u)];
      for (int i = 0; i < 3; ++i) out[i] = t[order[i]];
    }
    out[3] = in[3];
  });
}

// Assigns one effect to each run of blocks. run_length neighbouring blocks in a row share the
// index kx and therefore the same coin, mode and offsets, so a run moves as one wide strip. The
// block size is used as a divisor without a lower limit here, so it has to be positive.
Bytes glitch_blocks_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           const GlitchBlocksValues& v) {
  const float block = v.block;
  const int32_t run = std::max(v.run_length, 1);
  return per_pixel_rows(src, width, height, [&](uint32_t x, uint32_t y, const uint8_t* in,
                                                uint8_t* out) {
    const int32_t bx = index_of(static_cast<float>(x), block);
    const int32_t by = index_of(static_cast<float>(y), block);
    const int32_t kx = bx / run;
    const uint32_t h = cell_hash(kx, by, v.seed);
    // The source is copied before anything is decided. That covers unselected blocks, supplies
    // alpha in all modes and leaves the two untouched channels in place for mode 3.
    std::copy_n(in, 4, out);
    if (!coins(h, v.intensity)) return;
    const uint32_t mode = v.mode == 0 ? h % 5 + 1 : v.mode;
    const int32_t dx =
        saturate_i32(signed_fraction32(cell_hash(kx, by, v.seed ^ 0x1111u)) * v.amplitude);
    const uint8_t* t = nullptr;
    switch (mode) {
      case 1: {
        // The vertical offset has its own seed variant so it does not follow dx, and it reaches
        // only 0.3 of the horizontal amplitude.
        const int32_t dy = saturate_i32(signed_fraction32(cell_hash(kx, by, v.seed ^ 0x2222u)) *
                                        v.amplitude * 0.3f);
        t = tap(src, width, height, int64_t{x} + dx, int64_t{y} + dy);
        break;
      }
      case 2:
        // All pixels of a block read its centre, giving a flat tile: with blocks of 16, x = 37 is
        // in block 2 and reads column 40. The block index is used here, not the run index, so each
        // tile in a run keeps its own colour.
        t = tap(src, width, height,
                saturate_i32((static_cast<float>(bx) + 0.5f) * block),
                saturate_i32((static_cast<float>(by) + 0.5f) * block));
        break;
      case 3: {
        const uint32_t channel = (h >> 5) % 3;
        out[channel] = tap(src, width, height, int64_t{x} + dx, y)[channel];
        return;
      }
      case 4: {
        const int32_t s = saturate_i32(block);
        // Repeats the block above or the one to the left, chosen by one bit of the hash. In the
        // first row or column the clamp in tap smears the frame edge instead.
        t = (h & 1u) ? tap(src, width, height, x, int64_t{y} - s)
                     : tap(src, width, height, int64_t{x} - s, y);
        break;
      }
      // Mode 5, and any explicit mode beyond it, fills the block with noise. It is hashed from the
      // pixel position, so it stays put from frame to frame unless the seed changes.
      default: {
        const uint32_t n = cell_hash(static_cast<int32_t>(x), static_cast<int32_t>(y),
                                     v.seed ^ 0x9999u);
        out[0] = n & 0xFFu;
        out[1] = (n >> 8) & 0xFFu;
        out[2] = (n >> 16) & 0xFFu;
        return;
      }
    }
    std::copy_n(t, 3, out);
  });
}

// Works by rows because all decisions depend only on the band a row falls in; they are made once
// per row and give the same answer for all rows of the band.
Bytes broken_scan_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                         const BrokenScanValues& v) {
  const float band = std::max(v.band, 1.0f);
  return run_cpu_rows(width, height, [&](uint32_t y, std::span<uint8_t> row) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * width * 4;
    const int32_t bi = index_of(static_cast<float>(y), band);
    // Band 0 of a band too wide to be a float starts at 0 (0 x inf saturates as NaN, to 0).
    const int64_t top = saturate_i32(std::floor(static_cast<float>(bi) * band));
    const uint32_t h = cell_hash(bi, 0, v.seed);
    if (!coins(h, v.intensity)) {
      std::copy_n(in, static_cast<size_t>(width) * 4, row.data());
      return;
    }
    const uint32_t mode = v.mode == 0 ? h % 3 + 1 : v.mode;
    const int32_t shift =
        saturate_i32(signed_fraction16(cell_hash(bi, 0, v.seed ^ 0x534845u)) * v.shear);
    // Displaces the rows read by up to three band heights in either direction.
    const int32_t theft =
        saturate_i32(signed_fraction16(cell_hash(bi, 0, v.seed ^ 0x524F57u)) * band * 3.0f);
    // The seam darkens the first two rows of a selected band, at top and top + 1.
    const bool seam = v.sync_seams > 0.0f && static_cast<int64_t>(y) - top <= 1;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* t;
      if (mode == 1) {
        // Mode 1 shifts a band sideways with wrap-around. The remainder keeps the sign of its
        // input, so a negative one is brought back by adding the width: with width 100 and shift
        // -7, x = 3 gives -4 and then 96.
        int64_t sx = (static_cast<int64_t>(x) + shift) % static_cast<int64_t>(width);
        if (sx < 0) sx += width;
        t = tap(src, width, height, sx, y);
      } else if (mode == 2) {
        t = tap(src, width, height, x, int64_t{y} + theft);
      } else {
        // The remaining modes repeat the band's first row down its whole height, which stretches
        // it into vertical streaks.
        t = tap(src, width, height, x, top);
      }
      uint8_t* o = row.data() + x * 4;
      for (int i = 0; i < 3; ++i) {
        o[i] = seam ? trunc_byte(rh(static_cast<float>(t[i]) * (1.0f - v.sync_seams))) : t[i];
      }
      o[3] = in[x * 4 + 3];
    }
  });
}

Bytes rgb_shift_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                       const RgbShiftValues& v) {
  return per_pixel_rows(src, width, height, [&](uint32_t x, uint32_t y, const uint8_t* in,
                                                uint8_t* out) {
    const std::array<int32_t, 2>* offs[3] = {&v.red, &v.green, &v.blue};
    for (int i = 0; i < 3; ++i) {
      // The offsets are subtracted because this looks up where a pixel came from: a positive
      // offset moves that channel right or down. Uncovered edges repeat the border pixel.
      out[i] = tap(src, width, height, int64_t{x} - (*offs[i])[0], int64_t{y} - (*offs[i])[1])[i];
    }
    out[3] = in[3];
  });
}

// Adds one offset per channel to each block, like a wrong average in block-based compression. The
// table is read row by row with blocks_x entries each, so offsets must hold blocks_x * blocks_y
// items and both counts must be at least 1, or the subtraction below wraps.
Bytes dc_block_shift_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                            const DcBlockOffsets& t) {
  const uint32_t size = std::max(t.block_size, 1u);
  return per_pixel_rows(src, width, height, [&](uint32_t x, uint32_t y, const uint8_t* in,
                                                uint8_t* out) {
    // Pixels beyond the last whole table column use that last block instead of reading outside the
    // table.
    const uint32_t bx = std::min(x / size, t.blocks_x - 1);
    const uint32_t by = std::min(y / size, t.blocks_y - 1);
    const auto& off = t.offsets[static_cast<size_t>(by) * t.blocks_x + bx];
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(clamp_i(int64_t{in[i]} + off[i], 0, 255));
    out[3] = in[3];
  });
}

// ---------------------------------------------------------------------------------------

Bytes spectral_barcode_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                              const SpectralBarcodeValues& v) {
  // How far the bar coordinate u moves across one pixel, which is the width each sample is
  // averaged over. It is a divisor later, so the spacing must be non-zero and the direction must
  // not be (0, 0). A horizontal direction with spacing 4 gives 0.25.
  const float footprint = (std::abs(v.cos_t) + std::abs(v.sin_t)) / v.spacing;
  auto frac = [](float s) { return s - std::floor(s); };
  return per_pixel_rows(src, width, height, [&](uint32_t x, uint32_t y, const uint8_t* in,
                                                uint8_t* out) {
    const float u = (static_cast<float>(x) * v.cos_t + static_cast<float>(y) * v.sin_t) / v.spacing;
    const float phase = frac(u);
    // Brightness sets how much of each bar period is inked, so a pixel of mid grey gets a bar half
    // a period wide.
    const float duty = std::min(1.0f, (0.299f * in[0] + 0.587f * in[1] + 0.114f * in[2]) / 255.0f);
    // The running total of ink from 0 to s: whole periods contribute `duty` each and the current
    // one fills up to `duty` and then stops. For a duty of 0.25, ink(2.5) is 0.5 + 0.25 = 0.75.
    auto ink = [&](float s) { return duty * std::floor(s) + std::min(s - std::floor(s), duty); };
    auto coverage = [&](float p) {
      const float w = footprint / 2.0f;
      // The difference of two totals over the footprint is the exact inked share of the pixel, so
      // bar edges are smooth at any spacing. With footprint 0.25, duty 0.5 and phase 0.5, it is
      // (0.5 - 0.375) / 0.25 = 0.5.
      return std::clamp((ink(p + w) - ink(p - w)) / footprint, 0.0f, 1.0f);
    };
    std::array<float, 3> c;
    c[0] = coverage(phase);
    if (v.chromatic != 0.0f) {
      // Green and blue are sampled about one and two thirds of the chromatic setting further along
      // the period, which gives the bars coloured fringes.
      c[1] = coverage(frac(phase + v.chromatic * 0.33f));
      c[2] = coverage(frac(phase + v.chromatic * 0.66f));
    } else {
      c[1] = c[2] = c[0];
    }
    for (int i = 0; i < 3; ++i) {
      // Image mode multiplies the source and darkens only the gaps between bars, by up to `depth`;
      // the other mode ignores source colour and blends from paper to ink.
      const float value = v.image_mode
                              ? static_cast<float>(in[i]) * (1.0f - v.depth * (1.0f - c[i]))
                              : v.paper[i] + (v.ink[i] - v.paper[i]) * c[i];
      out[i] = trunc_byte(rh(value));
    }
    out[3] = in[3];
  });
}

// Draws one halftone shape per cell of a rotated grid. A pixel is rotated into grid space to find
// its cell, the cell centre is rotated back to sample the source once for the whole cell, and the
// tone found there sets the size of the shape. What lies inside takes the ink or source colour,
// what lies outside the background.
Bytes data_mask_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                       const DataMaskValues& v) {
  const float c = std::max(v.cell, 2.0f);
  const float ca = std::cos(v.angle), sa = std::sin(v.angle);
  const float ox = v.offset_x * c, oy = v.offset_y * c;
  // Cell coordinates run from -1 to 1 over c pixels, so 1 / c is half a pixel. As the lower limit
  // it makes the soft edge at least one pixel wide, which prevents jagged shapes at zero
  // smoothness.
  const float aa = std::max(std::clamp(v.smoothness, 0.0f, 0.5f), 1.0f / c);
  // Returns 0 inside a shape of size e and 1 outside, for distance d, with a smooth S-curve over e
  // - aa to e + aa. At d = e the result is 0.5.
  auto edge = [&](float e, float d) {
    if (aa <= 0.0f) return d >= e - aa ? 1.0f : 0.0f;
    if (d >= e + aa) return 1.0f;
    if (d <= e - aa) return 0.0f;
    const float s = (d - (e - aa)) / (2.0f * aa);
    return s * s * (3.0f - 2.0f * s);
  };
  return per_pixel_rows(src, width, height, [&](uint32_t x, uint32_t y, const uint8_t* in,
                                                uint8_t* out) {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    const float rx = px * ca + py * sa + ox, ry = -px * sa + py * ca + oy;
    const float i = std::floor(rx / c), j = std::floor(ry / c);
    // Position inside the cell, -1 to 1 with 0 at the centre. With c = 8, no angle and no offset,
    // x = 10 has its centre at 10.5, lies in cell 1 and gets qx = -0.375; the cell is sampled at
    // column 12.
    const float qx = (rx - i * c) / c * 2.0f - 1.0f, qy = (ry - j * c) / c * 2.0f - 1.0f;
    const float mx = (i + 0.5f) * c - ox, my = (j + 0.5f) * c - oy;
    const uint8_t* s = tap(src, width, height, saturate_i32(std::trunc(mx * ca - my * sa)),
                           saturate_i32(std::trunc(my * ca + mx * sa)));
    float tone = s[3] / 255.0f;
    if (!v.alpha_source) tone *= (0.2126f * s[0] + 0.7152f * s[1] + 0.0722f * s[2]) / 255.0f;
    if (v.invert) tone = 1.0f - tone;
    // The tone is clamped before std::pow, which would return NaN for a negative base with a
    // fractional exponent.
    const float amount = std::clamp(std::pow(std::clamp(tone, 0.0f, 1.0f), v.power), 0.0f, 1.0f);
    float covered;
    switch (v.pattern) {
      case 1:
        // The square root makes the dot's area, not its radius, follow the tone; the diamond in
        // case 3 does the same.
        covered = edge(std::sqrt(amount) * 0.865f + 0.035f, std::sqrt(qx * qx + qy * qy));
        break;
      case 2:
        covered = edge(amount * 0.92f + 0.02f, std::abs(qy));
        break;
      case 3:
        covered = edge(std::sqrt(amount) * 1.47f + 0.08f, std::abs(qx) + std::abs(qy));
        break;
      default: {
        // A signed distance to a rounded square: shrink the square by the radius, measure the
        // distance to that core, then subtract the radius. The result is negative inside, so it is
        // compared with an edge at 0. With full tone and no rounding, half is 0.94 and the square
        // nearly fills the cell.
        const float half = amount * 0.905f + 0.035f;
        const float radius = std::clamp(std::clamp(v.rounding, 0.0f, 1.0f) * half * 0.55f, 0.0f, half);
        const float b = std::max(half - radius, 0.0f);
        const float dx = std::abs(qx) - b, dy = std::abs(qy) - b;
        const float mxd = std::max(dx, 0.0f), myd = std::max(dy, 0.0f);
        const float sdf = std::min(std::max(dx, dy), 0.0f) + std::sqrt(mxd * mxd + myd * myd) - radius;
        covered = edge(0.0f, sdf);
      }
    }
    const float coverage = 1.0f - covered;
    for (int k = 0; k < 3; ++k) {
      const float fg = v.source_colour ? static_cast<float>(s[k]) : v.ink[k];
      const float src_v = static_cast<float>(in[k]);
      const float bg = v.paper_background ? v.paper[k] : src_v;
      // First blends background and shape by coverage, then moves from the source toward that
      // result by mix, so mix = 0 returns the source unchanged.
      out[k] = trunc_byte(rh(((fg - bg) * coverage + bg - src_v) * v.mix + src_v));
    }
    out[3] = in[3];
  });
}

// ---------------------------------------------------------------------------------------

namespace {

float luma601(const uint8_t* p) {
  return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
}

// The Sobel vector along the edge at (x, y), or (0, 0) where the gradient is flat.
std::array<float, 2> sobel_along_edge(std::span<const uint8_t> src, uint32_t width,
                                      uint32_t height, int64_t x, int64_t y) {
  auto l = [&](int64_t dx, int64_t dy) { return luma601(tap(src, width, height, x + dx, y + dy)); };
  const float gx = (l(1, -1) + 2.0f * l(1, 0) + l(1, 1)) - (l(-1, -1) + 2.0f * l(-1, 0) + l(-1, 1));
  const float gy = (l(-1, 1) + 2.0f * l(0, 1) + l(1, 1)) - (l(-1, -1) + 2.0f * l(0, -1) + l(1, -1));
  const float m = std::sqrt(gx * gx + gy * gy);
  // The gradient is divided by its length and turned a quarter, so the vector runs along the edge
  // and not across it. A vertical edge that is brighter on the right has gx > 0 and gy = 0, which
  // gives (0, 1). The limit avoids dividing by a length near zero.
  if (m > 0.001f) return {-gy / m, gx / m};
  return {0.0f, 0.0f};
}

// Gradient noise on an integer lattice: each corner hashes to one of four diagonal directions, and
// the four contributions are blended by distance. It is 0 at the lattice points themselves, so
// sampling at whole numbers alone gives a flat result. If all four directions point at the cell
// centre, the value there is 1.414, which is why callers clamp it to -1..1.
float mosh_noise(float px, float py, uint32_t seed) {
  const int32_t X0 = saturate_i32(std::floor(px)), Y0 = saturate_i32(std::floor(py));
  const float fx = px - static_cast<float>(X0), fy = py - static_cast<float>(Y0);
  // Multiplying with wrap-around means that adding the constant once gives the product for X0 + 1.
  // Neighbouring cells therefore compute the same hash for a shared corner, which keeps the noise
  // continuous across cell borders.
  const uint32_t A = static_cast<uint32_t>(X0) * 73856093u;
  const uint32_t B = static_cast<uint32_t>(Y0) * 19349663u;
  const uint32_t S = seed * 83492791u;
  auto corner = [&](uint32_t a, uint32_t b, float dx, float dy) {
    uint32_t h = a ^ S ^ b;
    h ^= h >> 13;
    h *= 1274126177u;
    switch ((h ^ (h >> 16)) & 3u) {
      case 0:
        return dx + dy;
      case 1:
        return dy - dx;
      case 2:
        return dx - dy;
      default:
        return -dx - dy;
    }
  };
  // A quintic blend with zero slope at both ends, so the lattice does not show as creases.
  auto fade = [](float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); };
  const float qa = corner(A, B, fx, fy);
  const float qb = corner(A + 73856093u, B, fx - 1.0f, fy);
  const float qc = corner(A, B + 19349663u, fx, fy - 1.0f);
  const float qd = corner(A + 73856093u, B + 19349663u, fx - 1.0f, fy - 1.0f);
  const float a = qa + (qc - qa) * fade(fy);
  const float b = qb + (qd - qb) * fade(fy);
  return (a + (b - a) * fade(fx)) * 1.4142135f;
}

}  // namespace

DataMoshField data_mosh_kernel_a(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                                 const DataMoshFieldValues& v) {
  DataMoshField f;
  // The cell size is limited here and stored in the field; the step kernel divides by the stored
  // value, so both agree on which cell a pixel belongs to.
  f.cell = std::max(v.cell, 2.0f);
  // Rounds up so that a partial cell at the right or bottom has its own vector: width 100 with
  // cells of 16 gives 7 columns.
  f.cols = std::max(runtime::saturate_u32(std::ceil(static_cast<float>(width) / f.cell)), 1u);
  f.rows = std::max(runtime::saturate_u32(std::ceil(static_cast<float>(height) / f.cell)), 1u);
  f.vectors.assign(static_cast<size_t>(f.cols) * f.rows, {0.0f, 0.0f});
  runtime::parallel_row_blocks(f.rows, 1, [&](size_t first, size_t end) {
    for (size_t row = first; row < end; ++row) {
      for (uint32_t col = 0; col < f.cols; ++col) {
        std::array<float, 2>& out = f.vectors[row * f.cols + col];
        if (v.noise_source) {
          const float n = mosh_noise(static_cast<float>(col) * v.frequency + v.flow_x,
                                     static_cast<float>(row) * v.frequency + v.flow_y, v.seed);
          // Noise becomes an angle of up to one full turn either way, so these vectors have length
          // 1, while the edge-based ones can also be zero.
          const float angle = std::clamp(n, -1.0f, 1.0f) * 6.2831855f;
          out = {std::cos(angle), std::sin(angle)};
        } else {
          // The centre of the last partial cell can lie outside the frame, so it is held to the
          // border: column 6 of the example above is centred at 104 and samples 99.
          const float cx = std::min(f.cell * 0.5f + static_cast<float>(col) * f.cell,
                                    static_cast<float>(width - 1));
          const float cy = std::min(f.cell * 0.5f + static_cast<float>(row) * f.cell,
                                    static_cast<float>(height - 1));
          out = sobel_along_edge(src, width, height, static_cast<int64_t>(cx),
                                 static_cast<int64_t>(cy));
        }
      }
    }
  });
  return f;
}

namespace {

// The previous frame at (sx, sy), both inside the frame, blended from its four neighbours,
// each channel first along x, then along y.
std::array<float, 4> sample_bilinear(std::span<const uint8_t> previous, uint32_t width,
                                     uint32_t height, float sx, float sy) {
  const size_t stride = static_cast<size_t>(width) * 4;
  const uint32_t x0 = static_cast<uint32_t>(std::floor(sx));
  const uint32_t y0 = static_cast<uint32_t>(std::floor(sy));
  // On the last column or row there is no further neighbour, so the index is held. The weight is 0
  // there, so the repeated pixel has no effect on the result.
  const uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float tx = sx - static_cast<float>(x0), ty = sy - static_cast<float>(y0);
  const uint8_t* p00 = previous.data() + y0 * stride + x0 * 4;
  const uint8_t* p10 = previous.data() + y0 * stride + x1 * 4;
  const uint8_t* p01 = previous.data() + y1 * stride + x0 * 4;
  const uint8_t* p11 = previous.data() + y1 * stride + x1 * 4;
  std::array<float, 4> m;
  for (int k = 0; k < 4; ++k) {
    const float top = p00[k] + (static_cast<float>(p10[k]) - p00[k]) * tx;
    const float bottom = p01[k] + (static_cast<float>(p11[k]) - p01[k]) * tx;
    m[k] = top + (bottom - top) * ty;
  }
  return m;
}

}  // namespace

// Mixes the step number into the seed so that the cells refreshed by data_mosh_kernel_b differ
// from step to step, while the same step and seed always give the same choice.
uint32_t data_mosh_step_seed(uint32_t step, uint32_t seed) {
  return step * 40503u + seed * 0x9E3779B1u;
}

// Runs one feedback step: a pixel is either refreshed from the source or pulled from the previous
// frame along its cell's vector. out must not overlap previous, because displaced reads reach into
// rows that other threads may be writing. The field has to come from a frame of the same size.
void data_mosh_kernel_b(std::span<const uint8_t> src, std::span<const uint8_t> previous,
                        std::span<uint8_t> out, const DataMoshField& field, uint32_t width,
                        uint32_t height, const DataMoshStepValues& v) {
  const size_t stride = static_cast<size_t>(width) * 4;
  const float wmax = static_cast<float>(width - 1), hmax = static_cast<float>(height - 1);
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      const uint32_t cy = std::min(static_cast<uint32_t>(static_cast<float>(y) / field.cell),
                                   field.rows - 1);
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* o = out.data() + y * stride + x * 4;
        const uint32_t cx = std::min(static_cast<uint32_t>(static_cast<float>(x) / field.cell),
                                     field.cols - 1);
        // Hashes the cell, not the pixel, so refreshes arrive as whole blocks, as in a damaged
        // video stream.
        uint32_t g = cy * 0x27D4EB2Fu + cx * 0x165667B1u + v.step_seed * 0x85EBCA77u;
        g ^= g >> 13;
        g *= 0x4BF19F61u;
        // Both operands fit in 24 bits, so r stays within 0..1. The strict test below means a rate
        // of 0 refreshes nothing.
        const float r = static_cast<float>((g & 0xFFFFFFu) ^ (g >> 16)) / 16777215.0f;
        if (v.iframe_rate > r) {
          std::copy_n(src.data() + y * stride + x * 4, 4, o);
          continue;
        }
        const auto& vec = field.vectors[static_cast<size_t>(cy) * field.cols + cx];
        // The vector is subtracted, so picture content appears to move in the vector's direction.
        // Limiting to the last pixel meets the requirement of sample_bilinear that the point is
        // inside the frame.
        const float sx = std::min(std::max(static_cast<float>(x) - vec[0] * v.amount, 0.0f), wmax);
        const float sy = std::min(std::max(static_cast<float>(y) - vec[1] * v.amount, 0.0f), hmax);
        const std::array<float, 4> m = sample_bilinear(previous, width, height, sx, sy);
        const uint8_t* self = previous.data() + y * stride + x * 4;
        for (int k = 0; k < 4; ++k) {
          // Here trail weights the undisplaced pixel: at 1 the previous frame stands still, at 0
          // it moves fully. Alpha is blended like the colours.
          o[k] = trunc_byte(std::floor(self[k] * v.trail + (1.0f - v.trail) * m[k] + 0.5f));
        }
      }
    }
  });
}

// ---------------------------------------------------------------------------------------

FlowField bloom_mosh_kernel_a(uint32_t width, uint32_t height, float frequency, uint32_t seed,
                              bool flowing, float flow_x, float flow_y) {
  // One vector per pixel, unlike the per-cell field of data_mosh_kernel_a, so the flow varies
  // smoothly instead of in blocks.
  FlowField f(static_cast<size_t>(width) * height);
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // The product is formed in double and narrowed only after the flow offset is added, which
        // keeps rounding error small at large coordinates.
        const double px = static_cast<double>(x) * frequency, py = static_cast<double>(y) * frequency;
        float n = mosh_noise(static_cast<float>(px + (flowing ? flow_x : 0.0f)),
                             static_cast<float>(py + (flowing ? flow_y : 0.0f)), seed);
        n = std::clamp(n, -1.0f, 1.0f);
        const float angle = 6.2831855f * n;
        f[y * width + x] = {std::cos(angle), std::sin(angle)};
      }
    }
  });
  return f;
}

// An alternative field for bloom_mosh_kernel_c that follows the picture's own edges. Flat areas
// get a zero vector and so are not displaced.
FlowField bloom_mosh_kernel_b(std::span<const uint8_t> src, uint32_t width, uint32_t height) {
  FlowField f(static_cast<size_t>(width) * height);
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        f[y * width + x] = sobel_along_edge(src, width, height, x, static_cast<int64_t>(y));
      }
    }
  });
  return f;
}

// Returns the sum of luma over the pixels, not divided by their number, and 0 for an empty buffer.
double bloom_mosh_mean_luma(std::span<const uint8_t> src) {
  const size_t pixels = src.size() / 4;
  // The block size is fixed and not derived from the thread count, because floating-point sums
  // depend on how they are grouped. 100000 pixels always make two partial sums, of 65536 and 34464
  // pixels.
  const size_t block = 1 << 16;
  std::vector<double> partial((pixels + block - 1) / block, 0.0);
  runtime::parallel_ranges(partial.size(), 1, [&](size_t first, size_t end) {
    for (size_t b = first; b < end; ++b) {
      double sum = 0.0;
      for (size_t i = b * block; i < std::min(pixels, (b + 1) * block); ++i) {
        sum += 0.299 * src[i * 4] + 0.587 * src[i * 4 + 1] + 0.114 * src[i * 4 + 2];
      }
      partial[b] = sum;
    }
  });
  double total = 0.0;
  for (double s : partial) total += s;  // in block order, whatever the thread count
  return total;
}

// One feedback step over a per-pixel field of width * height vectors. Unlike data_mosh_kernel_b,
// it adds the vector and uses trail as the weight of the displaced sample, so a higher trail means
// more movement. previous and out must be separate buffers here too.
void bloom_mosh_kernel_c(std::span<const uint8_t> previous, std::span<uint8_t> out,
                         const FlowField& field, uint32_t width, uint32_t height,
                         const BloomMoshStepValues& v) {
  const size_t stride = static_cast<size_t>(width) * 4;
  const float wmax = static_cast<float>(width - 1), hmax = static_cast<float>(height - 1);
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const auto& vec = field[y * width + x];
        const float sx = std::clamp(static_cast<float>(x) + vec[0] * v.amount, 0.0f, wmax);
        const float sy = std::clamp(static_cast<float>(y) + vec[1] * v.amount, 0.0f, hmax);
        const std::array<float, 4> m = sample_bilinear(previous, width, height, sx, sy);
        const uint8_t* self = previous.data() + y * stride + x * 4;
        uint8_t* o = out.data() + y * stride + x * 4;
        for (int k = 0; k < 4; ++k) {
          float value = self[k] * (1.0f - v.trail) + m[k] * v.trail;
          // Pulls colour toward the given mean level, which fades contrast a little more with each
          // step. Alpha is left out.
          if (k < 3 && v.decay > 0.0f) value += (v.mean_luma - value) * v.decay;
          o[k] = runtime::to_byte(value);
        }
      }
    }
  });
}

// ---------------------------------------------------------------------------------------

namespace {

// One-dimensional lifts over n values at `stride` apart, through `tmp`.
void lift_forward(int32_t* v, size_t stride, uint32_t n, std::vector<int32_t>& tmp) {
  // Splits n values into rounded averages in the first half and differences in the second. With an
  // odd n the last value has no partner and joins the averages: 5 values give 3 averages and 2
  // differences.
  const uint32_t low = (n + 1) / 2, half = n / 2;
  tmp.resize(n);
  for (uint32_t i = 0; i < half; ++i) {
    const int32_t a = v[2 * i * stride], b = v[(2 * i + 1) * stride];
    // Storing the difference and an average built from it loses nothing, although the halving
    // rounds down: 13 and 10 give d = -3 and 13 + (-2) = 11.
    const int32_t d = b - a;
    tmp[low + i] = d;
    tmp[i] = a + (d >> 1);
  }
  if (n % 2 == 1) tmp[low - 1] = v[(n - 1) * stride];
  // Results go through tmp because writing in place would overwrite values that are still to be
  // read.
  for (uint32_t i = 0; i < n; ++i) v[i * stride] = tmp[i];
}

void lift_inverse(int32_t* v, size_t stride, uint32_t n, std::vector<int32_t>& tmp) {
  const uint32_t low = (n + 1) / 2, half = n / 2;
  tmp.resize(n);
  for (uint32_t i = 0; i < half; ++i) {
    const int32_t s = v[i * stride], d = v[(low + i) * stride];
    // Repeats the same rounded halving as the forward lift, so it cancels exactly: 11 and -3 give
    // 11 + 2 = 13, then 13 - 3 = 10. Both shifts have to stay alike.
    const int32_t a = s - (d >> 1);
    tmp[2 * i] = a;
    tmp[2 * i + 1] = a + d;
  }
  if (n % 2 == 1) tmp[n - 1] = v[(low - 1) * stride];
  for (uint32_t i = 0; i < n; ++i) v[i * stride] = tmp[i];
}

uint32_t ws_hash(uint32_t a, uint32_t seed) {
  uint32_t h = a * 0x27d4eb2du + seed * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// Gives a direction component near zero the value 1, so a band that can move along only one axis
// still smears when the chosen direction is perpendicular to it.
float smear_axis(float c) {
  return std::abs(c) < 0.0001f ? 1.0f : c;
}

}  // namespace

// Transforms one colour plane in place: up to three wavelet levels forward, each coefficient
// replaced by another from its own band, then back. The plane must hold width * height values. It
// uses no threads itself.
void wavelet_smear_kernel(std::span<int32_t> plane, uint32_t width, uint32_t height,
                          const WaveletSmearValues& v) {
  const uint32_t levels = std::clamp(v.levels, 1u, 3u);
  std::array<uint32_t, 3> aw{}, ah{};
  uint32_t w = width, h = height;
  // Records the size of the region each level works on; the next level takes the averages, rounded
  // up like the lift. Width 640 gives 640, 320 and 160.
  for (uint32_t l = 0; l < levels; ++l) {
    aw[l] = w;
    ah[l] = h;
    w = std::max((w + 1) / 2, 1u);
    h = std::max((h + 1) / 2, 1u);
  }
  std::vector<int32_t> tmp;
  int32_t* data = plane.data();
  for (uint32_t l = 0; l < levels; ++l) {
    if (aw[l] >= 2) {
      for (uint32_t y = 0; y < ah[l]; ++y) lift_forward(data + size_t{y} * width, 1, aw[l], tmp);
    }
    if (ah[l] >= 2) {
      for (uint32_t x = 0; x < aw[l]; ++x) lift_forward(data + x, width, ah[l], tmp);
    }
  }
  // The smear writes to a copy and reads from the untouched coefficients in data. In place, moved
  // values would be picked up again and dragged further.
  std::vector<int32_t> out(plane.begin(), plane.end());
  for (uint32_t py = 0; py < height; ++py) {
    for (uint32_t px = 0; px < width; ++px) {
      uint32_t owner = 0;
      // Regions are nested in the top left corner, so the last level that contains the position
      // owns it. In a 640 x 480 plane with three levels, (100, 50) lies inside 160 x 120 and
      // belongs to level 2.
      for (uint32_t l = 1; l < levels; ++l) {
        if (px < aw[l] && py < ah[l]) owner = l;
      }
      const uint32_t lw = (aw[owner] + 1) / 2, lh = (ah[owner] + 1) / 2;
      const bool hi_x = px >= lw, hi_y = py >= lh;
      const uint32_t band = (hi_x ? 1u : 0u) + (hi_y ? 2u : 0u);
      // Band 0 holds the averages, which occur only at the deepest level, since elsewhere they are
      // the next level's region. They carry the overall picture, so they stay in place unless
      // include_approx is set.
      if (band == 0 && !(owner == levels - 1 && v.include_approx)) continue;
      // The smear length is multiplied by falloff once per level, so a falloff of 0.5 halves it at
      // each coarser level.
      float power = 1.0f;
      for (uint32_t i = 0; i < owner; ++i) power *= v.falloff;
      const float m = v.smear_px * power;
      float bdx, bdy;
      if (v.noise) {
        const uint32_t k = ws_hash((py * 0x9e3779b1u) ^ (px * 0x85ebca6bu) ^ (band * 0x10000001u) ^
                                       (owner * 0x01000001u),
                                   v.seed);
        // Two 16-bit halves of the hash give the x and y scatter, each -1..1, added to the set
        // direction separately for each coefficient.
        bdx = v.dir_x + (static_cast<float>(k & 0xFFFFu) / 65535.0f * 2.0f - 1.0f);
        bdy = v.dir_y + (static_cast<float>((k >> 16) & 0xFFFFu) / 65535.0f * 2.0f - 1.0f);
      } else if (band == 1) {
        bdx = smear_axis(v.dir_x), bdy = 0.0f;
      } else if (band == 2) {
        bdx = 0.0f, bdy = smear_axis(v.dir_y);
      } else {
        bdx = v.dir_x, bdy = v.dir_y;
      }
      // Saturated to the 32-bit range: any offset past the level is clamped into it below.
      const int64_t off_x = saturate_i32(std::floor(bdx * m + 0.5f));
      const int64_t off_y = saturate_i32(std::floor(bdy * m + 0.5f));
      const int64_t x0 = hi_x ? lw : 0, x1 = hi_x ? aw[owner] : lw;
      const int64_t y0 = hi_y ? lh : 0, y1 = hi_y ? ah[owner] : lh;
      // The position is made relative to its band, shifted and clamped, so a sample never comes
      // from another band. With columns 80 to 159 and an offset of 5, column 100 reads 95. The
      // clamp range is valid because a band that contains the pixel has at least one column and
      // row.
      const int64_t sx = std::clamp<int64_t>(int64_t{px} - x0 - off_x, 0, x1 - x0 - 1) + x0;
      const int64_t sy = std::clamp<int64_t>(int64_t{py} - y0 - off_y, 0, y1 - y0 - 1) + y0;
      out[size_t{py} * width + px] = data[static_cast<size_t>(sy) * width + static_cast<size_t>(sx)];
    }
  }
  // Exactly the reverse of the forward pass: deepest level first, and columns before rows. The
  // rounding in the lifts makes the order matter, so any other order would not restore an
  // unsmeared image.
  for (uint32_t l = levels; l-- > 0;) {
    if (ah[l] >= 2) {
      for (uint32_t x = 0; x < aw[l]; ++x) lift_inverse(out.data() + x, width, ah[l], tmp);
    }
    if (aw[l] >= 2) {
      for (uint32_t y = 0; y < ah[l]; ++y) lift_inverse(out.data() + size_t{y} * width, 1, aw[l], tmp);
    }
  }
  // Moved coefficients can rebuild values outside a byte, and wavelet_smear_frame casts the planes
  // to bytes relying on this clamp.
  for (size_t i = 0; i < out.size(); ++i) plane[i] = std::clamp(out[i], 0, 255);
}

Bytes wavelet_smear_frame(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                          const WaveletSmearValues& v) {
  const size_t n = static_cast<size_t>(width) * height;
  std::array<std::vector<int32_t>, 3> planes;
  for (int c = 0; c < 3; ++c) {
    planes[c].resize(n);
    for (size_t i = 0; i < n; ++i) planes[c][i] = src[i * 4 + c];
  }
  // Splits the work by channel, at most three ways, as each plane is independent and needs its own
  // copy during the transform.
  runtime::parallel_ranges(3, 1, [&](size_t first, size_t end) {
    for (size_t c = first; c < end; ++c) wavelet_smear_kernel(planes[c], width, height, v);
  });
  Bytes out(src.size());
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) out[i * 4 + c] = static_cast<uint8_t>(planes[c][i]);
    out[i * 4 + 3] = src[i * 4 + 3];
  }
  return out;
}

// Divides the frame into character cells, each made of 2 x 3 blocks, or 2 x 2 with double height.
// One sample at a block's centre decides whether the whole block is lit. cell_px is a divisor and
// has to be positive.
Bytes teletext_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                      const TeletextValues& v) {
  const float cell = v.cell_px;
  const float cols = 2.0f, rows = v.double_height ? 2.0f : 3.0f;
  const float threshold = v.threshold * 255.0f;
  auto at = [&](float fx, float fy) {
    const auto x = std::clamp(saturate_i32(std::floor(fx)), 0, static_cast<int32_t>(width) - 1);
    const auto y = std::clamp(saturate_i32(std::floor(fy)), 0, static_cast<int32_t>(height) - 1);
    return src.data() + (static_cast<size_t>(y) * width + static_cast<uint32_t>(x)) * 4;
  };
  return per_pixel_rows(src, width, height, [&](uint32_t x, uint32_t y, const uint8_t* in,
                                                uint8_t* out) {
    const float cx = std::floor(static_cast<float>(x) / cell);
    const float cy = std::floor(static_cast<float>(y) / cell);
    const float fx = (static_cast<float>(x) - cx * cell) / cell;
    const float fy = (static_cast<float>(y) - cy * cell) / cell;
    // The clamp guards against rounding that would place a pixel in a block past the last one.
    const float j = std::clamp(std::floor(fx * cols), 0.0f, cols - 1.0f);
    const float i = std::clamp(std::floor(fy * rows), 0.0f, rows - 1.0f);
    // Samples the centre of the block: with cells of 12, x = 7 is at 0.58 of the cell, in block
    // column 1, and reads column 9.
    const uint8_t* s = at((cx + (j + 0.5f) / cols) * cell, (cy + (i + 0.5f) / rows) * cell);
    const float luma = 0.299f * s[0] + 0.587f * s[1] + 0.114f * s[2];
    out[0] = out[1] = out[2] = 0;
    if (luma > threshold) {
      if (v.mono) {
        out[0] = out[1] = out[2] = 255;
      } else {
        // The colour is taken from the centre of the cell, so all lit blocks in it share one ink.
        // Cutting each channel at 128 leaves eight colours; a dark cell centre can make lit blocks
        // black.
        const uint8_t* ink = at((cx + 0.5f) * cell, (cy + 0.5f) * cell);
        for (int c = 0; c < 3; ++c) out[c] = ink[c] >= 128 ? 255 : 0;
      }
    }
    out[3] = in[3];
  });
}

// Returns the order in which block_sort_kernel visits a block's coefficients: entry s is the
// row-major position of the s-th one. For log2_n = 2 it starts 0, 2, 8.
std::vector<uint32_t> sequency_order_2d(uint32_t log2_n) {
  const uint32_t n = 1u << log2_n;
  std::vector<uint32_t> seq(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < log2_n; ++b) r |= ((i >> b) & 1u) << (log2_n - 1 - b);
    seq[i] = r ^ (r >> 1);
  }
  std::vector<uint32_t> table(static_cast<size_t>(n) * n);
  for (uint32_t i = 0; i < n * n; ++i) table[i] = i;
  // Ties in the sum are settled by row key and then column key. The keys in seq are all different,
  // so no two positions compare equal and std::sort gives one fixed order. Position 0 has the key
  // sum 0 and comes first, which the include_dc handling depends on.
  std::sort(table.begin(), table.end(), [&](uint32_t a, uint32_t b) {
    const uint32_t ay = seq[a / n], ax = seq[a % n], by = seq[b / n], bx = seq[b % n];
    return std::tuple(ay + ax, ay, ax) < std::tuple(by + bx, by, bx);
  });
  return table;
}

// A Walsh-Hadamard transform in place, over rows and then columns, for a block of n * n values. It
// is not scaled, and running it twice multiplies the input by n * n: the pair (3, 1) becomes (4,
// 2) and then (6, 2). block_sort_kernel uses it in both directions and divides afterwards.
void wht_2d(std::span<int32_t> block, uint32_t log2_n) {
  const size_t n = size_t{1} << log2_n;
  auto line = [&](size_t start, size_t stride) {
    for (size_t len = 1; len < n; len *= 2) {
      for (size_t i = 0; i < n; i += 2 * len) {
        for (size_t j = 0; j < len; ++j) {
          int32_t& a = block[start + (i + j) * stride];
          int32_t& b = block[start + (i + j + len) * stride];
          const int32_t x = a, y = b;
          a = x + y;
          b = x - y;
        }
      }
    }
  };
  for (size_t r = 0; r < n; ++r) line(r * n, 1);
  for (size_t c = 0; c < n; ++c) line(c, n);
}

uint32_t bs_hash(uint32_t a, uint32_t seed) {
  return cell_hash(static_cast<int32_t>(a), 0, seed);  // the coordinate hash with b = 0
}

namespace {

// The sequency-ordered coefficients from `start` on, reordered by the mode.
void reorder_block(std::span<const int32_t> vals, size_t start, std::span<int32_t> out,
                   std::span<uint32_t> idx, const BlockSortValues& v, uint32_t code) {
  // Needs start <= vals.size(). Results are written to out from index 0, not from start, and the
  // caller adds start back. out must hold len items, and idx too for the shuffle.
  const size_t len = vals.size() - start;
  for (size_t s = 0; s < len; ++s) out[s] = vals[start + s];
  // With nothing to reorder this returns early, which also ensures that the remainders and the
  // count down from len - 1 below start from at least 2 items.
  if (len <= 1) return;
  switch (v.sort_mode) {
    case 1:
      for (size_t s = 0; s < len; ++s) out[s] = vals[start + len - 1 - s];
      break;
    case 2: {
      const size_t amt = bs_hash(code, v.seed) % len;
      for (size_t s = 0; s < len; ++s) out[s] = vals[start + (s + amt) % len];
      break;
    }
    case 3: {
      for (size_t i = 0; i < len; ++i) idx[i] = static_cast<uint32_t>(i);
      // A Fisher-Yates shuffle driven by the hash in place of a generator, so a block gets the
      // same order each time. The loop ends at 1, before the unsigned index could wrap.
      for (size_t i = len - 1; i >= 1; --i) {
        const size_t j = bs_hash(code + static_cast<uint32_t>(i), v.seed) % (i + 1);
        std::swap(idx[i], idx[j]);
      }
      for (size_t s = 0; s < len; ++s) out[s] = vals[start + idx[s]];
      break;
    }
    default:
      // Sorts by magnitude, keeping the signs. The stable sort leaves equal magnitudes in their
      // earlier order, so the output does not depend on the library's sort.
      std::stable_sort(out.begin(), out.begin() + static_cast<ptrdiff_t>(len),
                       [](int32_t a, int32_t b) { return std::abs(a) < std::abs(b); });
      if (v.descending) std::reverse(out.begin(), out.begin() + static_cast<ptrdiff_t>(len));
  }
}

}  // namespace

// Transforms each block of each channel, reorders its coefficients and transforms back. block_n
// must equal 1 << log2_n, because the pixel loops use one and the transform and order table the
// other.
Bytes block_sort_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                        const BlockSortValues& v) {
  const uint32_t n = v.block_n;
  const size_t nn = static_cast<size_t>(n) * n;
  const std::vector<uint32_t> table = sequency_order_2d(v.log2_n);
  const uint32_t blocks_x = std::max((width + n - 1) / n, 1u);
  const uint32_t blocks_y = std::max((height + n - 1) / n, 1u);
  Bytes out(src.size());
  const size_t start = v.include_dc ? 0 : 1;
  runtime::parallel_ranges(blocks_y, 1, [&](size_t first, size_t end) {
    // Working buffers belong to the worker's range, so threads share only the read-only table and
    // write to separate block rows of out.
    std::vector<int32_t> coef(nn), vals(nn), perm(nn);
    std::vector<uint32_t> idx(nn);
    for (size_t by = first; by < end; ++by) {
      for (uint32_t bx = 0; bx < blocks_x; ++bx) {
        // One code per block, shared by the three channels, so rotation and shuffle move the same
        // coefficients in red, green and blue.
        const uint32_t code = static_cast<uint32_t>(by) * 73856093u ^ bx;
        for (int c = 0; c < 3; ++c) {
          for (uint32_t ny = 0; ny < n; ++ny) {
            // Blocks that stick out of the frame are padded by repeating the last row and column.
            // Width 100 with blocks of 8 makes 13 blocks, and columns 100 to 103 of the last one
            // read column 99.
            const size_t y = std::min<size_t>(by * n + ny, height - 1);
            for (uint32_t nx = 0; nx < n; ++nx) {
              const size_t x = std::min<size_t>(static_cast<size_t>(bx) * n + nx, width - 1);
              coef[ny * n + nx] = int32_t{src[(y * width + x) * 4 + c]} - 128;
            }
          }
          wht_2d(coef, v.log2_n);
          for (size_t s = 0; s < nn; ++s) vals[s] = coef[table[s]];
          reorder_block(vals, start, perm, idx, v, code);
          // Without include_dc the first coefficient, which carries the block's average, goes back
          // to its place, so blocks keep their mean brightness. Otherwise it is reordered with the
          // rest.
          if (start == 1) coef[table[0]] = vals[0];
          for (size_t s = 0; s + start < nn; ++s) coef[table[start + s]] = perm[s];
          wht_2d(coef, v.log2_n);
          for (uint32_t ny = 0; ny < n; ++ny) {
            const size_t y = by * n + ny;
            if (y >= height) break;
            for (uint32_t nx = 0; nx < n; ++nx) {
              const size_t x = static_cast<size_t>(bx) * n + nx;
              if (x >= width) break;
              // Removes the factor n * n left by the two transforms and undoes the shift by 128.
              // The division drops the remainder toward zero, and reordered coefficients can
              // exceed the byte range, hence the clamp.
              const int32_t value = coef[ny * n + nx] / static_cast<int32_t>(nn) + 128;
              const size_t o = (y * width + x) * 4;
              out[o + c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
              out[o + 3] = src[o + 3];
            }
          }
        }
      }
    }
  });
  return out;
}

namespace {

uint32_t hold_luma(const uint8_t* p) {
  // The weights add up to 256, so white gives (65280 + 128) >> 8 = 255 and the result stays a
  // byte.
  return (77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8;
}

// The run limit: dark held colours keep the full limit, bright ones shorten it.
uint32_t hold_limit(const SampleHoldValues& v, const std::array<uint8_t, 3>& held) {
  const uint32_t limit = std::max(v.max_hold, 1u);
  if (v.length_by_luma == 0) return limit;
  const uint32_t l = v.length_by_luma;
  const uint32_t luma = (77u * held[0] + 150u * held[1] + 29u * held[2] + 128u) >> 8;
  // Interpolates in 16-bit fixed point, so length_by_luma has to be at most 65535. At that maximum
  // with a limit of 100, black keeps 100, a grey of 128 gets 32639 * 100 / 65535 = 49 and white
  // falls to the minimum of 1. The product fits 32 bits for limits up to 65537.
  const uint32_t f = 65535u - l + l * (255u - luma) / 255u;
  return std::max(f * limit / 65535u, 1u);
}

// Colours one pixel of a run. fresh supplies alpha and the colour that decay fades toward. limit
// is a divisor and must be at least 1, which hold_limit ensures.
std::array<uint8_t, 4> styled_hold(const SampleHoldValues& v, const std::array<uint8_t, 3>& held,
                                   const uint8_t* fresh, uint32_t run, uint32_t limit) {
  std::array<uint8_t, 4> out{held[0], held[1], held[2], fresh[3]};
  if (v.decay == 0 && v.warmth == 0 && v.head_gain == 0) return out;
  // How much of the run has passed, as 0 to 65535: run 5 of 10 gives 32767. With full decay, a
  // held 200 over a fresh 100 is then 150.
  const uint32_t progress = std::min(run * 65535u / limit, 65535u);
  const uint32_t fade = v.decay * progress / 65535u;
  // The product is at most 65535^2, which just fits 32 bits. Red gains and blue loses up to 51
  // levels at the end of the run.
  const uint32_t shift = v.warmth * progress / 84212475u;  // x 51 / 65535^2
  for (int c = 0; c < 3; ++c) {
    uint32_t value = (held[c] * (65535u - fade) + fresh[c] * fade + 32767u) / 65535u;
    if (c == 0) value = std::min(value + shift, 255u);
    if (c == 2) value -= std::min(value, shift);
    // Brightens only the first pixel of a run. A full head_gain of 65535 goes half the way to
    // white: 100 gains 155 / 2 = 77.
    if (run == 0) value += (255u - value) * v.head_gain / 131070u;
    out[static_cast<size_t>(c)] = static_cast<uint8_t>(std::min(value, 255u));
  }
  return out;
}

}  // namespace

// Walks one scan line across the frame, one pixel per step on the major axis, and returns what to
// write without touching the output. It is either unlatched, passing pixels through until one
// falls inside the luma window, or latched, repeating a held colour. The held colour always comes
// from a pixel inside the window, as each way to latch requires one.
std::vector<HeldPixel> sample_hold_march_line(std::span<const uint8_t> src, uint32_t width,
                                              uint32_t height, const SampleHoldValues& v,
                                              uint64_t line) {
  const uint32_t major_len = v.major_x ? width : height;
  const uint32_t minor_len = v.major_x ? height : width;
  const bool window = v.luma_min > 0 || v.luma_max < 255;
  std::vector<HeldPixel> out;
  std::array<uint8_t, 3> held{};
  uint32_t run = 0;
  bool latched = false;
  const float b = static_cast<float>(line) - v.line_off;
  for (uint32_t step = 0; step < major_len; ++step) {
    const uint32_t major = v.forward ? step : major_len - 1 - step;
    const float m = std::floor(b + v.slope * static_cast<float>(major) + 0.5f);
    // The negated comparison also skips NaN, before a cast that could not represent it. Skipped
    // steps do not count toward the run.
    if (!(m >= 0.0f) || m >= static_cast<float>(minor_len)) continue;
    const auto minor = static_cast<uint32_t>(m);
    const uint32_t x = v.major_x ? major : minor;
    const uint32_t y = v.major_x ? minor : major;
    const size_t offset = (static_cast<size_t>(y) * width + x) * 4;
    if (offset + 4 > src.size()) continue;
    const uint8_t* fresh = src.data() + offset;
    const uint32_t luma = hold_luma(fresh);
    const bool selected = !window || (v.luma_min <= luma && luma <= v.luma_max);
    const HeldPixel unchanged{offset, {fresh[0], fresh[1], fresh[2], fresh[3]}};
    bool relatch = false;
    uint32_t limit = 1;
    if (!latched) {
      if (!selected) {
        out.push_back(unchanged);
        continue;
      }
      relatch = true;
      latched = true;
      // Computed from the colour held before this pixel, but with no effect on the result: the run
      // restarts at 0, so progress is 0 for any limit.
      limit = hold_limit(v, held);
    } else {
      limit = hold_limit(v, held);
      uint32_t diff = 0;
      for (int c = 0; c < 3; ++c) {
        diff = std::max(diff, static_cast<uint32_t>(std::abs(fresh[c] - held[c])));
      }
      const bool edge = selected && diff > v.hold_thr;
      const uint32_t coin = cell_hash(static_cast<int32_t>(x), static_cast<int32_t>(y), v.seed) &
                            0xFFFFu;
      // Comes before the relatch test because an expired run on an unselected pixel must release
      // the hold; below it, run >= limit would latch a colour outside the window.
      if (run >= limit && !selected) {
        latched = false;
        out.push_back(unchanged);
        continue;
      }
      // A new colour is taken on a strong change, on an expired run or by a random coin. The hash
      // depends on the pixel position, not the line. A hold_coin of 0 relatches at each selected
      // pixel, so nothing is held there.
      relatch = edge || run >= limit || (selected && coin >= v.hold_coin);
    }
    if (relatch) {
      held = {fresh[0], fresh[1], fresh[2]};
      run = 0;
    } else {
      // The head pixel has run 0, so a limit of 3 yields the head and three repeats before the
      // next pixel finds run >= limit.
      ++run;
    }
    out.push_back({offset, styled_hold(v, held, fresh, run, limit)});
  }
  return out;
}

Bytes sample_hold_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                         const SampleHoldValues& v) {
  // Starts from a full copy because lines only write the pixels they visit; anything no line
  // reaches keeps its source value.
  Bytes out(src.begin(), src.end());
  const size_t block = runtime::rows_per_block(v.major_x ? width : height);
  runtime::parallel_ranges(v.n_lines, block, [&](size_t first, size_t end) {
    for (size_t line = first; line < end; ++line) {
      // Lines read from src and never from out, so their order does not matter. The parallel
      // writes rely on neighbouring lines being one minor step apart at the same major position,
      // and so not meeting in a pixel.
      for (const HeldPixel& p : sample_hold_march_line(src, width, height, v, line)) {
        std::copy(p.rgba.begin(), p.rgba.end(), out.begin() + static_cast<ptrdiff_t>(p.offset));
      }
    }
  });
  return out;
}

}  // namespace quorvane::effects::glitch
