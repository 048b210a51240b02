/*
 * Translates a dither record into the data the GPU passes read, and runs those passes on frames
 * held in CPU memory. For the screen methods a plan is resolved once from the full frame, then
 * flattened into a parameter block for whichever frame size is really run; modulated diffuse goes
 * from its configuration to a setup record instead. The frame functions average the image to one
 * pixel per cell before the pass and expand the result after it. The clamps, NaN defaults and cell
 * rules repeat those of the CPU path, so a change to one side must be made on the other or the two
 * will draw different pictures.
 */
#include "effects/dither/dither_gpu.h"

#include <algorithm>
#include <cmath>

#include "effects/dither/dither.h"
#include "effects/palette/quantizer.h"
#include "gpu/context/gpu_context.h"
#include "gpu/dither/modulated_diffuse_pass.h"

namespace quorvane::effects {

// Covers the screen methods only; "modulated_diffuse" is refused because it uses its own setup
// record. Lengths and the cell are resolved from w and h, so these must be the full frame's size
// and not the small one's.
std::expected<DitherGpuPlan, std::string> build_dither_gpu(std::optional<std::span<const uint8_t>> pixels,
                                                           uint32_t w, uint32_t h, const DitherParameters& p) {
  DitherGpuPlan plan;
  const std::string& m = p.method;
  if (m == "none" || m == "ordered") {
    OrderedMatrix om = ordered_dither_matrix(p.pattern);
    // Moving the thresholds out leaves the scalar `size` intact, so it can still be read on the
    // next line.
    plan.matrix = std::move(om.thresholds);
    plan.matrix_size = om.size;
  } else if (m == "random") {
    plan.random = true;
  } else if (m == "procedural") {
    plan.procedural = true;
  } else {
    return std::unexpected("build_dither_gpu: unsupported method " + m);
  }
  // "none" still carries a matrix; the strength of 0 is what cancels it.
  plan.strength = m == "none" ? 0.0f : (std::isnan(p.strength) ? 0.0f : std::clamp(p.strength, 0.0f, 1.0f));
  plan.gamma = std::isnan(p.gamma) ? 1.0f : std::clamp(p.gamma, 0.05f, 5.0f);
  const Quantizer q = build_quantizer(p, plan.gamma);
  if (q.form == QuantForm::levels) {
    // Levels are single numbers and fill just the first component. Both lists grow in step, so
    // index i is the same target in each and one count serves both.
    for (size_t i = 0; i < q.levels.size(); ++i) {
      plan.pal_adj.push_back({q.levels_adj[i], 0, 0, 0});
      plan.pal_orig.push_back({q.levels[i], 0, 0, 0});
    }
  } else {
    plan.quant_mode = 1;
    plan.distance_mode = q.distance;
    for (size_t i = 0; i < q.colors.size(); ++i) {
      // The matching coordinates depend on the distance mode: OKLab values for that mode,
      // tone-adjusted colours for the rest. The second list keeps the palette's own colours in
      // either case.
      const Rgb& a = q.distance == kDistOklab ? q.oklab[i] : q.colors_adj[i];
      plan.pal_adj.push_back({a[0], a[1], a[2], 0});
      plan.pal_orig.push_back({q.colors[i][0], q.colors[i][1], q.colors[i][2], 0});
    }
  }
  // The step goes over without the strength, which is a separate field; the CPU path multiplies
  // the two into one amplitude beforehand.
  plan.spacing = q.step;
  plan.cycle_offset = q.cycle_offset;
  plan.gate = q.gate;
  plan.background = q.background;
  plan.identity_gamma = q.identity_gamma;
  plan.palette_band = q.band;
  plan.mono = p.quantMode == "levels" && p.channels == "mono";
  // Without pixels the vector stays empty, which is how the resident path uses the plan.
  if (pixels) plan.pixels = plan.mono ? convert_to_mono(*pixels) : std::vector<uint8_t>(pixels->begin(), pixels->end());
  plan.cell = dither_cell_size(p, w, h);
  plan.coarsen = p.scaleMode == "coarsen";
  plan.seed = p.seed;
  // The cell is passed only for a procedural screen on the small frame, and 1 in all other cases,
  // the same choice apply_dither_cpu makes. Other methods get a resolved field too, so the block's
  // field values are always set.
  plan.field = resolve_procedural_field(p, w, h, plan.procedural && !plan.coarsen ? static_cast<float>(plan.cell) : 1.0f);
  return plan;
}

// Width and height are those of the frame the pass will run on, while all else comes from the
// plan. One plan can therefore serve a small frame without being rebuilt.
gpu::DitherParams dither_params_block(const DitherGpuPlan& plan, uint32_t w, uint32_t h) {
  gpu::DitherParams b;
  b.width = w;
  b.height = h;
  b.matrix_size = plan.matrix_size;
  b.count = static_cast<uint32_t>(plan.pal_adj.size());
  b.quant_mode = plan.quant_mode;
  b.distance_mode = plan.distance_mode;
  b.random = plan.random ? 1 : 0;
  // The 64-bit seed travels as two 32-bit halves: 0x100000002 becomes low 2 and high 1.
  b.seed_lo = static_cast<uint32_t>(plan.seed);
  b.seed_hi = static_cast<uint32_t>(plan.seed >> 32);
  // On a downsampled frame each pixel already stands for a whole cell, so a larger value here
  // would enlarge the dots twice.
  b.cell = plan.coarsen ? plan.cell : 1;
  b.identity_gamma = plan.identity_gamma ? 1 : 0;
  b.cycle_offset = plan.cycle_offset;
  b.gamma = plan.gamma;
  b.spacing = plan.spacing;
  b.strength = plan.strength;
  b.luminance_threshold = plan.gate;
  b.procedural = plan.procedural ? 1 : 0;
  const ProceduralField& f = plan.field;
  b.field_pattern_id = f.pattern_id;
  b.field_cos = f.cos;
  b.field_sin = f.sin;
  b.field_inv_scale = f.inv_scale;
  b.field_coord_scale = f.coord_scale;
  b.field_cx = f.cx;
  b.field_cy = f.cy;
  b.field_intensity = f.intensity;
  b.field_phase = f.phase;
  b.field_warp_source = f.warp_source;
  b.field_warp_amount = f.warp_amount;
  b.field_blend_mode = f.blend_mode;
  b.field_secondary_pattern_id = f.secondary_pattern_id;
  b.field_secondary_inv_scale = f.secondary_inv_scale;
  b.field_secondary_cos = f.secondary_cos;
  b.field_secondary_sin = f.secondary_sin;
  b.field_secondary_intensity = f.secondary_intensity;
  b.field_secondary_phase = f.secondary_phase;
  b.bg_r = plan.background[0];
  b.bg_g = plan.background[1];
  b.bg_b = plan.background[2];
  b.palette_band = plan.palette_band ? 1 : 0;
  return b;
}

std::expected<std::vector<uint8_t>, std::string> gpu_screen_dither(std::span<const uint8_t> px, uint32_t w,
                                                                   uint32_t h, const DitherParameters& p) {
  auto plan = build_dither_gpu(px, w, h, p);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const auto run = [&](std::span<const uint8_t> f, uint32_t fw, uint32_t fh) {
    return gpu::gpu_dither(dither_params_block(*plan, fw, fh), f, plan->matrix, plan->pal_adj, plan->pal_orig);
  };
  // Coarsen works at full size with the cell in the block, and a cell of 1 needs no averaging.
  // Either way the plan's pixels are used, since they may have been turned grey.
  if (plan->coarsen || plan->cell < 2) return run(plan->pixels, w, h);
  const uint32_t c = plan->cell;
  const std::vector<uint8_t> small = cell_average(plan->pixels, w, h, c);
  auto out = run(small, cells_covering(w, c), cells_covering(h, c));
  if (!out) return out;
  return cell_expand(*out, w, h, c);
}

// Bleed isn't carried over. The callers send only records without bleed this way, and any new
// caller must do the same.
gpu::ModulatedDiffuseSetup modulated_diffuse_setup(const ModulatedDiffuseConfig& c) {
  gpu::ModulatedDiffuseSetup s;
  for (const LadderEntry& e : c.ladder) s.ladder.push_back({e.t, e.r, e.g, e.b});
  s.contrast = c.contrast;
  s.attenuation = c.attenuation;
  s.wave_amplitude = c.wave_amplitude;
  s.wave_cycles = c.wave_cycles;
  s.gamma = c.gamma;
  s.angle = c.diffuse_angle;
  s.tap0 = c.tap0;
  s.tap1 = c.tap1;
  s.smoothing = c.smoothing;
  s.gate = c.gate;
  s.background = {c.background[0], c.background[1], c.background[2]};
  s.cell = c.cell;
  s.rgb_levels = c.rgb_levels;
  s.gamma_identity = c.gamma_identity;
  s.serpentine = c.serpentine;
  s.contrast_aware = c.contrast_aware;
  return s;
}

gpu::ModulatedDiffuseParams modulated_diffuse_block(const ModulatedDiffuseConfig& c, uint32_t w, uint32_t h) {
  return gpu::modulated_diffuse_params(modulated_diffuse_setup(c), w, h);
}

std::expected<std::vector<uint8_t>, std::string> gpu_modulated_diffuse_frame(std::span<const uint8_t> px,
                                                                             uint32_t w, uint32_t h,
                                                                             const DitherParameters& p) {
  // Resolved before averaging, so a dot size in percent refers to the full frame.
  const ModulatedDiffuseConfig c = resolve_modulated_diffuse_config(p, w, h);
  // Declared outside the branch because `px` is pointed at it and read until the pass has run.
  std::vector<uint8_t> mono;
  if (p.quantMode == "levels" && p.channels == "mono") {
    mono = convert_to_mono(px);
    px = mono;
  }
  const gpu::ModulatedDiffuseSetup setup = modulated_diffuse_setup(c);
  if (c.cell < 2) return gpu::gpu_modulated_diffuse(px, gpu::modulated_diffuse_params(setup, w, h), setup.ladder);
  const uint32_t sw = cells_covering(w, c.cell), sh = cells_covering(h, c.cell);
  const std::vector<uint8_t> small = cell_average(px, w, h, c.cell);
  auto out = gpu::gpu_modulated_diffuse(small, gpu::modulated_diffuse_params(setup, sw, sh), setup.ladder);
  if (!out) return out;
  return cell_expand(*out, w, h, c.cell);
}

const DitherGpuHooks& default_dither_gpu_hooks() {
  // A function-local static is built once, safely across threads, and lasts until the program
  // ends, so the pointer that dither_gpu_hooks hands out stays valid. Availability is asked anew
  // at each call.
  static const DitherGpuHooks hooks{[] { return gpu::gpu_context_available(); }, gpu_screen_dither,
                                    gpu_modulated_diffuse_frame};
  return hooks;
}

}  // namespace quorvane::effects
