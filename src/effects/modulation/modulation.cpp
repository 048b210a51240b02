/*
 * Renders the frequency modulation effect on the GPU, with no CPU version to fall back on.
 * modulation_resident_params converts the user's settings into a bounded parameter block and a
 * palette table without touching the GPU. run_modulation checks the frame, builds that block,
 * uploads the pixels, encodes the pass and reads the result back. Failures up to the encode are
 * returned as errors, while a failed readback depends on whether the frame is for an export.
 */
#include "effects/modulation/modulation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "effects/color_stops/gradient_lut.h"
#include "effects/gradient_presets/gradient_presets.h"
#include "gpu/context/readback.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::effects {

namespace {
constexpr float kPi = std::numbers::pi_v<float>;
constexpr std::string_view kRequiresGpu = "Frequency Modulation requires a GPU adapter: ";
}  // namespace

std::string_view default_modulation_palette() { return "risoInkTealPinkYellow"; }

ModulationGpuParams modulation_resident_params(const ModulationParameters& p, uint32_t w, uint32_t h) {
  ModulationGpuParams out;
  gpu::ModulationParams& b = out.block;
  b.width = w;
  b.height = h;
  // An infinite direction has none: 0 degrees.
  const float dir = std::isfinite(p.scanDirection) ? p.scanDirection * kPi / 180.0f : 0.0f;
  const float c = std::cos(dir);
  const float s = std::sin(dir);
  // Scanning follows the axis with the larger direction component. That component is at least
  // about 0.7, so the slope division is never by zero and the slope stays within -1 to 1.
  const bool major_x = std::fabs(c) >= std::fabs(s);
  b.major_x = major_x ? 1 : 0;
  b.slope = major_x ? s / c : c / s;
  b.forward = (major_x ? c >= 0.0f : s >= 0.0f) ? 1 : 0;
  const uint32_t major = major_x ? w : h;
  const uint32_t minor = major_x ? h : w;
  // Slanted lines drift sideways across the frame, so extra ones are needed to cover the corners.
  // With a major size of 101 and a slope of 0.577 the drift is 57.7, giving 58 extra lines. The
  // test for 0 stops the unsigned subtraction from wrapping.
  const float reach = std::ceil(static_cast<float>(major > 0 ? major - 1 : 0) * std::fabs(b.slope));
  b.n_lines = minor + static_cast<uint32_t>(reach);
  b.line_off = b.slope > 0.0f ? reach : 0.0f;
  const float angle = std::isfinite(p.lineAngle) ? p.lineAngle * kPi / 180.0f : 0.0f;
  b.cos_t = std::cos(angle);
  b.sin_t = std::sin(angle);
  const float short_side = static_cast<float>(std::max(std::min(w, h), 1u));
  // Radians per pixel, tied to the short side so the pattern scales with the frame. A lineCount of
  // 1 on a 1080 px short side makes 18 full turns across it, about 0.105 per pixel.
  b.omega = std::clamp(p.lineCount, 0.05f, 24.0f) * 18.0f * 2.0f * kPi / short_side;
  b.warp_strength = std::clamp(p.warpStrength, 0.0f, 5.0f);
  b.line_density = std::clamp(p.lineDensity, -2.0f, 2.0f);
  b.sharp = std::clamp(p.lineSharpness, 1.0f, 220.0f);
  b.bright = 1.0f;
  b.luma_floor = std::clamp(p.lumaFloor, 0.0f, 1.0f);
  // With a phaseScale of 1, a phase of 1 shifts by one full turn, so whole phases line up again. A
  // negative scale counts as 0 and stops the motion.
  b.phase_off = -2.0f * kPi * p.phase * std::max(p.phaseScale, 0.0f);
  // Percent means percent of the short side: 2 percent of 1000 px is 20 px. The limits of 1 to 128
  // apply afterwards, to the pixel value.
  const float size = p.pixelSizeUnit == "percent" || p.pixelSizeUnit == "%"
                         ? p.pixelSize * static_cast<float>(std::min(w, h)) / 100.0f
                         : p.pixelSize;
  b.pixel_size = std::clamp(size, 1.0f, 128.0f);
  b.pixels_per_line = std::clamp(p.pixelsPerLine, 1.0f, 512.0f);
  b.chroma_px = std::clamp(p.rgbChromaOffset, 0.0f, 64.0f);
  b.center_x = std::clamp(p.centerX, 0.0f, 1.0f);
  b.center_y = std::clamp(p.centerY, 0.0f, 1.0f);
  b.color_phase = p.colorPhase;
  b.color_scale = std::clamp(p.colorScale, 0.05f, 12.0f);
  b.color_contrast = std::clamp(p.colorContrast, 0.0f, 4.0f);
  b.scanline_offset = 0.0f;
  const double diagonal = std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h);
  // About one ray per pixel along the circle through the frame's corners: 1920 x 1080 has a
  // diagonal near 2203 and gets 6921 rays. Clamping before the cast keeps the value in integer
  // range.
  b.ray_count = static_cast<uint32_t>(std::clamp(std::ceil(std::numbers::pi * diagonal), 64.0, 16384.0));
  b.color_mode = static_cast<uint32_t>(p.colorMode);
  b.color_source = static_cast<uint32_t>(p.colorSource);
  b.carrier_shape = static_cast<uint32_t>(p.carrierShape);
  b.broadcast_mode = static_cast<uint32_t>(p.broadcastMode);
  b.mask_to_alpha = p.maskToAlpha ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    b.line[i] = static_cast<float>(p.lineColor[i]) / 255.0f;
    b.bg[i] = static_cast<float>(p.backgroundColor[i]) / 255.0f;
  }
  // A known palette name wins over the record's own stops. Gradient presets are searched first,
  // then colour presets, and p.stops is used only when neither knows the name.
  auto stops = gradient::gradient_preset_stops(p.palette);
  if (!stops) stops = gradient::preset_color_stops(p.palette);
  if (!stops) stops = gradient::resolve_color_stops(p.stops);
  const gradient::GradientLut lut = gradient::build_gradient_lut(*stops, gradient::GradientLutParams{});
  std::copy(lut.begin(), lut.end(), out.palette.begin());
  return out;
}

