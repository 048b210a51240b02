// The directional-gather program on the software driver against a scalar reading of its
// modes (motion trails, ink bleed without wobble, long shadow, directional stretch, the
// coverage-normalised and the temporal trails), and the runner's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/temporal/motion_trails.h"
#include "json/record.h"
#include "gpu/gather/dir_gather_pass.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
using Rgba = std::array<float, 4>;

// Computes on the CPU, pixel by pixel, what the gather program should give for one parameter
// block. Colours are floats in 0..255 until run() rounds them. It holds references only, so the
// block and the frame must outlive it; the tests build it as a temporary and call run() at once.
struct Reference {
  const DirGatherParams& g;
  const std::vector<uint8_t>& in;

  // Coordinates outside the frame read the nearest edge pixel, so (-1, 0) gives pixel (0, 0).
  Rgba fetch(int x, int y) const {
    x = std::clamp(x, 0, static_cast<int>(g.width) - 1);
    y = std::clamp(y, 0, static_cast<int>(g.height) - 1);
    const uint8_t* p = &in[(size_t(y) * g.width + size_t(x)) * 4];
    return {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
  }
  // Whole coordinates lie on pixels: x = 2.25 mixes 75% of column 2 with 25% of column 3.
  // Positions beyond the frame end up on its edge through fetch(), which stretch() relies on
  // because it does not test inside().
  Rgba bilinear(float fx, float fy) const {
    const float bx = std::floor(fx), by = std::floor(fy);
    const float tx = fx - bx, ty = fy - by;
    const int x0 = int(bx), y0 = int(by);
    const int x1 = std::min(x0 + 1, int(g.width) - 1), y1 = std::min(y0 + 1, int(g.height) - 1);
    Rgba out;
    for (int c = 0; c < 4; ++c) {
      const float top = fetch(x0, y0)[c] + (fetch(x1, y0)[c] - fetch(x0, y0)[c]) * tx;
      const float bottom = fetch(x0, y1)[c] + (fetch(x1, y1)[c] - fetch(x0, y1)[c]) * tx;
      out[c] = top + (bottom - top) * ty;
    }
    return out;
  }
  static float luma(const Rgba& c) { return (0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]) / 255; }
  // A soft step from threshold - knee to threshold + knee. With threshold 0.5 and knee 0.2, luma
  // 0.3 gives 0, 0.4 gives about 0.16, 0.5 gives 0.5 and 0.7 gives 1. A knee of 0 needs its own
  // branch, as the division would be by zero.
  static float mask(float l, float threshold, float knee) {
    if (knee <= 0) return l >= threshold ? 1.0f : 0.0f;
    const float t = std::clamp((l - (threshold - knee)) / (2 * knee), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
  }
  // The limit is the last pixel's position, width - 1, not the width, so accepted taps blend real
  // pixels and no repeated edge.
  bool inside(float x, float y) const {
    return x >= 0 && y >= 0 && x <= float(g.width) - 1 && y <= float(g.height) - 1;
  }
  // At least one tap keeps the step lengths finite, since they divide by this count.
  uint32_t n() const { return std::clamp<uint32_t>(g.samples, 1, 256); }

  // Modes 0, 4 and 5: sums bright taps found by walking against the direction, then lays the sum
  // over the source. Alpha is left as it was.
  Rgba trails(float x, float y, const Rgba& src) const {
    const float taps = float(n()), step = g.length_px / taps;
    std::array<float, 3> colour{};
    float weights = 0, temporal = 1;
    for (uint32_t i = 1; i <= n(); ++i) {
      // Decays before the inside() test, so a tap outside the frame still ages the ones after it.
      // With p5 = 0.8 the first taps weigh 0.8, 0.64 and 0.512.
      temporal *= g.p5;
      const float px = x - g.dir_x * step * i, py = y - g.dir_y * step * i;
      if (!inside(px, py)) continue;
      const Rgba s = bilinear(px, py);
      const float m = mask(luma(s), g.p0, g.p1);
      // The exponent runs to 8 at the last tap whatever the tap count, so the fade follows the
      // distance. With p2 = 0.7 the last tap weighs 0.7^8, about 0.06.
      const float w = g.mode == 5 ? temporal : std::pow(g.p2, 8.0f * i / taps);
      const float tw = g.mode == 4 ? m * w * s[3] / 255 : m * w;
      for (int c = 0; c < 3; ++c) colour[c] += s[c] * tw;
      weights += tw;
    }
    Rgba out = src;
    for (int c = 0; c < 3; ++c) {
      float trail = colour[c] * g.p3;
      if (g.mode == 4) {
        // Mode 4 uses the weighted average colour times a coverage that grows with the mean weight
        // and reaches 1 - exp(-2.5), about 0.92, when each tap weighs 1. The weight test avoids
        // dividing by zero when no tap counted.
        trail = weights > 1e-6f ? colour[c] / weights * (1 - std::exp(-2.5f * weights / taps)) * g.p3 : 0;
      }
      // Adds with a clip, or screens: source 100 and trail 51 give 255 - 155 * 204 / 255 = 131.
      // The max() keeps a trail above 255 from making the factor negative.
      out[c] = g.blend_mode >= 0.5f ? std::min(src[c] + trail, 255.0f)
                                    : 255 - (255 - src[c]) * std::max(255 - trail, 0.0f) / 255;
    }
    return out;
  }

  // Mode 1: walks along the direction, the opposite way to trails(), and keeps the single
  // strongest dark tap instead of a sum.
  Rgba ink(float x, float y, const Rgba& src) const {
    const float taps = float(n()), step = g.length_px / taps;
    float best = 0;
    Rgba winner = src;
    for (uint32_t i = 1; i <= n(); ++i) {
      const float f = i / taps, px = x + g.dir_x * step * i, py = y + g.dir_y * step * i;
      if (!inside(px, py)) continue;
      const Rgba s = bilinear(px, py);
      const float l = luma(s);
      // Darkness relative to the threshold: with p0 = 0.6 and p1 = 1.5, luma 0.3 gives 0.5^1.5,
      // about 0.35. With p0 = 0 no luma is below it, so the source stays.
      const float amount =
          l < g.p0 ? std::pow(std::clamp((g.p0 - l) / std::max(g.p0, 1e-4f), 0.0f, 1.0f), g.p1) : 0;
      const float a = std::clamp(g.p7, 0.0f, 1.0f);
      // p7 blends from a falloff shaped by p3 to a flatter one. Halfway along with p3 = 0.5 the
      // two are 0.25 and about 0.78. Both reach 0 at the last tap, so that tap never wins.
      const float falloff = std::pow(1 - f, 1 / std::max(g.p3, 0.05f)) * (1 - a) + std::pow(1 - f, 0.35f) * a;
      // The strict comparison keeps the nearer tap on a tie, and leaves the source as winner when
      // nothing is dark enough.
      if (amount * falloff > best) {
        best = amount * falloff;
        winner = g.p4 >= 0.5f ? Rgba{g.ink_r, g.ink_g, g.ink_b, 0} : s;
      }
    }
    const float m = std::clamp(best * g.p2, 0.0f, 1.0f);
    Rgba out = src;
    for (int c = 0; c < 3; ++c) out[c] = src[c] * (1 - m) + winner[c] * m;
    return out;
  }

  // How strongly a point casts a shadow: its darkness through the mask, times its alpha. Points
  // outside the frame or fully transparent cast nothing.
  float caster(float x, float y) const {
    if (!inside(x, y)) return 0;
    const Rgba s = bilinear(x, y);
    return mask(1 - luma(s), g.p0, g.p1) * s[3] / 255;
  }
  // Mode 2: looks back against the direction for the strongest caster and tints the pixel by it.
  Rgba shadow(float x, float y, const Rgba& src) const {
    const float taps = float(n()), step = g.length_px / taps;
    // Softness lowers the fade exponent from 4.5 to 0.55; halfway along that is a factor of about
    // 0.04 against 0.68.
    const float soft = std::clamp(g.p2, 0.0f, 1.0f), exponent = 4.5f + (0.55f - 4.5f) * soft;
    float best = 0;
    for (uint32_t i = 1; i <= n(); ++i) {
      const float f = i / taps, px = x - g.dir_x * step * i, py = y - g.dir_y * step * i;
      float c = caster(px, py);
      const float spread = soft * f * g.length_px * 0.075f;
      // The side taps sit at right angles to the direction and open the shadow out with distance.
      // At length 12 and softness 1 the spread is 0.9 * f, so with nine taps they start at the
      // fourth (0.4 pixels).
      if (spread > 0.35f) {
        c = std::max(c, 0.72f * std::max(caster(px - g.dir_y * spread, py + g.dir_x * spread),
                                         caster(px + g.dir_y * spread, py - g.dir_x * spread)));
      }
      best = std::max(best, c * std::pow(std::max(1 - f, 0.0f), exponent));
    }
    // A pixel that is itself a full caster takes only 35% of the shadow, which keeps the object
    // readable against it.
    const float m = std::clamp(best * std::max(g.p3, 0.0f) * std::clamp(g.p4, 0.0f, 1.0f) *
                                   (1 - 0.65f * caster(x, y)), 0.0f, 1.0f);
    const float ink[3] = {g.ink_r, g.ink_g, g.ink_b};
    Rgba out = src;
    for (int c = 0; c < 3; ++c) {
      const float tint = g.blend_mode >= 0.5f ? ink[c] : src[c] * ink[c] / 255;
      out[c] = src[c] + (tint - src[c]) * m;
    }
    return out;
  }

  // Mode 3: a weighted average of the pixel and its taps, alpha included. Taps beyond the frame
  // repeat the edge instead of being dropped.
  Rgba stretch(float x, float y, const Rgba& src) const {
    const float decay = std::clamp(g.p0, 0.0f, 1.0f), threshold = std::clamp(g.p1, 0.0f, 1.0f);
    const float knee = std::clamp(g.p2, 0.0f, 0.5f);
    // The direction choice travels as a float and is rounded: 0 samples backward, 1 forward, 2
    // both ways, 3 along the line from a centre point.
    const uint32_t dmode = uint32_t(std::clamp(g.p3 + 0.5f, 0.0f, 3.0f));
    const float chroma = std::clamp(g.p4, 0.0f, 1.0f) * g.length_px * 0.16f;
    float dx = g.dir_x, dy = g.dir_y;
    if (dmode == 3) {
      const float cx = x - std::clamp(g.p5, 0.0f, 1.0f) * (g.width - 1);
      const float cy = y - std::clamp(g.p6, 0.0f, 1.0f) * (g.height - 1);
      const float len = std::hypot(cx, cy);
      // At the centre itself there is no direction to normalise, so +x stands in for it and the
      // division by zero is avoided.
      dx = len > 0 ? cx / len : 1;
      dy = len > 0 ? cy / len : 0;
    }
    Rgba accum = src;
    // The pixel itself counts with weight 1, so the total cannot fall below 1.
    float total = 1, weight = 1;
    const float step = g.length_px / n();
    for (uint32_t i = 1; i <= n(); ++i) {
      // Decays once per distance, outside the side loop, so both sides of a two-way stretch weigh
      // the same.
      weight *= decay;
      for (int side = 0; side < (dmode == 2 ? 2 : 1); ++side) {
        const float d = (dmode == 1 || side == 1) ? step * i : -step * i;
        const float px = x + dx * d, py = y + dy * d;
        Rgba tap = bilinear(px, py);
        if (chroma > 1e-4f) {
          // Red is read further along the direction and blue behind it, while green and alpha stay
          // with the tap. The gate below then sees the luma of this split colour.
          tap[0] = bilinear(px + dx * chroma, py + dy * chroma)[0];
          tap[2] = bilinear(px - dx * chroma, py - dy * chroma)[2];
        }
        // A threshold near 0 switches the luma gate off, but alpha still weighs the tap.
        const float gate = (threshold > 1e-4f ? mask(luma(tap), threshold, knee) : 1) * tap[3] / 255;
        const float w = std::max(weight * gate, 0.0f);
        for (int c = 0; c < 4; ++c) accum[c] += tap[c] * w;
        total += w;
      }
    }
    for (float& c : accum) c /= std::max(total, 1e-6f);
    return accum;
  }

  // Runs the block's mode over the whole frame. The previous frame is read in mode 5 only and must
  // then have this frame's size; other modes accept any vector.
  std::vector<uint8_t> run(const std::vector<uint8_t>& previous) const {
    std::vector<uint8_t> out(in.size());
    // Adds a half and truncates, which rounds to the nearest byte value.
    auto byte = [](float c) { return uint8_t(std::clamp(c + 0.5f, 0.0f, 255.0f)); };
    for (uint32_t y = 0; y < g.height; ++y) {
      for (uint32_t x = 0; x < g.width; ++x) {
        const Rgba src = fetch(int(x), int(y));
        Rgba o = src;
        if (g.mode == 0 || g.mode == 4 || g.mode == 5) o = trails(float(x), float(y), src);
        if (g.mode == 1) o = ink(float(x), float(y), src);
        if (g.mode == 2) o = shadow(float(x), float(y), src);
        if (g.mode == 3) o = stretch(float(x), float(y), src);
        const size_t at = (size_t(y) * g.width + x) * 4;
        if (g.mode == 5) {
          if (g.p3 < 1e-4f) o = src;
          // The trails are rounded to whole byte values before the history is screened over them,
          // so mode 5 rounds twice.
          for (float& c : o) c = byte(c);
          for (int c = 0; c < 3 && g.p8 > 1e-4f; ++c) {
            // Only what was brighter in the previous frame leaves a trace: previous 140 over
            // source 100 with p8 = 0.6 gives 24, and screening that over 100 gives 115. Passing
            // the current frame as the previous one therefore means no history.
            const float history = std::min(std::max(previous[at + c] - src[c], 0.0f) * g.p8, 255.0f);
            o[c] = 255 - (255 - o[c]) * (255 - history) / 255;
          }
        }
        for (int c = 0; c < 4; ++c) out[at + c] = byte(o[c]);
        if (g.mode == 4) out[at + 3] = in[at + 3];
      }
    }
    return out;
  }
};

// The largest difference over all channels. A size mismatch is recorded as a failure and the
// common part is still compared.
int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  int d = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// Common settings for the cases. The direction has length 1, so length_px is a true pixel
// distance, and 7.5 pixels over 9 taps puts taps between pixels, which exercises the bilinear
// reads.
DirGatherParams block(uint32_t mode, uint32_t w, uint32_t h) {
  DirGatherParams g;
  g.width = w;
  g.height = h;
  g.mode = mode;
  g.samples = 9;
  g.dir_x = 0.8f;
  g.dir_y = 0.6f;
  g.length_px = 7.5f;
  return g;
}

struct TwinCase {
  const char* name;
  DirGatherParams g;
};

// One or more cases per mode, for a frame of the given size. The p slots change meaning with the
// mode: p2 is the decay in trails, the strength in ink, the softness in shadows and the knee in
// stretches, so values cannot be carried from one mode to another.
std::vector<TwinCase> twin_cases(uint32_t w, uint32_t h) {
  std::vector<TwinCase> cases;
  auto add = [&](const char* name, uint32_t mode, auto&& fill) {
    DirGatherParams g = block(mode, w, h);
    fill(g);
    cases.push_back({name, g});
  };
  add("trails screen", 0, [](auto& g) { g.p0 = 0.5f; g.p1 = 0.2f; g.p2 = 0.6f; g.p3 = 0.4f; });
  add("trails add, hard mask", 0, [](auto& g) { g.p0 = 0.4f; g.p2 = 1; g.p3 = 0.2f; g.blend_mode = 1; });
  add("ink bleed, own colour", 1, [](auto& g) { g.p0 = 0.6f; g.p1 = 1.5f; g.p2 = 0.8f; g.p3 = 0.5f; g.p7 = 0.3f; });
  add("ink bleed, ink colour", 1, [](auto& g) {
    g.p0 = 0.7f; g.p1 = 1; g.p2 = 1; g.p3 = 1; g.p4 = 1; g.ink_r = 20; g.ink_g = 30; g.ink_b = 90;
  });
  add("long shadow multiply", 2, [](auto& g) {
    g.p0 = 0.4f; g.p1 = 0.1f; g.p2 = 0.2f; g.p3 = 1.5f; g.p4 = 0.8f; g.ink_r = 40; g.ink_g = 10; g.ink_b = 60;
  });
  add("long shadow normal, penumbra", 2, [](auto& g) {
    // Length 12 with full softness takes the spread past 0.35 pixels, so the side taps run; the
    // multiply case above stays below that.
    g.length_px = 12; g.p0 = 0.5f; g.p1 = 0.2f; g.p2 = 1; g.p3 = 1; g.p4 = 1; g.blend_mode = 1;
  });
  add("stretch forward", 3, [](auto& g) { g.p0 = 0.9f; });
  add("stretch both, gated, chroma", 3, [](auto& g) { g.p0 = 0.8f; g.p1 = 0.4f; g.p2 = 0.1f; g.p3 = 2; g.p4 = 0.5f; });
  add("stretch radial", 3, [](auto& g) { g.p0 = 1; g.p3 = 3; g.p5 = 0.3f; g.p6 = 0.6f; });
  add("enhanced trails", 4, [](auto& g) { g.p0 = 0.3f; g.p1 = 0.3f; g.p2 = 0.7f; g.p3 = 1.2f; g.blend_mode = 1; });
  add("temporal trails", 5, [](auto& g) { g.p0 = 0.4f; g.p1 = 0.2f; g.p3 = 0.5f; g.p5 = 0.8f; g.p8 = 0.6f; });
  // Without intensity the trails add nothing, so any change comes from the history alone.
  add("temporal, no intensity", 5, [](auto& g) { g.p3 = 0; g.p5 = 0.8f; g.p8 = 0.9f; });
  return cases;
}

// The previous frame: the ramp moved by a few pixels and brightened where it moved.
std::vector<uint8_t> previous_of(const std::vector<uint8_t>& f, uint32_t w, uint32_t h) {
  std::vector<uint8_t> prev(f.size());
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The shift wraps within the row: at width 17, column 15 takes column 1. On a one-pixel
      // frame it is the same pixel, only brighter.
      const size_t from = (size_t(y) * w + (x + 3) % w) * 4, to = (size_t(y) * w + x) * 4;
      for (int c = 0; c < 4; ++c) prev[to + c] = uint8_t(std::min(f[from + c] + 40, 255));
    }
  }
  return prev;
}

