/*
 * Renders the wax effect for one frame by recording a chain of compute passes into one command
 * encoder and submitting it once. A luminance mask made from the input feeds two separate stage
 * lists, one for the wax mask and one for the edge mask. Both masks then go to the composite along
 * with the input and its horizontally blurred copy. The pipelines are looked up before the encoder
 * is made, so a build error returns with nothing recorded, and a failing mask stage returns before
 * the submit.
 */
#include "gpu/wax/wax_pass.h"

#include <algorithm>
#include <cmath>

#include "gpu/mask/mask_pipeline_pass.h"
#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/wax/wax.wgsl.inc"
    ;
constexpr std::string_view kStem = "wax";
// The position in this array is the binding slot, so the order must match the buffer list in
// wax_pass: parameters, source, softened, wax mask, edge mask, output, weights.
constexpr BindingKind kBindings[] = {BindingKind::Uniform,     BindingKind::ReadStorage,
                                     BindingKind::ReadStorage, BindingKind::ReadStorage,
                                     BindingKind::ReadStorage, BindingKind::ReadWriteStorage,
                                     BindingKind::ReadStorage};

MaskStage stage(uint8_t tag) {
  MaskStage s;
  s.tag = tag;
  return s;
}

// Both entry points share one layout, so the horizontal pass must fill the softened slot too; its
// caller passes the input there.
LayerBuffer wax_pass(const WaxPipelines& p, const GpuContext& context,
                     wgpu::WGPUCommandEncoder encoder, const WaxParams& params,
                     const LayerBuffer& source, const LayerBuffer& softened,
                     const LayerBuffer& wax, const LayerBuffer& edge, wgpu::WGPUBuffer weights,
                     bool horizontal) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  BindGroupHandle bg = bind_buffers(
      context, p.layout.get(), gpu_label(kStem, "bg"),
      {block.get(), source.get(), softened.get(), wax.get(), edge.get(), out.get(), weights});
  record_compute_pass(encoder, gpu_label(kStem, "pass"),
                      horizontal ? p.horizontal.get() : p.main.get(), bg.get(),
                      workgroups_16(params.width), workgroups_16(params.height));
  return out;
}

}  // namespace

std::expected<std::shared_ptr<const WaxPipelines>, std::string> build_wax_pipelines(
    const GpuContext& context) {
  auto out = std::make_shared<WaxPipelines>();
  PipelineGroupBuilder builder(context, kStem);
  auto module = builder.module("shader", with_packed_rgba(kStem, kWgsl));
  std::vector<LayoutEntry> entries;
  for (uint32_t i = 0; i < std::size(kBindings); ++i) entries.push_back({i, kBindings[i]});
  out->layout = builder.bind_group_layout("bgl", entries);
  const wgpu::WGPUBindGroupLayout layouts[] = {out->layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  out->main = builder.compute_pipeline("pipeline", layout, module, "main");
  out->horizontal = builder.compute_pipeline("horizontal", layout, module, "blur_horizontal");
  // The calls above are not checked one by one; a failure in any of them surfaces here.
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<const WaxPipelines*, std::string> shared_wax_pipelines() {
  using Outcome = std::expected<std::shared_ptr<const WaxPipelines>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    return build_wax_pipelines(**context);
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

std::vector<float> wax_blur_weights(uint32_t t) {
  if (t == 0) return {1.0f};
  // The floor matters only for t = 1, where t / 3 would be 0.33; from t = 2 on the quotient is
  // already above 0.5.
  const float sigma = std::max(static_cast<float>(t) / 3.0f, 0.5f);
  std::vector<float> w;
  float sum = 0.0f;
  // The signed 64-bit counter is needed because negating the unsigned t would wrap. For t = 1 the
  // raw values 0.135, 1, 0.135 sum to 1.271 and become about 0.107, 0.787, 0.107.
  for (int64_t k = -static_cast<int64_t>(t); k <= static_cast<int64_t>(t); ++k) {
    w.push_back(std::exp(-static_cast<float>(k * k) / (2.0f * sigma * sigma)));
    sum += w.back();
  }
  for (float& v : w) v /= sum;
  return w;
}

std::expected<LayerBuffer, std::string> encode_wax_chain(const GpuContext& context,
                                                         const LayerBuffer& input,
                                                         const WaxParams& params) {
  auto own = shared_wax_pipelines();
  if (!own) return std::unexpected(own.error());
  auto masks = shared_mask_pipelines();
  if (!masks) return std::unexpected(masks.error());
  const uint32_t w = params.width, h = params.height, t = params.blur_radius;
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "chain.enc"));

  MaskPipelineParams derive;
  derive.width = w;
  derive.height = h;
  derive.mode = 1;  // luminance
  const LayerBuffer luminance =
      encode_mask_pipeline_derive_pass(**masks, context, encoder.get(), derive, input);

  std::vector<MaskStage> wax_stages;
  MaskStage lift = stage(5);
  lift.low = 18;
  lift.high = 220;
  wax_stages.push_back(lift);
  if (t > 0) {
    MaskStage dilate = stage(1);
    // The halving would give radius 0 for t = 1, so it is raised to 1; t = 9 gives 4.
    dilate.radius = std::max<uint32_t>(t / 2, 1);
    wax_stages.push_back(dilate);
    MaskStage blur = stage(3);
    blur.radius = t;
    blur.iterations = 2;
    wax_stages.push_back(blur);
  }
  auto wax = record_mask_pipeline_stages(**masks, context, encoder.get(),
                                         GpuMaskBuffer{luminance, w, h}, wax_stages);
  if (!wax) return std::unexpected(wax.error());
  MaskStage edge_step = stage(5);
  edge_step.low = 14;
  edge_step.high = 140;
  MaskStage edge_blur = stage(3);
  // The edge mask is blurred even when t is 0: t = 0 gives radius 1, t = 10 gives 3 and t = 64 is
  // capped at 6.
  edge_blur.radius = std::clamp<uint32_t>(t / 3, 1, 6);
  edge_blur.iterations = 1;
  const MaskStage edge_stages[] = {stage(7), edge_step, edge_blur};
  auto edge = record_mask_pipeline_stages(**masks, context, encoder.get(),
                                          GpuMaskBuffer{luminance, w, h}, edge_stages);
  if (!edge) return std::unexpected(edge.error());

  const std::vector<float> weights = wax_blur_weights(t);
  BufferHandle weight_buffer = make_storage_with(context, std::span<const float>(weights),
                                                 gpu_label(kStem, "blur_weights"));
  // With t = 0 the composite reads the input itself as the softened frame, and the single weight 1
  // leaves the vertical half without effect.
  LayerBuffer softened = input;
  if (t > 0) {
    softened = wax_pass(**own, context, encoder.get(), params, input, input, wax->buffer,
                        edge->buffer, weight_buffer.get(), true);
  }
  // This must be recorded after the horizontal pass, whose output it reads to finish the blur down
  // the columns.
  LayerBuffer out = wax_pass(**own, context, encoder.get(), params, input, softened, wax->buffer,
                             edge->buffer, weight_buffer.get(), false);
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
