/*
 * Keeps finished fields in two separate caches, one for byte masks and one for GPU buffers, under
 * 64-bit keys hashed from the input's text, the output size and the asset digest. Lookups and
 * stores reach a cache through `get()`, which makes it when needed, while clearing and inspection
 * go through `made()` and leave an unmade cache alone. Every access to the entries happens under
 * the cache's lock, and a lock that cannot be had counts as a miss or a skipped store.
 */
#include "effects/effect_field/field_cache.h"

#include <cmath>
#include <string>
#include <unordered_map>

#include "base/first_use.h"
#include "base/poisonable.h"
#include "base/sip_hasher.h"
#include "json/record.h"

namespace quorvane::effects {

namespace {

// One least-recently-used cache of values with a byte size, under a byte budget.
template <class V>
struct LruCache {
  struct Entry {
    V value;
    uint64_t size = 0;
    uint64_t last_use = 0;
  };
  std::unordered_map<uint64_t, Entry> entries;
  // Sum of the sizes of all entries; whatever adds or removes an entry must change it too, or
  // eviction works from a wrong figure.
  uint64_t total = 0;
  // Advances on each lookup, misses included, and on each store, so no two entries share a tick
  // and the smallest `last_use` is the oldest.
  uint64_t clock = 0;

  std::optional<V> lookup(uint64_t key) {
    const uint64_t tick = ++clock;
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    it->second.last_use = tick;
    // Returns a copy, so the result stays valid after the lock is released and the entry evicted.
    return it->second.value;
  }

  void store(uint64_t key, V value, uint64_t size, uint64_t budget) {
    const uint64_t tick = ++clock;
    // An entry under the same key goes first: its bytes must not count twice, and `emplace` would
    // otherwise keep the old value.
    if (auto it = entries.find(key); it != entries.end()) {
      total -= std::min(total, it->second.size);
      entries.erase(it);
    }
    // With budget 100, total 90 and a new size of 20, evicting an oldest entry of 30 leaves 60,
    // and the new total is 80. The emptiness test ends the loop for a size above the budget, which
    // callers must rule out beforehand.
    while (total + size > budget && !entries.empty()) {
      auto oldest = entries.begin();
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->second.last_use < oldest->second.last_use) oldest = it;
      }
      total -= std::min(total, oldest->second.size);
      entries.erase(oldest);
    }
    total += size;
    entries.emplace(key, Entry{std::move(value), size, tick});
  }
};


template <class V>
using FirstUseCache = base::FirstUse<base::Poisonable<LruCache<V>>>;

// Drops every entry of a made cache whose lock is not poisoned; makes none.
template <class V>
void clear_made(FirstUseCache<V>& slot) {
  auto* cache = slot.made();
  if (cache == nullptr) return;
  auto guard = cache->lock();
  if (!guard) return;
  (*guard)->entries.clear();
  (*guard)->total = 0;
}

// `constinit` has the slots initialised at compile time, so code run during static initialisation
// elsewhere can already use them.
constinit FirstUseCache<CachedMask> mask_cache_slot;
constinit FirstUseCache<ResidentField> resident_cache_slot;

base::Poisonable<LruCache<CachedMask>>& mask_cache() {
  return mask_cache_slot.get();
}
base::Poisonable<LruCache<ResidentField>>& resident_cache() {
  return resident_cache_slot.get();
}

}  // namespace

std::optional<uint64_t> field_cache_key(const EffectFieldInput& input, uint64_t width,
                                        uint64_t height,
                                        const std::optional<std::array<uint8_t, 32>>& digest) {
  const bool procedural = std::holds_alternative<EffectFieldSource::Procedural>(input.source.value);
  const bool asset = std::holds_alternative<EffectFieldSource::Asset>(input.source.value);
  // The other sources read the frame or the layer mask, which the key does not cover, so they get
  // none.
  if (!procedural && !(asset && digest)) return std::nullopt;
  // The record's compact text in declaration order; keys never leave the process, so the
  // text only has to be stable within one run.
  std::string text;
  json::KeyTextOutput out(text);
  json::write_to(input, out);
  base::SipHasher h;
  // The length goes in before the text, so that the text's end cannot be confused with the numbers
  // after it.
  h.write_u64(text.size());
  h.write(text.data(), text.size());
  h.write_u64(width);
  h.write_u64(height);
  h.write_u64(digest ? 1 : 0);
  if (digest) {
    h.write_u64(32);
    h.write(digest->data(), digest->size());
  }
  return h.finish();
}

std::optional<CachedMask> field_mask_cache_lookup(uint64_t key) {
  auto guard = mask_cache().lock();
  if (!guard) return std::nullopt;
  return (*guard)->lookup(key);
}

void field_mask_cache_store(uint64_t key, const MaskBuffer& mask, FieldSemantic semantic) {
  auto guard = mask_cache().lock();
  if (!guard) return;
  (*guard)->store(key, CachedMask{mask, semantic}, mask.bytes.size(), kFieldMaskCacheBudget);
}

std::optional<ResidentField> resident_field_cache_lookup(uint64_t key) {
  auto guard = resident_cache().lock();
  if (!guard) return std::nullopt;
  return (*guard)->lookup(key);
}

void resident_field_cache_store(uint64_t key, const ResidentField& field) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
  const uint64_t pixels = uint64_t{field.width} * field.height;
  // At 4 bytes a pixel the largest accepted field, 33,554,432 pixels, is exactly the cache's
  // budget of 134,217,728 bytes. Testing before the lock also means that a refused field does not
  // make the cache.
  if (pixels > kResidentFieldMaxPixels) return;
  auto guard = resident_cache().lock();
  if (!guard) return;
  (*guard)->store(key, field, pixels * 4, kResidentFieldCacheBudget);
}

void clear_field_mask_cache() {
  clear_made(mask_cache_slot);
}

void clear_resident_field_cache() {
  clear_made(resident_cache_slot);
}

bool field_mask_cache_created() {
  return mask_cache_slot.made() != nullptr;
}

bool resident_field_cache_created() {
  return resident_cache_slot.made() != nullptr;
}

// Gives 0 for an unmade cache and for a poisoned one alike.
uint64_t field_mask_cache_total() {
  auto* cache = mask_cache_slot.made();
  if (cache == nullptr) return 0;
  auto guard = cache->lock();
  return guard ? (*guard)->total : 0;
}

bool field_mask_cache_contains(uint64_t key) {
  auto* cache = mask_cache_slot.made();
  if (cache == nullptr) return false;
  auto guard = cache->lock();
  return guard && (*guard)->entries.contains(key);
}

bool resident_field_cache_contains(uint64_t key) {
  auto* cache = resident_cache_slot.made();
  if (cache == nullptr) return false;
  auto guard = cache->lock();
  return guard && (*guard)->entries.contains(key);
}

}  // namespace quorvane::effects
