/*
 * Turns a screens record into the block of numbers that the GPU chain reads, and runs the chain
 * from two entry points. One takes pixels in CPU memory and gives pixels back; the other starts
 * from a frame already held in a GPU layer buffer and leaves its result there. Both read the
 * record, bring its lengths to the render scale and then resolve the block with the same function,
 * so equal parameters and sizes give equal blocks. The order matters, because the block holds
 * plain pixel counts whose units are gone. When no GPU pipelines can be had, the first path
 * reports an error and the second answers that it did not run resident.
 */
#include "effects/screens/screens.h"

#include <algorithm>
#include <cmath>

#include "base/hex_color.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/press/press_program.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

// Amounts at or below this count as off: 0.00005 leaves a stage bit clear, 0.001 sets it.
constexpr float kSet = 0.0001f;

// Matches exact, case-sensitive names. The record's default "aperture" is not listed, so it
// reaches 0 together with unknown text.
uint32_t mask_code(std::string_view m) {
  if (m == "shadow" || m == "shadow_mask") return 1;
  if (m == "slot" || m == "slot_mask") return 2;
  if (m == "vertical_pills") return 3;
  if (m == "quad_pills") return 4;
  if (m == "brick" || m == "brick_subpixels") return 5;
  if (m == "luma_matrix" || m == "neutral_matrix") return 6;
  return 0;
}

// Wraps a phase into 0 up to but excluding 1: 2.25 gives 0.25 and -0.25 gives 0.75. NaN and
// infinities give 0, since they have no fractional part to keep.
float fraction(float v) {
  if (!std::isfinite(v)) return 0.0f;
  float f = std::fmod(v, 1.0f);
  // fmod keeps the sign of its first operand, so a negative phase needs one turn added.
  if (f < 0.0f) f += 1.0f;
  // A tiny negative remainder plus 1 can round to exactly 1.0f, which lies outside the range, so
  // it becomes 0.
  return f >= 1.0f ? 0.0f : f;
}

// Negative amounts and NaN both compare false and count as off.
bool set(float v) { return v > kSet; }

// Picks the stages to run from the record's values before any clamping. The post stage is on for
// every device. For example, the default record on device 0 has curvature 0.25, scanlines 0.4 and
// bloom 0.3 but no convergence, so it gets the geometry, panel mask and bloom bits and no
// convergence bit.
uint32_t stage_flags(uint32_t device, const ScreensParameters& p) {
  uint32_t flags = gpu::kScreensPost;
  // Shared by the NTSC and VHS devices, which select their signal stages by the same amounts.
  const auto ntsc_bits = [&] {
    uint32_t f = 0;
    if (set(p.compositeBleed) || set(p.dotCrawl) || set(p.chromaCrosstalk)) f |= gpu::kScreensNtsc;
    if (set(p.ringing) || set(p.ghosting)) f |= gpu::kScreensChromaBleed;
    return f;
  };
  switch (device) {
    case 0:
      // Overscan may be negative and the centre may move either way from 0.5, so distance from the
      // neutral value decides, not sign.
      if (std::abs(p.curvature) > kSet || std::abs(p.overscan) > kSet ||
          std::abs(p.centerX - 0.5f) > kSet || std::abs(p.centerY - 0.5f) > kSet) {
        flags |= gpu::kScreensGeometry;
      }
      if (set(p.convergence)) flags |= gpu::kScreensConvergence;
      if (set(p.scanlineIntensity) || set(p.maskStrength) || set(p.maskMoireDepth) ||
          set(p.chromaMoireStrength)) {
        flags |= gpu::kScreensPanelMask;
      }
      if (set(p.bloom)) flags |= gpu::kScreensBloom;
      break;
    case 1:
      flags |= ntsc_bits();
      break;
    case 2:
      // The tape stage runs even with all tape amounts at zero; the signal stages still depend on
      // theirs.
      flags |= gpu::kScreensVhs | ntsc_bits();
      break;
    // Devices 3 and 4 arrive here. Their pattern is the panel mask stage itself, so that bit does
    // not depend on an amount.
    default:
      flags |= gpu::kScreensPanelMask;
      if (set(p.bloom)) flags |= gpu::kScreensBloom;
      break;
  }
  return flags;
}

}  // namespace

