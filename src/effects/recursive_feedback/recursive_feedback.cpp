/*
 * Turns a still image into a feedback picture by repeatedly resampling the previous result and
 * mixing the source back in. The parameters are first reduced to one step block, which the GPU and
 * CPU paths share. The GPU is tried first; if it cannot deliver, the CPU loop starts again from
 * the source with two buffers that swap roles after each step. Cancellation is polled between
 * steps and ends the call with an error naming the step reached.
 */
#include "effects/recursive_feedback/recursive_feedback.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/runtime/module_frame.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {

namespace {

using Rgba = std::array<float, 4>;

// Converts to hue, saturation and value, turns the hue and converts back, on the 0..255 scale at
// both ends. Red (255, 0, 0) turned by 120 degrees has hh = 2, c = 1 and x = 0, so the third
// branch gives green (0, 255, 0).
std::array<float, 3> rotate_hue(float r8, float g8, float b8, float degrees) {
  const float r = r8 / 255.0f, g = g8 / 255.0f, b = b8 / 255.0f;
  const float mx = std::max({r, g, b});
  const float mn = std::min({r, g, b});
  const float delta = mx - mn;
  const float v = mx;
  // Black has no maximum to divide by, so its saturation is set to 0.
  const float s = mx > 0.0f ? delta / mx : 0.0f;
  float h = 0.0f;
  if (delta > 0.0f) {
    if (mx == r) {
      const float seg = (g - b) / delta;
      // The floor form wraps a negative segment upwards: -0.5 becomes 5.5, a hue of 330 degrees.
      h = 60.0f * (seg - 6.0f * std::floor(seg / 6.0f));
    } else if (mx == g) {
      h = 60.0f * ((b - r) / delta + 2.0f);
    } else {
      h = 60.0f * ((r - g) / delta + 4.0f);
    }
    if (h < 0.0f) h += 360.0f;
  }
  h += degrees;
  // Wraps turns of either sign, so -30 becomes 330. A tiny negative sum can round to exactly 360;
  // the last branch then has x = 0 and still yields the colour of hue 0.
  const float hw = h - 360.0f * std::floor(h / 360.0f);
  const float hh = hw / 60.0f;
  const float c = v * s;
  const float x = c * (1.0f - std::fabs((hh - 2.0f * std::floor(hh / 2.0f)) - 1.0f));
  const float m = v - c;
  std::array<float, 3> out;
  if (hh < 1.0f) {
    out = {c, x, 0.0f};
  } else if (hh < 2.0f) {
    out = {x, c, 0.0f};
  } else if (hh < 3.0f) {
    out = {0.0f, c, x};
  } else if (hh < 4.0f) {
    out = {0.0f, x, c};
  } else if (hh < 5.0f) {
    out = {x, 0.0f, c};
  } else {
    out = {c, 0.0f, x};
  }
  for (float& o : out) o = (o + m) * 255.0f;
  return out;
}

// Has three outcomes: nullopt tells the caller to use the CPU, an empty vector with steps_run
// below steps means cancelled, and otherwise the vector holds the finished frame. steps_run is
// written only once the steps have been encoded.
std::optional<std::vector<uint8_t>> feedback_gpu(std::span<const uint8_t> pixels,
                                                 const gpu::StepParams& sp, uint32_t steps,
                                                 uint32_t* steps_run) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  auto pipeline = gpu::shared_recursive_feedback_pipeline();
  if (!pipeline) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  if (!gpu::check_frame_binding(ctx, "Recursive Feedback", sp.width, sp.height)) return std::nullopt;
  const gpu::LayerBuffer source = gpu::upload_layer_buffer(ctx, pixels);
  auto result = gpu::encode_recursive_feedback(**pipeline, ctx, sp, steps, source,
                                               [] { return runtime::is_render_cancelled(); });
  *steps_run = result.steps_run;
  // Returning nullopt here would make the caller start the CPU loop for a render that was
  // cancelled.
  if (result.steps_run < steps) return std::vector<uint8_t>{};
  auto bytes = gpu::read_back_layer_buffer(ctx, result.out, gpu::frame_buffer_size(sp.width, sp.height),
                                          sp.width, sp.height);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string cancelled_at(uint32_t step) {
  return runtime::render_cancelled_error("recursive_feedback cancelled at step " + std::to_string(step));
}

}  // namespace

gpu::StepParams recursive_feedback_resident_params(const RecursiveFeedbackParameters& p,
                                                   uint32_t width, uint32_t height) {
  gpu::StepParams sp;
  sp.width = width;
  sp.height = height;
  sp.pivot_x = p.centerX * static_cast<float>(width);
  sp.pivot_y = p.centerY * static_cast<float>(height);
  // An infinite turn has no angle: it rotates by nothing.
  const float theta = runtime::finite_deg_to_rad(p.feedbackRotate);
  // The lower limit keeps the divisions below away from zero and from negative zooms.
  const float z = std::max(p.feedbackZoom, 0.001f);
  // This is the inverse map, from an output pixel back to the place it samples. With zoom 2 and no
  // rotation inv_a is 0.5, so a pixel 10 to the right of the pivot reads 5 to the right of it and
  // the picture grows.
  sp.inv_a = std::cos(theta) / z;
  sp.inv_b = std::sin(theta) / z;
  sp.inv_c = -std::sin(theta) / z;
  sp.inv_d = std::cos(theta) / z;
  sp.hue = std::isfinite(p.feedbackHue) ? p.feedbackHue : 0.0f;  // an infinite turn has no angle
  sp.decay = std::clamp(p.feedbackDecay, 0.0f, 1.0f);
  sp.mix = std::clamp(p.feedbackMix, 0.0f, 1.0f);
  return sp;
}

