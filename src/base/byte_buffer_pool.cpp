/*
 * Lends byte vectors by move, so a buffer is owned by either the pool or its borrower, with one
 * mutex guarding the kept list.
 */
#include "base/byte_buffer_pool.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quorvane::base {

std::vector<std::uint8_t> ByteBufferPool::take(std::size_t size) {
  std::vector<std::uint8_t> buffer;
  {
    std::lock_guard lock(mutex_);
    for (auto it = buffers_.rbegin(); it != buffers_.rend(); ++it) {
      if (it->capacity() < size) continue;
      buffer = std::move(*it);
      // `base()` of a reverse iterator points one element past it, hence the `next`; erasing
      // invalidates `it`, so the loop must stop here.
      buffers_.erase(std::next(it).base());
      break;
    }
  }
  buffer.resize(size);
  return buffer;
}

void ByteBufferPool::give_back(std::vector<std::uint8_t> buffer) {
  if (buffer.capacity() == 0 || keep_ == 0) return;
  std::vector<std::uint8_t> dropped;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  if (buffers_.size() >= keep_) {
    auto smallest = std::min_element(buffers_.begin(), buffers_.end(), [](const auto& a, const auto& b) {
      return a.capacity() < b.capacity();
    });
    // On a tie the newcomer wins: with `keep_` 2 and kept capacities 100 and 200, a 50 is dropped
    // but a 100 replaces the old 100.
    if (smallest->capacity() > buffer.capacity()) {
      dropped = std::move(buffer);
      return;
    }
    dropped = std::move(*smallest);
    buffers_.erase(smallest);
  }
  buffers_.push_back(std::move(buffer));
}

void ByteBufferPool::clear() {
  std::vector<std::vector<std::uint8_t>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(buffers_);
}

std::size_t ByteBufferPool::kept() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

}  // namespace quorvane::base
