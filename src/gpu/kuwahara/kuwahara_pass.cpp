/*
 * Filters an image through a chain of compute passes: the tensor pass turns it into float planes,
 * two blur passes optionally smooth them, and the sector pass reads both the original image and
 * the planes. All entry points come from one WGSL source but sit in two registry groups, because
 * the tensor pass binds one buffer fewer. The shared lookup gathers them by the same group and
 * entry names.
 */
#include "gpu/kuwahara/kuwahara_pass.h"

#include <memory>

#include "gpu/resize/resize_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/kuwahara/kuwahara.wgsl.inc"
    ;
// The two read buffers differ by entry: the blurs bind the planes and the weights, the sector pass
// the image and the planes.
constexpr BindingKind kThreeBufferBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                                BindingKind::ReadStorage,
                                                BindingKind::ReadWriteStorage};
constexpr std::string_view kTensorEntry[] = {"tensor"};
// shared_kuwahara_pipelines pairs these names with its slots by index, so both lists must keep the
// same order.
constexpr std::string_view kFilterEntries[] = {"blur_h", "blur_v", "sectors"};
}  // namespace

void build_kuwahara_tensor_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, "kuwahara_tensor", kWgsl, kFramePassBindings, kTensorEntry);
}

void build_kuwahara_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, "kuwahara", kWgsl, kThreeBufferBindings, kFilterEntries);
}

LayerBuffer encode_kuwahara(const KuwaharaPipelines& pipelines, const GpuContext& context,
                            const KuwaharaParams& params, const LayerBuffer& input,
                            std::span<const float> weights) {
  // Three planes of W x H floats: an output "frame" three times as wide.
  const uint32_t planes_w = params.width * 3;
  // At four bytes a pixel, a 100x50 frame gives a 300x50 output of 60,000 bytes, which is three
  // planes of 5,000 floats.
  LayerBuffer planes = run_standalone_pass(context, *pipelines.tensor, "kuwahara_tensor", params,
                                           {input.get()}, planes_w, params.height);
  // With radius 0 no weight buffer is made and the sector pass reads the raw planes. A radius of 2
  // takes five weights, used by both directions.
  if (params.blur_radius > 0) {
    BufferHandle w = make_storage_with(context, weights, gpu_label("kuwahara_tensor", "weights"));
    const LayerBuffer across = run_standalone_pass(context, *pipelines.blur_h,
                                                   "kuwahara_tensor.blur_h", params,
                                                   {planes.get(), w.get()}, planes_w, params.height);
    // Reads the horizontal result and writes a new buffer; the assignment then lets go of the
    // unsmoothed planes, which no later pass needs.
    planes = run_standalone_pass(context, *pipelines.blur_v, "kuwahara_tensor.blur_v", params,
                                 {across.get(), w.get()}, planes_w, params.height);
  }
  return run_standalone_pass(context, *pipelines.sectors, "kuwahara", params,
                             {input.get(), planes.get()}, params.width, params.height);
}

std::expected<KuwaharaPipelines, std::string> shared_kuwahara_pipelines() {
  KuwaharaPipelines out;
  auto tensor = registry_entry_pipeline("kuwahara_tensor", kTensorEntry[0]);
  if (!tensor) return std::unexpected(tensor.error());
  out.tensor = tensor->get();  // kept alive by the process-wide registry
  const PassPipeline** slots[] = {&out.blur_h, &out.blur_v, &out.sectors};
  for (size_t i = 0; i < std::size(slots); ++i) {
    auto got = registry_entry_pipeline("kuwahara", kFilterEntries[i]);
    if (!got) return std::unexpected(got.error());
    *slots[i] = got->get();
  }
  return out;
}

}  // namespace quorvane::gpu
