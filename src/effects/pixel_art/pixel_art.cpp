/*
 * Renders pixel art by rewriting its record as a dither record, on the CPU or on a resident GPU
 * buffer. Both arms take the same steps: parse the record, scale its pixel lengths, convert it
 * with pixel_art_resident_params and hand it to the dither code. Scaling must come before the
 * conversion, which copies the cell size. When the resident arm cannot do the work it reports
 * not_resident instead of an error.
 */
#include "effects/pixel_art/pixel_art.h"

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/dither/dither.h"
#include "effects/dither/dither_gpu.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace rt = runtime;

// Depends on the record alone; the cell size is passed on with its unit, still unresolved.
DitherParameters pixel_art_resident_params(const PixelArtParameters& p, uint32_t, uint32_t) {
  DitherParameters d;
  d.method = "ordered";
  d.pattern = p.ditherPattern;
  d.kernel = "floyd_steinberg";
  d.quantMode = "palette";
  d.channels = "rgb";
  d.palette = p.palette;
  d.stops = p.stops;
  d.paletteCount = p.paletteCount;
  d.paletteCycle = p.paletteCycle;
  d.distanceMode = p.pixelDistanceMode;
  d.paletteBandMode = p.pixelPaletteBandMode;
  d.dotSize = p.pixelSize;
  d.dotSizeUnit = p.pixelSizeUnit;
  d.scaleMode = "pitch";
  d.densityMode = "downsample";
  d.levels = 4;
  d.gamma = rt::clamp_range(p.pixelGamma, 0.05f, 5.0f);
  // Turning dither off only sets the strength to 0. The method stays "ordered", so the palette and
  // cell settings still apply.
  d.strength = p.dither ? rt::clamp01(p.pixelDitherStrength) : 0.0f;
  // The other methods' settings, fixed.
  d.fieldPattern = "wave";
  d.fieldScaleUnit = "%";
  d.fieldWarpSource = "none";
  d.fieldBlendMode = "off";
  d.baseKernel = "floyd";
  d.dpi = 72.0f;
  d.fieldScale = 8.0f;
  d.fieldIntensity = 0.5f;
  d.contrast = 1.5f;
  d.attenuation = 1.0f;
  return d;
}

std::expected<std::vector<uint8_t>, std::string> run_pixel_art(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const PixelArtParameters& p) {
  return apply_dither(pixels, width, height, pixel_art_resident_params(p, width, height));
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h): the cell.
void pixel_art_lengths_at_render_scale(PixelArtParameters& p, float render_scale) {
  rt::scale_pixel_length(p.pixelSize, p.pixelSizeUnit, render_scale);
}

}  // namespace

// A parse failure and a dither failure both return their message unchanged. The output has the
// size of the request's frame.
std::expected<CpuArmResult, std::string> run_pixel_art_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_pixel_art_parameters, call.parameters,
                                       ParameterError::pixel_art);
  if (!record) return std::unexpected(std::move(record.error()));
  // Works on the local record, so the caller's parameters keep their unscaled size.
  pixel_art_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_pixel_art(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The dither record's plan through the resident dither pass; a record whose plan cannot be
// built, or a pass that cannot be recorded, takes the CPU-visible path.
ResidentResult run_pixel_art_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_pixel_art_parameters, call.parameters,
                                       ParameterError::pixel_art);
  // A bad record is an error here and not a fallback, since the CPU arm parses with the same
  // function.
  if (!record) return std::unexpected(std::move(record.error()));
  pixel_art_lengths_at_render_scale(*record, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const gpu::LayerBuffer* buffer = layer_buffer_of(ResidentFrame{w, h, nullptr, call.input_buffer});
  // Without a layer buffer, or with an empty frame, there is nothing to record a pass on.
  if (buffer == nullptr || w == 0 || h == 0) return ResidentOutcome::not_resident();
  auto plan = build_dither_gpu(std::nullopt, w, h, pixel_art_resident_params(*record, w, h));
  if (!plan) return ResidentOutcome::not_resident();
  // Created only once a plan exists, so the declines above return before any batch is involved.
  ArmBatch arm_batch(call);
  auto out = dither_plan_resident(arm_batch.batch(), *plan, *buffer, w, h);
  if (!out) return ResidentOutcome::not_resident();
  // The output buffer moves into shared ownership, because the local `out` ends with this call.
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(*out)), w, h));
}

}  // namespace quorvane::effects
