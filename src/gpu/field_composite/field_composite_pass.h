// The field composite pass (field_composite.wgsl): blends an effect's result over its
// source with a per-pixel amount from a scalar field, in premultiplied linear light.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct FieldCompositeParams {
  uint32_t width = 0, height = 0, _pad0 = 0, _pad1 = 0;
};

std::expected<PassPipeline, std::string> build_field_composite_pipeline(const GpuContext& context);

// Output `quorvane.gpu.field_composite.out`; own encoder
// (`quorvane.gpu.field_composite.encoder`), submitted.
LayerBuffer encode_field_composite_pass(const PassPipeline& record, const GpuContext& context,
                                        uint32_t width, uint32_t height,
                                        const LayerBuffer& source, const LayerBuffer& effect,
                                        const LayerBuffer& field);

}  // namespace quorvane::gpu
