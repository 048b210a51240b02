// The FFT equaliser effect ("fft_eq"): the band table of a preset or of the record's own
// lists, and the runner over the GPU equaliser (there is no CPU path, so a machine without a
// GPU gets the context's error). A run that changes nothing returns its input without GPU
// work.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/fft_equalizer/fft_eq_parameters.h"
#include "gpu/fft/fft_eq_pass.h"

namespace quorvane::effects {

struct FftEqGpuParams {
  std::vector<float> band_gains;
  float phase_scramble = 0.0f;
  uint32_t phase_low_band = 1;   // one-based, inclusive
  uint32_t phase_high_band = 1;
  float gain = 1.0f;
  float window_falloff = 0.0f;
  bool use_log_spacing = true;
  uint32_t phase_seed = 0;
};

// Presets "flat", "vintage", "soft_smooth", "bright_sharp", "wireframe", "phase_mosh"
// (exact names); any other name is custom.
FftEqGpuParams fft_eq_gpu_params(const FftEqParameters& p);

// The GPU equaliser's arguments (the phase band range zero-based).
gpu::FftEqSettings fft_eq_settings(const FftEqGpuParams& g);

std::expected<std::vector<uint8_t>, std::string> apply_fft_eq(std::span<const uint8_t> frame,
                                                              uint32_t width, uint32_t height,
                                                              const FftEqParameters& p);

}  // namespace quorvane::effects
