/*
 * Draws film grain by packing the parameters into a block for a per-pixel GPU kernel. Both arms
 * read the record, scale its lengths to the render and then call film_grain_resident_params, which
 * alone decides between an error, no work and a block. The CPU arm goes on through run_film_grain
 * with pixels in memory, while the resident arm encodes the kernel on the layer buffer. Scaling
 * has to come before the block is built, because the cell size is fixed there.
 */
#include "effects/film_grain/film_grain.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/units.h"
#include "gpu/per_pixel/per_pixel_kernel.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

// The position in this list is the number sent to the kernel, so reordering the names would change
// what each one selects.
constexpr std::array<std::string_view, 4> kWeightings = {"midtone", "uniform", "shadow",
                                                         "highlight"};
constexpr std::string_view kLabel = "Film grain";

}  // namespace

// Has three outcomes: an error for an unknown weighting, an empty optional when there is nothing
// to draw, and otherwise the filled block. Callers must test both levels before using the block.
std::expected<std::optional<rt::PerPixelParams>, std::string> film_grain_resident_params(
    const FilmGrainParameters& p, uint32_t width, uint32_t height) {
  const float intensity = rt::clamp01(p.intensity);
  // Tested before the weighting, so a record with zero intensity and an unknown weighting leaves
  // the picture unchanged and gives no error.
  if (intensity == 0.0f) return std::optional<rt::PerPixelParams>{};
  const auto found = std::find(kWeightings.begin(), kWeightings.end(), p.weighting);
  if (found == kWeightings.end()) return std::unexpected("Unknown weighting: " + p.weighting);
  // A cell is at least one pixel: a resolved size of 0.4 becomes 1.
  const float cell =
      std::max(rt::resolve_percent_length(p.grainSize, p.grainSizeUnit, width, height), 1.0f);
  QV_TRACE("trossenik::film_grain", "resolved grain cell size in px", {"cell_px", cell});
  rt::PerPixelParams b = rt::make_per_pixel_params(6, width, height);
  // Intensity and chromaticity are held to 0..1, and the monochrome switch travels as 1 or 0
  // because the slots are floats.
  b.params_a = {intensity, cell, rt::clamp01(p.chromaticity), p.monochrome ? 1.0f : 0.0f};
  b.params_b.x = rt::seed_bits(p.seed);
  // The index goes as a float: "midtone" is 0, "uniform" 1, "shadow" 2 and "highlight" 3.
  b.params_b.y = static_cast<float>(found - kWeightings.begin());
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_film_grain(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const FilmGrainParameters& p) {
  // The length check precedes the return for a frame without pixels, so it applies to such a frame
  // as well.
  if (auto ok = rt::check_frame_size(kLabel, pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  auto block = film_grain_resident_params(p, width, height);
  if (!block) return std::unexpected(std::move(block.error()));
  // An empty block means zero intensity; the input is copied out without starting the runner.
  if (!*block) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const rt::PerPixelRunner runner{kLabel, rt::GpuFailurePolicy::requires_gpu, {}};
  return rt::run_per_pixel_runner(runner, **block, pixels, width, height);
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h).
void film_grain_lengths_at_render_scale(FilmGrainParameters& p, float render_scale) {
  rt::scale_pixel_length(p.grainSize, p.grainSizeUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_film_grain_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_film_grain_parameters, call.parameters,
                                       ParameterError::film_grain);
  if (!record) return std::unexpected(std::move(record.error()));
  // Done before the block is built, so the one-pixel floor acts on the scaled size: a grain of 1
  // pixel at scale 0.5 becomes 0.5 and is raised back to 1. Scaling afterwards would let cells
  // fall below one pixel.
  film_grain_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_film_grain(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}


// The resident arm: no intensity hands the input back; an unknown weighting declines, so the
// CPU-visible dispatch reports it; otherwise kernel 6 on its own encoder.
ResidentResult run_film_grain_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_film_grain_parameters, call.parameters,
                                       ParameterError::film_grain);
  if (!record) return std::unexpected(std::move(record.error()));
  film_grain_lengths_at_render_scale(*record, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  auto block = film_grain_resident_params(*record, w, h);
  if (!block) return ResidentOutcome::not_resident();
  // Settled before the buffer and pipelines are looked at, so zero intensity gives the input back
  // even where no GPU is available.
  if (!*block) return ResidentOutcome::unchanged(input);
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  auto per_pixel = gpu::shared_per_pixel_pipelines();
  // Any missing piece declines the resident route without an error; past this point the buffer,
  // the pipelines and the context can be dereferenced.
  if (buffer == nullptr || w == 0 || h == 0 || !per_pixel || !call.gpu.context) {
    return ResidentOutcome::not_resident();
  }
  gpu::PerPixelParams p;
  // The block is copied byte for byte between two separately declared structs. The assertion
  // catches a difference in size but not in field order, so a change to one layout must be made in
  // both.
  static_assert(sizeof(p) == sizeof(rt::PerPixelParams));
  std::memcpy(static_cast<void*>(&p), &**block, sizeof(p));
  gpu::LayerBuffer out = gpu::encode_per_pixel_standalone(**per_pixel, *call.gpu.context, p, *buffer);
  // The new frame shares ownership of the output buffer, which therefore outlives this function.
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(out)), w, h));
}

}  // namespace quorvane::effects
