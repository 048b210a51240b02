/*
 * Turns a stored matte image into the layer's final pixels. One matte buffer of a byte per pixel
 * passes through the whole chain: it is made grey and brought to the layer size first, because the
 * later steps index it by layer width and height and rewrite it in place. The layer itself is read
 * only at the end, when the mode decides how the matte meets it. With no usable matte, control
 * leaves early through the inactive output.
 */
#include "effects/smart_mask/smart_mask_composite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "assets/asset_decode.h"
#include "effects/runtime/parallel.h"
#include "logging/log.h"
#include "pixel/blend.h"

namespace quorvane::effects {

namespace {

namespace assets = quorvane::assets;

// Widening before the first multiplication keeps the product out of 32 bits: 40000 x 40000 x 4 is
// 6.4 billion.
size_t frame_bytes(uint32_t width, uint32_t height) {
  return size_t{width} * height * 4;
}

// Rounds halves away from zero and keeps the result in 0..255.
uint8_t to_byte(float v) {
  const float r = std::round(v);
  // Written as a negation so that NaN also ends here; converting NaN to an integer would be
  // undefined.
  if (!(r > 0.0f)) return 0;
  if (r >= 255.0f) return 255;
  return static_cast<uint8_t>(r);
}

// One grey byte per pixel of a straight RGBA8 raster: luma 0.2126 R + 0.7152 G + 0.0722 B in
// integer weights, so grey pixels (v, v, v) keep v exactly.
std::vector<uint8_t> grey_channel(const image::RgbaFrame& image) {
  const size_t count = size_t{image.width} * image.height;
  std::vector<uint8_t> grey(count);
  const uint8_t* p = image.pixels.data();
  for (size_t i = 0; i < count; ++i, p += 4) {
    // The weights add up to 10000 and the 5000 rounds to nearest: pure red gives (542130 + 5000) /
    // 10000 = 54. The largest sum, 2555000, fits 32 bits. Alpha is ignored.
    grey[i] = static_cast<uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2] + 5000u) / 10000u);
  }
  return grey;
}

// The grey matte resampled to the layer size (Lanczos3).
std::vector<uint8_t> fit_matte(std::vector<uint8_t> grey, uint32_t from_width,
                               uint32_t from_height, uint32_t width, uint32_t height) {
  // Skipping the filter at equal size hands the bytes on exactly as they were decoded.
  if (from_width == width && from_height == height) return grey;
  return pixel::resize_lanczos3_gray(grey, from_width, from_height, width, height);
}

// One hexadecimal byte of two characters, with an optional leading plus sign ("+f" is 15).
std::optional<uint8_t> hex_pair(std::string_view pair) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The sign takes the place of the high digit. Both characters are read unchecked, so the caller
  // must pass a pair of exactly two.
  if (pair[0] == '+') {
    const int d = digit(pair[1]);
    if (d < 0) return std::nullopt;
    return static_cast<uint8_t>(d);
  }
  const int hi = digit(pair[0]);
  const int lo = digit(pair[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<uint8_t>(hi * 16 + lo);
}

// ceil(pi r^2) in single precision as a count, saturating.
uint64_t cleanup_min_area(float radius) {
  // A radius of 2 gives 12.57, so 13 pixels; a radius of 0.5 gives 0.79, so 1.
  const float area = std::ceil(radius * radius * 3.1415927f);
  // The bound is 2^64. The negated test also catches infinity and NaN, which could not be
  // converted to an integer.
  if (!(area < 18446744073709551616.0f)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(area);
}

std::vector<uint8_t> output_frame(const uint8_t* frame, size_t length, uint32_t width,
                                  uint32_t height, const std::vector<uint8_t>& matte,
                                  const smart_mask::SmartMaskParameters& params) {
  // These modes need no layer pixels, so they are settled before the frame is checked.
  if (params.mode == "mask" || params.mode == "subject") return mask_to_gray_rgba(matte);
  const size_t bytes = frame_bytes(width, height);
  // A missing or short frame falls back to the grey matte in the remaining modes too; a longer
  // frame is cut to the layer size below.
  if (frame == nullptr || length < bytes) return mask_to_gray_rgba(matte);
  std::vector<uint8_t> out(frame, frame + bytes);
  if (params.mode == "fill") {
    const auto rgb = parse_smart_mask_fill_color(params.fillColor);
    runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
      for (size_t i = first * width; i < end * width; ++i) {
        const float m = matte[i] / 255.0f;
        for (int c = 0; c < 3; ++c) {
          // Mixes colour only and leaves alpha alone. With matte 51 (m = 0.2), fill 255 and layer
          // 100 the result is 51 + 80 = 131.
          out[i * 4 + c] = to_byte(m * rgb[c] + out[i * 4 + c] * (1.0f - m));
        }
      }
    });
  } else {
    runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
      for (size_t i = first * width; i < end * width; ++i) {
        // Integer division rounds down: alpha 200 with matte 128 gives 25600 / 255 = 100. Matte
        // 255 keeps alpha exactly, and the colour bytes stay even where alpha becomes 0.
        out[i * 4 + 3] = static_cast<uint8_t>(uint32_t{out[i * 4 + 3]} * matte[i] / 255u);
      }
    });
  }
  return out;
}

}  // namespace

