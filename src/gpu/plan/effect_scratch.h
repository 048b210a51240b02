// Scratch buffers of a multi-pass effect: a validated execution plan and a frame size
// become numbered slots of fixed size and format, with a map from pass name to slot.
// Passes whose outputs are never alive together and share divisor and format share a slot.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/plan/execution_plan.h"

namespace quorvane::gpu {

struct ScratchSlot {
  uint64_t slot_index = 0;
  uint64_t byte_size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t resolution_divisor = 1;
  PassFormat format = PassFormat::rgba8;

  bool operator==(const ScratchSlot&) const = default;
};

struct EffectScratchLayout {
  std::vector<ScratchSlot> slots;                             // in slot order
  std::map<std::string, uint64_t, std::less<>> pass_slots;    // every pass with a format
};

// 16 bytes a pixel for vec4<f32>, 4 for RGBA8 and scalar f32.
uint32_t scratch_element_size(PassFormat format);

std::expected<EffectScratchLayout, std::string> allocate_effect_scratch(
    const EffectExecutionPlan& plan, uint32_t width, uint32_t height);

// One buffer per slot, labelled "quorvane.effect_scratch.<kind>.slot<index>", of
// max(byte size, 4) bytes, STORAGE | COPY_DST | COPY_SRC.
struct ScratchBuffer {
  ScratchSlot slot;
  LayerBuffer buffer;
};
std::vector<ScratchBuffer> create_effect_scratch_buffers(const std::vector<ScratchSlot>& slots,
                                                         std::string_view kind,
                                                         const GpuContext& context);

}  // namespace quorvane::gpu