TEST(DirGatherTwin, EveryModeMatchesTheScalarReading) {
  auto context = require_context();
  ASSERT_TRUE(context);
  auto pipeline = shared_dir_gather_pipeline();
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
  for (const auto& size : kTwinSizes) {
    const std::vector<uint8_t> frame = ramp_frame(size.width, size.height);
    const std::vector<uint8_t> prev = previous_of(frame, size.width, size.height);
    for (const auto& c : twin_cases(size.width, size.height)) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      const LayerBuffer in = upload_layer_buffer(*context, frame);
      const LayerBuffer before = upload_layer_buffer(*context, prev);
      const LayerBuffer out = encode_dir_gather_pass(**pipeline, *context, c.g, in, before);
      auto gpu = read_back_layer_buffer(*context, out, out.size(), size.width, size.height);
      ASSERT_TRUE(gpu.has_value()) << gpu.error();
      const std::vector<uint8_t> cpu = Reference{c.g, frame}.run(prev);
      // Two steps leave room for float differences between the device and the CPU.
      EXPECT_LE(max_difference(*gpu, cpu), 2);
      // Checked on the largest size only: in a 1x1 frame the plain trails have no tap inside the
      // frame, so they rightly change nothing.
      if (size.width > 32) EXPECT_GT(max_difference(*gpu, frame), 8) << "the mode changed nothing";
      if (c.g.mode == 4) {
        // Mode 4 must keep alpha exactly, which the tolerance above would not show.
        for (size_t i = 3; i < cpu.size(); i += 4) ASSERT_EQ((*gpu)[i], frame[i]);
      }
    }
  }
}

