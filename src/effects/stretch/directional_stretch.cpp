/*
 * Resolves the stretch record into a GPU gather block and runs it along one of two paths. The byte
 * path takes pixels and returns pixels; the resident path records the pass on a layer that already
 * lives in a GPU buffer. Both arms parse the record, bring pixel lengths to the render scale and
 * only then call directional_stretch_resident_params, so limits and mode names agree between them.
 * An empty block means that the frame passes through unchanged.
 */
#include "effects/stretch/directional_stretch.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/distortion/warp_resident.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "logging/log.h"

namespace quorvane::effects {

std::expected<std::optional<gpu::DirStretchParams>, std::string>
directional_stretch_resident_params(const DirectionalStretchParameters& p, uint32_t width,
                                    uint32_t height) {
  // An endless reach (1e39 in a project reads as infinity) is held to the farthest one: its
  // taps along a direction with a zero component were not numbers and emptied the frame.
  const float distance = runtime::held_length_px(runtime::resolve_percent_length(
      std::max(p.stretchDistance, 0.0f), p.stretchDistanceUnit, width, height));
  // The negated comparison also catches a distance that is not a number, which `distance < 0.001f`
  // would let through.
  if (!(distance >= 0.001f)) return std::optional<gpu::DirStretchParams>{};
  const std::string& m = p.stretchMode;
  float mode = 0;
  if (m == "forward") {
    mode = 0;
  } else if (m == "backward") {
    mode = 1;
  } else if (m == "bidirectional" || m == "bi") {
    mode = 2;
  } else if (m == "radial") {
    mode = 3;
  } else {
    return std::unexpected("Unknown directional stretch mode: " + m);
  }
  QV_TRACE("trossenik::directional_stretch", "resolved directional stretch parameters",
           {"distance_px", distance}, {"samples", p.stretchSamples}, {"mode", static_cast<uint32_t>(mode)});
  gpu::DirStretchParams g;
  // `g.mode` is not the stretch mode: that one travels as a float in `p3`. The resident arm
  // replaces `g.mode` with kDirGatherDirectionalStretch after resolving.
  g.width = width, g.height = height, g.mode = 3;
  // A request for 0 samples becomes 1, and 1000 becomes 256.
  g.samples = std::clamp<uint32_t>(p.stretchSamples, 1, 256);
  // An endless angle has no direction and counts as 0.
  const float a = runtime::finite_deg_to_rad(p.stretchAngle);
  // Rows run downwards, so 90 degrees gives about (0, 1), a direction towards the bottom of the
  // frame.
  g.dir_x = std::cos(a), g.dir_y = std::sin(a);
  g.length_px = distance;
  g.p0 = runtime::clamp01(p.stretchDecay);
  g.p1 = runtime::clamp01(p.stretchThreshold);
  g.p2 = 0.08f;
  g.p3 = mode;
  g.p4 = runtime::clamp01(p.stretchChromatic);
  g.p5 = runtime::clamp01(p.centerX);
  g.p6 = runtime::clamp01(p.centerY);
  return std::optional<gpu::DirStretchParams>{g};
}

std::expected<std::vector<uint8_t>, std::string> run_directional_stretch(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const DirectionalStretchParameters& p) {
  // The size check comes first, so a buffer of the wrong length fails even when the parameters
  // would leave the frame alone.
  if (auto ok = runtime::check_frame_size("Directional Stretch", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  auto block = directional_stretch_resident_params(p, width, height);
  if (!block) return std::unexpected(std::move(block.error()));
  // The result has two layers: the outer one, tested above, carries an error, and an empty inner
  // one means nothing to do, which yields a copy.
  if (!*block) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  auto out = gpu::run_directional_stretch_gather(**block, pixels);
  if (!out) return std::unexpected(runtime::requires_gpu_message("Directional Stretch", out.error()));
  return std::move(*out);
}

namespace {

// A reach in pixels follows the render scale (effects/runtime/units.h).
void directional_stretch_lengths_at_render_scale(DirectionalStretchParameters& p,
                                                 float render_scale) {
  runtime::scale_pixel_length(p.stretchDistance, p.stretchDistanceUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_directional_stretch_arm(const CpuArmCall& call) {
  auto params = parse_directional_stretch_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::directional_stretch, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  // The scaling edits the record in place, so it must run once, after parsing and before the
  // lengths are resolved.
  directional_stretch_lengths_at_render_scale(*params, request.render_scale);
  auto out = run_directional_stretch(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

// Resident counterpart of the byte arm: it records into the caller's encoder instead of returning
// bytes, and reports "unchanged" where the other returns a copy.
ResidentResult run_directional_stretch_resident_arm(const ResidentArmCall& call) {
  auto params = parse_directional_stretch_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::directional_stretch, std::move(params.error())));
  }
  directional_stretch_lengths_at_render_scale(*params, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  // This test precedes the resolving, so an unknown mode is not reported from here for a layer
  // without a usable buffer.
  if (buffer == nullptr || w == 0 || h == 0 || !call.gpu.context) return ResidentOutcome::not_resident();
  auto block = directional_stretch_resident_params(*params, w, h);
  if (!block) return std::unexpected(std::move(block.error()));
  if (!*block) return ResidentOutcome::unchanged(input);
  auto pipeline = gpu::shared_dir_gather_pipeline();
  // A pipeline that cannot be had is answered with not_resident, not with an error.
  if (!pipeline) return ResidentOutcome::not_resident();
  gpu::DirGatherParams gather = **block;
  gather.mode = gpu::kDirGatherDirectionalStretch;
  // The effect reads a single frame, so the same layer fills both buffer arguments of the pass.
  return record_warp_resident(call, w, h, [&](auto encoder) {
    return gpu::record_dir_gather_pass(**pipeline, *call.gpu.context, encoder, gather, *buffer, *buffer);
  });
}

}  // namespace quorvane::effects
