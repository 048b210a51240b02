/*
 * Shifts the picture cell by cell: a pixel finds the nearest feature point of a jittered grid and
 * reads the source at a position moved by that cell's offset. With a soft width, the offset of the
 * second nearest cell is mixed in. The parameters are first resolved into a kernel block, which
 * both the CPU loop and the GPU runs take as input. The two arms read the record, scale its pixel
 * lengths and then resolve it, in that order.
 */
#include "effects/shatter/cells_displacement.h"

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


// A shift in pixels, added to the position where the source is read.
struct Offset {
  float x = 0, y = 0;
};

// The offset of one cell whose feature point is (fx, fy).
Offset cell_offset(int32_t cx, int32_t cy, float fx, float fy, const runtime::PerPixelParams& b,
                   uint32_t seed) {
  const float amount = b.params_a.z;
  // The mode is stored as a float in the block. Adding 0.5 before the cast rounds it to the
  // nearest integer, and the lower bound keeps a negative value out of the unsigned conversion.
  const uint32_t mode = static_cast<uint32_t>(std::max(b.params_a.w, 0.0f) + 0.5f);
  if (mode == 0) {
    // The two salts give x and y separate hashes. The result depends only on the cell, the seed
    // and the amount, so pixels of one cell share it.
    return {tess_cell_signed(cx, cy, seed, kSaltJitterX, amount),
            tess_cell_signed(cx, cy, seed, kSaltJitterY, amount)};
  }
  const float dx = fx - b.params_b.y, dy = fy - b.params_b.z;
  const float len = std::sqrt(dx * dx + dy * dy);
  // A feature point exactly on the frame's centre has no direction, so it gets no shift instead of
  // a division by zero.
  if (!(len > 0.0f)) return {};
  // Dividing by the length makes the shift independent of the distance from the centre. With dx =
  // 3, dy = 4 and amount 10, k is 2 and the offset is (6, 8); mode 2 turns it into (-6, -8).
  const float k = (mode == 2 ? -amount : amount) / len;
  return {dx * k, dy * k};
}

}  // namespace

runtime::PerPixelParams cells_displacement_resident_params(const CellsDisplacementParameters& p,
                                                           uint32_t width, uint32_t height) {
  auto b = runtime::make_per_pixel_params(kCellsDisplacementKernel, width, height);
  // Lengths are resolved with the smaller side, so a frame and its copy turned by 90 degrees get
  // the same values.
  const float m = static_cast<float>(std::min(width, height));
  // Both spellings of the radial modes are accepted; any other text selects the hashed offsets of
  // mode 0.
  const float mode = p.mode == "radialOut" || p.mode == "radial_out" ? 1.0f
                     : p.mode == "radialIn" || p.mode == "radial_in" ? 2.0f
                                                                     : 0.0f;
  b.params_a = {std::max(cell_length_px(p.cellSize, p.cellSizeUnit, m), 1.0f),
                std::clamp(p.jitter, 0.0f, 1.0f),
                runtime::held_length_px(cell_length_px(p.displacement, p.displacementUnit, m)),
                mode};
  // The middle two slots hold the frame's centre, (960, 540) for 1920 x 1080, from which the
  // radial modes measure.
  b.params_b = {std::max(cell_length_px(p.softWidth, p.softWidthUnit, m), 0.0f),
                static_cast<float>(width) / 2.0f, static_cast<float>(height) / 2.0f,
                runtime::seed_bits(p.seed)};
  return b;
}

