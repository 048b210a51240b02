// Reuse of full-frame byte buffers by the stack walks and the render answers.
//
// A walk makes a new frame for nearly every item (composites, masked copies, transparent
// canvases, placements). A fresh buffer of a large frame costs its page faults and its
// zero fill each time; a buffer that a released frame leaves behind does not. Frames made
// with `share_pooled` hand their buffer back to the pool when their last reference goes
// (the effect cache, checkpoints and temporal captures keep theirs as long as they hold
// them); `acquire` gives out a kept buffer of exactly the asked size, or a new one. The render
// commands share their answers the same way, so the answer of a cached frame is written into
// pages that the previous answer already mapped.
//
// The pool keeps at most `max_buffers` buffers and `max_bytes` bytes; a buffer that would
// go over either is freed. Buffers smaller than `min_bytes` are not kept (small frames are
// cheap to allocate). Thread-safe; the process-wide pool lives for the whole process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane::pixel {

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The byte count of a width x height RGBA8 frame. Throws std::length_error ("render size
// {width}x{height} is too large") when that count cannot be represented or is more than one
// buffer can hold, so an oversize render fails instead of making a short frame.
size_t rgba_frame_bytes(uint32_t width, uint32_t height);

struct FramePoolLimits {
  size_t max_buffers = 8;
  size_t max_bytes = size_t{256} << 20;
  size_t min_bytes = size_t{64} << 10;
};

struct FramePoolStats {
  uint64_t reused = 0;     // acquires served from the pool
  uint64_t allocated = 0;  // acquires that made a new buffer
  uint64_t kept = 0;       // buffers taken back
  uint64_t dropped = 0;    // buffers freed instead (over a limit, too small, disabled)
  size_t buffers = 0;      // buffers held now
  size_t bytes = 0;        // their bytes
};

class FramePool {
public:
  explicit FramePool(FramePoolLimits limits = {});
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A buffer of exactly `bytes` bytes with unspecified content.
  std::vector<uint8_t> acquire(size_t bytes);
  // A buffer of `bytes` zero bytes.
  std::vector<uint8_t> acquire_zeroed(size_t bytes);
  // A kept buffer of exactly `bytes` bytes with unspecified content, or none (nothing is
  // allocated or counted then: the caller makes its own buffer, e.g. by appending).
  std::optional<std::vector<uint8_t>> reuse(size_t bytes);
  // Takes a buffer back (or frees it when a limit says so).
  void release(std::vector<uint8_t>&& buffer);

  // Shares `buffer` so that it comes back to this pool when the last reference goes. The
  // pool must outlive the frame (the process-wide pool does).
  SharedBytes share(std::vector<uint8_t>&& buffer);

  // Off: acquire always allocates and nothing is kept (for measurements); clears the pool.
  void set_enabled(bool enabled);
  bool enabled() const;
  void set_limits(FramePoolLimits limits);
  void clear();
  FramePoolStats stats() const;

private:
  std::optional<std::vector<uint8_t>> take_kept(size_t bytes);  // with the lock held
  std::vector<uint8_t> take(size_t bytes, bool& reused);
  void trim_locked();

  mutable std::mutex mutex_;
  FramePoolLimits limits_;
  bool enabled_ = true;
  // Kept buffers, the most recently returned last.
  std::deque<std::vector<uint8_t>> free_;
  FramePoolStats stats_;
};

// The pool of the stack walks.
FramePool& frame_pool();

}  // namespace quorvane::pixel