std::expected<std::vector<uint8_t>, std::string> run_modulation(std::span<const uint8_t> frame,
                                                                uint32_t width, uint32_t height,
                                                                const ModulationParameters& p) {
  const uint64_t expected = uint64_t{width} * height * 4;
  if (frame.size() != expected) {
    return std::unexpected(
        fmt::format("Frequency Modulation: image size mismatch ({} vs {})", frame.size(), expected));
  }
  // Returns before a context is requested, so an empty frame succeeds even on a machine without a
  // GPU.
  if (width == 0 || height == 0) return std::vector<uint8_t>(frame.begin(), frame.end());
  const ModulationGpuParams g = modulation_resident_params(p, width, height);
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(std::string(kRequiresGpu) + context.error());
  // Tested before the upload, so a frame too large to bind ends in a readable error.
  if (auto fits = gpu::check_frame_binding(**context, "modulation", width, height); !fits) {
    return std::unexpected(std::string(kRequiresGpu) + fits.error());
  }
  gpu::LayerBuffer input = gpu::upload_layer_buffer(**context, frame);
  auto out = gpu::encode_modulation(**context, g.block, g.palette, input);
  if (!out) return std::unexpected(std::string(kRequiresGpu) + out.error());
  auto bytes = gpu::read_back_layer_buffer(**context, *out, out->size(), width, height);
  if (!bytes) {
    // A preview shows the input for a failed readback; an export must not write it.
    if (gpu::thread_frame_use() == gpu::FrameUse::export_frame) {
      return std::unexpected(std::string(kRequiresGpu) + bytes.error());
    }
    gpu::log_gpu_readback_fallback("modulation.readback", bytes.error());
    return std::vector<uint8_t>(frame.begin(), frame.end());
  }
  return std::move(*bytes);
}

}  // namespace quorvane::effects