void recursive_feedback_step_cpu(const gpu::StepParams& sp, std::span<const uint8_t> source,
                                 std::span<const uint8_t> prev, std::span<uint8_t> next) {
  const uint32_t w = sp.width;
  const uint32_t h = sp.height;
  // Row ranges can run independently because a range writes only its own rows of next and just
  // reads source and prev; next must therefore not overlap either of them.
  runtime::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const float dx = static_cast<float>(x) - sp.pivot_x;
        const float dy = static_cast<float>(y) - sp.pivot_y;
        // A pivot too far out to be a float leaves no position (inf - inf): it reads as 0.
        const auto edge_clamped = [](float v, uint32_t n) {
          // Clamping repeats the border pixels outside the frame and keeps the later casts to
          // unsigned in range. The NaN test is needed because clamp would let NaN through. n must
          // be at least 1, or n - 1 wraps.
          return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, static_cast<float>(n - 1));
        };
        const float sx = edge_clamped(sp.pivot_x + sp.inv_a * dx + sp.inv_b * dy, w);
        const float sy = edge_clamped(sp.pivot_y + sp.inv_c * dx + sp.inv_d * dy, h);
        const uint32_t xa = static_cast<uint32_t>(std::floor(sx));
        const uint32_t ya = static_cast<uint32_t>(std::floor(sy));
        // On the last column xb equals xa, so the bilinear read stays inside the row; yb does the
        // same for the last row.
        const uint32_t xb = std::min(xa + 1, w - 1);
        const uint32_t yb = std::min(ya + 1, h - 1);
        const float fx = sx - static_cast<float>(xa);
        const float fy = sy - static_cast<float>(ya);
        auto p = [&](uint32_t col, uint32_t row, int c) {
          return static_cast<float>(prev[(size_t{row} * w + col) * 4 + c]);
        };
        Rgba fed;
        for (int c = 0; c < 4; ++c) {
          const float top = p(xa, ya, c) + (p(xb, ya, c) - p(xa, ya, c)) * fx;
          const float bottom = p(xa, yb, c) + (p(xb, yb, c) - p(xa, yb, c)) * fx;
          fed[c] = top + (bottom - top) * fy;
        }
        if (sp.hue != 0.0f) {
          const auto r = rotate_hue(fed[0], fed[1], fed[2], sp.hue);
          fed = {r[0], r[1], r[2], fed[3]};
        }
        // Decay leaves alpha alone; alpha is only resampled and mixed.
        for (int c = 0; c < 3; ++c) fed[c] *= sp.decay;
        const size_t i = (y * w + x) * 4;
        for (int c = 0; c < 4; ++c) {
          // A fed-back 100 with decay 0.92 is 92 here; mixed half and half with a source value of
          // 200 it gives 146. Adding 0.5 before the floor rounds to nearest.
          const float out = fed[c] * (1.0f - sp.mix) + static_cast<float>(source[i + c]) * sp.mix;
          next[i + c] = static_cast<uint8_t>(std::clamp(std::floor(out + 0.5f), 0.0f, 255.0f));
        }
      }
    }
  });
}

std::expected<std::vector<uint8_t>, std::string> apply_recursive_feedback(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const RecursiveFeedbackParameters& p) {
  if (pixels.size() != runtime::frame_length(width, height)) {
    return std::unexpected(runtime::size_mismatch_long("Recursive Feedback", pixels.size(), width, height));
  }
  if (runtime::is_render_cancelled()) {
    return std::unexpected(runtime::render_cancelled_error("recursive_feedback cancelled before dispatch"));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  const uint32_t steps = std::min(p.feedbackIterations, kMaxFeedbackIterations);
  const gpu::StepParams sp = recursive_feedback_resident_params(p, width, height);
  // With mix 1 a step would reproduce the source exactly, so the input is copied without running
  // the steps.
  if (steps == 0 || sp.mix >= 1.0f) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  uint32_t steps_run = 0;
  if (auto gpu = feedback_gpu(pixels, sp, steps, &steps_run)) {
    // Must be tested before the result is used, since a cancelled run comes back as an empty
    // vector.
    if (steps_run < steps) return std::unexpected(cancelled_at(steps_run));
    return std::move(*gpu);
  }
  std::vector<uint8_t> prev(pixels.begin(), pixels.end());
  std::vector<uint8_t> next(pixels.size());
  for (uint32_t step = 0; step < steps; ++step) {
    if (runtime::is_render_cancelled()) return std::unexpected(cancelled_at(step));
    recursive_feedback_step_cpu(sp, pixels, prev, next);
    // After the swap prev holds the newest result and next is scratch to overwrite, which is why
    // prev is returned.
    prev.swap(next);
  }
  return prev;
}

}  // namespace quorvane::effects
