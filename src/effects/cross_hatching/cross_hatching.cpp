#include "effects/cross_hatching/cross_hatching.h"

#include <algorithm>
#include <atomic>

#include "base/hex_color.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/press/press_program.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

std::array<float, 4> opaque(std::string_view hex) {
  auto c = utils::parse_hex_color_rgba(hex);
  c[3] = 1.0f;
  return c;
}

std::atomic<bool> g_dispatched{false};

}  // namespace

gpu::CrossHatchingParams resolve_cross_hatching_params(const CrossHatchingParameters& p,
                                                       uint32_t width, uint32_t height) {
  gpu::CrossHatchingParams b;
  b.width = width;
  b.height = height;
  b.layer_count = std::clamp<uint32_t>(p.layerCount, 1, 4);
  b.background_mode = p.background == "blackPaper" ? 1 : p.background == "transparent" ? 2 : 0;
  b.line_spacing =
      std::max(rt::resolve_percent_length(p.lineSpacing, p.lineSpacingUnit, width, height), 1.0f);
  b.line_thickness = std::max(
      rt::resolve_percent_length(p.lineThickness, p.lineThicknessUnit, width, height), 0.25f);
  b.threshold = rt::clamp01(p.threshold);
  b.jitter = 0.0f;
  if (p.style == "diagonal") {
    b.angles_rad = {0.7853982f, 1.5707964f, 2.3561945f, 0.0f};
  } else if (p.style == "etching") {
    b.angles_rad = {0.75049156f, 2.0420351f, 0.38397244f, 1.1868238f};
    b.jitter = 1.5f;
  } else if (p.style == "custom") {
    for (size_t i = 0; i < 4; ++i) b.angles_rad[i] = rt::deg_to_rad(p.customAngles[i]);
  } else {
    b.angles_rad = {0.7853982f, 2.3561945f, 1.5707964f, 0.0f};
  }
  b.color_mode = p.printColorMode == "duotone" ? 1 : p.printColorMode == "cmyk" ? 2 : 0;
  b.ink = opaque(p.printInkColor);
  b.paper = opaque(p.printPaperColor);
  b.hatch_ink_density = rt::clamp_range(p.hatchInkDensity, 0.0f, 1.25f);
  b.hatch_overprint = rt::clamp01(p.hatchOverprint);
  b.hatch_line_roughness = rt::clamp01(p.hatchLineRoughness);
  b.hatch_edge_boost = rt::clamp01(p.hatchEdgeBoost);
  return b;
}

std::expected<std::vector<uint8_t>, std::string> apply_cross_hatching(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const CrossHatchingParameters& p) {
  const gpu::CrossHatchingParams block = resolve_cross_hatching_params(p, width, height);
  QV_TRACE("trossenik::cross_hatching", "resolved cross-hatching spatial units",
           {"line_spacing_px", block.line_spacing}, {"line_thickness_px", block.line_thickness});
  if (!g_dispatched.exchange(true)) {
    QV_INFO("quorvane::effects::cross_hatching", "cross-hatching effect dispatched on GPU",
            {"width", width}, {"height", height});
  } else {
    QV_DEBUG("quorvane::effects::cross_hatching", "cross-hatching dispatch", {"width", width},
             {"height", height});
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  if (pixels.size() != rt::frame_length(width, height)) {
    return std::unexpected(rt::size_mismatch_input("cross_hatching", pixels.size(), width, height));
  }
  return gpu::run_press_pass("cross_hatching", pixels, width, height,
                             rt::current_render_is_export(),
                             [&](const gpu::GpuContext& ctx, const gpu::LayerBuffer& in)
                                 -> std::expected<gpu::LayerBuffer, std::string> {
                               auto core = gpu::shared_core_pipelines();
                               if (!core) return std::unexpected(core.error());
                               return gpu::encode_cross_hatching_pass((*core)->cross_hatching,
                                                                      ctx, block, in);
                             });
}

std::expected<CpuArmResult, std::string> run_cross_hatching_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_cross_hatching_parameters, call.parameters,
                                       ParameterError::cross_hatching);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  auto out = apply_cross_hatching(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}


// The resident arm: the pass on the resident input with an encoder of its own (declining as
// one_pass_input says).
ResidentResult run_cross_hatching_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_cross_hatching_parameters, call.parameters,
                                       ParameterError::cross_hatching);
  if (!record) return std::unexpected(std::move(record.error()));
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const uint32_t w = in->width, h = in->height;
  const gpu::LayerBuffer* buffer = in->buffer;
  const gpu::GpuContext& ctx = *in->context;
  auto core = gpu::shared_core_pipelines();
  if (!core) return ResidentOutcome::not_resident();
  gpu::LayerBuffer out = gpu::encode_cross_hatching_pass(
      (*core)->cross_hatching, ctx, resolve_cross_hatching_params(*record, w, h), *buffer);
  return one_pass_frame(std::move(out), *in);
}

}  // namespace quorvane::effects
