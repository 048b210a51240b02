// The process-wide caches of fields that depend only on their description, the output size
// and an asset's content: the field mask cache (byte masks of the CPU resolver, 64 MiB) and
// the resident field cache (GPU float fields, 128 MiB). Both are keyed by `field_cache_key`,
// evict the least recently used entry first, and hold their mutex only for one lookup or
// one store. A poisoned lock (a holder that threw) turns a cache off: lookups find nothing
// and stores are skipped. Each cache is made on its first lookup or store.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "effects/effect_field_input/effect_field_input.h"
#include "effects/mask/mask_pipeline.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {

// A key for "procedural" sources, and for "asset" sources when the digest is known.
std::optional<uint64_t> field_cache_key(const EffectFieldInput& input, uint64_t width,
                                        uint64_t height,
                                        const std::optional<std::array<uint8_t, 32>>& digest);

inline constexpr uint64_t kFieldMaskCacheBudget = 67108864;
inline constexpr uint64_t kResidentFieldCacheBudget = 134217728;
inline constexpr uint64_t kResidentFieldMaxPixels = 33554432;

struct CachedMask {
  MaskBuffer mask;
  FieldSemantic semantic = FieldSemantic::opacity;
};

std::optional<CachedMask> field_mask_cache_lookup(uint64_t key);
// The caller stores only masks of at most the budget.
void field_mask_cache_store(uint64_t key, const MaskBuffer& mask, FieldSemantic semantic);

// A field held on the GPU: one f32 from 0 to 1 a pixel, rows top to bottom.
struct ResidentField {
  gpu::LayerBuffer buffer;
  uint32_t width = 0;
  uint32_t height = 0;
  FieldSemantic semantic = FieldSemantic::opacity;
};

std::optional<ResidentField> resident_field_cache_lookup(uint64_t key);
// Skipped for fields of more than 33,554,432 pixels.
void resident_field_cache_store(uint64_t key, const ResidentField& field);

// Drop every entry and set the byte total to 0. A cache never made is left unmade; a cache
// whose lock is poisoned is left as it is.
void clear_field_mask_cache();
void clear_resident_field_cache();

// Test support: whether a cache has been made, and what the caches hold now (none of these
// makes a cache).
bool field_mask_cache_created();
bool resident_field_cache_created();
uint64_t field_mask_cache_total();
bool field_mask_cache_contains(uint64_t key);
bool resident_field_cache_contains(uint64_t key);

}  // namespace quorvane::effects
