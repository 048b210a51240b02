/*
 * Turns the tile settings into one parameter block and renders from that block. Both arms parse
 * their own copy of the record, rescale its pixel lengths and only then have the block built by
 * glass_tiles_resident_params, since the block holds final pixels and radians but no units.
 * run_glass_tiles_arm goes through run_glass_tiles and returns bytes, while the resident arm
 * passes the block builder on as a callback. glass_tiles_cpu reads the same slots, so a change to
 * the packing has to be made there and in the GPU program together.
 */
#include "effects/glass_tiles/glass_tiles.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/units.h"
#include "effects/shatter/block_program_arm.h"
#include "effects/shatter/shatter.h"

namespace quorvane::effects {

namespace {


float smooth01(float t) {
  return t * t * (3.0f - 2.0f * t);
}

struct V3 {
  float x, y, z;
};
// Divides without testing for zero length, so callers must pass a vector that cannot vanish; those
// here have a z of at least 0.72 before scaling.
V3 normalized(V3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}
float dot(V3 a, V3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

runtime::PerPixelParams glass_tiles_resident_params(const GlassTilesParameters& p, uint32_t width,
                                                    uint32_t height) {
  auto b = runtime::make_per_pixel_params(kGlassTilesKernel, width, height);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float m = std::min(w, h);
  // An endless tile, shift or bevel (1e39 in a project reads as infinity) is held to the farthest
  // finite one, and an endless turn, light angle or grid offset counts as none, so the tiles
  // stay numbers instead of blackening the frame.
  const auto finite_or_zero = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  // Slots of a: tile width, tile height and displacement in pixels, then the turn limit in
  // radians. A tile is at least one pixel in each direction because the cell index comes from a
  // division by these sizes.
  b.params_a = {std::max(runtime::held_length_px(cell_length_px(p.tileWidth, p.tileWidthUnit, w)),
                         1.0f),
                std::max(runtime::held_length_px(cell_length_px(p.tileHeight, p.tileHeightUnit, h)),
                         1.0f),
                runtime::held_length_px(cell_length_px(p.displacement, p.displacementUnit, m)),
                runtime::finite_deg_to_rad(p.rotationJitter)};
  // Slots of b: gap, bevel width, bevel strength, seed bits. The gap has no upper limit: with an
  // infinite one, every pixel in glass_tiles_cpu passes the gap test and takes the gap colour.
  b.params_b = {std::max(cell_length_px(p.gap, p.gapUnit, m), 0.0f),
                std::max(runtime::held_length_px(cell_length_px(p.bevelWidth, p.bevelWidthUnit, m)),
                         0.0f),
                std::clamp(p.bevelStrength, 0.0f, 1.0f), runtime::seed_bits(p.seed)};
  b.params_c = {finite_or_zero(p.offsetX), finite_or_zero(p.offsetY),
                runtime::finite_deg_to_rad(p.tileLightAngle),
                std::clamp(p.tileSpecular, 0.0f, 1.0f)};
  const auto bytes = [](const std::array<uint8_t, 4>& c) {
    return runtime::Vec4f{float(c[0]), float(c[1]), float(c[2]), float(c[3])};
  };
  b.params_d = bytes(p.gapColor);
  b.params_e = bytes(p.bevelColor);
  b.params_f.x = std::clamp(p.dispersion, 0.0f, 1.0f);
  return b;
}

std::vector<uint8_t> glass_tiles_cpu(std::span<const uint8_t> pixels, uint32_t width,
                                     uint32_t height, const runtime::PerPixelParams& block) {
  const auto& a = block.params_a;
  const auto& b = block.params_b;
  const auto& c = block.params_c;
  // The seed travels as raw bits in a float slot; converting the float's value instead would pick
  // different tiles.
  const uint32_t seed = std::bit_cast<uint32_t>(b.w);
  const float tw = a.x, th = a.y, gap = b.x, bevel = b.y, strength = b.z;
  // The y part is negated because rows grow downward, so 90 degrees points toward the first row.
  const V3 light = normalized({std::cos(c.z), -std::sin(c.z), 0.72f});
  const V3 half = normalized({light.x, light.y, light.z + 1.0f});
  return runtime::run_cpu_rows(width, height, [&](uint32_t y, std::span<uint8_t> row) {
    for (uint32_t x = 0; x < width; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      const float qx = px - c.x, qy = py - c.y;
      // Rounding down keeps the cells left of the grid offset distinct: with tiles 50 wide, qx =
      // -3 falls in cell -1 with u = 47, where truncation would give cell 0 and a negative u.
      const int32_t cx = static_cast<int32_t>(std::floor(qx / tw));
      const int32_t cy = static_cast<int32_t>(std::floor(qy / th));
      const float u = qx - static_cast<float>(cx) * tw, v = qy - static_cast<float>(cy) * th;
      const float centre_x = (static_cast<float>(cx) + 0.5f) * tw + c.x;
      const float centre_y = (static_cast<float>(cy) + 0.5f) * th + c.y;
      // Turn and shift depend on the cell and not on the pixel, so a tile moves as one piece; each
      // amount has its own salt.
      const float theta = tess_cell_signed(cx, cy, seed, kSaltRotation, a.w);
      const float lx = px - centre_x - tess_cell_signed(cx, cy, seed, kSaltJitterX, a.z);
      const float ly = py - centre_y - tess_cell_signed(cx, cy, seed, kSaltJitterY, a.z);
      const float co = std::cos(theta), si = std::sin(theta);
      // Turns about the tile centre, then takes off 0.5 to get from pixel centres back to sample
      // indices. With no turn, shift or offset, x = 120 in tiles 50 wide gives lx = 120.5 - 125 =
      // -4.5 and sx = 120, the pixel itself.
      const float sx = co * lx + si * ly + centre_x - 0.5f,
                  sy = -si * lx + co * ly + centre_y - 0.5f;
      // Measured on the undisturbed grid, so gaps and bevels stay straight while only the picture
      // inside a tile moves.
      const float edge_x = std::min(u, tw - u), edge_y = std::min(v, th - v);
      TessRgba out;
      // The gap is cut from both sides of a border: a gap of 2 leaves a band 4 pixels wide between
      // tiles.
      if (gap > 0.0f && std::min(edge_x, edge_y) < gap) {
        out = {block.params_d.x, block.params_d.y, block.params_d.z, block.params_d.w};
      } else {
        out = tess_sample_bilinear(pixels, width, height, sx, sy);
        if (bevel > 0.0f && strength > 0.0f) {
          // The ramp is 1 where the gap ends and 0 one bevel width further in. With gap 2, bevel 4
          // and edge_x 3 it is (4 + 2 - 3) / 4 = 0.75, eased to 0.84.
          const float rx = smooth01(std::clamp((bevel + gap - edge_x) / bevel, 0.0f, 1.0f));
          const float ry = smooth01(std::clamp((bevel + gap - edge_y) / bevel, 0.0f, 1.0f));
          const float t = std::max(rx, ry);
          if (t > 0.0f) {
            // The slope points out of the tile, toward its nearer sides.
            const float slope_x = (u < tw * 0.5f ? -rx : rx) * strength;
            const float slope_y = (v < th * 0.5f ? -ry : ry) * strength;
            // The normal leans opposite to the slope, toward the inside of the tile; a slope of 1
            // tilts it by about 67 degrees.
            const V3 n = normalized({-2.4f * slope_x, -2.4f * slope_y, 1.0f});
            if (block.params_f.x > 0.0f) {
              // The floor of 5% of the shorter tile side keeps the colour split from shrinking
              // away with a thin bevel: for 50 pixel tiles, a bevel of 1 still counts as 2.5.
              const float shift =
                  block.params_f.x * t * strength * std::max(bevel, 0.05f * std::min(tw, th));
              // Red and blue are sampled in opposite directions while green keeps its place, which
              // makes the coloured fringe.
              out.r =
                  tess_sample_bilinear(pixels, width, height, sx + n.x * shift, sy + n.y * shift).r;
              out.b =
                  tess_sample_bilinear(pixels, width, height, sx - n.x * shift, sy - n.y * shift).b;
            }
            const float diffuse = std::max(dot(n, light), 0.0f);
            const float shade = 0.76f + diffuse * (0.30f + 0.18f * strength);
            const float shadow = (1.0f - diffuse) * t * strength * 30.0f;
            const float highlight =
                std::pow(std::max(dot(n, half), 0.0f), 42.0f) * c.w * strength * t * 255.0f;
            // The tint weight peaks at 0.20, with full ramp, strength and alpha.
            const float k = t * strength * 0.20f * block.params_e.w / 255.0f;
            float* ch[3] = {&out.r, &out.g, &out.b};
            const float tint[3] = {block.params_e.x, block.params_e.y, block.params_e.z};
            // The lit value is clamped before the tint is mixed in, so a strong highlight cannot
            // drown the tint. Alpha stays as sampled.
            for (int i = 0; i < 3; ++i) {
              const float lit = std::clamp(*ch[i] * shade - shadow + highlight, 0.0f, 255.0f);
              *ch[i] = lit + (tint[i] - lit) * k;
            }
          }
        }
      }
      uint8_t* o = row.data() + size_t{x} * 4;
      o[0] = tess_byte(out.r);
      o[1] = tess_byte(out.g);
      o[2] = tess_byte(out.b);
      o[3] = tess_byte(out.a);
    }
  });
}

std::expected<std::vector<uint8_t>, std::string> run_glass_tiles(std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height,
                                                                 const GlassTilesParameters& p) {
  return run_cell_kernel("Glass Tiles", runtime::GpuFailurePolicy::dispatch,
                         glass_tiles_resident_params(p, width, height), pixels, width, height);
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h), the grid offset (always in
// pixels) with them.
void glass_tiles_lengths_at_render_scale(GlassTilesParameters& p, float render_scale) {
  // Changes the record in place, so a second call on the same record would scale it twice.
  runtime::scale_pixel_length(p.tileWidth, p.tileWidthUnit, render_scale);
  runtime::scale_pixel_length(p.tileHeight, p.tileHeightUnit, render_scale);
  runtime::scale_pixel_length(p.displacement, p.displacementUnit, render_scale);
  runtime::scale_pixel_length(p.gap, p.gapUnit, render_scale);
  runtime::scale_pixel_length(p.bevelWidth, p.bevelWidthUnit, render_scale);
  p.offsetX *= runtime::pixel_length_factor(render_scale);
  p.offsetY *= runtime::pixel_length_factor(render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_glass_tiles_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_glass_tiles_parameters, call.parameters,
                                       ParameterError::glass_tiles);
  if (!record) return std::unexpected(std::move(record.error()));
  // Has to precede the block: at half scale an unscaled 20 pixel tile would cover twice its share
  // of the picture.
  glass_tiles_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_glass_tiles(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the kernel's pass on the GPU-resident input (declining as the one-pass
// arms do).
ResidentResult run_glass_tiles_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_glass_tiles_parameters, call.parameters,
                                       ParameterError::glass_tiles);
  if (!record) return std::unexpected(std::move(record.error()));
  glass_tiles_lengths_at_render_scale(*record, call.request.render_scale);
  // The block is built from the size handed to the callback, so percent lengths resolve against
  // that size.
  return run_block_program_resident(
      call, "glass_cells",
      [&](uint32_t w, uint32_t h) { return glass_tiles_resident_params(*record, w, h); },
      [](const runtime::PerPixelParams&) { return false; });
}

}  // namespace quorvane::effects
