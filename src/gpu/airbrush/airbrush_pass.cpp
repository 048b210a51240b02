/*
 * Encodes the airbrush look as a chain of GPU passes ending in one composite. encode_airbrush
 * derives luminance and edges from the input, softens its colours, optionally blurs the luminance
 * into a glow, and binds all of these for the final pass. Wide glows are blurred on a reduced grid
 * chosen by airbrush_glow_lod, with two grids mixed near a switch so that the look does not jump.
 * The pipelines are built once on the shared GPU context, so the context passed in must use that
 * same device.
 */
#include "gpu/airbrush/airbrush_pass.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "gpu/blur/blur_passes.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/mask/mask_pipeline_pass.h"
#include "gpu/once_cell.h"
#include "gpu/optics/optics_glow.h"

namespace quorvane::gpu {

namespace {

// The included text has to form a string literal, as it is the initialiser of this constant; the
// shader therefore needs no file at run time.
constexpr std::string_view kWgsl =
#include "gpu/airbrush/airbrush.wgsl.inc"
    ;
constexpr std::string_view kResizeWgsl =
#include "gpu/optics/scalar_resize.wgsl.inc"
    ;
constexpr std::string_view kStem = "airbrush";
// The order has to match the buffer list bound in encode_airbrush: parameters, input, softened
// colours, edges, output, glow and second glow. The read-write entry is the output.
constexpr BindingKind kBindings[] = {
    BindingKind::Uniform,     BindingKind::ReadStorage, BindingKind::ReadStorage,
    BindingKind::ReadStorage, BindingKind::ReadWriteStorage, BindingKind::ReadStorage,
    BindingKind::ReadStorage};
constexpr BindingKind kResizeBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                           BindingKind::ReadWriteStorage};

// One scalar resize of `field` (sw x sh) to dw x dh, as its own submission.
LayerBuffer resize_field(const GpuContext& context, const PassPipeline& record,
                         std::string_view stem, const LayerBuffer& field, uint32_t sw,
                         uint32_t sh, uint32_t dw, uint32_t dh, uint32_t factor) {
  const ScalarResizeParams block{sw, sh, dw, dh, factor, factor, 0, 0};
  return run_standalone_pass(context, record, stem, block, {field.get()}, dw, dh);
}

// A reduction factor from a glow radius in 24 px steps: at least 1 (NaN too) and at most
// 2^24, where a factor of every frame is one cell already.
uint32_t glow_factor(float steps) {
  constexpr float kMaxFactor = 16777216.0f;
  // Written as a negated comparison so that NaN, for which every ordered comparison is false, also
  // ends up at 1.
  if (!(steps >= 1.0f)) return 1;
  // Limited while still a float, because converting a float outside the range of uint32_t is
  // undefined.
  return static_cast<uint32_t>(std::min(steps, kMaxFactor));
}

}  // namespace

// Picks the reduction factor for a glow radius, changing it at multiples of 24 pixels. Within half
// a pixel of a multiple, two neighbouring factors are returned with a smooth blend. For 48 the
// factors are 2 and 3 with blend 0.5, and at 48.25 t is 0.75 and the blend 0.84375. Outside that
// window there is one factor: 30 gives 2 and 10 gives 1.
AirbrushGlowLod airbrush_glow_lod(float g) {
  AirbrushGlowLod lod;
  lod.factor = glow_factor(std::round(g / 24.0f));
  const float b = 24.0f * static_cast<float>(lod.factor);
  if (std::abs(g - b) <= 0.5f) {
    lod.next = lod.factor + 1;
    const float t = std::clamp(g - (b - 0.5f), 0.0f, 1.0f);
    lod.blend = t * t * (3 - 2 * t);
  } else {
    // Rounding up continues the blend without a jump: just below 47.5 the factor is 2, where the
    // blend starts at 0, and just above 48.5 it is 3, where the blend has reached 1.
    lod.factor = lod.next = glow_factor(std::ceil(g / 24.0f));
    lod.blend = 0.0f;
  }
  return lod;
}

// Stops at the first pipeline that fails and returns its error. Both resize pipelines come from
// one shader source through different entry points, and so share a binding list.
std::expected<AirbrushPipelines, std::string> build_airbrush_pipelines(const GpuContext& context) {
  auto composite = build_pass_pipeline(context, kStem, kWgsl, "main", kBindings);
  if (!composite) return std::unexpected(composite.error());
  auto down = build_pass_pipeline(context, "scalar_resize.down", kResizeWgsl, "downsample",
                                  kResizeBindings);
  if (!down) return std::unexpected(down.error());
  auto up = build_pass_pipeline(context, "scalar_resize.up", kResizeWgsl, "upsample", kResizeBindings);
  if (!up) return std::unexpected(up.error());
  return AirbrushPipelines{std::move(*composite), std::move(*down), std::move(*up)};
}

