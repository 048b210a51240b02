/*
 * Sorts a frame along a vector field with GPU passes. The resident arm parses and completes the
 * record, then run_pixel_sort_resident resolves it, runs the lane and, when asked, antialiases the
 * result against the untouched input. The lane itself goes in a fixed order: field links, sort
 * keys, a copy of the input pixels, then the compare-swap that reorders that copy. An empty
 * optional from a stage ends the lane and travels outward, so the caller can take another route.
 * Analytic and image-derived fields both take their gating and substeps from field_lane_walk.
 */
#include "effects/pixel_sort/field_lane.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/pixel_sort/gpu_trace_gate.h"
#include "effects/pixel_sort/pixel_sort.h"
#include "effects/pixel_sort/streamlines.h"
#include "effects/pixel_sort/vector_field.h"
#include "gpu/gpu_log.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pixel_sort/pixel_sort_gpu.h"

namespace quorvane::effects {

namespace {

bool is(const std::string& mode, std::string_view name) { return mode.size() == name.size() && mode == name; }


// Truncation toward zero, saturating, NaN as 0.
int32_t to_i32(float v) {
  // NaN fails both range tests below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  // As a float this constant rounds to 2147483648, the first value that does not fit; the next
  // float below it, 2147483520, still casts exactly.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// 5 percent of a 1920 × 1080 frame is 5 × 1080 / 100 = 54 pixels; a value in any other unit passes
// through unscaled, and NaN stays NaN for the caller to handle.
float percent_of_min_side(float value, const std::string& unit, uint32_t width, uint32_t height) {
  if (unit == "percent" || unit == "%") return value * static_cast<float>(std::min(width, height)) / 100.0f;
  return value;
}

// An empty `pipeline` leaves that field out of the log record instead of logging an empty string.
void warn_fallback(std::string_view message, std::string_view pipeline, const std::string& reason) {
  if (pipeline.empty()) {
    gpu::gpu_log(gpu::GpuLogLevel::Warn, "quorvane::gpu", message,
                 {{"event", "fallback", true}, {"reason", reason, true}});
  } else {
    gpu::gpu_log(gpu::GpuLogLevel::Warn, "quorvane::gpu", message,
                 {{"event", "fallback", true}, {"pipeline", std::string(pipeline), true}, {"reason", reason, true}});
  }
}

// The warning of a failed analytic field pass, by mode.
void warn_field_eval(const std::string& mode, const std::string& reason) {
  if (is(mode, "perlin")) {
    warn_fallback("GPU field-eval dispatch failed; falling back to CPU", "pixel_sort_field_eval_perlin", reason);
    return;
  }
  // The mode name goes into the message as it is, as in "karman field eval failed"; only the
  // dipole mode is shortened.
  warn_fallback((is(mode, "magnetic_dipole") ? std::string("dipole") : mode) + " field eval failed", "", reason);
}

// Builds the per-pixel links for the record's mode. A mode that is neither analytic nor
// image-derived, or missing pixels, gives nothing silently; a warning is logged only when a
// dispatch was tried and failed.
std::optional<gpu::LayerBuffer> field_pass(const PixelSortParameters& r, const gpu::LayerBuffer& input,
                                           uint32_t width, uint32_t height,
                                           std::optional<std::span<const uint8_t>> cpu_pixels) {
  const std::string& m = r.pathMode;
  // The block doubles as the mode test: it is empty for every mode that is not analytic, and
  // control then falls to the image-derived branch.
  if (auto block = field_lane_eval_params(r, width, height)) {
    auto field = gpu::dispatch_analytical_field_eval(*block, input);
    if (!field) {
      warn_field_eval(m, field.error());
      return std::nullopt;
    }
    return std::move(*field);
  }
  if (!is(m, "image_gradient") && !is(m, "image_isophote")) return std::nullopt;
  if (!cpu_pixels) return std::nullopt;
  // Widened before multiplying, because 65536 × 65536 would wrap to 0 in 32 bits.
  const uint64_t n = uint64_t{width} * height;
  // The copy below reads exactly 4n bytes, so a shorter span has to be turned away here; a longer
  // one is accepted and its tail ignored.
  if (cpu_pixels->size() < 4 * n) return std::nullopt;
  std::vector<uint32_t> packed(n);
  std::memcpy(packed.data(), cpu_pixels->data(), 4 * n);
  const std::vector<FieldVector> g = compute_image_gradient(packed, width, height, field_lane_blur_sigma(r, width, height));
  const FieldLaneWalk walk = field_lane_walk(r);
  gpu::ImageFieldParams block;
  block.width = width;
  block.height = height;
  block.isophote = is(m, "image_isophote") ? 1 : 0;
  block.threshold_lower = walk.threshold_lower;
  block.threshold_upper = walk.threshold_upper;
  block.target_mode = walk.target_mode;
  block.trigger_mode = walk.trigger_mode;
  block.force_enable_all = 0;
  block.substep_count = walk.substep_count;
  block.substep_size = walk.substep_size;
  block.snap_directions = 0;
  // Views the vectors as x, y float pairs, which relies on FieldVector being two adjacent floats.
  // The span owns nothing, so `g` must live until the dispatch returns.
  const std::span<const float> floats(reinterpret_cast<const float*>(g.data()), g.size() * 2);
  auto field = gpu::dispatch_image_derived_field_eval(block, input, floats);
  if (!field) {
    warn_fallback("image-derived field eval failed", "", field.error());
    return std::nullopt;
  }
  return std::move(*field);
}

}  // namespace

FieldLaneWalk field_lane_walk(const PixelSortParameters& r) {
  FieldLaneWalk w;
  w.trigger_mode = static_cast<uint32_t>(parse_sort_key(r.trigger));
  // Any other text, including an empty string, selects 0 and so turns the threshold gate off.
  w.target_mode = r.target == "inclusive" ? 1 : (r.target == "exclusive" ? 2 : 0);
  // Fractions are dropped toward zero: 127.9 becomes 127 and -0.5 becomes 0.
  w.threshold_lower = to_i32(r.thresholdLower);
  w.threshold_upper = to_i32(r.thresholdUpper);
  // std::clamp would hand NaN straight back, so it is replaced first.
  const float c = std::isnan(r.curveSmoothness) ? 0.0f : std::clamp(r.curveSmoothness, 0.0f, 100.0f);
  // Smoothness 100 gives 16 substeps of 0.5 and smoothness 1 gives 16 of 0.005. At 0.5 or below
  // the defaults stay, one substep of 1.0, so the walk does not shrink to nothing as smoothness
  // nears 0.
  if (c > 0.5f) {
    w.substep_count = 16;
    w.substep_size = c * 0.005f;
  }
  return w;
}

std::optional<gpu::FieldEvalParams> field_lane_eval_params(const PixelSortParameters& r, uint32_t width,
                                                           uint32_t height) {
  const std::string& m = r.pathMode;
  if (!is(m, "perlin") && !is(m, "topographic") && !is(m, "karman") && !is(m, "flow_obstacle") &&
      !is(m, "magnetic_dipole")) {
    return std::nullopt;
  }
  // The field of each mode as the segment passes take it; the walk and gating are the lane's.
  PixelSortParameters sized = r;
  // Capped before the cast, since a larger unsigned side would turn negative. The change is made
  // on a copy, and the block gets the uncapped sides back below.
  sized.image_width = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
  sized.image_height = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));
  // Fills the whole block first; the assignments that follow must come after it, as they replace
  // its size, gating and substep values with the lane's own.
  gpu::FieldEvalParams b = field_eval_params(sized);
  b.width = width;
  b.height = height;
  const FieldLaneWalk walk = field_lane_walk(r);
  b.threshold_lower = walk.threshold_lower;
  b.threshold_upper = walk.threshold_upper;
  b.target_mode = walk.target_mode;
  b.trigger_mode = walk.trigger_mode;
  b.invert_field = 0;
  b.force_enable_all = 0;
  b.substep_count = walk.substep_count;
  b.substep_size = walk.substep_size;
  b.spiral_cx = 0.5f;
  b.spiral_cy = 0.5f;
  b.spiral_tightness = 0.5f;
  b.snap_directions = 0;
  return b;
}

