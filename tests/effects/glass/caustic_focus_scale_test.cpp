// Caustic glass with its pattern sized in percent focuses alike at every frame size: a reduced
// preview (render scale 0.5) and a smaller canvas show the full render scaled down, not an
// image washed out in bright ripples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "support/render_scale_runs.h"

namespace {

// A photo-like frame of the given size: colour ramps with a bright disc and a dark bar at the
// same places relative to the frame.
std::vector<uint8_t> caustic_focus_photo(uint32_t w, uint32_t h) {
  std::vector<uint8_t> p(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t{y} * w + x) * 4];
      const float fx = (x + 0.5f) / w, fy = (y + 0.5f) / h;
      q[0] = uint8_t(40 + 150 * fx);
      q[1] = uint8_t(70 + 120 * fy * (1 - fx));
      q[2] = uint8_t(130 + 60 * std::cos(fx * 6 + fy * 3));
      const float dx = fx - 0.65f, dy = fy - 0.35f;
      if (dx * dx + dy * dy < 0.01f) q[0] = 250, q[1] = 245, q[2] = 232;
      if (fx >= 0.2f && fx < 0.28f && fy >= 0.15f && fy < 0.75f) q[0] = 12, q[1] = 10, q[2] = 16;
      q[3] = 255;
    }
  }
  return p;
}

// `frame` (w x h) reduced by `factor` in each direction, averaging each block.
std::vector<uint8_t> caustic_focus_reduce(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h,
                                          uint32_t factor) {
  const uint32_t rw = w / factor, rh = h / factor;
  std::vector<uint8_t> out(size_t{rw} * rh * 4);
  for (uint32_t y = 0; y < rh; ++y) {
    for (uint32_t x = 0; x < rw; ++x) {
      for (uint32_t c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        for (uint32_t j = 0; j < factor; ++j) {
          for (uint32_t i = 0; i < factor; ++i) {
            sum += frame[((size_t{y} * factor + j) * w + x * factor + i) * 4 + c];
          }
        }
        const uint32_t n = factor * factor;
        out[(size_t{y} * rw + x) * 4 + c] = uint8_t((sum + n / 2) / n);
      }
    }
  }
  return out;
}

// The mean difference of the colour channels of two frames of one size.
double caustic_focus_mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255.0;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) sum += std::abs(int(a[i + c]) - int(b[i + c])), ++n;
  }
  return sum / double(n);
}

struct CausticFocusCase {
  const char* name;
  const char* parameters;
  uint32_t factor;      // the reduced frame is the full one divided by this in each direction
  float reduced_scale;  // the render scale of the reduced frame
};

const CausticFocusCase kCausticFocusCases[] = {
    {"defaults, preview at half scale", R"({"effectType":"caustic_glass"})", 2, 0.5f},
    {"defaults, canvas of half the size", R"({"effectType":"caustic_glass"})", 2, 1.0f},
    {"strong sharp focus, preview at half scale",
     R"({"effectType":"caustic_glass","causticStrength":1,"causticSharpness":0.3,"causticScale":20,"causticScaleUnit":"%"})",
     2, 0.5f},
    {"defaults, preview at quarter scale", R"({"effectType":"caustic_glass"})", 4, 0.25f},
};

// The frame of `c` at full size and reduced, through the CPU-visible dispatch or (when
// `resident`) the GPU-resident executor; nothing when the resident path declines it.
struct CausticFocusRun {
  std::vector<uint8_t> full, reduced;
};

std::optional<CausticFocusRun> caustic_focus_run(const CausticFocusCase& c, uint32_t w, uint32_t h,
                                                 bool resident) {
  const uint32_t rw = w / c.factor, rh = h / c.factor;
  const auto full_frame = caustic_focus_photo(w, h);
  const auto reduced_frame = caustic_focus_photo(rw, rh);
  if (!resident) {
    return CausticFocusRun{
        quorvane::testing::dispatch_at_scale("surface", c.parameters, full_frame, w, h, 1.0f),
        quorvane::testing::dispatch_at_scale("surface", c.parameters, reduced_frame, rw, rh,
                                             c.reduced_scale)};
  }
  auto full = quorvane::testing::resident_at_scale("surface", c.parameters, full_frame, w, h, 1.0f);
  auto reduced = quorvane::testing::resident_at_scale("surface", c.parameters, reduced_frame, rw,
                                                      rh, c.reduced_scale);
  if (!full || !reduced) return std::nullopt;
  return CausticFocusRun{std::move(*full), std::move(*reduced)};
}

TEST(CausticFocusScale, PercentPatternFocusesAlikeAtEveryFrameSize) {
  if (!quorvane::gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  constexpr uint32_t kW = 256, kH = 192;
  for (const bool resident : {false, true}) {
    for (const auto& c : kCausticFocusCases) {
      SCOPED_TRACE(std::string(c.name) + (resident ? " (resident)" : " (dispatch)"));
      const uint32_t rw = kW / c.factor, rh = kH / c.factor;
      const auto run = caustic_focus_run(c, kW, kH, resident);
      ASSERT_TRUE(run.has_value()) << "the resident path declined caustic glass";
      ASSERT_EQ(run->full.size(), size_t{kW} * kH * 4);
      ASSERT_EQ(run->reduced.size(), size_t{rw} * rh * 4);
      // The same picture up to resampling: the reduced input alone differs from the reduced
      // full input by about this much.
      const double input = caustic_focus_mean_difference(
          caustic_focus_reduce(caustic_focus_photo(kW, kH), kW, kH, c.factor),
          caustic_focus_photo(rw, rh));
      const double output = caustic_focus_mean_difference(
          caustic_focus_reduce(run->full, kW, kH, c.factor), run->reduced);
      EXPECT_LT(output, input + 6.0) << "input " << input;
    }
  }
}

}  // namespace
