// The field long shadow pass (field_long_shadow.wgsl): a shadow cast from an explicit caster
// field (one f32 a pixel, 0..1) over a packed RGBA8 frame, submitted at once.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/gather/dir_gather_pass.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

// The block is the directional gather block (gpu/gather/dir_gather_pass.h), read as mode 2:
// p0 threshold, p1 knee, p2 softness, p3 intensity, p4 colour alpha; the colour in bytes;
// blend 1 normal, 0 multiply.

std::expected<PassPipeline, std::string> build_field_long_shadow_pipeline(const GpuContext& context);
std::expected<const PassPipeline*, std::string> shared_field_long_shadow_pipeline();

LayerBuffer encode_field_long_shadow_pass(const PassPipeline& pipeline, const GpuContext& context,
                                          const DirGatherParams& block, const LayerBuffer& input,
                                          const LayerBuffer& caster_field);

// CPU bytes and a caster field of width x height values through the pass on the shared
// context; the context's or program's error text.
std::expected<Bytes, std::string> run_field_long_shadow(std::span<const uint8_t> pixels,
                                                        std::span<const float> caster_field,
                                                        const DirGatherParams& block);

}  // namespace quorvane::gpu
