/*
 * Turns the equaliser's parameters into a table of band gains and runs the GPU equaliser over a
 * CPU frame. Values pass from fft_eq_gpu_params, which picks the curve and applies the limits,
 * through fft_eq_settings, which shifts the band numbers, to the upload, run and read-back in
 * apply_fft_eq. The first two steps touch no GPU, and the resident arm uses them as well, so both
 * arms get the same settings from the same parameters.
 */
#include "effects/fft_equalizer/fft_eq.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

FftEqGpuParams fft_eq_gpu_params(const FftEqParameters& p) {
  FftEqGpuParams g;
  // A count of 0 becomes 1 and 200 becomes 64. Each branch below fills exactly n gains.
  const uint32_t n = std::clamp<uint32_t>(p.bandCount, 1, 64);
  const auto ramp = [&](float start, float span, float single) {
    for (uint32_t i = 0; i < n; ++i) {
      // The ramp includes both ends: "vintage" with 3 bands gives 1.4, 1.0 and 0.6. One band takes
      // the single value, since the formula would divide zero by zero.
      g.band_gains.push_back(n == 1 ? single : start + span * static_cast<float>(i) / static_cast<float>(n - 1));
    }
  };
  g.phase_low_band = 1;
  g.phase_high_band = n;
  if (p.preset == "flat") {
    g.band_gains.assign(n, 1.0f);
  } else if (p.preset == "vintage") {
    ramp(1.4f, -0.8f, 1.0f);
  } else if (p.preset == "soft_smooth") {
    ramp(1.6f, -1.4f, 0.9f);
  } else if (p.preset == "bright_sharp") {
    ramp(0.5f, 1.5f, 1.25f);
  } else if (p.preset == "wireframe") {
    // With 10 bands, 2.5 rounds to 3, so the lowest 3 bands are muted and the other 7 get 1.5.
    // With one band q is 0 and nothing is muted.
    const auto q = static_cast<uint32_t>(std::round(static_cast<double>(n) / 4.0));
    for (uint32_t i = 0; i < n; ++i) g.band_gains.push_back(i < q ? 0.0f : 1.5f);
  } else if (p.preset == "phase_mosh") {
    g.band_gains.assign(n, 1.0f);
    g.phase_scramble = 1.0f;
    // The scrambled range comes from the band count and not from the record: 10 bands give 4 to 8.
    // One band would round to 0, hence the floor of 1.
    const auto lo = std::max<uint32_t>(1, static_cast<uint32_t>(std::round(0.4 * n)));
    g.phase_low_band = lo;
    g.phase_high_band = std::max(lo, std::min(static_cast<uint32_t>(std::round(0.8 * n)), n));
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      // Entries beyond n are ignored and missing ones count as 1: with 4 bands, the list 5, 0.5
      // gives 4, 0.5, 1, 1.
      g.band_gains.push_back(i < p.bandGains.size() ? std::clamp(p.bandGains[i], 0.0f, 4.0f) : 1.0f);
    }
    g.phase_scramble = std::clamp(p.phaseScramble, 0.0f, 1.0f);
    // The low end is settled first and the high end raised to it, so the range holds at least one
    // band: with 10 bands, 8 to 3 becomes 8 to 8.
    const uint32_t lo = std::min(p.phaseLowBand == 0 ? 1u : p.phaseLowBand, n);
    g.phase_low_band = lo;
    g.phase_high_band = std::max(std::min(p.phaseHighBand, n), lo);
  }
  // From here on the record's values apply to the presets too.
  g.gain = std::clamp(p.gain, 0.0f, 4.0f);
  g.window_falloff = std::clamp(p.windowFalloff, 0.0f, 1.0f);
  g.use_log_spacing = p.useLogSpacing;
  g.phase_seed = p.phaseSeed;
  return g;
}

gpu::FftEqSettings fft_eq_settings(const FftEqGpuParams& g) {
  gpu::FftEqSettings s;
  s.band_gains = g.band_gains;
  s.window_falloff = g.window_falloff;
  s.use_log_spacing = g.use_log_spacing;
  s.phase_scramble = g.phase_scramble;
  // Bands 1 to 10 become 0 to 9. The cast comes before the subtraction so that it is done in
  // signed arithmetic.
  s.phase_lo = static_cast<int32_t>(g.phase_low_band) - 1;
  s.phase_hi = static_cast<int32_t>(g.phase_high_band) - 1;
  s.phase_seed = g.phase_seed;
  s.gain = g.gain;
  return s;
}

std::expected<std::vector<uint8_t>, std::string> apply_fft_eq(std::span<const uint8_t> frame,
                                                              uint32_t width, uint32_t height,
                                                              const FftEqParameters& p) {
  // A frame without pixels has nothing to equalise.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  if (frame.size() != runtime::frame_length(width, height)) {
    return std::unexpected("FFT EQ input size mismatch: expected " +
                           std::to_string(runtime::frame_length(width, height)) + ", got " +
                           std::to_string(frame.size()));
  }
  // A cancelled render gets its frame back; the stack walk reports the cancellation.
  if (runtime::is_render_cancelled()) return std::vector<uint8_t>(frame.begin(), frame.end());
  const gpu::FftEqSettings s = fft_eq_settings(fft_eq_gpu_params(p));
  // The identity equaliser never touches the GPU: without one it still hands its input back.
  if (gpu::fft_eq_is_identity(s)) return std::vector<uint8_t>(frame.begin(), frame.end());
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  gpu::LayerBuffer input = gpu::upload_layer_buffer(**context, frame);
  auto out = gpu::run_fft_eq_gpu(**context, width, height, s, input);
  if (!out) return std::unexpected(out.error());
  return gpu::read_back_layer_buffer(**context, *out, out->size(), width, height);
}

}  // namespace quorvane::effects
