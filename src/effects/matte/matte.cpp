/*
 * Keys pixels out of an RGBA frame by brightness or by colour and writes the result into alpha
 * alone. The arm reads the record and scales its feather, then apply_matte checks the buffer,
 * resolves the text options into numbers and hands run_keyer both a GPU parameter block and a
 * per-pixel keep function. These two describe the same key, so a change to one formula or to the
 * block's field order must be matched on the other side. The keep function runs only when the GPU
 * gives no usable frame; its field is then blurred if the feather asks for it and multiplied into
 * alpha.
 */
#include "effects/matte/matte.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "gpu/mask/matte_feather.h"

namespace quorvane::effects {

namespace {

using runtime::Bytes;

// NaN needs its own test because std::clamp hands it back unchanged, and it would then spread
// through every later sum.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// Needs lo and hi apart, since it divides by their difference; callers take a hard step instead
// when the two nearly meet. Halfway between them t is 0.5 and the result 0.25 * 2 = 0.5.
float smoothstep(float lo, float hi, float v) {
  const float t = std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// NaN and negative feathers become 0 before the unit is resolved, which selects the unblurred
// path. Infinity gets through here and is capped as a radius in matte_feather_cpu.
float feather_pixels(const MatteParameters& p, uint32_t width, uint32_t height) {
  const float f = std::isnan(p.feather) ? 0.0f : std::max(p.feather, 0.0f);
  return runtime::resolve_percent_length(f, p.featherUnit, width, height);
}

// One hexadecimal pair, or `fallback` when it is not one.
uint8_t hex_pair(std::string_view pair, uint8_t fallback) {
  unsigned v = 0;
  for (char c : pair) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
    else return fallback;
  }
  return static_cast<uint8_t>(v);
}

// Keep field of every pixel, on the pool.
template <class Keep>
std::vector<float> keep_field(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                              Keep keep) {
  // One float per pixel, so index i here matches byte i * 4 of the frame. Each task writes only
  // the indices of its own rows, so the tasks need no lock.
  std::vector<float> out(size_t{width} * height);
  runtime::parallel_rows(width, height, [&](size_t y0, size_t y1) {
    for (size_t i = y0 * width; i < y1 * width; ++i) out[i] = keep(frame.data() + i * 4);
  });
  return out;
}

// One clamp-to-edge box pass of radius r along lines of `n` samples spaced `stride` apart;
// a running sum in double, divided by 2r + 1 in single precision.
void box_clamped(const float* in, float* out, size_t n, size_t stride, int64_t r, float divisor) {
  auto at = [&](int64_t k) {
    return static_cast<double>(in[static_cast<size_t>(std::clamp<int64_t>(k, 0, int64_t(n) - 1)) *
                                  stride]);
  };
  double sum = 0;
  // The window of sample 0: r + 1 copies of the first value and samples 1..r clamped.
  sum += static_cast<double>(r + 1) * at(0);
  // A radius beyond the line is added by multiplication, not by looping. With n = 3 and r = 5 the
  // window holds 6 copies of sample 0, samples 1 and 2, then 3 more copies of sample 2: 11 values,
  // which is 2r + 1.
  const int64_t direct = std::min<int64_t>(r, int64_t(n) - 1);
  for (int64_t k = 1; k <= direct; ++k) sum += at(k);
  if (r > direct) sum += static_cast<double>(r - direct) * at(int64_t(n) - 1);
  for (size_t x = 0; x < n; ++x) {
    out[x * stride] = static_cast<float>(sum) / divisor;
    // Slides the window to x + 1: the sample at x + r + 1 enters and the one at x - r leaves. Both
    // go through the clamp, so the edges keep repeating.
    sum += at(int64_t(x) + r + 1) - at(int64_t(x) - r);
  }
}

// The frame must hold at least width * height * 4 bytes and keep one value per pixel. Colour bytes
// come from the copy and stay as they are.
Bytes write_alpha(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                  const std::vector<float>& keep, float strength) {
  Bytes out(frame.begin(), frame.begin() + size_t{width} * height * 4);
  runtime::parallel_rows(width, height, [&](size_t y0, size_t y1) {
    for (size_t i = y0 * width; i < y1 * width; ++i) {
      out[i * 4 + 3] = keyed_alpha(out[i * 4 + 3], keep[i], strength);
    }
  });
  return out;
}

// Tries the GPU and falls back to the CPU, dropping the GPU's error text. The 0.5 px limit is the
// one matte_feather_cpu uses, so both routes start to blur at the same feather.
template <class Keep>
std::expected<Bytes, std::string> run_keyer(std::span<const uint8_t> frame, uint32_t width,
                                            uint32_t height,
                                            const runtime::PerPixelParams& block, float feather,
                                            float strength, Keep keep) {
  std::expected<Bytes, std::string> gpu =
      feather < 0.5f ? runtime::run_per_pixel_kernel(block, frame)
                     : gpu::run_matte_feather(
                           std::span<const uint8_t, 160>(
                               reinterpret_cast<const uint8_t*>(&block), 160),
                           frame, width, height, feather);
  // A GPU frame of the wrong size counts as a failure too, so callers get back as many bytes as
  // they passed in.
  if (gpu && gpu->size() == frame.size()) return std::move(*gpu);
  return matte_feather_cpu(frame, width, height, keep_field(frame, width, height, keep), feather,
                           strength);
}

}  // namespace

// Texts are compared exactly, case included. An unknown source falls back to luminance and any key
// target but "highlights" keys the dark side, so this step has no error to report.
ResolvedMatte resolve_matte_params(const MatteParameters& p, uint32_t width, uint32_t height) {
  ResolvedMatte m;
  const std::string& s = p.source;
  m.channel = s == "min"                ? 1
              : s == "max"              ? 2
              : s == "red" || s == "r"  ? 3
              : s == "green" || s == "g" ? 4
              : s == "blue" || s == "b" ? 5
                                        : 0;
  m.highlights = p.keyTarget == "highlights" ? 1 : 0;
  m.threshold = clamp01(p.threshold);
  m.softness = clamp01(p.softness);
  m.strength = clamp01(p.strength);
  m.feather_px = feather_pixels(p, width, height);
  return m;
}

ResolvedColorKey resolve_color_key_params(const MatteParameters& p, uint32_t width,
                                          uint32_t height) {
  ResolvedColorKey k;
  k.feather_px = feather_pixels(p, width, height);
  std::string_view hex = p.keyColor;
  while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  // Fewer than six digits leave the key colour black, and digits after the sixth are ignored. A
  // bad pair zeroes its own channel only: "#00ff00" gives 0, 1, 0 and "#zzff00" gives the same.
  if (hex.size() >= 6) {
    k.red = hex_pair(hex.substr(0, 2), 0) / 255.0f;
    k.green = hex_pair(hex.substr(2, 2), 0) / 255.0f;
    k.blue = hex_pair(hex.substr(4, 2), 0) / 255.0f;
  }
  k.distance_mode = p.distanceMode == "chroma" ? 2 : p.distanceMode == "weighted" ? 1 : 0;
  k.tolerance = clamp01(p.tolerance);
  k.softness = clamp01(p.softness);
  k.strength = clamp01(p.strength);
  k.invert = p.invert;
  return k;
}

// The feather is not part of the block; run_keyer receives it separately because it also decides
// which GPU program runs.
runtime::PerPixelParams luma_key_block(const ResolvedMatte& m, uint32_t width, uint32_t height) {
  auto b = runtime::make_per_pixel_params(11, width, height);
  b.params_a = {static_cast<float>(m.channel), static_cast<float>(m.highlights), m.threshold,
                m.softness};
  b.params_b.x = m.strength;
  return b;
}

runtime::PerPixelParams color_key_block(const ResolvedColorKey& k, uint32_t width,
                                        uint32_t height) {
  auto b = runtime::make_per_pixel_params(32, width, height);
  b.params_a = {k.red, k.green, k.blue, static_cast<float>(k.distance_mode)};
  b.params_b = {k.tolerance, k.softness, k.strength, k.invert ? 1.0f : 0.0f};
  return b;
}

float luma_keep_amount(const uint8_t* p, const ResolvedMatte& m) {
  const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
  float v;
  switch (m.channel) {
    case 1: v = std::min({r, g, b}); break;
    case 2: v = std::max({r, g, b}); break;
    case 3: v = r; break;
    case 4: v = g; break;
    case 5: v = b; break;
    default: v = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  }
  // The soft range is centred on the threshold. Threshold 0.5 with softness 0.2 ramps from 0.4 to
  // 0.6, so a value of 0.45 has t = 0.25 and gets about 0.16.
  const float lo = m.threshold - m.softness / 2, hi = m.threshold + m.softness / 2;
  // Without softness lo equals hi and smoothstep would divide by zero, so this is a hard step in
  // which a value equal to the threshold counts as above it.
  const float s = std::fabs(hi - lo) < 0.000001f ? (v < lo ? 0.0f : 1.0f) : smoothstep(lo, hi, v);
  return m.highlights == 1 ? 1.0f - s : s;
}

float color_keep_amount(const uint8_t* p, const ResolvedColorKey& k) {
  const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
  const float dr = r - k.red, dg = g - k.green, db = b - k.blue;
  float d;
  if (k.distance_mode == 1) {
    // The weights add up to 1, so the distance between black and white is 1 and tolerance keeps
    // its 0..1 scale.
    d = std::sqrt(0.2126f * dr * dr + 0.7152f * dg * dg + 0.0722f * db * db);
  } else if (k.distance_mode == 2) {
    // Each row of factors sums to zero, so a difference that is equal in red, green and blue
    // cancels out. Pixels that differ from the key only by such a grey step have a distance of
    // about 0.
    const float cb = -0.168736f * dr - 0.331264f * dg + 0.5f * db;
    const float cr = 0.5f * dr - 0.418688f * dg - 0.081312f * db;
    d = std::sqrt(cb * cb + cr * cr) / 1.41421356f;
  } else {
    // Dividing by the square root of 3 brings the longest distance, black to white, down to 1.
    d = std::sqrt(dr * dr + dg * dg + db * db) / 1.7320508f;
  }
  // Softness extends outwards from the tolerance here, where the luma key centres it. Tolerance
  // 0.25 and softness 0.1 ramp from 0.25 to 0.35, so a distance of 0.3 is half keyed.
  const float hi = k.tolerance + k.softness;
  const float keyed = std::fabs(hi - k.tolerance) < 0.000001f ? (d <= k.tolerance ? 1.0f : 0.0f)
                                                               : 1.0f - smoothstep(k.tolerance, hi, d);
  // keyed is 1 at the key colour, so the plain case removes that colour and invert keeps it and
  // removes the rest.
  return k.invert ? keyed : 1.0f - keyed;
}

// Alpha 200 with keep 0.25 and strength 0.8 gives 200 * 0.4 + 0.5 = 80.5, stored as 80. Strength 0
// leaves alpha unchanged whatever the keep amount.
uint8_t keyed_alpha(uint8_t alpha, float keep, float strength) {
  const float v = alpha * (1.0f - strength * (1.0f - keep)) + 0.5f;
  // Written as a negation so that NaN also ends up as 0; converting NaN to an integer is
  // undefined.
  if (!(v > 0.0f)) return 0;
  return static_cast<uint8_t>(std::min(v, 255.0f));
}

// Takes keep by value because the blur uses it as working space. It must hold width * height
// entries.
Bytes matte_feather_cpu(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                        std::vector<float> keep, float feather, float strength) {
  if (feather >= 0.5f && width > 0 && height > 0) {
    const double rounded = std::round(static_cast<double>(feather));
    // Capped before the cast, as a double outside the int64 range has no defined conversion. At
    // the cap 2r + 1 is about 8e18 and still fits.
    const int64_t r = rounded >= 4.0e18 ? int64_t{4000000000000000000} : int64_t(rounded);
    const float divisor = static_cast<float>(2 * r + 1);
    std::vector<float> tmp(keep.size());
    for (int pass = 0; pass < 3; ++pass) {
      // Rows go from keep to tmp and columns from tmp back to keep, so each pass ends with its
      // result in keep. The column step reads whole columns and must wait until all rows are done.
      runtime::parallel_rows(width, height, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
          box_clamped(keep.data() + y * width, tmp.data() + y * width, width, 1, r, divisor);
        }
      });
      // Columns taller than 16384 would make the quotient 0, hence the minimum of 1. The outer
      // test has already ruled out a zero height.
      runtime::parallel_ranges(width, std::max<size_t>(1, 16384 / height), [&](size_t x0, size_t x1) {
        for (size_t x = x0; x < x1; ++x) {
          box_clamped(tmp.data() + x, keep.data() + x, height, width, r, divisor);
        }
      });
    }
  }
  return write_alpha(frame, width, height, keep, strength);
}

