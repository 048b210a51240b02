/*
 * Produces the watercolor effect by preparing three helper images and combining them with the
 * source in one final pass. Luminance edges come first, because their luminance buffer also feeds
 * the mask stages that make the wash edges; a Gaussian-softened copy of the input is made
 * separately. The final pass binds all of these and writes a new output buffer. The first step
 * that fails ends the call with its error text.
 */
#include "gpu/watercolor/watercolor_pass.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "gpu/blur/blur_passes.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/mask/mask_pipeline_pass.h"
#include "gpu/once_cell.h"
#include "gpu/press/press_program.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/watercolor/watercolor.wgsl.inc"
    ;
constexpr std::string_view kStem = "watercolor";
// Binding order is parameters, input, softened input, wash mask, edge mask, output. The four
// read-only buffers share one binding kind, so swapping two of them in encode_watercolor would
// bind without complaint and give a wrong picture.
constexpr BindingKind kBindings[] = {BindingKind::Uniform,     BindingKind::ReadStorage,
                                     BindingKind::ReadStorage, BindingKind::ReadStorage,
                                     BindingKind::ReadStorage, BindingKind::ReadWriteStorage};

// The Gaussian over the 2r + 1 offsets -r..r with sigma max(r / 3, 0.5), summing to one.
std::vector<float> soften_weights(uint32_t r) {
  // The floor keeps sigma above zero for small radii. With r = 0 the result is the single weight
  // 1; with r = 1 sigma is 0.5, the raw values are about 0.135, 1, 0.135, and dividing by their
  // sum gives about 0.107, 0.787, 0.107.
  const float sigma = std::max(static_cast<float>(r) / 3.0f, 0.5f);
  std::vector<float> w;
  float sum = 0.0f;
  // The radius is converted to a signed type before it is negated, since negating the unsigned
  // value would wrap to a huge start.
  for (int64_t k = -static_cast<int64_t>(r); k <= static_cast<int64_t>(r); ++k) {
    const float v = std::exp(-static_cast<float>(k * k) / (2.0f * sigma * sigma));
    w.push_back(v);
    sum += v;
  }
  for (float& v : w) v /= sum;
  return w;
}

}  // namespace

std::expected<WatercolorPipelines, std::string> build_watercolor_pipelines(
    const GpuContext& context) {
  auto text = compose_press_program(kStem, kWgsl);
  if (!text) return std::unexpected(text.error());
  auto plain = build_pass_pipeline(context, kStem, *text, "main", kBindings);
  if (!plain) return std::unexpected(plain.error());
  // Both pipelines come from the same text and bindings and differ in entry point and label.
  // encode_watercolor uses this one.
  auto enhanced =
      build_pass_pipeline(context, "watercolor.enhanced", *text, "enhanced_main", kBindings);
  if (!enhanced) return std::unexpected(enhanced.error());
  return WatercolorPipelines{std::move(*plain), std::move(*enhanced)};
}

std::expected<const WatercolorPipelines*, std::string> shared_watercolor_pipelines() {
  using Outcome = std::expected<std::shared_ptr<const WatercolorPipelines>, std::string>;
  static OnceCell<Outcome> cell;
  // Context and build errors become part of the outcome, so the caller gets them as text. `got` is
  // a local shared pointer; the raw pointer returned below outlives it only because the static
  // cell holds its own reference.
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_watercolor_pipelines(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const WatercolorPipelines>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

std::expected<LayerBuffer, std::string> encode_watercolor(const GpuContext& context,
                                                          const LayerBuffer& input,
                                                          const WatercolorParams& params,
                                                          uint32_t r) {
  auto own = shared_watercolor_pipelines();
  if (!own) return std::unexpected(own.error());
  auto masks = shared_mask_pipelines();
  if (!masks) return std::unexpected(masks.error());
  auto core = shared_core_pipelines();
  if (!core) return std::unexpected(core.error());
  const uint32_t w = params.width, h = params.height;

  // The last argument grows with the radius in integer steps and stops at 4: r of 0 or 1 gives 1,
  // r = 5 gives 2, r = 7 gives 3, and 8 or more gives 4.
  auto edges = encode_luminance_edges(**masks, context, input, w, h, 22, 150,
                                      r <= 1 ? 1 : (r < 8 ? r / 2 : 4));
  if (!edges) return std::unexpected(edges.error());

  MaskStage blur_wash;
  blur_wash.tag = 3;
  // The wash blur uses a radius of at least 1 even when `r` is 0, whereas the softening blur below
  // takes `r` as it is.
  blur_wash.radius = std::max<uint32_t>(r, 1);
  blur_wash.iterations = 2;
  MaskStage wash_edge;
  wash_edge.tag = 5;
  wash_edge.low = 8;
  wash_edge.high = 245;
  const MaskStage wash_stages[] = {blur_wash, wash_edge};
  // The stages start from the luminance already computed with the edges, so this must follow
  // encode_luminance_edges. They are listed with the blur ahead of the edge stage.
  auto wash = run_mask_pipeline_stages(**masks, context,
                                       GpuMaskBuffer{edges->luminance, w, h}, wash_stages);
  if (!wash) return std::unexpected(wash.error());
  const GpuMaskBuffer& edge = edges->edge;

  // The weight vector has 2r + 1 entries and must be built from the same `r` that is passed as the
  // radius.
  const LayerBuffer softened =
      encode_rgba_blur_separable((*core)->rgba_blur, context, w, h, input, r, soften_weights(r));

  const uint64_t size = frame_buffer_size(w, h);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  // The layout must come from the same pipeline that the pass below runs, here the enhanced one.
  BindGroupHandle bg = bind_buffers(context, (*own)->enhanced.layout.get(), gpu_label(kStem, "bg"),
                                    {block.get(), input.get(), softened.get(), wash->buffer.get(),
                                     edge.buffer.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  record_compute_pass(encoder.get(), gpu_label(kStem, "pass"), (*own)->enhanced.pipeline.get(),
                      bg.get(), workgroups_16(w), workgroups_16(h));
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