std::string default_passthrough() {
  return "passthrough";
}

std::vector<uint8_t> mask_to_gray_rgba(std::span<const uint8_t> matte) {
  std::vector<uint8_t> out(matte.size() * 4);
  for (size_t i = 0; i < matte.size(); ++i) {
    std::memset(&out[i * 4], matte[i], 3);
    out[i * 4 + 3] = 255;
  }
  return out;
}

std::vector<uint8_t> smart_mask_inactive_output(const uint8_t* frame, size_t length,
                                                uint32_t width, uint32_t height,
                                                std::string_view inactive_behavior) {
  const size_t bytes = frame_bytes(width, height);
  // An unusable frame is treated like "reveal", so the result has width * height * 4 bytes in
  // either case.
  if (inactive_behavior == "reveal" || frame == nullptr || length < bytes) {
    return std::vector<uint8_t>(bytes, 255);
  }
  return std::vector<uint8_t>(frame, frame + bytes);
}

std::array<uint8_t, 3> parse_smart_mask_fill_color(std::string_view text) {
  // Strips all leading hash signs, not just one; a text of nothing else becomes empty and takes
  // the red default.
  const size_t hashes = text.find_first_not_of('#');
  text.remove_prefix(hashes == std::string_view::npos ? text.size() : hashes);
  if (text.size() < 6) return {255, 0, 0};
  const auto r = hex_pair(text.substr(0, 2));
  const auto g = hex_pair(text.substr(2, 2));
  const auto b = hex_pair(text.substr(4, 2));
  // Each unreadable pair falls back to its own channel of red, so "#zz8040" gives (255, 128, 64).
  // Characters after the sixth are ignored.
  return {r.value_or(255), g.value_or(0), b.value_or(0)};
}

void shape_smart_mask_matte(std::span<uint8_t> matte,
                            const smart_mask::SmartMaskParameters& params) {
  const bool inverted = params.invert || params.polarity == SmartMaskPolarity::background;
  const float t = std::clamp(params.threshold, 0.0f, 1.0f);
  const float s = std::clamp(params.softness, 0.0f, 1.0f);
  // The band may reach outside 0..1, as only its centre and width are clamped. Threshold 0.5 with
  // softness 0.2 gives 0.4..0.6.
  const float lo = t - s / 2.0f;
  const float hi = t + s / 2.0f;
  const bool hard = s <= std::numeric_limits<float>::epsilon();
  // 256 inputs: the table is the whole step.
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    float a = static_cast<float>(v) / 255.0f;
    if (inverted) a = 1.0f - a;
    if (hard) {
      table[v] = a >= t ? 255 : 0;
    } else if (!(hi > lo)) {
      // Reached when an edge is NaN or rounding leaves the band without width, where the division
      // below would be meaningless. With NaN the comparison fails and the byte is 0.
      table[v] = a >= hi ? 255 : 0;
    } else {
      const float u = std::clamp((a - lo) / (hi - lo), 0.0f, 1.0f);
      // For the band 0.4..0.6, input 140 is a = 0.549, so u = 0.745, the smoothstep gives 0.838
      // and the byte is 214.
      table[v] = to_byte(u * u * (3.0f - 2.0f * u) * 255.0f);
    }
  }
  for (uint8_t& v : matte) v = table[v];
}

