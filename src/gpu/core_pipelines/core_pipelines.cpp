/*
 * Builds the pipelines of the core effects as one all-or-nothing record and publishes it in the
 * shared registry. The group function builds the record on the builder's context and stores it
 * only when the builder's finish step succeeds. Later callers fetch that record through the
 * registry, or get an error text if the registry or the group is absent.
 */
#include "gpu/core_pipelines/core_pipelines.h"

#include "gpu/crop/crop_pass.h"
#include "gpu/cross_hatching/cross_hatching_pass.h"
#include "gpu/field_composite/field_composite_pass.h"
#include "gpu/image_correction/image_correction_pass.h"
#include "gpu/sharpen/sharpen_pass.h"
#include "gpu/surface_holdouts/surface_holdouts_pass.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

// Stops at the first failure and drops the partly filled record, so a caller never sees one with
// gaps. The record is writable only in here and is handed out as a pointer to const.
CorePipelinesOutcome build_core_pipelines(const GpuContext& context) {
  auto out = std::make_shared<CorePipelines>();
  auto scalar = build_scalar_blur_pipelines(context, "scalar_blur", "main");
  if (!scalar) return std::unexpected(std::move(scalar.error()));
  out->scalar_blur = std::move(*scalar);
  auto dir = build_scalar_blur_pipelines(context, "scalar_dir", "directional");
  if (!dir) return std::unexpected(std::move(dir.error()));
  out->scalar_dir = std::move(*dir);
  struct Single {
    PassPipeline CorePipelines::*member;
    std::expected<PassPipeline, std::string> (*build)(const GpuContext&);
  };
  // Each row ties a member to its builder, and row order is build order, which decides whose error
  // is reported first. Only members of type PassPipeline with a builder of this signature fit;
  // `rgba_blur` qualifies because its type is the same one.
  static constexpr Single kSingles[] = {{&CorePipelines::rgba_blur, build_rgba_blur_pipelines},
                                        {&CorePipelines::crop, build_crop_pipeline},
                                        {&CorePipelines::sharpen, build_sharpen_pipeline},
                                        {&CorePipelines::surface_holdouts,
                                         build_surface_holdouts_pipeline},
                                        {&CorePipelines::image_correction,
                                         build_image_correction_pipeline},
                                        {&CorePipelines::cross_hatching,
                                         build_cross_hatching_pipeline}};
  for (const Single& row : kSingles) {
    auto built = row.build(context);
    if (!built) return std::unexpected(std::move(built.error()));
    (*out).*row.member = std::move(*built);
  }
  // The linear fields and the field composite that follows them in the table.
  auto linear = build_linear_rgba_field_pipelines(context);
  if (!linear) return std::unexpected(std::move(linear.error()));
  out->linear_rgba_field = std::move(*linear);
  auto composite = build_field_composite_pipeline(context);
  if (!composite) return std::unexpected(std::move(composite.error()));
  out->field_composite = std::move(*composite);
  return std::shared_ptr<const CorePipelines>(std::move(out));
}

void build_core_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  auto core = build_core_pipelines(builder.context());
  if (!core) {
    builder.fail(std::move(core.error()));
    return;
  }
  // If finish() returns false, `registry.core` stays null and shared_core_pipelines answers with
  // the group's error.
  if (builder.finish()) registry.core = std::move(*core);
}

// Fails at two levels: the registry as a whole may be missing, or it may exist without its core
// group. On success the caller shares ownership of the record.
CorePipelinesOutcome shared_core_pipelines() {
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  if (!(*registry)->core) return std::unexpected((*registry)->group_error(kCoreGroupKey));
  return (*registry)->core;
}

}  // namespace quorvane::gpu
