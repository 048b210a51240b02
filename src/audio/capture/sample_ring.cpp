/*
 * Moves mono samples from a capture callback to a reader through a ring with atomic positions, and
 * offers a separate bounded queue. When full, the ring refuses new samples, whereas the queue
 * discards its oldest ones. Each end of the ring keeps its own position and a cached copy of the
 * other's, so each end must be used by one thread at a time. The queue has no synchronisation of
 * its own.
 */
#include "audio/capture/sample_ring.h"

#include <algorithm>

namespace quorvane::audio::capture {
namespace {

// Positions run over [0, 2 * capacity).
size_t advance(size_t position, size_t by, size_t capacity) {
  position += by;
  return position >= 2 * capacity ? position - 2 * capacity : position;
}
// Running over twice the capacity tells full from empty. With capacity 4, tail 0 and head 4 share
// slot 0 but lie 4 apart, so the ring is full; equal positions mean it is empty.
size_t distance(size_t from, size_t to, size_t capacity) {
  return to >= from ? to - from : to + 2 * capacity - from;
}
size_t slot_of(size_t position, size_t capacity) {
  return position >= capacity ? position - capacity : position;
}

}  // namespace

std::pair<SampleRingProducer, SampleRingConsumer> make_sample_ring(size_t capacity) {
  auto ring = std::make_shared<detail::SampleRingState>(std::max<size_t>(capacity, 1));
  return {SampleRingProducer(ring), SampleRingConsumer(ring)};
}

size_t SampleRingProducer::push(std::span<const float> samples) {
  detail::SampleRingState& ring = *ring_;
  const size_t cap = ring.capacity;
  size_t room = cap - distance(tail_copy_, head_, cap);
  // An old copy of the tail can only understate the room, so the shared position is reloaded only
  // when the block seems not to fit.
  if (room < samples.size()) {
    tail_copy_ = ring.tail.load(std::memory_order_acquire);
    room = cap - distance(tail_copy_, head_, cap);
  }
  const size_t n = std::min(room, samples.size());
  const size_t first = slot_of(head_, cap);
  // The copy splits at the end of the slots: with capacity 8 and head 6, four samples fill slots 6
  // and 7, then 0 and 1.
  const size_t run = std::min(n, cap - first);
  std::copy_n(samples.data(), run, ring.slots.data() + first);
  std::copy_n(samples.data() + run, n - run, ring.slots.data());
  head_ = advance(head_, n, cap);
  // Published after the copies, so a consumer that acquires this head also sees the samples behind
  // it.
  ring.head.store(head_, std::memory_order_release);
  return n;
}

size_t SampleRingConsumer::pop_all(std::vector<float>& out) {
  detail::SampleRingState& ring = *ring_;
  const size_t cap = ring.capacity;
  size_t total = 0;
  // Drain until the ring looks empty with a fresh copy of the producer's position, taking
  // at most one ring's worth so that a busy producer cannot hold the consumer here.
  while (total < cap) {
    if (distance(tail_, head_copy_, cap) == 0) {
      head_copy_ = ring.head.load(std::memory_order_acquire);
      if (distance(tail_, head_copy_, cap) == 0) return total;
    }
    const size_t n = std::min(distance(tail_, head_copy_, cap), cap - total);
    const size_t first = slot_of(tail_, cap);
    const size_t run = std::min(n, cap - first);
    out.insert(out.end(), ring.slots.data() + first, ring.slots.data() + first + run);
    out.insert(out.end(), ring.slots.data(), ring.slots.data() + (n - run));
    tail_ = advance(tail_, n, cap);
    // Released only once the samples are copied out, since the producer may overwrite these slots
    // as soon as it sees the new tail.
    ring.tail.store(tail_, std::memory_order_release);
    total += n;
  }
  return total;
}

InputBlockCounts capture_input_block(SampleFormat format, std::span<const std::byte> bytes,
                                     uint32_t channels, std::vector<float>& mono,
                                     SampleRingProducer& ring) {
  const MonoBlock block = downmix_to_mono(format, bytes, channels, mono);
  // Passes just this block's values, as `mono` can be longer. A pushed count below the mono count
  // means the ring was full and the rest was dropped.
  const size_t pushed = ring.push(std::span<const float>(mono.data(), block.mono));
  return InputBlockCounts{block.samples, block.mono, pushed};
}

BoundedSampleQueue::BoundedSampleQueue(size_t limit) : slots_(limit) {}

// Takes the oldest samples first; when fewer are queued than asked for, the rest of `out` is left
// untouched.
size_t BoundedSampleQueue::pop_into(std::span<float> out) {
  const size_t n = std::min(out.size(), size_);
  const size_t cap = slots_.size();
  for (size_t i = 0; i < n; ++i) {
    out[i] = slots_[head_];
    head_ = head_ + 1 == cap ? 0 : head_ + 1;
  }
  size_ -= n;
  if (size_ == 0) head_ = 0;
  return n;
}

void push_bounded(BoundedSampleQueue& queue, std::span<const float> samples) {
  const size_t limit = queue.slots_.size();
  if (limit == 0) return;
  // A block that fills the queue by itself replaces everything, keeping its newest `limit`
  // samples.
  if (samples.size() >= limit) {
    std::copy(samples.end() - static_cast<std::ptrdiff_t>(limit), samples.end(),
              queue.slots_.begin());
    queue.head_ = 0;
    queue.size_ = limit;
    return;
  }
  const size_t k = samples.size();
  if (queue.size_ + k > limit) {
    // With limit 5, head 3, size 4 and 3 new samples, 2 are dropped, the head wraps to 0 and
    // writing starts at slot 2.
    const size_t drop = queue.size_ + k - limit;
    queue.head_ = (queue.head_ + drop) % limit;
    queue.size_ -= drop;
  }
  size_t at = (queue.head_ + queue.size_) % limit;
  for (float s : samples) {
    queue.slots_[at] = s;
    at = at + 1 == limit ? 0 : at + 1;
  }
  queue.size_ += k;
}

}  // namespace quorvane::audio::capture
