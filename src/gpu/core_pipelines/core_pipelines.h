// The programs of the GPU core (the blur programs and the passes of the first effects): the
// pipeline registry's group "core", compiled with every other program of the editor on the
// shared context's device. The per-pixel program is a row of its own (per_pixel_kernel.h).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "gpu/blur/blur_passes.h"
#include "gpu/linear_rgba_field/linear_rgba_field.h"

namespace quorvane::gpu {

struct CorePipelines {
  ScalarBlurPipelines scalar_blur;  // quorvane.gpu.scalar_blur.* (entry `main`)
  ScalarBlurPipelines scalar_dir;   // quorvane.gpu.scalar_dir.* (entry `directional`)
  RgbaBlurPipelines rgba_blur;      // quorvane.gpu.rgba_blur.*
  PassPipeline crop;                // quorvane.gpu.crop.*
  PassPipeline sharpen;             // quorvane.gpu.sharpen.*
  PassPipeline surface_holdouts;    // quorvane.gpu.surface_holdouts.*
  PassPipeline field_composite;     // quorvane.gpu.field_composite.*
  PassPipeline image_correction;    // quorvane.gpu.image_correction.*
  PassPipeline cross_hatching;      // quorvane.gpu.cross_hatching.*
  LinearRgbaFieldPipelines linear_rgba_field;
};

using CorePipelinesOutcome = std::expected<std::shared_ptr<const CorePipelines>, std::string>;

inline constexpr std::string_view kCoreGroupKey = "core";

// The shared registry's records: the error text of the context or of the registry's build,
// or the device's error for the core group when it could not be created.
CorePipelinesOutcome shared_core_pipelines();
// Builds the records for `context` (the group's builder; benchmarks of other devices).
CorePipelinesOutcome build_core_pipelines(const GpuContext& context);
// The registry row of the group: builds the records and stores them in `registry.core`, or
// records the first creation error with the builder.
void build_core_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

}  // namespace quorvane::gpu