// Expects a frame whose size matches width and height; apply_matte checks that before it calls
// here.
std::expected<Bytes, std::string> apply_color_key(std::span<const uint8_t> frame, uint32_t width,
                                                  uint32_t height, const ResolvedColorKey& key) {
  return run_keyer(frame, width, height, color_key_block(key, width, height), key.feather_px,
                   key.strength, [&](const uint8_t* p) { return color_keep_amount(p, key); });
}

std::expected<Bytes, std::string> apply_matte(std::span<const uint8_t> frame, uint32_t width,
                                              uint32_t height, const MatteParameters& p) {
  // Computed in 64 bits, since a 65536 x 65536 frame would already wrap to 0 in 32.
  const uint64_t expected = uint64_t{width} * height * 4;
  if (frame.size() % 4 != 0) {
    return std::unexpected(
        fmt::format("Matte: buffer length {} is not a multiple of 4", frame.size()));
  }
  if (frame.size() != expected) {
    return std::unexpected(fmt::format("Matte: buffer length {} does not match {}x{} RGBA ({} bytes)",
                                       frame.size(), width, height, expected));
  }
  if (width == 0 || height == 0) return Bytes(frame.begin(), frame.end());
  if (p.effectType == "color_key") {
    return apply_color_key(frame, width, height, resolve_color_key_params(p, width, height));
  }
  const ResolvedMatte m = resolve_luma_key_params(p, width, height);
  return run_keyer(frame, width, height, luma_key_block(m, width, height), m.feather_px,
                   m.strength, [&](const uint8_t* px) { return luma_keep_amount(px, m); });
}

std::expected<CpuArmResult, std::string> run_matte_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(
      static_cast<std::expected<MatteParameters, std::string> (*)(const qj::Value&)>(
          parse_matte_parameters),
      call.parameters, ParameterError::matte);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  // The scale must be applied while the feather still has its unit, because apply_matte reduces it
  // to plain pixels.
  runtime::scale_pixel_length(record->feather, record->featherUnit, r.render_scale);
  auto out = apply_matte(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
