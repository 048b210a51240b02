// The text effect's arms. `dispatch_effect`: reads the record, renders on the CPU at the
// render scale. `execute_effect_resident`: lays the text out on the CPU and composites the
// placed bitmap over the resident input with the GPU text pass. On both, after every
// successful render (a pass-through of an empty text included), the front end learns the
// text's bounds through the application handle.
#include <cstring>

#include "effects/dispatch/app_handle.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/text/text_bounds.h"
#include "effects/text/text_layout.h"
#include "effects/text/text_parameters.h"
#include "effects/text/text_resident.h"
#include "gpu/text/text_pass.h"

namespace quorvane::effects {

namespace {

void send_text_bounds(const AppHandle* app, std::string_view effect_id, uint32_t width,
                      uint32_t height, const TextParameters& params,
                      const std::optional<TextMeasurement>& measurement) {
  if (app == nullptr) return;
  emit_text_bounds(
      [app](std::string_view event, std::string_view payload) { app->send(event, payload); },
      effect_id, width, height, params, measurement);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_text_arm(const CpuArmCall& call) {
  auto params = parse_text_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::text_effect, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = apply_text_effect(request.pixels, request.width, request.height, *params,
                               request.render_scale);
  if (!out) return std::unexpected(std::move(out.error()));
  send_text_bounds(request.app, request.effect_id, request.width, request.height, *params,
                   out->measurement);
  return CpuArmResult{CpuFrame{std::move(out->frame), request.width, request.height}};
}

std::expected<gpu::LayerBuffer, std::string> text_encode(const gpu::GpuContext& ctx,
                                                         const gpu::LayerBuffer& input,
                                                         uint32_t width, uint32_t height,
                                                         const TextRaster& raster) {
  auto pipeline = gpu::shared_text_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = gpu::check_frame_binding(ctx, "Text", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  if (auto fits = gpu::check_frame_binding(ctx, "Text", raster.width, raster.height); !fits) {
    return std::unexpected(fits.error());
  }
  std::vector<uint32_t> bitmap(size_t{raster.width} * raster.height);
  std::memcpy(bitmap.data(), raster.pixels.data(), std::min(raster.pixels.size(), bitmap.size() * 4));
  const TextPlacement& pl = raster.placement;
  gpu::TextParams block;
  block.width = width;
  block.height = height;
  block.off_w = raster.width;
  block.off_h = raster.height;
  block.scroll_mode = pl.scroll_mode;
  const float a[4] = {pl.world_x, pl.world_y, pl.anchor_off_x, pl.anchor_off_y};
  const float b[4] = {pl.cos, pl.sin, pl.inv_sx, pl.inv_sy};
  std::memcpy(block.transform_a, a, sizeof a);
  std::memcpy(block.transform_b, b, sizeof b);
  block.scroll[0] = pl.scroll_dx;
  block.scroll[1] = pl.scroll_dy;
  return gpu::encode_text(**pipeline, ctx, block, input, bitmap);
}

// Nothing to draw hands the input back; a GPU that cannot run the pass declines before the
// event is sent, and the CPU-visible path then renders and sends it.
ResidentResult run_text_resident_arm(const ResidentArmCall& call) {
  auto params = parse_text_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::text_effect, std::move(params.error())));
  }
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const ResidentRequest& request = call.request;
  auto raster = rasterize_text_resident(*params, in->width, in->height, request.render_scale);
  if (!raster) return std::unexpected(std::move(raster.error()));
  if (const auto* none = std::get_if<NoTextRaster>(&*raster)) {
    send_text_bounds(request.app, request.effect_id, in->width, in->height, *params,
                     none->measurement);
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  const TextRaster& placed = std::get<TextRaster>(*raster);
  auto out = text_encode(*in->context, *in->buffer, in->width, in->height, placed);
  if (!out) return ResidentOutcome::not_resident();
  send_text_bounds(request.app, request.effect_id, in->width, in->height, *params,
                   placed.measurement);
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