float field_lane_blur_sigma(const PixelSortParameters& r, uint32_t width, uint32_t height) {
  const float s = percent_of_min_side(r.sourceBlur, r.sourceBlurUnit, width, height);
  // The explicit NaN test is needed because NaN < 0 is false and would let it through as the
  // sigma.
  return std::isnan(s) || s < 0.0f ? 0.0f : s;
}

std::optional<gpu::LayerBuffer> run_field_pixel_sort_gpu(const PixelSortParameters& r, const gpu::LayerBuffer& input,
                                                         uint32_t width, uint32_t height,
                                                         std::optional<std::span<const uint8_t>> cpu_pixels) {
  const auto key = static_cast<int32_t>(parse_sort_key(r.sortBy));
  const int32_t direction = pixel_sort_direction(r);
  const uint64_t n = uint64_t{width} * height;
  if (n == 0) return std::nullopt;
  // Comes before the key pass, so a mode without a field costs no key generation.
  auto field = field_pass(r, input, width, height, cpu_pixels);
  if (!field) return std::nullopt;
  const uint32_t limit = gpu_trace_max_iterations();
  auto context = gpu::shared_gpu_context();
  if (!context) {
    warn_fallback("pixel-sort keygen failed", "", context.error());
    return std::nullopt;
  }
  auto keys = gpu::encode_pixel_sort_keys(input, n, key, direction);
  if (!keys) {
    warn_fallback("pixel-sort keygen failed", "", keys.error());
    return std::nullopt;
  }
  const gpu::GpuContext& ctx = **context;
  // The sort works in this scratch buffer, which leaves `input` unchanged; the antialiasing pass
  // later compares the sorted frame with it.
  gpu::LayerBuffer values = gpu::create_layer_scratch_buffer(ctx, width, height, "quorvane.gpu.pixel_sort.values_a");
  {
    gpu::CommandEncoderHandle enc = gpu::make_encoder(ctx, "quorvane.gpu.pixel_sort.copy_input_to_values");
    gpu::wgpu::api().CommandEncoderCopyBufferToBuffer(enc.get(), input.get(), 0, values.get(), 0, 4 * n);
    // The copy is submitted before the compare-swap is started, so the swaps work on filled
    // pixels.
    gpu::submit_encoder(ctx, std::move(enc));
  }
  // Keys and values are moved in and must not be used afterwards; the field is only lent.
  auto sorted = gpu::run_iterative_compare_swap(*field, std::move(*keys), std::move(values), n, limit);
  if (!sorted) {
    warn_fallback("GPU iterative compare-swap failed; falling back to CPU", "pixel_sort_iterative", sorted.error());
    return std::nullopt;
  }
  return std::move(*sorted);
}