TEST(DirGatherTwin, SampleCountsClampToOneAndTwoHundredFiftySix) {
  const uint32_t w = 17, h = 13;
  const std::vector<uint8_t> frame = ramp_frame(w, h);
  DirGatherParams g = block(kDirGatherDirectionalStretch, w, h);
  // Without decay the taps weigh alike apart from their alpha, so a different tap count shows in
  // the average.
  g.p0 = 1;
  g.length_px = 30;
  auto taps = [&](uint32_t samples) {
    g.samples = samples;
    auto out = run_dir_gather(g, frame);
    EXPECT_TRUE(out.has_value()) << out.error();
    return out.value_or(std::vector<uint8_t>{});
  };
  EXPECT_EQ(taps(0), taps(1));
  EXPECT_EQ(taps(1000), taps(256));
  EXPECT_NE(taps(1), taps(256));
}

TEST(DirGatherTwin, EdgeCasesOfTheModes) {
  const uint32_t w = 17, h = 13;
  const std::vector<uint8_t> frame = ramp_frame(w, h);
  // Ink threshold 0 never finds ink.
  DirGatherParams ink = block(kDirGatherInkBleed, w, h);
  ink.p1 = 1;
  ink.p2 = 1;
  // With no ink found, the values in p5 and p6 must not show either.
  ink.p6 = 1;
  ink.p5 = 0.7f;
  EXPECT_EQ(run_dir_gather(ink, frame).value(), frame);
  // A fully transparent frame casts no shadow.
  std::vector<uint8_t> clear = frame;
  for (size_t i = 3; i < clear.size(); i += 4) clear[i] = 0;
  DirGatherParams shadow = block(kDirGatherLongShadow, w, h);
  // A low threshold and high strength would shade this ramp if it were opaque, so only the zero
  // alpha holds the shadow back.
  shadow.p0 = 0.1f;
  shadow.p3 = 5;
  shadow.p4 = 1;
  shadow.blend_mode = 1;
  EXPECT_EQ(run_dir_gather(shadow, clear).value(), clear);
  // Enhanced trails of length 0: the pixel's own highlight colour times the coverage, on a
  // half-transparent frame whose alpha bytes stay bit for bit.
  std::vector<uint8_t> half(size_t{w} * h * 4);
  for (size_t i = 0; i < half.size(); i += 4) {
    // Alpha cycles through 127, 128 and 129, so a rounding slip in it would show.
    half[i] = 200, half[i + 1] = 100, half[i + 2] = 50, half[i + 3] = uint8_t(127 + i % 3);
  }
  DirGatherParams trails = block(kDirGatherEnhancedMotionTrails, w, h);
  // With length 0 all four taps read the pixel itself, so the average is its own colour and the
  // mean weight is alpha / 255.
  trails.length_px = 0;
  trails.samples = 4;
  trails.p0 = 0;
  trails.p2 = 1;
  trails.p3 = 1;
  trails.blend_mode = 1;
  const auto out = run_dir_gather(trails, half).value();
  for (size_t i = 0; i < half.size(); i += 4) {
    // For alpha 127 the coverage is about 0.71: green goes from 100 to about 171, and red from 200
    // past the limit to 255.
    const float coverage = 1 - std::exp(-2.5f * half[i + 3] / 255.0f);
    ASSERT_EQ(out[i + 3], half[i + 3]);
    ASSERT_NEAR(out[i], std::min(200 + 200 * coverage, 255.0f), 1.0f);
    ASSERT_NEAR(out[i + 1], 100 + 100 * coverage, 1.0f);
  }
}

