// The effect cache: rendered results of stack prefixes under hashed keys, so that a later
// render of the same prefix starts from the deepest prefix already rendered.
//
// Entries are kept for 300000 ms after their last store or hit (expiry is tested only at
// lookup) and evicted least recently used while the table is over its entry budget (512)
// or byte budget (512 MiB). `enabled` and the table have separate locks that are never held
// together; the hit and miss counters are atomics raised by the stack walk and read and
// reset by the render entry after each render.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/sip_hasher.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::renderer {

// RGBA8 bytes shared by reference count; never written once shared.
using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// A frame held in GPU memory by the resident walk. The CPU walk only reads such entries
// back; the GPU layer implements this.
class GpuResidentBuffer {
public:
  virtual ~GpuResidentBuffer() = default;
  virtual uint64_t byte_size() const = 0;
  // The frame's RGBA8 bytes, or the read-back's error text.
  virtual std::expected<std::vector<uint8_t>, std::string> read_back() const = 0;
};

struct CachedFrame {
  SharedBytes bytes;                             // CPU bytes, or
  std::shared_ptr<const GpuResidentBuffer> gpu;  // a GPU-resident buffer
  uint32_t width = 0;
  uint32_t height = 0;

  uint64_t byte_size() const;
};

// Wall-clock milliseconds since 1970; replaceable for tests.
using CacheClock = std::function<uint64_t()>;
uint64_t system_clock_ms();
// Milliseconds of `t` since 1970. A time before 1970 is an internal fault: it throws, which
// stops the render that reads the cache and leaves the process serving.
uint64_t clock_ms_since_1970(std::chrono::system_clock::time_point t);

inline constexpr uint64_t kEffectCacheIdleMs = 300000;
inline constexpr uint64_t kEffectCacheMaxBytes = 536870912;
inline constexpr uint64_t kEffectCacheMaxEntries = 512;

class EffectCache {
public:
  explicit EffectCache(CacheClock clock = {}, uint64_t max_bytes = kEffectCacheMaxBytes,
                       uint64_t max_entries = kEffectCacheMaxEntries);

  bool is_enabled() const;
  void set_enabled(bool enabled);
  std::optional<CachedFrame> get(std::string_view key);
  void insert(std::string key, CachedFrame frame);
  void clear();

  size_t entry_count() const;
  uint64_t total_bytes() const;
  bool contains(std::string_view key) const;  // without touching the entry

  std::atomic<uint64_t> hits{0};
  std::atomic<uint64_t> misses{0};

private:
  struct Entry {
    uint64_t last_used_ms = 0;
    CachedFrame frame;
    uint64_t size = 0;
  };
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  CacheClock clock_;
  uint64_t max_bytes_;
  uint64_t max_entries_;
  mutable std::mutex enabled_mutex_;
  bool enabled_ = true;
  mutable std::mutex entries_mutex_;
  std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> entries_;
  uint64_t total_bytes_ = 0;
};

// Feeds one item (and everything below it) into a running key state. Names, `locked`,
// `collapsed` and a group's macro are not fed.
void hash_stack_item(const StackItem& item, base::SipHasher& state);
// Finishes a copy of `state` with a, width, height, the bits of scale and b; the key text.
std::string prefix_cache_key(const base::SipHasher& state, uint64_t a, uint32_t width, uint32_t height,
                             float scale, uint64_t b);

}  // namespace quorvane::renderer