std::expected<const AirbrushPipelines*, std::string> shared_airbrush_pipelines() {
  using Outcome = std::expected<std::shared_ptr<const AirbrushPipelines>, std::string>;
  static OnceCell<Outcome> cell;
  // The cell stores the outcome, error or pipelines, and being static it outlives the returned
  // pointer's use by callers.
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_airbrush_pipelines(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const AirbrushPipelines>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

// Blurs a scalar field for the glow, at full size for factor 1, otherwise by shrinking, blurring
// and enlarging again. The result has the given width and height in both cases.
std::expected<LayerBuffer, std::string> airbrush_scalar_resize(const GpuContext& context,
                                                               const LayerBuffer& field,
                                                               uint32_t width, uint32_t height,
                                                               float glow_radius,
                                                               uint32_t factor) {
  auto own = shared_airbrush_pipelines();
  if (!own) return std::unexpected(own.error());
  auto core = shared_core_pipelines();
  if (!core) return std::unexpected(core.error());
  // A factor of 0 is treated as 1, which also protects the divisions below.
  const uint32_t f = std::max(factor, 1u);
  // Dividing by the factor keeps the blur equally wide when measured in full-size pixels: radius
  // 48 gives 16 at factor 1 and 8 at factor 2. The floor keeps the argument above zero for a
  // radius of 0.
  const std::vector<float> weights =
      gaussian_blur_weights(std::max(glow_radius / (3.0f * static_cast<float>(f)), 0.02f));
  // Half the kernel length, rounded down: 49 weights reach 24 cells to each side.
  const auto radius = static_cast<uint32_t>(weights.size() / 2);
  const auto blur = [&](const LayerBuffer& grid, uint32_t w, uint32_t h) {
    return encode_scalar_blur_separable(context, (*core)->scalar_blur, w, h, grid, radius,
                                        weights, radius, weights);
  };
  if (f == 1) return blur(field, width, height);
  // Rounded up so that the last partial cell is kept: a width of 1921 at factor 2 gives 961 cells.
  const uint32_t rw = (width + f - 1) / f, rh = (height + f - 1) / f;
  const LayerBuffer reduced = resize_field(context, (*own)->resize_down, "scalar_resize.down",
                                           field, width, height, rw, rh, f);
  const LayerBuffer blurred = blur(reduced, rw, rh);
  return resize_field(context, (*own)->resize_up, "scalar_resize.up", blurred, rw, rh, width,
                      height, 1);
}

std::expected<LayerBuffer, std::string> encode_airbrush(const GpuContext& context,
                                                        const LayerBuffer& input,
                                                        const AirbrushParams& params,
                                                        uint32_t r,
                                                        std::span<const float> soften_weights) {
  // All three pipeline sets are fetched before the first pass is encoded, so a failed build
  // returns with no work begun.
  auto own = shared_airbrush_pipelines();
  if (!own) return std::unexpected(own.error());
  auto masks = shared_mask_pipelines();
  if (!masks) return std::unexpected(masks.error());
  auto core = shared_core_pipelines();
  if (!core) return std::unexpected(core.error());
  const uint32_t w = params.width, h = params.height;

  // The last argument follows the softening radius in thirds, from 1 to 6: r 2 gives 1, r 10 gives
  // 3 and r 30 gives 6.
  auto edges = encode_luminance_edges(**masks, context, input, w, h, 18, 150,
                                      r < 3 ? 1 : std::min<uint32_t>(r / 3, 6));
  if (!edges) return std::unexpected(edges.error());
  const LayerBuffer& luminance = edges->luminance;
  const LayerBuffer softened =
      encode_rgba_blur_separable((*core)->rgba_blur, context, w, h, input, r, soften_weights);

  // Both glow bindings hold the unblurred luminance unless there is a glow to blur.
  AirbrushParams block = params;
  // Overrides the caller's value; it becomes non-zero below only once a second glow grid exists.
  block.glow_lod_blend = 0.0f;
  LayerBuffer glow = luminance;
  LayerBuffer glow_next = luminance;
  if (params.glow > 0.0f && params.glow_radius_px > 0.0f) {
    const AirbrushGlowLod lod = airbrush_glow_lod(params.glow_radius_px);
    auto first = airbrush_scalar_resize(context, luminance, w, h, params.glow_radius_px,
                                        lod.factor);
    if (!first) return std::unexpected(first.error());
    // Both bindings get the first grid, since the bind group needs a buffer in each slot even when
    // there is nothing to blend.
    glow = glow_next = std::move(*first);
    // The second grid costs a whole extra blur, so it is built only inside the switching window.
    // It starts again from the luminance, not from the first result.
    if (lod.next != lod.factor && lod.blend > 0.0f) {
      auto second = airbrush_scalar_resize(context, luminance, w, h, params.glow_radius_px,
                                           lod.next);
      if (!second) return std::unexpected(second.error());
      glow_next = std::move(*second);
      block.glow_lod_blend = lod.blend;
    }
  }

  const uint64_t size = frame_buffer_size(w, h);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  // Created after the glow branch, because the block's blend value is not settled before that.
  BufferHandle uniform = make_uniform(context, block, gpu_label(kStem, "params"));
  BindGroupHandle bg = bind_buffers(
      context, (*own)->composite.layout.get(), gpu_label(kStem, "bg"),
      {uniform.get(), input.get(), softened.get(), edges->edge.buffer.get(), out.get(), glow.get(),
       glow_next.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  record_compute_pass(encoder.get(), gpu_label(kStem, "pass"), (*own)->composite.pipeline.get(),
                      bg.get(), workgroups_16(w), workgroups_16(h));
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
