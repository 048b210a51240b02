/*
 * Turns morphogenesis parameters into one per-pixel block and hands it to the GPU pass. Both arms
 * read the record and then go through the same block builder, so equal parameters, size and scale
 * give equal blocks. The arm for CPU-visible pixels checks the byte count and returns a new frame;
 * the resident arm works on a buffer already on the GPU, or declines. Defaults for unknown names,
 * clamping and unit conversion are applied while the block is built, since the reader does none of
 * it.
 */
#include "effects/morphogenesis/morphogenesis.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <bit>
#include <numbers>

#include "effects/dispatch/one_pass_arms.h"
#include "gpu/morphogenesis/morphogenesis_pass.h"

namespace quorvane::effects {
namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// "#rrggbb" (leading '#' optional) as bytes; anything else is `fallback`.
std::array<float, 3> hex_bytes(std::string_view text, std::array<float, 3> fallback) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // The digit test also guards the conversion below: std::stoi throws when a pair does not start
  // with a hex digit.
  if (text.size() != 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return fallback;
  }
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    // Values stay on the byte scale: "#ff8000" gives 255, 128, 0.
    out[i] = static_cast<float>(std::stoi(std::string(text.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

}  // namespace

runtime::PerPixelParams morphogenesis_resident_params(const MorphogenesisParameters& p,
                                                      uint32_t width, uint32_t height,
                                                      float pixel_scale) {
  runtime::PerPixelParams b = runtime::make_per_pixel_params(kMorphogenesisKernel, width, height);
  const bool percent = p.spacingUnit == "percent" || p.spacingUnit == "%";
  // Percent is taken of the shorter side and ignores the scale: 6.5 percent of 1920 x 1080 is 70.2
  // pixels. Other units count as pixels and are scaled here, so callers must not scale the record
  // beforehand.
  const float spacing = percent ? p.spacing * static_cast<float>(std::min(width, height)) / 100.0f
                                : p.spacing * std::max(pixel_scale, 0.0f);
  b.params_a = {std::max(spacing, 2.0f), clamp01(p.thickness), clamp01(p.bend), clamp01(p.sourceInfluence)};
  // fmod keeps the sign, so a negative phase is moved up by one cycle: -1.25 gives -0.25, then
  // 0.75.
  float phase = std::fmod(p.phase, 1.0f);
  if (phase < 0.0f) phase += 1.0f;
  // Adding 1 to a tiny negative phase such as -1e-9 rounds to exactly 1, and an infinite phase
  // leaves NaN. The negated comparison catches both, where `phase >= 1.0f` would let NaN through.
  if (!(phase < 1.0f)) phase = 0.0f;
  const float pattern = p.pattern == "veins"      ? 1.0f
                        : p.pattern == "spots"    ? 2.0f
                        : p.pattern == "bubbles"  ? 3.0f
                        : p.pattern == "contours" ? 4.0f
                                                  : 0.0f;
  // A float holds integers exactly only up to 2^24, so the seed travels as two 16-bit halves:
  // 0x00012345 becomes 9029 and 1.
  b.params_b = {phase, static_cast<float>(p.seed & 0xFFFFu), static_cast<float>(p.seed >> 16), pattern};
  const auto fg = hex_bytes(p.foregroundColor, {255, 255, 255});
  const float output = p.outputMode == "duotone" ? 1.0f : p.outputMode == "tint" ? 2.0f : 0.0f;
  b.params_c = {fg[0], fg[1], fg[2], output};
  const auto bg = hex_bytes(p.backgroundColor, {0, 0, 0});
  b.params_d = {bg[0], bg[1], bg[2], p.invert ? 1.0f : 0.0f};
  // An infinite angle (1e39 reads as one) has no direction: it draws as 0.
  float degrees = std::isfinite(p.angle) ? std::fmod(p.angle, 360.0f) : 0.0f;
  // -90 becomes 270 degrees, about 4.712 radians in the block.
  if (degrees < 0.0f) degrees += 360.0f;
  b.params_e = {clamp01(p.detail), clamp01(p.stretch), degrees * std::numbers::pi_v<float> / 180.0f,
                clamp01(p.softness)};
  b.params_f = {std::clamp(p.contourDensity, 1.0f, 8.0f), 0.0f, 0.0f, 0.0f};
  return b;
}

namespace {

// The runtime's block and the GPU layer's are the same 160 bytes, word for word.
gpu::PerPixelParams gpu_block(const MorphogenesisParameters& p, uint32_t width, uint32_t height,
                              float pixel_scale) {
  // bit_cast checks that the sizes match but not the field order, so a layout change in one struct
  // must be repeated in the other.
  return std::bit_cast<gpu::PerPixelParams>(
      morphogenesis_resident_params(p, width, height, pixel_scale));
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> run_morphogenesis(
    std::span<const uint8_t> frame, uint32_t width, uint32_t height,
    const MorphogenesisParameters& p, float pixel_scale) {
  const uint64_t expected = runtime::frame_length(width, height);
  if (frame.size() != expected) {
    return std::unexpected("Morphogenesis input size mismatch: expected " + std::to_string(expected) +
                           " bytes, got " + std::to_string(frame.size()));
  }
  // An empty frame still has to pass the size check above, but never reaches the GPU.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  auto out = gpu::run_morphogenesis_kernel(gpu_block(p, width, height, pixel_scale), frame);
  if (!out) return std::unexpected("Morphogenesis render failed: " + out.error());
  return std::move(*out);
}

std::expected<CpuArmResult, std::string> run_morphogenesis_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_morphogenesis_parameters, call.parameters,
                                       ParameterError::morphogenesis);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  auto out = run_morphogenesis(r.pixels, r.width, r.height, *record, r.render_scale);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the pattern pass on the resident input, on its own encoder.
ResidentResult run_morphogenesis_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_morphogenesis_parameters, call.parameters,
                                       ParameterError::morphogenesis);
  if (!record) return std::unexpected(std::move(record.error()));
  const auto in = one_pass_input(call);
  // Parameters are read first, so a bad record is reported as an error even when there is no
  // usable input; a missing input only declines.
  if (!in) return ResidentOutcome::not_resident();
  // The block takes the resident input's size, because percent spacing depends on it.
  auto out = gpu::morphogenesis_resident(
      gpu_block(*record, in->width, in->height, call.request.render_scale), *in->buffer);
  if (!out) return std::unexpected("Morphogenesis render failed: " + out.error());
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