std::vector<uint8_t> cells_displacement_cpu(std::span<const uint8_t> pixels, uint32_t width,
                                            uint32_t height, const runtime::PerPixelParams& b) {
  // The seed crosses the float slot as raw bits. Converting it as a number instead would give a
  // different seed.
  const uint32_t seed = std::bit_cast<uint32_t>(b.params_b.w);
  const float size = b.params_a.x, jitter = b.params_a.y, soft = b.params_b.x;
  return runtime::run_cpu_rows(width, height, [&](uint32_t y, std::span<uint8_t> row) {
    for (uint32_t x = 0; x < width; ++x) {
      // Distances are measured from the pixel's centre, so the first pixel lies at 0.5.
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      const VoronoiHit v = tess_voronoi_nearest(px, py, seed, jitter, size);
      Offset o = cell_offset(v.cell_x, v.cell_y, v.centre_x, v.centre_y, b, seed);
      // A soft width of 0 skips the second cell, which also keeps the division by soft below from
      // dividing by zero.
      if (soft > 0.0f) {
        // Rebuilds the second cell's feature point from its index. With cell 3, hash 0.75, jitter
        // 0.4 and size 20, this is (3 + 0.5 + 0.1) * 20 = 72 px. The formula and salts must agree
        // with the points of tess_voronoi_nearest, or a cell's radial offset would change with its
        // rank.
        const float f2x =
            (static_cast<float>(v.cell2_x) + 0.5f +
             (tess_hash01(v.cell2_x, v.cell2_y, seed ^ kSaltJitterX) - 0.5f) * jitter) *
            size;
        const float f2y =
            (static_cast<float>(v.cell2_y) + 0.5f +
             (tess_hash01(v.cell2_x, v.cell2_y, seed ^ kSaltJitterY) - 0.5f) * jitter) *
            size;
        const Offset o2 = cell_offset(v.cell2_x, v.cell2_y, f2x, f2y, b, seed);
        const float w = std::clamp((v.f2 - v.f1) / 2.0f / soft, 0.0f, 1.0f);
        o = {o.x * w + o2.x * (1.0f - w), o.y * w + o2.y * (1.0f - w)};
      }
      // The offset moves the reading position, not the pixel: with o.x = 6, the pixel at x = 100
      // reads at 106.5.
      const TessRgba s = tess_sample_bilinear(pixels, width, height, px + o.x, py + o.y);
      uint8_t* out = row.data() + size_t{x} * 4;
      out[0] = tess_byte(s.r);
      out[1] = tess_byte(s.g);
      out[2] = tess_byte(s.b);
      out[3] = tess_byte(s.a);
    }
  });
}

std::expected<std::vector<uint8_t>, std::string> run_cells_displacement(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const CellsDisplacementParameters& p) {
  return run_cell_kernel("Cells Displacement", runtime::GpuFailurePolicy::dispatch,
                         cells_displacement_resident_params(p, width, height), pixels, width,
                         height);
}

namespace {
// The record for a render at `render_scale`: lengths in pixels shrink with a reduced render.
void cells_displacement_follow_render_scale(CellsDisplacementParameters& p, float render_scale) {
  // A new pixel length must be added here as well, or it would keep its full size in a reduced
  // render. Jitter is a fraction of the cell and needs no scaling.
  runtime::scale_pixel_length(p.cellSize, p.cellSizeUnit, render_scale);
  runtime::scale_pixel_length(p.displacement, p.displacementUnit, render_scale);
  runtime::scale_pixel_length(p.softWidth, p.softWidthUnit, render_scale);
}
}  // namespace

std::expected<CpuArmResult, std::string> run_cells_displacement_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_cells_displacement_parameters, call.parameters,
                                       ParameterError::cells_displacement);
  if (!record) return std::unexpected(std::move(record.error()));
  cells_displacement_follow_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_cells_displacement(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the kernel's pass on the GPU-resident input (declining as the one-pass
// arms do).
ResidentResult run_cells_displacement_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_cells_displacement_parameters, call.parameters,
                                       ParameterError::cells_displacement);
  if (!record) return std::unexpected(std::move(record.error()));
  cells_displacement_follow_render_scale(*record, call.request.render_scale);
  // The block is resolved for the resident input's size. The last test returns false, so the pass
  // is recorded even for a displacement of 0.
  return run_block_program_resident(
      call, "glass_cells",
      [&](uint32_t w, uint32_t h) { return cells_displacement_resident_params(*record, w, h); },
      [](const runtime::PerPixelParams&) { return false; });
}

}  // namespace quorvane::effects
