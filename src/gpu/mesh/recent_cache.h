// Shared GPU objects by key, at most `MaxEntries` of them and `Budget` bytes, the least
// recently used evicted first. The mutex is held only to look up and to store, never while a
// value is made; an evicted value stays alive while anyone still holds it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace quorvane::gpu {

template <class Key, class Value, size_t MaxEntries, uint64_t Budget>
class RecentCache {
public:
  static constexpr size_t kMaxEntries = MaxEntries;
  static constexpr uint64_t kBudget = Budget;

  // The value of `key` (marked as just used), or null.
  std::shared_ptr<const Value> find(const Key& key) {
    std::lock_guard lock(mutex_);
    ++clock_;
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    found->second.stamp = clock_;
    return found->second.value;
  }

  // Keeps `value` of `bytes` under `key`, replacing an earlier value of the key and evicting
  // the least recently used until it fits; a value larger than the budget is kept alone.
  void store(const Key& key, std::shared_ptr<const Value> value, uint64_t bytes) {
    std::lock_guard lock(mutex_);
    ++clock_;
    if (auto found = entries_.find(key); found != entries_.end()) {
      total_ -= std::min(total_, found->second.bytes);
      entries_.erase(found);
    }
    while (!entries_.empty() &&
           (entries_.size() >= kMaxEntries || total_ + bytes > std::max(bytes, kBudget))) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const auto& a, const auto& b) { return a.second.stamp < b.second.stamp; });
      total_ -= std::min(total_, oldest->second.bytes);
      entries_.erase(oldest);
    }
    entries_.emplace(key, Entry{std::move(value), bytes, clock_});
    total_ += bytes;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  uint64_t bytes() const {
    std::lock_guard lock(mutex_);
    return total_;
  }
  bool holds(const Key& key) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(key);
  }
  // Drops every entry (a value still held elsewhere stays alive) and sets the bytes to 0.
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    total_ = 0;
  }

private:
  struct Entry {
    std::shared_ptr<const Value> value;
    uint64_t bytes = 0;
    uint64_t stamp = 0;
  };
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  uint64_t total_ = 0;
  uint64_t clock_ = 0;
};

}  // namespace quorvane::gpu
