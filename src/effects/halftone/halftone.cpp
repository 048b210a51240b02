/*
 * Turns a halftone record into the parameter block of the GPU pass and runs that pass along two
 * routes. The CPU-visible route checks the byte count, then has the press runner call back into
 * the encoder; the resident route encodes directly on a buffer already on the GPU. Both build the
 * block with the same function, and both scale the lengths beforehand, because the block holds the
 * cell size already resolved against the frame.
 */
#include "effects/halftone/halftone.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "base/hex_color.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/press/press_program.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

// The position in this list is the code sent to the program, so reordering or inserting names
// changes what existing records draw.
constexpr std::array<std::string_view, 8> kPatterns = {"dot",     "line", "square",  "cross",
                                                       "diamond", "ring", "ellipse", "euclidean"};

// "line" gives 1 and "euclidean" 7. An unknown name gives 0, the same as "dot", and raises no
// error.
uint32_t pattern_code(std::string_view name) {
  const auto found = std::find(kPatterns.begin(), kPatterns.end(), name);
  return found == kPatterns.end() ? 0 : static_cast<uint32_t>(found - kPatterns.begin());
}

// Any alpha parsed from the text is overwritten, so ink and paper reach the pass fully opaque.
std::array<float, 4> opaque_rgb(std::string_view hex) {
  std::array<float, 4> c = base::parse_hex_color_rgba(hex);
  c[3] = 1.0f;
  return c;
}

// Limits one plate's shift along one axis: 100 becomes 64 and -100 becomes -64.
float plate_offset(float v) {
  return rt::clamp_range(v, -64.0f, 64.0f);
}

}  // namespace

gpu::HalftoneParams halftone_resident_params(const HalftoneParameters& p, uint32_t width,
                                             uint32_t height, uint32_t quality_octaves) {
  gpu::HalftoneParams b;
  b.width = width;
  b.height = height;
  b.pattern = pattern_code(p.pattern);
  // Any text other than the two tested selects mode 0.
  b.color_mode = p.printColorMode == "duotone" ? 1 : p.printColorMode == "cmyk" ? 2 : 0;
  // An infinite turn has no angle: it rotates by nothing (its cosine would fill the frame
  // with ink).
  b.angle_rad = rt::finite_deg_to_rad(p.angle);
  // An endless cell is the largest finite one: the program's cell arithmetic on infinity is not
  // a number and blackens the frame.
  b.dot_size = std::clamp(rt::resolve_percent_length(p.dotSize, p.dotSizeUnit, width, height), 1.0f,
                          std::numeric_limits<float>::max());
  b.threshold = rt::clamp01(p.threshold);
  b.registration_marks = p.registrationMarks ? 1 : 0;
  b.ink = opaque_rgb(p.printInkColor);
  b.paper = opaque_rgb(p.printPaperColor);
  // The order is cyan, magenta, yellow, black, the same plate order as the offsets below.
  b.cmyk_angles = {rt::finite_deg_to_rad(p.cyanAngle), rt::finite_deg_to_rad(p.magentaAngle),
                   rt::finite_deg_to_rad(p.yellowAngle), rt::finite_deg_to_rad(p.blackAngle)};
  b.dot_gain = rt::clamp01(p.dotGain);
  gpu::fill_press_fields(b, p, quality_octaves);
  // Each vector packs two plates as x, y, x, y: cyan and magenta here, yellow and black in the
  // next.
  b.plate_offsets_01 = {plate_offset(p.cyanOffsetX), plate_offset(p.cyanOffsetY),
                        plate_offset(p.magentaOffsetX), plate_offset(p.magentaOffsetY)};
  b.plate_offsets_23 = {plate_offset(p.yellowOffsetX), plate_offset(p.yellowOffsetY),
                        plate_offset(p.blackOffsetX), plate_offset(p.blackOffsetY)};
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_halftone(std::span<const uint8_t> pixels,
                                                              uint32_t width, uint32_t height,
                                                              const HalftoneParameters& p,
                                                              uint32_t quality_octaves) {
  // Checked before the empty-frame test, so a 0x0 frame that still carries bytes is an error
  // rather than an empty result.
  if (pixels.size() != rt::frame_length(width, height)) {
    return std::unexpected(rt::size_mismatch_input("halftone", pixels.size(), width, height));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  const auto block = halftone_resident_params(p, width, height, quality_octaves);
  // The callback captures the block by reference and gets the context and the input layer from the
  // runner.
  return gpu::run_press_pass("halftone", pixels, width, height, rt::current_render_is_export(),
                             [&](const gpu::GpuContext& ctx, const gpu::LayerBuffer& in)
                                 -> std::expected<gpu::LayerBuffer, std::string> {
                               auto pipeline = gpu::shared_halftone_pipeline();
                               // The pipeline's error text is returned as it is, whereas the
                               // resident arm declines in the same case.
                               if (!pipeline) return std::unexpected(pipeline.error());
                               return gpu::encode_halftone(**pipeline, ctx, block, in);
                             });
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h).
void halftone_lengths_at_render_scale(HalftoneParameters& p, float render_scale) {
  // Only the cell size is scaled here; the plate offsets keep the values from the record.
  rt::scale_pixel_length(p.dotSize, p.dotSizeUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_halftone_arm(const CpuArmCall& call) {
  // The helper takes the parser, the error kind and the missing-plan text, and hands the lambda a
  // parsed record with its plan.
  return planned_cpu_arm(call, parse_halftone_parameters, ParameterError::halftone,
                         "Halftone execution plan missing",
                         [&call](auto pixels, uint32_t w, uint32_t h, const auto& record,
                                 const EffectExecutionPlan& plan) {
                           // The record arrives const, so the scaling works on a copy.
                           HalftoneParameters scaled = record;
                           halftone_lengths_at_render_scale(scaled, call.request.render_scale);
                           // The plan's quality level serves as the octave count, here and in the
                           // resident arm.
                           return run_halftone(pixels, w, h, scaled, plan.quality_level);
                         });
}


// The resident arm: the pass on the resident input with an encoder of its own (declining as
// one_pass_input says).
ResidentResult run_halftone_resident_arm(const ResidentArmCall& call) {
  auto record =
      read_effect_parameters(parse_halftone_parameters, call.parameters, ParameterError::halftone);
  if (!record) return std::unexpected(std::move(record.error()));
  // Has to run before the block is built, since the cell size is resolved to its final value
  // there.
  halftone_lengths_at_render_scale(*record, call.request.render_scale);
  // Tested before the input, so a missing plan is an error even when the arm would otherwise have
  // declined.
  if (call.plan == nullptr) return std::unexpected(std::string("Halftone execution plan missing"));
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const uint32_t w = in->width, h = in->height;
  const gpu::LayerBuffer* buffer = in->buffer;
  const gpu::GpuContext& ctx = *in->context;
  auto pipeline = gpu::shared_halftone_pipeline();
  if (!pipeline) return ResidentOutcome::not_resident();
  // The block uses the size of the resident input, so a percent cell follows the frame actually
  // drawn.
  gpu::LayerBuffer out = gpu::encode_halftone(
      **pipeline, ctx, halftone_resident_params(*record, w, h, call.plan->quality_level), *buffer);
  return one_pass_frame(std::move(out), *in);
}

}  // namespace quorvane::effects