// These codes must stay in step with the cases in stage_flags and with the test for device 4 in
// screens_resident_params.
uint32_t screens_device_code(std::string_view effect_type) {
  if (effect_type == "ntsc") return 1;
  if (effect_type == "vhs") return 2;
  if (effect_type == "led_lcd") return 3;
  if (effect_type == "scanlines") return 4;
  return 0;
}

// Solves l*s^3 + s - 1 = 0 by Newton's method, starting at 1. With curvature 0.25 and a centred
// tube, l is 0.25 * (1 + 1) = 0.5, the first step goes to 1 - 0.5 / 2.5 = 0.8, and the result
// settles near 0.77.
float screens_geometry_scale(float curvature, float center_x, float center_y) {
  const float c = rt::clamp01(curvature);
  if (c <= rt::kFloatEpsilon) return 1.0f;
  const float cx = rt::clamp01(center_x), cy = rt::clamp01(center_y);
  // Twice the distance to the farther edge on each axis: 1 for a centred tube, 2 when the centre
  // sits on an edge. That keeps l at 8 or below.
  const float ex = 2.0f * std::max(cx, 1.0f - cx), ey = 2.0f * std::max(cy, 1.0f - cy);
  const float l = c * (ex * ex + ey * ey);
  if (l <= rt::kFloatEpsilon) return 1.0f;
  float s = 1.0f;
  for (int i = 0; i < 24; ++i) {
    // The slope 3*l*s^2 + 1 is at least 1, so the division cannot blow up.
    const float next = s - (l * s * s * s + s - 1.0f) / (3.0f * l * s * s + 1.0f);
    const bool done = std::abs(next - s) < 1e-7f;
    s = next;
    if (done) break;
  }
  return std::clamp(s, 0.001f, 1.0f);
}

