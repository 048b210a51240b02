/*
 * Resolves a stipple record into the GPU parameter block and runs the stipple pass by one of two
 * routes. run_stipple_arm hands CPU pixels to run_stipple and gets bytes back, while
 * run_stipple_resident_arm encodes the pass straight onto a buffer already on the GPU. Both scale
 * the spacing to the render first and then go through stipple_resident_params, so a given record
 * and frame size yield the same block on either route.
 */
#include "effects/stipple/stipple.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>

#include "base/hex_color.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/press/press_program.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

// The index in this array is the shape code sent to the pass ("diamond" gives 2), so reordering
// the names changes what is drawn.
constexpr std::array<std::string_view, 6> kShapes = {"circle", "square", "diamond",
                                                     "line",   "cross",  "star"};

// Below 0 or not a number: 0; above `hi`: `hi`.
float limited(float v, float hi) {
  // The negated test also catches NaN, for which every ordered comparison is false; a plain v < 0
  // would let it through to the result.
  if (!(v >= 0.0f)) return 0.0f;
  return std::min(v, hi);
}

std::array<float, 4> opaque(std::string_view hex) {
  auto c = base::parse_hex_color_rgba(hex);
  // Overwrites whatever alpha the parsed text carried, so ink and paper stay opaque.
  c[3] = 1.0f;
  return c;
}

std::atomic<bool> g_dispatched{false};

}  // namespace

gpu::StippleParams stipple_resident_params(const StippleParameters& p, uint32_t width,
                                           uint32_t height) {
  gpu::StippleParams b;
  b.width = width;
  b.height = height;
  b.seed = p.seed;
  // The floor applies after the unit is resolved, so it is in pixels of this frame: a spacing that
  // comes to 1.5 becomes 2.
  b.spacing = std::max(rt::resolve_percent_length(p.spacing, p.spacingUnit, width, height), 2.0f);
  b.jitter = rt::clamp01(p.jitter);
  b.dot_scale = std::max(p.dotScale, 0.0f);
  b.gamma = rt::clamp_range(p.gamma, 0.05f, 5.0f);
  b.size_variance = rt::clamp01(p.sizeVariance);
  b.edge_emphasis = rt::clamp01(p.edgeEmphasis);
  b.dot_roughness = rt::clamp01(p.dotRoughness);
  b.paper_grain = rt::clamp01(p.paperGrain);
  b.distribution = p.distribution == "blue_noise" ? 1 : 0;
  // A density of 2 becomes 1.5, and a negative one 0.
  b.density = limited(p.density, 1.5f);
  b.min_dot_scale = limited(p.minDotScale, 0.5f);
  const auto shape = std::find(kShapes.begin(), kShapes.end(), p.dotShape);
  // An unknown name gets code 0, the same as "circle".
  b.dot_shape = shape == kShapes.end() ? 0 : static_cast<uint32_t>(shape - kShapes.begin());
  b.dot_rotation = rt::finite_deg_to_rad(p.dotRotation);  // an infinite turn rotates by nothing
  b.dot_random_rotation = rt::clamp01(p.dotRandomRotation);
  // In any other mode ink and paper keep the defaults of gpu::StippleParams.
  if (p.printColorMode == "duotone") {
    b.ink = opaque(p.printInkColor);
    b.paper = opaque(p.printPaperColor);
  }
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_stipple(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             const StippleParameters& p) {
  const gpu::StippleParams block = stipple_resident_params(p, width, height);
  // exchange returns the old value, so of several threads arriving together just one logs. It runs
  // ahead of the size checks, so an empty frame can use up the single entry.
  if (!g_dispatched.exchange(true)) {
    QV_INFO("quorvane::effects::stipple", "stipple effect dispatched on GPU",
            {"event", "first_dispatch"}, {"spacing_px", block.spacing}, {"jitter", p.jitter},
            {"dot_scale", p.dotScale}, {"distribution", p.distribution}, {"density", p.density},
            {"print_color_mode", p.printColorMode}, {"width", width}, {"height", height});
  }
  // Tested before the length, so a frame with a zero side succeeds with empty bytes whatever
  // pixels holds.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  if (pixels.size() != rt::frame_length(width, height)) {
    return std::unexpected(rt::size_mismatch_input("stipple", pixels.size(), width, height));
  }
  // The callback captures block by reference and so must run before this function returns. A
  // pipeline error leaves through its result.
  return gpu::run_press_pass("stipple", pixels, width, height, rt::current_render_is_export(),
                             [&](const gpu::GpuContext& ctx, const gpu::LayerBuffer& in)
                                 -> std::expected<gpu::LayerBuffer, std::string> {
                               auto pipeline = gpu::shared_stipple_pipeline();
                               if (!pipeline) return std::unexpected(pipeline.error());
                               return gpu::encode_stipple_pass(**pipeline, ctx, block, in);
                             });
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h): the dot cell.
void stipple_lengths_at_render_scale(StippleParameters& p, float render_scale) {
  rt::scale_pixel_length(p.spacing, p.spacingUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_stipple_arm(const CpuArmCall& call) {
  auto record =
      read_effect_parameters(parse_stipple_parameters, call.parameters, ParameterError::stipple);
  if (!record) return std::unexpected(std::move(record.error()));
  // Must precede run_stipple, which resolves the spacing and applies the 2 pixel floor; scaling
  // afterwards could take it below that floor.
  stipple_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_stipple(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}


// The resident arm: the stipple pass on the resident input, on its own encoder.
ResidentResult run_stipple_resident_arm(const ResidentArmCall& call) {
  auto record =
      read_effect_parameters(parse_stipple_parameters, call.parameters, ParameterError::stipple);
  if (!record) return std::unexpected(std::move(record.error()));
  stipple_lengths_at_render_scale(*record, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  auto pipeline = gpu::shared_stipple_pipeline();
  // Only an unreadable record is an error on this route; a missing buffer, context or pipeline, or
  // an empty frame, declines instead, and the pipeline's error text is dropped. The dereferences
  // below rely on this test.
  if (buffer == nullptr || w == 0 || h == 0 || !pipeline || !call.gpu.context) {
    return ResidentOutcome::not_resident();
  }
  gpu::LayerBuffer out = gpu::encode_stipple_pass(**pipeline, *call.gpu.context,
                                                  stipple_resident_params(*record, w, h), *buffer);
  // The output buffer moves into shared ownership, and the frame keeps the input's size.
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(out)), w, h));
}

}  // namespace quorvane::effects
