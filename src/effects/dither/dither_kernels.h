// The CPU dither kernels: kernel-table error diffusion, tone-weighted (Ostromoukhov-style)
// and Hilbert-curve diffusion, screen dithering from a threshold source, the modulated
// diffuse march along sheared lines, and the cell runner that runs any of them on a
// box-averaged small frame and broadcasts the result back. Error diffusion and the march are
// serial; screening, averaging and broadcasting run rows on the data-parallel pool.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/dither/threshold_sources.h"
#include "effects/palette/quantizer.h"

namespace quorvane::effects {

struct DiffusionTap {
  int32_t dx, dy;
  float weight;
};

struct DiffusionKernel {
  std::vector<DiffusionTap> taps;  // in the order they are applied
  float divisor = 16.0f;
  float jitter = 0.0f;  // hashed noise before snapping, in quantiser steps
};

// By exact name; unknown names give Floyd-Steinberg.
DiffusionKernel error_diffusion_kernel(std::string_view name);

std::vector<uint8_t> error_diffuse(std::span<const uint8_t> px, uint32_t width, uint32_t height,
                                   const Quantizer& q, const DiffusionKernel& kernel, float strength,
                                   bool serpentine);
std::vector<uint8_t> ostromukhov_diffuse(std::span<const uint8_t> px, uint32_t width, uint32_t height,
                                         const Quantizer& q, bool serpentine, float strength);
std::vector<uint8_t> hilbert_diffuse(std::span<const uint8_t> px, uint32_t width, uint32_t height,
                                     const Quantizer& q, float strength);

// The generalised Hilbert curve over the rectangle spanned by (ax, ay) and (bx, by) from
// (x, y): every cell once.
void hilbert_walk(int64_t x, int64_t y, int64_t ax, int64_t ay, int64_t bx, int64_t by,
                  const std::function<void(int64_t, int64_t)>& visit);

using CellKernel = std::function<std::expected<std::vector<uint8_t>, std::string>(
    std::span<const uint8_t>, uint32_t, uint32_t)>;

// The kernel on the frame (cell below 2) or on its ceil(w / cell) x ceil(h / cell) block
// average (truncating means, alpha included) broadcast back by nearest cell.
std::expected<std::vector<uint8_t>, std::string> run_downsampled(std::span<const uint8_t> px, uint32_t width,
                                                                 uint32_t height, uint32_t cell,
                                                                 const CellKernel& kernel);
// The number of cells of `cell` pixels that cover `length` pixels (the last one partial); a
// cell wider than the frame is one cell.
inline uint32_t cells_covering(uint32_t length, uint32_t cell) {
  return length / cell + (length % cell != 0 ? 1 : 0);
}
std::vector<uint8_t> cell_average(std::span<const uint8_t> px, uint32_t width, uint32_t height, uint32_t cell);
std::vector<uint8_t> cell_expand(std::span<const uint8_t> small, uint32_t width, uint32_t height,
                                 uint32_t cell);

// Every pixel biased by (threshold - 0.5) x amplitude and snapped on its own.
std::vector<uint8_t> screen_dither(std::span<const uint8_t> px, uint32_t width, uint32_t height,
                                   const Quantizer& q, const ThresholdSource& source, uint32_t cell,
                                   float amplitude);

struct LadderEntry {
  float t, r, g, b;
};

struct ModulatedDiffuseConfig {
  std::vector<LadderEntry> ladder;
  float contrast = 1.5f;
  float attenuation = 1.0f;
  float wave_amplitude = 0.0f;
  float wave_cycles = 0.0f;
  float gamma = 1.0f;
  float diffuse_angle = 0.0f;
  float tap0 = 1.0f, tap1 = 0.0f;
  float bleed = 0.0f;
  float smoothing = 0.0f;
  float gate = 0.0f;
  Rgb background{0.0f, 0.0f, 0.0f};
  uint32_t cell = 1;
  bool rgb_levels = true;
  bool gamma_identity = true;
  bool serpentine = true;
  bool contrast_aware = false;
};

ModulatedDiffuseConfig resolve_modulated_diffuse_config(const DitherParameters& p, uint32_t width,
                                                        uint32_t height);
std::vector<uint8_t> modulated_diffuse_march(std::span<const uint8_t> px, uint32_t width, uint32_t height,
                                             const ModulatedDiffuseConfig& c);
size_t ladder_snap(std::span<const LadderEntry> ladder, float v);

// The dither cell size of a record on a frame of this size (at least 1).
uint32_t dither_cell_size(const DitherParameters& p, uint32_t width, uint32_t height);

}  // namespace quorvane::effects
