// The programs of the GPU core (the per-pixel program and the blur programs), compiled once
// per process on the shared context's device and shared like the pipeline registry: the
// records, or the error text of the context, the registry or this build.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "gpu/blur/blur_passes.h"
#include "gpu/linear_rgba_field/linear_rgba_field.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {

struct CorePipelines {
  PerPixelPipelines per_pixel;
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

// Builds on first use (after the context and the registry); every later call returns the
// same outcome.
CorePipelinesOutcome shared_core_pipelines();
// Builds the records for `context` (the shared cell's builder; benchmarks of other devices).
CorePipelinesOutcome build_core_pipelines(const GpuContext& context);

}  // namespace quorvane::gpu
