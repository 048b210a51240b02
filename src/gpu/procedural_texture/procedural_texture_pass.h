// The procedural texture pass (procedural_texture.wgsl): one invocation a pixel computes a
// built-in pattern or runs the four channel programs of the expression language. Compiled
// programs are kept on the GPU in a cache of 32 keyed by the four trimmed expressions
// (first in, first out); the caller hands in the compiler, which runs only on a miss.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "gpu/pipeline_registry.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::gpu {

struct ProceduralTextureBlock {
  uint32_t width = 0, height = 0, seed = 0, kernel_id = 0;
  uint32_t r_offset = 0, r_count = 0, g_offset = 0, g_count = 0;
  uint32_t b_offset = 0, b_count = 0, a_offset = 0, a_count = 0;
  float scale = 1.0f, phase = 0.0f, amount = 0.5f;
  uint32_t output_mode = 0;  // 0 luma, 1 colour, 2 the red program copied to green and blue
};
static_assert(sizeof(ProceduralTextureBlock) == 64);

struct ProceduralOp {
  uint32_t opcode = 0;
  uint32_t arg = 0;
  float value = 0.0f;
  uint32_t _pad = 0;
};
static_assert(sizeof(ProceduralOp) == 16);

// The four channel programs (R, G, B, A) or the first compile error.
using ProceduralPrograms = std::array<std::vector<ProceduralOp>, 4>;
using ProceduralCompile = std::function<std::expected<ProceduralPrograms, std::string>()>;
using ProceduralKey = std::array<std::string, 4>;

// The registry row "procedural_texture" (entry `main`).
void build_procedural_texture_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// Records and submits the pass; `kernel_id` 0 takes the programs (looked up by `key`,
// compiled by `compile` on a miss), any other a built-in pattern.
std::expected<LayerBuffer, std::string> encode_procedural_texture(
    const GpuContext& context, ProceduralTextureBlock block, const ProceduralKey& key,
    const ProceduralCompile& compile, const LayerBuffer& source);

// How many compiled programs the cache holds, and whether it holds `key`.
size_t procedural_program_cache_size();
bool procedural_program_cached(const ProceduralKey& key);

}  // namespace quorvane::gpu