TEST(DirGatherTwin, RadialStretchAtTheCentreSmearsAlongPlusX) {
  const uint32_t w = 9, h = 9;
  std::vector<uint8_t> frame(size_t{w} * h * 4, 0);
  for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
  frame[(4 * w + 2) * 4] = 255;  // red two pixels left of the centre (4, 4)
  frame[(4 * w + 6) * 4 + 2] = 255;  // blue two pixels right of it
  // The centre is 0.5 * (9 - 1) = 4 in both axes. Two taps over two pixels read columns 3 and 2,
  // and the second hits the red pixel: with no decay the average is 255 / 3 = 85. The blue pixel
  // on the other side is never reached.
  DirGatherParams g = block(kDirGatherDirectionalStretch, w, h);
  g.p0 = 1;
  g.p3 = 3;
  g.p5 = 0.5f;
  g.p6 = 0.5f;
  g.samples = 2;
  g.length_px = 2;
  const auto out = run_dir_gather(g, frame).value();
  const uint8_t* centre = &out[(4 * w + 4) * 4];
  EXPECT_GT(centre[0], 0);  // sampled backward along +x: the red pixel at the left
  EXPECT_EQ(centre[2], 0);
}

// Checks that the effect functions choose the right mode and fill its slots: mode 4 for a single
// frame, mode 5 for the temporal effect.
TEST(DirGatherTwin, MotionTrailsPathsRunTheirModes) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 64, h = 48;
  const std::vector<uint8_t> frame = ramp_frame(w, h);
  effects::MotionTrailsParameters m;
  m.angle = 30;
  m.highlightThreshold = 0.3f;
  m.samples = 300;
  m.blend = "add";
  auto single = effects::apply_motion_trails(frame, w, h, m, 32);
  ASSERT_TRUE(single.has_value()) << single.error();
  const auto r = effects::resolve_motion_trails_params(m, w, h).value();
  DirGatherParams g = block(kDirGatherEnhancedMotionTrails, w, h);
  // The effect asks for 300 samples, but the call's last argument limits it to 32, so the
  // reference uses 32.
  g.samples = 32;
  g.dir_x = r.dir_x, g.dir_y = r.dir_y, g.length_px = r.length_px;
  g.p0 = r.highlight_threshold, g.p1 = r.knee, g.p2 = r.decay, g.p3 = r.intensity;
  g.blend_mode = 1;
  // Mode 4 does not read the previous frame; passing the frame itself just fills the argument.
  EXPECT_LE(max_difference(*single, Reference{g, frame}.run(frame)), 2);
  EXPECT_GT(max_difference(*single, frame), 8);

  // The temporal pass: a previous frame of another size counts as none.
  effects::TemporalMotionTrailsParameters t;
  t.usesTemporalFrames = true;
  t.highlightThreshold = 0.3f;
  t.decay = 0.7f;
  const effects::CpuFrame* none = nullptr;
  const effects::CpuFrame before{previous_of(frame, w, h), w, h};
  // One row shorter, so its pixels cannot be matched to the current frame's by position.
  const effects::CpuFrame resized{previous_of(ramp_frame(w, h - 1), w, h - 1), w, h - 1};
  auto alone = effects::apply_temporal_motion_trails(frame, w, h, t, none);
  ASSERT_TRUE(alone.has_value()) << alone.error();
  EXPECT_EQ(effects::apply_temporal_motion_trails(frame, w, h, t, &resized).value(), *alone);
  auto fed = effects::apply_temporal_motion_trails(frame, w, h, t, &before);
  ASSERT_TRUE(fed.has_value()) << fed.error();
  const DirGatherParams mode5 = effects::prepare_motion_trails(t, w, h);
  // Using the frame as its own previous one gives zero history, which is what having none must
  // look like.
  EXPECT_LE(max_difference(*alone, Reference{mode5, frame}.run(frame)), 2);
  EXPECT_LE(max_difference(*fed, Reference{mode5, frame}.run(before.pixels)), 2);
  // Shows that the previous frame was really used and did not merely stay within the tolerance.
  EXPECT_GT(max_difference(*fed, *alone), 8);
}

