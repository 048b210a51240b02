/*
 * Resolves mosaic parameters into a per-pixel block and draws it through the shared tile relief
 * runner. Both arms read the record, scale its pixel length and only then build the block, so they
 * agree on tile size. They differ in where the frame lives: one passes pixels and gets pixels
 * back, the other hands over a callback that builds the block once the resident input's size is
 * known.
 */
#include "effects/mosaic/mosaic.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/mosaic/tile_relief_runner.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {
// These numbers are the pattern codes the kernel receives, so they must change together with it.
float tile_pattern(const std::string& name) {
  if (name == "brick") return 1.0f;
  if (name == "hex") return 2.0f;
  if (name == "diamond") return 3.0f;
  if (name == "blocks") return 4.0f;
  return 0.0f;
}
}  // namespace

runtime::PerPixelParams mosaic_resident_params(const MosaicParameters& p, uint32_t width,
                                               uint32_t height) {
  auto b = rt::make_per_pixel_params(kMosaicKernel, width, height);
  // The floor of 2 pixels also covers zero and negative sizes. With the default 6 percent, an 800
  // x 600 frame gets 36 pixel tiles.
  const float block =
      std::max(rt::resolve_percent_length(p.blockSize, p.blockSizeUnit, width, height), 2.0f);
  // An infinite angle has no direction: the light of angle 0 (its cosine is not a number and
  // would leave the tiles unlit).
  const float light = rt::finite_deg_to_rad(p.lightAngle);
  b.params_a = {block, std::clamp(p.depth, 0.0f, 1.0f), std::clamp(p.bevel, 0.0f, 1.0f),
                std::clamp(p.dispersion, 0.0f, 1.0f)};
  // The sine is negated for an image whose y grows downwards: the default 135 degrees gives about
  // (-0.707, -0.707), up and to the left.
  b.params_b = {std::cos(light), -std::sin(light), std::clamp(p.grout, 0.0f, 0.9f),
                tile_pattern(p.tilePattern)};
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_mosaic(std::span<const uint8_t> pixels,
                                                            uint32_t width, uint32_t height,
                                                            const MosaicParameters& p) {
  return run_tile_relief("Mosaic", pixels, width, height, mosaic_resident_params(p, width, height));
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h).
void mosaic_lengths_at_render_scale(MosaicParameters& p, float render_scale) {
  rt::scale_pixel_length(p.blockSize, p.blockSizeUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_mosaic_arm(const CpuArmCall& call) {
  auto record =
      read_effect_parameters(parse_mosaic_parameters, call.parameters, ParameterError::mosaic);
  if (!record) return std::unexpected(std::move(record.error()));
  // This must come before the block is built, as run_mosaic takes no render scale; the 2 pixel
  // floor then applies to the scaled length.
  mosaic_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_mosaic(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

ResidentResult run_mosaic_resident_arm(const ResidentArmCall& call) {
  auto record =
      read_effect_parameters(parse_mosaic_parameters, call.parameters, ParameterError::mosaic);
  if (!record) return std::unexpected(std::move(record.error()));
  mosaic_lengths_at_render_scale(*record, call.request.render_scale);
  // The callback borrows the record by reference, which holds because the runner calls it before
  // returning.
  return run_tile_relief_resident(
      call, [&](uint32_t w, uint32_t h) { return mosaic_resident_params(*record, w, h); });
}

}  // namespace quorvane::effects
