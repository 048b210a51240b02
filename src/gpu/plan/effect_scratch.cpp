/*
 * Assigns the outputs of a plan's passes to as few scratch slots as a first-fit scan finds, then
 * makes one GPU buffer per slot. The plan is validated first, because the lifetimes computed here
 * rest on unique names and on no pass reading a later one.
 */
#include "gpu/plan/effect_scratch.h"

#include <limits>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

uint32_t scratch_element_size(PassFormat format) {
  return format == PassFormat::vec4_f32 ? 16 : 4;
}

std::expected<EffectScratchLayout, std::string> allocate_effect_scratch(
    const EffectExecutionPlan& plan, uint32_t width, uint32_t height) {
  if (auto ok = validate_execution_plan(plan); !ok) return std::unexpected(std::move(ok.error()));

  // Last use of each output: its last reader, or its own index when nothing reads it.
  std::map<std::string, size_t, std::less<>> last_use;
  for (size_t i = 0; i < plan.passes.size(); ++i) {
    // Passes are walked in order, so a later reader overwrites an earlier one and the last reader
    // remains.
    for (const std::string& input : plan.passes[i].inputs) last_use[input] = i;
    last_use.try_emplace(plan.passes[i].name, i);
  }

  struct Busy {
    uint32_t divisor;
    PassFormat format;
    size_t busy_until;
  };
  std::vector<Busy> busy;
  EffectScratchLayout layout;
  std::vector<bool> fixed;
  for (size_t i = 0; i < plan.passes.size(); ++i) {
    const ExecutionPass& pass = plan.passes[i];
    if (pass.format == PassFormat::none) continue;
    // First fit: take the lowest slot with the same divisor and format that is free, else open a
    // new one.
    size_t slot = busy.size();
    for (size_t s = 0; s < busy.size(); ++s) {
      // The comparison is strict because a slot last read by pass i is still an input while pass i
      // writes. In a chain A, B, C of one format, A holds slot 0 until pass 1, B gets slot 1, and
      // C at pass 2 reuses slot 0.
      if (busy[s].divisor == pass.resolution_divisor && busy[s].format == pass.format &&
          busy[s].busy_until < i) {
        slot = s;
        break;
      }
    }
    if (slot == busy.size()) busy.push_back({pass.resolution_divisor, pass.format, 0});
    busy[slot].busy_until = last_use[pass.name];

    const uint64_t d = std::max<uint32_t>(pass.resolution_divisor, 1);
    // Rounds up and never falls below 1: a width of 1921 at divisor 2 gives 961, and a width of 0
    // gives 1.
    const uint64_t w = std::max<uint64_t>((uint64_t{width} + d - 1) / d, 1);
    const uint64_t h = std::max<uint64_t>((uint64_t{height} + d - 1) / d, 1);
    const uint64_t element = scratch_element_size(pass.format);
    // Two 32-bit sides times 16 bytes can need 68 bits, so the product is formed in 128 and
    // checked before narrowing.
    unsigned __int128 bytes = static_cast<unsigned __int128>(w) * h * element;
    if (bytes > std::numeric_limits<uint64_t>::max()) {
      return std::unexpected(plan.kind + " scratch buffer dimensions overflow");
    }
    const ScratchSlot entry{slot, static_cast<uint64_t>(bytes), static_cast<uint32_t>(w),
                            static_cast<uint32_t>(h), pass.resolution_divisor, pass.format};
    if (slot >= layout.slots.size()) {
      layout.slots.resize(slot + 1);
      fixed.resize(slot + 1, false);
    }
    // The first pass in a slot fixes its layout; later ones must match it exactly.
    if (!fixed[slot]) {
      layout.slots[slot] = entry;
      fixed[slot] = true;
    } else if (!(layout.slots[slot] == entry)) {
      return std::unexpected(plan.kind + " scratch slot " + std::to_string(slot) +
                             " was assigned incompatible layouts");
    }
    layout.pass_slots[pass.name] = slot;
  }
  return layout;
}

std::vector<ScratchBuffer> create_effect_scratch_buffers(const std::vector<ScratchSlot>& slots,
                                                         std::string_view kind,
                                                         const GpuContext& context) {
  std::vector<ScratchBuffer> out;
  out.reserve(slots.size());
  for (const ScratchSlot& slot : slots) {
    const std::string label = "quorvane.effect_scratch." + std::string(kind) + ".slot" +
                              std::to_string(slot.slot_index);
    const uint64_t size = std::max<uint64_t>(slot.byte_size, 4);
    out.push_back({slot, LayerBuffer(make_gpu_buffer(context, size, kLayerUsage, label), size)});
  }
  return out;
}

}  // namespace quorvane::gpu
