// A process-wide cache of shared, immutable values under a byte budget.
//
// Every lookup and insert advances a use clock; an entry remembers the clock of its last
// use, and inserts evict the least recently used entries until the new value fits. The
// mutex is held only for one lookup or one insert, so values are built outside it: two
// threads that miss on the same key may both build, and the later insert replaces the
// earlier. A poisoned lock turns the cache off (lookups miss, inserts are dropped). An
// evicted value stays alive while anyone still holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "base/first_use.h"
#include "base/poisonable.h"

namespace quorvane::effects::scene3d {

inline constexpr uint64_t kMeshCacheBudget = 268435456;  // 256 MiB

template <class V>
class BudgetLruCache {
public:
  using Value = std::shared_ptr<const V>;

  // The value under `key`, or null on a miss.
  Value lookup(uint64_t key) {
    auto guard = state_.lock();
    if (!guard) return nullptr;
    State& s = **guard;
    ++s.tick;
    auto it = s.entries.find(key);
    if (it == s.entries.end()) return nullptr;
    it->second.tick = s.tick;
    return it->second.value;
  }

  // Stores `value` with `cost` bytes; a value above the budget is not stored.
  void insert(uint64_t key, Value value, uint64_t cost) {
    if (cost > kMeshCacheBudget) return;
    auto guard = state_.lock();
    if (!guard) return;
    State& s = **guard;
    ++s.tick;
    if (auto it = s.entries.find(key); it != s.entries.end()) {
      s.total = s.total > it->second.cost ? s.total - it->second.cost : 0;
      s.entries.erase(it);
    }
    while (!s.entries.empty() && saturating_add(s.total, cost) > kMeshCacheBudget) {
      auto oldest = s.entries.begin();
      for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
        if (it->second.tick < oldest->second.tick) oldest = it;
      }
      s.total = s.total > oldest->second.cost ? s.total - oldest->second.cost : 0;
      s.entries.erase(oldest);
    }
    s.total = saturating_add(s.total, cost);
    s.entries[key] = Entry{std::move(value), cost, s.tick};
  }

  void clear() {
    if (auto guard = state_.lock()) {
      (*guard)->entries.clear();
      (*guard)->total = 0;
    }
  }

  uint64_t total_cost() {
    auto guard = state_.lock();
    return guard ? (*guard)->total : 0;
  }
  size_t size() {
    auto guard = state_.lock();
    return guard ? (*guard)->entries.size() : 0;
  }

private:
  static uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
  struct Entry {
    Value value;
    uint64_t cost = 0;
    uint64_t tick = 0;
  };
  struct State {
    std::unordered_map<uint64_t, Entry> entries;
    uint64_t total = 0;
    uint64_t tick = 0;
  };
  base::Poisonable<State> state_;
};

// A process-wide BudgetLruCache made on its first use. Declared at namespace scope it is
// constant-initialised, so `clear` can leave a cache that was never used unmade.
template <class V>
class FirstUseLruCache {
public:
  BudgetLruCache<V>& get() { return slot_.get(); }
  bool created() const { return slot_.made() != nullptr; }
  // Empties a made cache (a poisoned one is left as it is); makes none.
  void clear() {
    if (BudgetLruCache<V>* cache = slot_.made()) cache->clear();
  }

private:
  base::FirstUse<BudgetLruCache<V>> slot_;
};

template <class V>
void insert_lru_budget_cache(BudgetLruCache<V>& cache, uint64_t key,
                             std::shared_ptr<const V> value, uint64_t cost) {
  cache.insert(key, std::move(value), cost);
}

}  // namespace quorvane::effects::scene3d