// The seed must be an unvisited pixel that already holds `value`, since neither is checked.
// `visited` needs one entry per pixel and is shared between calls, which is how a scan avoids
// meeting a component twice.
FloodComponent flood_component(std::span<const uint8_t> binary, uint32_t width, uint32_t height,
                               size_t seed, uint8_t value, std::vector<uint8_t>& visited) {
  // Breadth first: pixels leave the queue in the order they joined it, so the component's
  // list is the queue itself, read from `head`.
  FloodComponent component;
  std::vector<size_t>& queue = component.pixels;
  queue.push_back(seed);
  visited[seed] = 1;
  // Indexing is required here: `push_back` may move the storage while the loop runs, which would
  // invalidate iterators.
  for (size_t head = 0; head < queue.size(); ++head) {
    const size_t i = queue[head];
    const uint32_t x = static_cast<uint32_t>(i % width);
    const uint32_t y = static_cast<uint32_t>(i / width);
    if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) component.touches_border = true;
    const uint32_t x0 = x == 0 ? 0 : x - 1, x1 = x + 1 == width ? x : x + 1;
    const uint32_t y0 = y == 0 ? 0 : y - 1, y1 = y + 1 == height ? y : y + 1;
    for (uint32_t ny = y0; ny <= y1; ++ny) {
      for (uint32_t nx = x0; nx <= x1; ++nx) {
        const size_t n = size_t{ny} * width + nx;
        if (visited[n] || binary[n] != value) continue;
        // Marked on joining the queue, not on leaving it; otherwise several neighbours could add
        // the same pixel and inflate the area.
        visited[n] = 1;
        queue.push_back(n);
      }
    }
  }
  return component;
}