TEST(DirGatherTwin, ResidentMotionTrailsMatchTheDispatchedOnes) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 40, h = 30;
  const std::vector<uint8_t> frame = ramp_frame(w, h);
  // The first set changes the frame; the second, with intensity 0, allows the resident path to
  // answer that nothing changed.
  for (const char* text : {R"({"effectType":"motion_trails","highlightThreshold":0.3,"angle":45})",
                           R"({"effectType":"motion_trails","intensity":0})"}) {
    const json::Value params = json::parse(text).value();
    effects::ResidentRequest req;
    // The request names the family, while the effectType inside the parameters picks the effect.
    req.effect_type = "surface";
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
    // Both requests keep a pointer to the parameters, so these must live until the two calls have
    // returned.
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    effects::DispatchRequest cpu_req;
    cpu_req.effect_type = "surface";
    cpu_req.pixels = frame;
    cpu_req.width = w;
    cpu_req.height = h;
    cpu_req.parameters = &params;
    auto visible = effects::dispatch_effect(cpu_req);
    ASSERT_TRUE(visible) << visible.error();
    // An unchanged outcome has no new frame to read back, so the dispatched path must return the
    // input bytes.
    if (out->kind == effects::ResidentOutcomeKind::unchanged) {
      EXPECT_EQ(visible->pixels, frame) << text;
      continue;
    }
    ASSERT_EQ(out->kind, effects::ResidentOutcomeKind::frame) << text;
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    auto resident = read_back_layer_buffer(*ctx, *b, b->size(), w, h);
    ASSERT_TRUE(resident.has_value());
    // The two paths must agree exactly, with no tolerance.
    EXPECT_EQ(*resident, visible->pixels) << text;
    EXPECT_NE(*resident, frame) << text;
  }
}

// A zero side is a valid empty frame and gives empty bytes. Otherwise the length must be width *
// height * 4, and 15 bytes for 2x2 is refused with both sizes in the message.
TEST(DirGatherRunner, EmptyFramesAndWrongLengths) {
  DirGatherParams g;
  g.width = 0;
  g.height = 5;
  EXPECT_EQ(run_dir_gather(g, {}).value(), std::vector<uint8_t>{});
  g.width = g.height = 2;
  EXPECT_EQ(run_dir_gather(g, std::vector<uint8_t>(15)).error(),
            "gpu_directional_gather: input 15 bytes does not match 2x2 RGBA (16 bytes)");
}

}  // namespace
}  // namespace quorvane::gpu
