/*
 * Uploads a table of primitives and runs one compute program that reads it together with the input
 * frame and writes a new layer buffer. The builder adds the packed RGBA helpers to the program
 * text before the pipeline is made.
 */
#include "gpu/shape/shape_pass.h"

#include "gpu/optics/single_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/shape/shape.wgsl.inc"
    ;
constexpr std::string_view kStem = "shape";
// The two read-only entries are the input frame and then the table, the order in which
// encode_shape_pass passes them.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
}  // namespace

std::expected<PassPipeline, std::string> build_shape_pipeline(const GpuContext& context) {
  return build_single_pass_program(context, kStem, with_packed_rgba(kStem, kWgsl), {}, kBindings);
}

std::expected<const PassPipeline*, std::string> shared_shape_pipeline() {
  return shared_single_pass_program<&build_shape_pipeline>();
}

LayerBuffer encode_shape_pass(const PassPipeline& pipeline, const GpuContext& context,
                              uint32_t width, uint32_t height,
                              std::span<const ShapePrimitive> shapes, const LayerBuffer& input) {
  // The count comes from the same span as the table, so the two cannot disagree.
  const ShapeParams block{width, height, static_cast<uint32_t>(shapes.size()), 0};
  BufferHandle table = make_storage_with(context, shapes, gpu_label(kStem, "shapes"));
  return run_standalone_pass(context, pipeline, kStem, block, {input.get(), table.get()}, width,
                             height);
}

}  // namespace quorvane::gpu