void cleanup_smart_mask_matte(std::span<uint8_t> matte, uint32_t width, uint32_t height,
                              float radius) {
  if (!(radius > 0.0f)) return;
  const uint64_t min_area = cleanup_min_area(radius);
  // Every component has at least one pixel, so nothing could be removed. Returning before the
  // split at 128 also keeps the soft values below it.
  if (min_area <= 1) return;
  const size_t count = matte.size();
  std::vector<uint8_t> binary(count);
  for (size_t i = 0; i < count; ++i) binary[i] = matte[i] >= 128 ? 1 : 0;
  std::vector<uint8_t> visited(count, 0);
  for (size_t i = 0; i < count; ++i) {
    if (visited[i] || binary[i] != 1) continue;
    const auto island = flood_component(binary, width, height, i, 1, visited);
    if (island.pixels.size() < min_area) {
      // The pixels stay marked as visited, so the rest of this scan passes over them.
      for (size_t p : island.pixels) binary[p] = 0;
    }
  }
  // The hole scan needs a fresh map. Islands go first so that a cleared speck inside a hole counts
  // as part of that hole's area.
  std::fill(visited.begin(), visited.end(), 0);
  for (size_t i = 0; i < count; ++i) {
    if (visited[i] || binary[i] != 0) continue;
    const auto hole = flood_component(binary, width, height, i, 0, visited);
    // A background area at the border is open rather than enclosed, so it stays whatever its size.
    if (hole.pixels.size() < min_area && !hole.touches_border) {
      for (size_t p : hole.pixels) binary[p] = 1;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    // The matte is unchanged until here, so surviving pixels keep their soft values. A speck that
    // was cleared and then refilled with its hole gets its own byte back; other filled pixels
    // become 255.
    matte[i] = binary[i] == 1 ? (matte[i] >= 128 ? matte[i] : 255) : 0;
  }
}

std::vector<float> smart_mask_feather_kernel(float feather_px) {
  // Infinity (1e39 and above read as it) feathers as much as the limit.
  if (!(std::isnormal(feather_px) || std::isinf(feather_px)) || feather_px < 0.0f) return {};
  const float f = std::min(feather_px, kMaxFeatherPx);
  const float k = std::max(((f - 0.8f) / 0.3f + 1.0f) * 2.0f + 1.0f, 3.0f);
  // Setting the low bit makes the count odd, which gives the kernel a centre tap. Sigma 1 gives k
  // = 4.33, cut to 4 and raised to 5; very small sigmas get 3.
  const uint32_t length = static_cast<uint32_t>(k) | 1u;
  const int32_t half = static_cast<int32_t>(length / 2);
  std::vector<float> weights(length);
  const float norm = std::sqrt(2.0f * 3.14159265358979f) * f;
  float sum = 0.0f;
  for (uint32_t x = 0; x < length; ++x) {
    const float d = static_cast<float>(static_cast<int32_t>(x) - half) / f;
    weights[x] = std::exp(-0.5f * d * d) / norm;
    sum += weights[x];
  }
  // The cut tails leave a sum other than 1, which would brighten or darken flat areas of the
  // matte.
  if (sum != 0.0f) {
    for (float& w : weights) w /= sum;
  }
  return weights;
}

void feather_smart_mask_matte(std::span<uint8_t> matte, uint32_t width, uint32_t height,
                              float feather_px) {
  const auto weights = smart_mask_feather_kernel(feather_px);
  if (weights.empty() || width == 0 || height == 0) return;
  const int64_t half = static_cast<int64_t>(weights.size() / 2);
  const int64_t w = width;
  const int64_t h = height;
  // Rows: each output pixel sums the taps around it, the edge pixels repeated.
  std::vector<float> rows(matte.size());
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    // Padding by `half` on both sides lets the inner loop read `line[x + k]` without clamping each
    // tap.
    std::vector<float> line(static_cast<size_t>(w + 2 * half));
    for (size_t y = first; y < end; ++y) {
      const uint8_t* src = &matte[y * width];
      for (int64_t i = 0; i < static_cast<int64_t>(line.size()); ++i) {
        line[i] = src[std::clamp<int64_t>(i - half, 0, w - 1)];
      }
      float* dst = &rows[y * width];
      for (int64_t x = 0; x < w; ++x) {
        float acc = 0.0f;
        for (size_t k = 0; k < weights.size(); ++k) acc += weights[k] * line[x + k];
        dst[x] = acc;
      }
    }
  });
  // Columns: each output row accumulates the rows around it, the edge rows repeated.
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    std::vector<float> acc(width);
    for (size_t y = first; y < end; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (size_t k = 0; k < weights.size(); ++k) {
        // With a 64-bit `size_t` the sum wraps as unsigned, and the conversion to `int64_t`
        // restores negatives: y = 0, k = 0, half = 2 gives -2, clamped to row 0.
        const int64_t sy = std::clamp<int64_t>(static_cast<int64_t>(y) + k - half, 0, h - 1);
        const float* src = &rows[static_cast<size_t>(sy) * width];
        const float wk = weights[k];
        for (uint32_t x = 0; x < width; ++x) acc[x] += wk * src[x];
      }
      uint8_t* dst = &matte[y * width];
      // Rounds only here; the row pass stays in float so that its error is not rounded twice.
      // Overwriting the matte is possible because this pass reads `rows` alone.
      for (uint32_t x = 0; x < width; ++x) dst[x] = to_byte(acc[x]);
    }
  });
}

std::vector<uint8_t> apply_smart_mask_effect(const uint8_t* frame, size_t length, uint32_t width,
                                             uint32_t height,
                                             const smart_mask::SmartMaskParameters& params,
                                             const assets::AssetStore& store) {
  if (width == 0 || height == 0) return {};
  // Sam mode without prompts counts as having no matte even when an `assetId` is set, so that
  // asset is not looked up.
  const bool no_prompts =
      params.regionMode == SmartMaskRegionMode::sam && params.samPrompts.empty();
  if (no_prompts || !params.assetId) {
    return smart_mask_inactive_output(frame, length, width, height, params.inactiveBehavior);
  }
  const auto image = assets::get_decoded_asset_image(store, *params.assetId);
  if (!image || image->width == 0 || image->height == 0) {
    logging::log_event(logging::Level::warn, kSmartMaskEffectLogTarget,
                       "Smart Select matte asset missing; using inactive output",
                       {{"asset_id", *params.assetId}});
    return smart_mask_inactive_output(frame, length, width, height, params.inactiveBehavior);
  }
  auto matte = fit_matte(grey_channel(*image), image->width, image->height, width, height);
  shape_smart_mask_matte(matte, params);
  cleanup_smart_mask_matte(matte, width, height, params.cleanupRadiusPx);
  // The order matters: cleanup after the feather would clear the soft edge below 128 again.
  if (params.featherPx > 0.0f) feather_smart_mask_matte(matte, width, height, params.featherPx);
  return output_frame(frame, length, width, height, matte, params);
}

}  // namespace quorvane::effects
