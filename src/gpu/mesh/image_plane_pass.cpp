/*
 * Builds the image-plane compute pipeline through a static cell and records single runs of it. A
 * caller first gets the pipeline from shared_image_plane_pipeline, then hands it to
 * run_image_plane with the parameters and two buffers of the frame.
 */
#include "gpu/mesh/image_plane_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/mesh/image_plane.wgsl.inc"
    ;
constexpr std::string_view kColorWgsl =
#include "gpu/mesh/scene_color.wgsl.inc"
    ;
constexpr std::string_view kStem = "scene3d";
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
}  // namespace

std::expected<const PassPipeline*, std::string> shared_image_plane_pipeline() {
  using Outcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
  // The cell's value is the whole outcome, so it can hold an error as well as a pipeline.
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_pass_pipeline(**context, kStem, std::string(kColorWgsl) + std::string(kWgsl),
                                     "image_plane", kBindings);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

LayerBuffer run_image_plane(const GpuContext& context, const PassPipeline& record,
                            const ImagePlaneParams& params, const LayerBuffer& input,
                            const LayerBuffer& field) {
  // The list order is the binding order, input before field. Both bindings are ReadStorage, so
  // swapping them would still bind without complaint.
  return run_standalone_pass(context, record, kStem, params, {input.get(), field.get()},
                             params.width, params.height);
}

}  // namespace quorvane::gpu
