/*
 * Hands out byte buffers by exact size and keeps released ones in a deque, newest at the back.
 * Requests look there first through take_kept, while release and the deleter set by share feed it
 * and trim_locked evicts from the oldest end. The byte and buffer counts in the statistics mirror
 * the deque, so both must change under the same hold of the mutex.
 */
#include "pixel/frame_pool.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvane::pixel {

size_t rgba_frame_bytes(uint32_t width, uint32_t height) {
  size_t pixels = 0;
  size_t bytes = 0;
  // Each multiplication is checked before its result is used; 1920x1080 gives 2073600 pixels and
  // 8294400 bytes.
  if (__builtin_mul_overflow(size_t{width}, size_t{height}, &pixels) ||
      __builtin_mul_overflow(pixels, size_t{4}, &bytes) ||
      bytes > std::vector<uint8_t>().max_size()) {
    throw std::length_error("render size " + std::to_string(width) + "x" + std::to_string(height) +
                            " is too large");
  }
  return bytes;
}

FramePool::FramePool(FramePoolLimits limits) : limits_(limits) {}

std::optional<std::vector<uint8_t>> FramePool::take_kept(size_t bytes) {
  if (!enabled_ || bytes < limits_.min_bytes) return std::nullopt;
  // Searches from the most recently returned buffer; a larger one is passed over, because callers
  // rely on the vector's size being exactly what they asked for.
  for (auto it = free_.rbegin(); it != free_.rend(); ++it) {
    if (it->size() != bytes) continue;
    std::vector<uint8_t> out = std::move(*it);
    // A reverse iterator's base is one element further on, so stepping once first makes it point
    // at the emptied entry itself.
    free_.erase(std::next(it).base());
    stats_.bytes -= bytes;
    --stats_.buffers;
    ++stats_.reused;
    return out;
  }
  return std::nullopt;
}

std::vector<uint8_t> FramePool::take(size_t bytes, bool& reused) {
  {
    std::lock_guard lock(mutex_);
    if (auto kept = take_kept(bytes)) {
      reused = true;
      return std::move(*kept);
    }
    // Only the count needs the lock; the allocation and its zero fill run after it is released, so
    // a large frame does not stall other threads.
    ++stats_.allocated;
  }
  reused = false;
  return std::vector<uint8_t>(bytes);
}

std::optional<std::vector<uint8_t>> FramePool::reuse(size_t bytes) {
  std::lock_guard lock(mutex_);
  return take_kept(bytes);
}

std::vector<uint8_t> FramePool::acquire(size_t bytes) {
  bool reused = false;
  return take(bytes, reused);
}

std::vector<uint8_t> FramePool::acquire_zeroed(size_t bytes) {
  bool reused = false;
  std::vector<uint8_t> out = take(bytes, reused);
  // A new buffer is zero already (value-initialised); only a kept one needs clearing.
  if (reused && !out.empty()) std::memset(out.data(), 0, out.size());
  return out;
}

void FramePool::release(std::vector<uint8_t>&& buffer) {
  // Locals are destroyed in reverse order, so this must stay declared before the lock.
  std::vector<uint8_t> freed;  // freed outside the lock
  std::lock_guard lock(mutex_);
  const size_t n = buffer.size();
  if (!enabled_ || n < limits_.min_bytes || n > limits_.max_bytes || limits_.max_buffers == 0) {
    ++stats_.dropped;
    freed = std::move(buffer);
    return;
  }
  // With 8 buffers allowed, a ninth is added and the oldest then goes. The newcomer survives,
  // since it fits the byte limit alone.
  free_.push_back(std::move(buffer));
  stats_.bytes += n;
  ++stats_.buffers;
  ++stats_.kept;
  trim_locked();
}

void FramePool::trim_locked() {
  while (!free_.empty() &&
         (free_.size() > limits_.max_buffers || stats_.bytes > limits_.max_bytes)) {
    stats_.bytes -= free_.front().size();
    --stats_.buffers;
    ++stats_.dropped;
    free_.pop_front();
  }
}

SharedBytes FramePool::share(std::vector<uint8_t>&& buffer) {
  auto* owned = new std::vector<uint8_t>(std::move(buffer));
  // release moves the bytes out, leaving an empty vector to delete. The cast is valid because the
  // vector was created non-const.
  return SharedBytes(owned, [this](const std::vector<uint8_t>* v) {
    auto* mine = const_cast<std::vector<uint8_t>*>(v);
    release(std::move(*mine));
    delete mine;
  });
}

void FramePool::set_enabled(bool enabled) {
  std::deque<std::vector<uint8_t>> freed;
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
  if (!enabled) {
    // Frames still shared out are unaffected; they are dropped on return while the pool stays
    // disabled.
    freed.swap(free_);
    stats_.buffers = 0;
    stats_.bytes = 0;
  }
}

bool FramePool::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void FramePool::set_limits(FramePoolLimits limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
  trim_locked();
}

void FramePool::clear() {
  std::deque<std::vector<uint8_t>> freed;
  std::lock_guard lock(mutex_);
  freed.swap(free_);
  // Unlike disabling, this also resets the running totals.
  stats_ = FramePoolStats{};
}

FramePoolStats FramePool::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

FramePool& frame_pool() {
  // Never destroyed: frames shared through it may be released during static destruction.
  static FramePool* pool = new FramePool();
  return *pool;
}

}  // namespace quorvane::pixel
