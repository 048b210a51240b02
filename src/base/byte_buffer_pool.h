#pragma once
// A few byte buffers kept for reuse, so that work repeating at one size (a frame every turn)
// allocates and faults in its memory once instead of every turn. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quorvane::base {

class ByteBufferPool {
public:
  explicit ByteBufferPool(std::size_t keep) : keep_(keep) {}

  // A buffer of `size` bytes, contents unspecified: the one given back last that is large
  // enough (its old bytes stay where the size allows), or a new one.
  std::vector<std::uint8_t> take(std::size_t size);
  // Keeps `buffer` for `take`: at most `keep` buffers, the largest ones.
  void give_back(std::vector<std::uint8_t> buffer);
  // Frees every kept buffer.
  void clear();
  std::size_t kept() const;

private:
  const std::size_t keep_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> buffers_;  // the last given back at the end
};

}  // namespace quorvane::base
