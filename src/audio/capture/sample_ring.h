#pragma once
// The data path from an input stream's callback to the capture thread: a lock-free
// single-producer single-consumer ring of mono samples, and the bounded queue of samples
// waiting to be mixed.
//
// Ring positions count modulo twice the capacity, so a full ring (positions one capacity
// apart) and an empty one (equal positions) differ. Each side writes only its own position;
// the producer refreshes its copy of the consumer's position only when the ring looks full,
// the consumer its copy of the producer's only when the ring looks empty. A slot is written
// before the producer's position that covers it is published, and read before the
// consumer's position moves past it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "audio/capture/sample_convert.h"

namespace quorvane::audio::capture {

// Two seconds at 44,100 Hz.
inline constexpr size_t kSampleRingCapacity = 88200;

namespace detail {
// Each position on its own cache line, so the two sides do not contend for one.
inline constexpr size_t kPositionAlignment = 64;
struct SampleRingState {
  explicit SampleRingState(size_t capacity) : capacity(capacity), slots(capacity) {}
  const size_t capacity;
  std::vector<float> slots;
  alignas(kPositionAlignment) std::atomic<size_t> head{0};
  alignas(kPositionAlignment) std::atomic<size_t> tail{0};
};
}  // namespace detail

class SampleRingProducer;
class SampleRingConsumer;

// A ring with room for `capacity` samples (at least 1).
std::pair<SampleRingProducer, SampleRingConsumer> make_sample_ring(
    size_t capacity = kSampleRingCapacity);

// The producer end, owned by one stream's data callback. Never blocks, never allocates.
class SampleRingProducer {
public:
  // Pushes as many of `samples` as fit, in order, and returns that count; the rest is
  // dropped and older samples are never overwritten.
  size_t push(std::span<const float> samples);

private:
  friend std::pair<SampleRingProducer, SampleRingConsumer> make_sample_ring(size_t);
  explicit SampleRingProducer(std::shared_ptr<detail::SampleRingState> ring)
      : ring_(std::move(ring)) {}
  std::shared_ptr<detail::SampleRingState> ring_;
  size_t head_ = 0;       // own position
  size_t tail_copy_ = 0;  // the consumer's position as last seen
};

// The consumer end, owned by the capture thread.
class SampleRingConsumer {
public:
  // Appends every sample now in the ring (at most one capacity) to `out`, oldest first;
  // returns how many.
  size_t pop_all(std::vector<float>& out);

private:
  friend std::pair<SampleRingProducer, SampleRingConsumer> make_sample_ring(size_t);
  explicit SampleRingConsumer(std::shared_ptr<detail::SampleRingState> ring)
      : ring_(std::move(ring)) {}
  std::shared_ptr<detail::SampleRingState> ring_;
  size_t tail_ = 0;       // own position
  size_t head_copy_ = 0;  // the producer's position as last seen
};

// What one delivered buffer did: the ring's drops are mono - pushed.
struct InputBlockCounts {
  uint64_t samples = 0;  // interleaved samples delivered
  uint64_t mono = 0;     // mono values after the down-mix
  uint64_t pushed = 0;   // mono values that fit into the ring
  uint64_t drops() const { return mono - pushed; }
};

// The data callback's work for one buffer: convert, down-mix into the reusable `mono`
// list, push into the ring.
InputBlockCounts capture_input_block(SampleFormat format, std::span<const std::byte> bytes,
                                     uint32_t channels, std::vector<float>& mono,
                                     SampleRingProducer& ring);

// A first-in first-out queue of samples with a fixed limit on its length, stored in room
// for exactly that many samples.
class BoundedSampleQueue {
public:
  explicit BoundedSampleQueue(size_t limit);
  size_t limit() const { return slots_.size(); }
  size_t size() const { return size_; }
  // Moves up to out.size() of the oldest samples into `out`; returns how many.
  size_t pop_into(std::span<float> out);
  void clear() { head_ = size_ = 0; }

private:
  friend void push_bounded(BoundedSampleQueue& queue, std::span<const float> samples);
  std::vector<float> slots_;
  size_t head_ = 0;  // index of the oldest sample
  size_t size_ = 0;
};

// Appends `samples`, keeping the newest: k >= limit leaves the last `limit` of them;
// otherwise the oldest queued samples make room.
void push_bounded(BoundedSampleQueue& queue, std::span<const float> samples);

}  // namespace quorvane::audio::capture