// Lengths must already be at the render scale when one applies. Each is resolved to pixels first
// and limited afterwards, so the minimum sizes hold in real pixels whatever unit was given.
gpu::ScreensParams screens_resident_params(uint32_t device, const ScreensParameters& p,
                                           uint32_t width, uint32_t height) {
  using rt::clamp01;
  using rt::clamp_range;
  const auto px = [&](float v, std::string_view unit, rt::LengthBasis basis) {
    return rt::resolve_percent_length(v, unit, basis, width, height);
  };
  const auto side = rt::LengthBasis::min_side;
  // Three pixels per 1080 of the shorter side, but not below 2: a short side of 2160 gives 6, and
  // 540 would give 1.5 and so becomes 2.
  const float period =
      std::max(3.0f * std::max(static_cast<float>(std::min(width, height)) / 1080.0f,
                               rt::kFloatEpsilon),
               2.0f);
  gpu::ScreensParams b;
  b.width = width;
  b.height = height;
  b.device = device;
  b.stage_flags = stage_flags(device, p);
  b.curvature = clamp01(p.curvature);
  b.corner_radius = clamp_range(p.cornerRadius, 0.0f, 0.5f);
  b.overscan = clamp_range(p.overscan, -0.9f, 0.5f);
  b.center_x = clamp01(p.centerX);
  b.center_y = clamp01(p.centerY);
  b.vignette = clamp01(p.vignette);
  b.convergence_px = std::max(px(p.convergence, p.convergenceUnit, side), 0.0f);
  b.scanline_intensity = clamp01(p.scanlineIntensity);
  b.beam_width = clamp_range(p.beamWidth, 0.05f, 1.0f);
  // The record's spacing counts for the scanlines device alone; the others use the period derived
  // from the frame size.
  b.scanline_period =
      device == 4 ? std::max(px(p.scanlineSpacing, p.scanlineSpacingUnit, side), 2.0f) : period;
  b.mask_pitch_px = std::max(px(p.maskPitch, p.maskPitchUnit, side), 1.0f);
  b.mask_strength = clamp01(p.maskStrength);
  b.mask_type = mask_code(p.maskType);
  b.bloom = clamp_range(p.bloom, 0.0f, 2.0f);
  b.bloom_radius_px =
      clamp_range(px(p.bloomRadius, p.bloomRadiusUnit, rt::LengthBasis::diagonal), 0.0f, 64.0f);
  b.glare = clamp01(p.glare);
  b.ntsc_period = period;
  b.composite_bleed = clamp01(p.compositeBleed);
  b.dot_crawl = clamp01(p.dotCrawl);
  b.chroma_crosstalk = clamp01(p.chromaCrosstalk);
  b.ringing = clamp01(p.ringing);
  b.ghosting = clamp01(p.ghosting);
  b.ghost_delay_px = std::max(px(p.ghostDelay, p.ghostDelayUnit, rt::LengthBasis::width), 0.0f);
  b.signal_noise = clamp01(p.signalNoise);
  b.tracking_error = clamp01(p.trackingError);
  b.wobble = clamp01(p.wobble);
  b.head_switching = clamp01(p.headSwitching);
  b.head_switch_height_px =
      std::max(px(p.headSwitchHeight, p.headSwitchHeightUnit, rt::LengthBasis::height), 1.0f);
  b.tape_noise = clamp01(p.tapeNoise);
  b.dropouts = clamp01(p.dropouts);
  // Phases wrap where amounts clamp, so an animated phase can run past 1 without sticking there.
  b.tape_phase = fraction(p.tapePhase);
  b.dropout_phase = fraction(p.dropoutPhase);
  b.chroma_delay_px =
      std::max(px(p.chromaDelay, p.chromaDelayUnit, rt::LengthBasis::width), 0.0f);
  b.generation_loss = clamp01(p.generationLoss);
  b.panel_type = p.panelType == "lcd" || p.panelType == "lcd_rgb_stripe" ? 1 : 0;
  // Reads panel_type, so it must follow the assignment above. An LCD cell is at least 3 pixels
  // wide, any other at least 2.
  b.pixel_pitch_px =
      std::max(px(p.pixelPitch, p.pixelPitchUnit, side), b.panel_type == 1 ? 3.0f : 2.0f);
  b.emitter_shape = p.emitterShape == "square" ? 1 : 0;
  b.cell_gap = clamp_range(p.cellGap, 0.0f, 0.9f);
  b.backlight_bleed = clamp01(p.backlightBleed);
  b.response_ghosting = clamp01(p.responseGhosting);
  b.persistence = clamp01(p.persistence);
  b.intensity = clamp01(p.intensity);
  b.seed = p.seed;
  b.scanline_direction = p.scanlineDirection == "vertical" ? 1 : 0;
  // Takes the raw values because the function clamps them itself, matching the curvature and
  // centre in the block.
  b.geometry_scale = screens_geometry_scale(p.curvature, p.centerX, p.centerY);
  b.mask_moire_depth = clamp01(p.maskMoireDepth);
  b.mask_moire_pitch_px = std::max(px(p.maskMoirePitch, p.maskMoirePitchUnit, side), 1.0f);
  // An infinite turn has no angle: it rotates by nothing.
  b.mask_moire_angle_rad = rt::finite_deg_to_rad(p.maskMoireAngle);
  b.chroma_moire_strength = clamp01(p.chromaMoireStrength);
  b.chroma_moire_size_px = std::max(px(p.chromaMoireSize, p.chromaMoireSizeUnit, side), 1.0f);
  b.chroma_moire_angle_rad = rt::finite_deg_to_rad(p.chromaMoireAngle);
  b.chroma_moire_highlights = clamp01(p.chromaMoireHighlights);
  b.chroma_moire_saturation = clamp_range(p.chromaMoireSaturation, 0.0f, 2.0f);
  b.bloom_threshold = clamp01(p.bloomThreshold);
  b.bloom_soft_knee = clamp01(p.bloomSoftKnee);
  b.bloom_saturation = clamp_range(p.bloomSaturation, 0.0f, 2.0f);
  const auto tint = base::parse_hex_color_rgba(p.bloomTint);
  // The parsed alpha is dropped; the tint is always opaque.
  b.bloom_tint = {tint[0], tint[1], tint[2], 1.0f};
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_screens(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             const ScreensParameters& p) {
  if (auto ok = rt::check_frame_size("Screens", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Returns before the pipelines are requested, so an empty frame succeeds without a GPU. The size
  // check above has already run on it.
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const gpu::ScreensParams block =
      screens_resident_params(screens_device_code(p.effectType), p, width, height);
  const auto adapter_error = [](const std::string& e) {
    return "Screens requires a GPU adapter (" + e + ")";
  };
  auto pipelines = gpu::shared_screens_pipelines();
  if (!pipelines) return std::unexpected(adapter_error(pipelines.error()));
  auto out = gpu::run_press_pass("Screens", pixels, width, height, rt::current_render_is_export(),
                                 [&](const gpu::GpuContext& ctx, const gpu::LayerBuffer& in)
                                     -> std::expected<gpu::LayerBuffer, std::string> {
                                   return gpu::encode_screens(**pipelines, ctx, block, in);
                                 });
  return out;
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h): every length of the record.
void screens_lengths_at_render_scale(ScreensParameters& p, float render_scale) {
  // Works on the parsed record in place. A length member added to the record needs a line here as
  // well, or its pixel values would ignore the render scale.
  rt::scale_pixel_length(p.convergence, p.convergenceUnit, render_scale);
  rt::scale_pixel_length(p.maskPitch, p.maskPitchUnit, render_scale);
  rt::scale_pixel_length(p.maskMoirePitch, p.maskMoirePitchUnit, render_scale);
  rt::scale_pixel_length(p.chromaMoireSize, p.chromaMoireSizeUnit, render_scale);
  rt::scale_pixel_length(p.scanlineSpacing, p.scanlineSpacingUnit, render_scale);
  rt::scale_pixel_length(p.bloomRadius, p.bloomRadiusUnit, render_scale);
  rt::scale_pixel_length(p.ghostDelay, p.ghostDelayUnit, render_scale);
  rt::scale_pixel_length(p.headSwitchHeight, p.headSwitchHeightUnit, render_scale);
  rt::scale_pixel_length(p.chromaDelay, p.chromaDelayUnit, render_scale);
  rt::scale_pixel_length(p.pixelPitch, p.pixelPitchUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_screens_arm(const CpuArmCall& call) {
  auto record =
      read_effect_parameters(parse_screens_parameters, call.parameters, ParameterError::screens);
  if (!record) return std::unexpected(std::move(record.error()));
  // Must come before run_screens, which resolves units into the block.
  screens_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_screens(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the chain on the GPU-resident input, on its own encoder.
ResidentResult run_screens_resident_arm(const ResidentArmCall& call) {
  auto record =
      read_effect_parameters(parse_screens_parameters, call.parameters, ParameterError::screens);
  if (!record) return std::unexpected(std::move(record.error()));
  screens_lengths_at_render_scale(*record, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  auto pipelines = gpu::shared_screens_pipelines();
  // These cases are answers, not errors: the caller learns that this arm did not handle the frame.
  // Bad parameters and a failed encode do return errors. The pipelines and context are
  // dereferenced only after this test.
  if (buffer == nullptr || w == 0 || h == 0 || !pipelines || !call.gpu.context) {
    return ResidentOutcome::not_resident();
  }
  const gpu::ScreensParams block =
      screens_resident_params(screens_device_code(record->effectType), *record, w, h);
  auto out = gpu::encode_screens(**pipelines, *call.gpu.context, block, *buffer);
  if (!out) return std::unexpected(std::move(out.error()));
  // The output buffer moves into shared ownership, so it lives as long as a frame refers to it.
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(*out)), w, h));
}

}  // namespace quorvane::effects
