/*
 * Resolves the stored shape grid parameters into a kernel block and hands it to the shared tile
 * relief runner, in one arm for CPU-visible pixels and in another for a GPU-resident input. Both
 * arms read the record, scale its pixel length to the render scale and only then resolve it
 * against a frame size. Range limits are applied while resolving, because the reader stores values
 * as given.
 */
#include "effects/shape_grid/shape_grid.h"

#include <algorithm>
#include <cmath>

#include "base/hex_color.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/mosaic/tile_relief_runner.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

// Codes start at 1 because 0 stands for the mixture: "dots" at index 0 gives 1, "sparkles" at
// index 7 gives 8, and unknown or differently cased text gives 0. Reordering the table changes
// which symbol the kernel draws.
float shape_code(const std::string& set) {
  static constexpr std::string_view kSets[] = {"dots",  "crosses", "lines",     "diamonds",
                                               "dominoes", "rings", "triangles", "sparkles"};
  for (size_t i = 0; i < std::size(kSets); ++i) {
    if (set == kSets[i]) return float(i + 1);
  }
  return 0.0f;
}

// A parsed channel of 1.0 becomes 255. The parsed alpha is dropped, so ink and paper are opaque
// even when the text carries an alpha.
std::array<float, 4> byte_colour(std::string_view hex) {
  const auto c = base::parse_hex_color_rgba(hex);
  return {c[0] * 255.0f, c[1] * 255.0f, c[2] * 255.0f, 255.0f};
}

float limited(float v, float hi) {
  // Written as a negated test so that NaN, which fails every comparison, becomes 0 together with
  // the negative values.
  if (!(v >= 0.0f)) return 0.0f;
  return std::min(v, hi);
}

}  // namespace

ShapeGridKernelParams shape_grid_kernel_params(const ShapeGridParameters& p, uint32_t width,
                                               uint32_t height) {
  ShapeGridKernelParams k;
  k.ink = byte_colour(p.printInkColor);
  k.paper = byte_colour(p.printPaperColor);
  // The floor applies after the unit is resolved, so a cell size that comes out at 2 px is raised
  // to 4.
  k.cell_size = std::max(
      rt::resolve_percent_length(p.shapeCellSize, p.shapeCellSizeUnit, width, height), 4.0f);
  // An infinite angle (1e39 in a project) has no direction and counts as 0: a grid turned by
  // it was not a number and filled the frame with one flat colour.
  k.angle = rt::finite_deg_to_rad(p.shapeAngle);
  k.light_angle = rt::finite_deg_to_rad(p.shapeLightAngle);
  k.shape = shape_code(p.shapeSet);
  k.gap = limited(p.shapeGap, 0.7f);
  k.density = limited(p.shapeDensity, 1.5f);
  k.relief = limited(p.shapeRelief, 1.0f);
  k.mono = p.shapeColorMode == "mono";
  return k;
}

runtime::PerPixelParams shape_grid_block(const ShapeGridKernelParams& k, uint32_t width,
                                         uint32_t height) {
  auto b = rt::make_per_pixel_params(kShapeGridKernel, width, height);
  b.params_a = {k.cell_size, k.angle, k.shape, k.gap};
  // The light travels as a direction with its sine negated: 135 degrees gives about (-0.707,
  // -0.707), up and to the left where y grows downwards.
  b.params_b = {k.density, k.relief, std::cos(k.light_angle), -std::sin(k.light_angle)};
  b.params_c = {k.mono ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
  b.params_d = {k.ink[0], k.ink[1], k.ink[2], k.ink[3]};
  b.params_e = {k.paper[0], k.paper[1], k.paper[2], k.paper[3]};
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_shape_grid(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const ShapeGridParameters& p) {
  return run_tile_relief("Shape Grid", pixels, width, height,
                         shape_grid_block(shape_grid_kernel_params(p, width, height), width,
                                          height));
}

namespace {

// A cell size in pixels follows the render scale (effects/runtime/units.h).
void shape_grid_lengths_at_render_scale(ShapeGridParameters& p, float render_scale) {
  rt::scale_pixel_length(p.shapeCellSize, p.shapeCellSizeUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_shape_grid_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_shape_grid_parameters, call.parameters,
                                       ParameterError::shape_grid);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  // Changes the record in place, so it must run once, and before run_shape_grid resolves the cell
  // size.
  shape_grid_lengths_at_render_scale(*record, r.render_scale);
  auto out = run_shape_grid(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

ResidentResult run_shape_grid_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_shape_grid_parameters, call.parameters,
                                       ParameterError::shape_grid);
  if (!record) return std::unexpected(std::move(record.error()));
  shape_grid_lengths_at_render_scale(*record, call.request.render_scale);
  // The runner supplies the size the block is resolved for. The lambda holds the record by
  // reference, so it may only be called before this function returns.
  return run_tile_relief_resident(call, [&](uint32_t w, uint32_t h) {
    return shape_grid_block(shape_grid_kernel_params(*record, w, h), w, h);
  });
}

}  // namespace quorvane::effects