std::optional<gpu::LayerBuffer> run_pixel_sort_resident(const PixelSortParameters& p, const gpu::LayerBuffer& input,
                                                        uint32_t width, uint32_t height) {
  const PixelSortParameters r = resolve_pixel_sort_parameters(p);
  // No CPU pixels are passed here, so the image-derived modes answer nothing on this path.
  auto sorted = run_field_pixel_sort_gpu(r, input, width, height, std::nullopt);
  if (!sorted) return std::nullopt;
  // Percent to a 0 to 1 strength: 50 gives 0.5, 250 gives 1, and negative or NaN gives 0, which
  // skips the pass.
  const float a = std::isnan(r.pathAntialias) ? 0.0f : std::clamp(r.pathAntialias / 100.0f, 0.0f, 1.0f);
  if (!(a > 0.0f)) return sorted;
  auto smoothed = gpu::encode_pixel_sort_antialias(input, *sorted, width, height, a);
  if (!smoothed) {
    warn_fallback("GPU pixel-sort path AA failed in resident lane; returning hard-edged sort", "pixel_sort_antialias",
                  smoothed.error());
    // The sort has already succeeded, so its buffer is still returned instead of being thrown away
    // with the failed smoothing.
    return sorted;
  }
  return std::move(*smoothed);
}

ResidentResult run_pixel_sort_resident_arm(const ResidentArmCall& call) {
  auto record = parse_pixel_sort_parameters(call.parameters);
  // A record that does not parse is an error for the caller, unlike the not_resident answers
  // below, which only decline this path.
  if (!record) return std::unexpected(parameter_error(ParameterError::pixel_sort, std::move(record.error())));
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const gpu::LayerBuffer* input = layer_buffer_of(ResidentFrame{w, h, nullptr, call.input_buffer});
  if (input == nullptr || w == 0 || h == 0) return ResidentOutcome::not_resident();
  // Completion uses the frame size and comes first, so the scaling step works on a completed
  // record.
  complete_pixel_sort_parameters(*record, static_cast<int32_t>(w), static_cast<int32_t>(h));
  pixel_sort_lengths_at_render_scale(*record, call.request.render_scale);
  // The lane submits encoders of its own and reads its swap flag back: the walk's open
  // batch, which may still have to write the input, goes first.
  if (call.request.batch != nullptr && call.gpu.context != nullptr) {
    gpu::submit_resident_batch(*call.gpu.context, *call.request.batch);
  }
  auto out = run_pixel_sort_resident(*record, *input, w, h);
  // The open batch may already have been submitted by now, even though the lane declines.
  if (!out) return ResidentOutcome::not_resident();
  return ResidentOutcome::new_frame(resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(*out)), w, h));
}

}  // namespace quorvane::effects
