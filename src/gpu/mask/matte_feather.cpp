/*
 * Feathers a matte in separate submissions that rely on queue order: derive a keep field, blur it,
 * then apply it to the original frame. The passes are dispatched through the helper of the mask
 * pipeline, and the blur pipelines are supplied by the caller. run_matte_feather wraps this for
 * pixels in CPU memory by gathering the shared objects, uploading the frame and reading the result
 * back.
 */
#include "gpu/mask/matte_feather.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/mask/mask_pipeline_pass.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kWgsl =
#include "gpu/mask/matte_feather.wgsl.inc"
    ;

std::string label(std::string_view object) { return gpu_label("matte_feather", object); }

}  // namespace

// The apply layout sits at group 1 behind an empty layout, so both entry points can number their
// bindings from 0 in one module. The registry receives the pipelines only when the whole group was
// built.
void build_matte_feather_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  auto out = std::make_shared<MatteFeatherPipelines>();
  auto module = builder.module("shader", kWgsl);
  using K = BindingKind;
  const LayoutEntry derive[] = {{0, K::Uniform}, {1, K::ReadStorage}, {2, K::ReadWriteStorage}};
  const LayoutEntry apply[] = {
      {0, K::Uniform}, {1, K::ReadStorage}, {2, K::ReadStorage}, {3, K::ReadWriteStorage}};
  out->derive_bgl = builder.bind_group_layout("derive.bgl", derive);
  out->apply_bgl = builder.bind_group_layout("apply.bgl", apply);
  const WGPUBindGroupLayout derive_l[] = {out->derive_bgl.get()};
  const WGPUBindGroupLayout apply_l[] = {builder.empty_layout(), out->apply_bgl.get()};
  auto derive_pl = builder.pipeline_layout("derive.pl", derive_l);
  auto apply_pl = builder.pipeline_layout("apply.pl", apply_l);
  out->derive = builder.compute_pipeline("derive.pipeline", derive_pl, module, "derive_keep");
  out->apply = builder.compute_pipeline("apply.pipeline", apply_pl, module, "apply_keep");
  if (builder.finish()) registry.matte_feather = std::move(out);
}

std::expected<std::shared_ptr<const MatteFeatherPipelines>, std::string>
shared_matte_feather_pipelines() {
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  if (!(*registry)->matte_feather) {
    return std::unexpected((*registry)->group_error("matte_feather"));
  }
  return (*registry)->matte_feather;
}

std::expected<LayerBuffer, std::string> encode_matte_feather(
    const MatteFeatherPipelines& record, const GpuContext& context,
    const ScalarBlurPipelines& blur, std::span<const uint8_t, 160> block, const LayerBuffer& frame,
    uint32_t width, uint32_t height, float radius) {
  // Returns ahead of the radius checks, so an empty frame succeeds even with a NaN radius. The 4
  // bytes only keep the buffer from having size zero.
  if (width == 0 || height == 0) {
    return LayerBuffer(make_gpu_buffer(context, 4, kLayerUsage, label("empty")), 4);
  }
  const uint64_t field_size = frame_buffer_size(width, height);
  LayerBuffer keep(make_gpu_buffer(context, field_size, kLayerUsage, label("keep")), field_size);
  {
    // The same block is uploaded again for the apply pass; the scope lets go of the derive objects
    // once they are submitted.
    BufferHandle params = make_gpu_buffer_with(context, block, kUniformUsage,
                                               label("derive.params"));
    BindGroupHandle bg = bind_buffers(context, record.derive_bgl.get(), label("derive.bg"),
                                      {params.get(), frame.get(), keep.get()});
    CommandEncoderHandle encoder = make_encoder(context, label("derive.enc"));
    dispatch_mask_pipeline_pass(encoder.get(), label("derive.pass"), record.derive.get(), 0, bg.get(), width,
                height);
    submit_encoder(context, std::move(encoder));
  }
  // Needed before the comparisons below: a NaN fails both of them and would pass as "no blur". The
  // derive pass is already submitted here, so an error only discards its result.
  if (!std::isfinite(radius)) {
    return std::unexpected(std::string("Matte feather radius must be finite"));
  }
  // Halves round away from zero: 0.5 becomes 1 and blurs, while 0.4 becomes 0 and skips the blur,
  // as do negative radii. The limit of 2^31 itself is accepted and fits the cast to uint32_t.
  const double r = std::round(static_cast<double>(radius));
  if (r > 2147483648.0) {
    return std::unexpected(fmt::format("Matte feather radius {} exceeds GPU shader limit", r));
  }
  if (r >= 1.0) {
    const std::vector<float> weights =
        box_blur_weights_within(static_cast<uint32_t>(r), std::max(width, height));
    // The taps are an odd count around a centre, so 5 weights give n = 2. Taking n from the
    // weights instead of r keeps the two consistent when the helper limits the box to the longer
    // side.
    const auto n = static_cast<uint32_t>(weights.size() / 2);
    // Repeating a box blur three times comes close to a Gaussian. Each round reads the previous
    // field and uses the same weights on both axes.
    for (int pass = 0; pass < 3; ++pass) {
      keep = encode_scalar_blur_separable(context, blur, width, height, keep, n, weights, n,
                                          weights);
    }
  }
  const uint64_t size = frame_buffer_size(width, height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, label("out")), size);
  BufferHandle params = make_gpu_buffer_with(context, block, kUniformUsage, label("apply.params"));
  // The pass reads the untouched input frame with the blurred field and writes to a buffer of its
  // own, so `frame` remains valid for the caller.
  BindGroupHandle bg = bind_buffers(context, record.apply_bgl.get(), label("apply.bg"),
                                    {params.get(), frame.get(), keep.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, label("apply.enc"));
  // Group 1 has to match the position of apply_bgl in the pipeline layout.
  dispatch_mask_pipeline_pass(encoder.get(), label("apply.pass"), record.apply.get(), 1, bg.get(), width, height);
  submit_encoder(context, std::move(encoder));
  return out;
}

std::expected<std::vector<uint8_t>, std::string> run_matte_feather(
    std::span<const uint8_t, 160> block, std::span<const uint8_t> frame, uint32_t width,
    uint32_t height, float radius) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto record = shared_matte_feather_pipelines();
  if (!record) return std::unexpected(record.error());
  auto core = shared_core_pipelines();
  if (!core) return std::unexpected(core.error());
  // Checked before the upload, so a frame too large to bind is refused before a buffer is made for
  // it.
  if (auto fits = check_frame_binding(**context, "Matte feather", width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const LayerBuffer input = upload_layer_buffer(**context, frame);
  auto out = encode_matte_feather(**record, **context, (*core)->scalar_blur, block, input, width,
                                  height, radius);
  if (!out) return std::unexpected(std::move(out.error()));
  return read_back_layer_buffer(**context, *out, out->size(), width, height);
}

}  // namespace quorvane::gpu
