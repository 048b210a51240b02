/*
 * Holds the parts through which the capture thread and its surroundings communicate: the
 * performance counters, the stop and failure signals, and the command channel. Counters are
 * atomics tied to an epoch, so a measurement can be ended without locking each update. The channel
 * is a mutex-guarded queue shared by its sender and receiver, and closing the receiver is what
 * makes later sends fail.
 */
#include "audio/capture/live_capture_shared.h"

#include <limits>
#include <thread>
#include <utility>

namespace quorvane::audio::capture {

void LivePerformanceCounters::add(LiveCounter counter, uint64_t amount) {
  values[static_cast<size_t>(counter)].fetch_add(amount, std::memory_order_relaxed);
}

void LivePerformanceCounters::add_nanos(LiveCounter total, uint64_t nanos) {
  auto& value = values[static_cast<size_t>(total)];
  uint64_t old = value.load(std::memory_order_relaxed);
  uint64_t sum = 0;
  do {
    // The test subtracts instead of adding, so it cannot overflow itself; a total that would pass
    // the 64-bit maximum stays there. A failed exchange reloads `old`, so the sum is worked out
    // again on every turn.
    sum = old > std::numeric_limits<uint64_t>::max() - nanos ? std::numeric_limits<uint64_t>::max()
                                                             : old + nanos;
  } while (!value.compare_exchange_weak(old, sum, std::memory_order_relaxed));
}

void LivePerformanceCounters::raise_max(LiveCounter maximum, uint64_t nanos) {
  auto& value = values[static_cast<size_t>(maximum)];
  uint64_t old = value.load(std::memory_order_relaxed);
  // The loop ends once the stored value is at least `nanos`, so a larger maximum written meanwhile
  // by another thread is never lowered.
  while (old < nanos && !value.compare_exchange_weak(old, nanos, std::memory_order_relaxed)) {
  }
}

void LivePerformanceCounters::zero() {
  for (auto& value : values) value.store(0, std::memory_order_relaxed);
}

void request_capture_stop(LiveCaptureShared& shared) {
  // The flag is set under `stop_lock`, so code holding that lock cannot have this function change
  // the flag in the middle of its work.
  std::lock_guard lock(shared.stop_lock);
  shared.stop_requested.store(true);
}

void report_capture_failure(LiveCaptureShared& shared, std::string text) {
  // Each guard is released before the next lock is taken, so the two are never held together here.
  // A lock that yields no guard skips its own step only, and a newer text replaces one not yet
  // collected.
  if (auto ended = shared.capture_ended.lock()) **ended = true;
  if (auto error = shared.session_error.lock(kSessionErrorLockName)) **error = std::move(text);
}

uint64_t PerfStretch::elapsed_nanos() const {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A negative count would become a huge number in the unsigned cast.
  return elapsed.count() < 0
             ? 0
             : static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

std::optional<PerfStretch> begin_perf_stretch(const LiveCaptureShared& shared) {
  if (!shared.performance_enabled.load()) return std::nullopt;
  return PerfStretch{shared.perf_epoch.load(), std::chrono::steady_clock::now()};
}

void count_guarded(LiveCaptureShared& shared, LiveCounter counter, uint64_t amount) {
  if (auto stretch = begin_perf_stretch(shared)) {
    guarded_counter_update(shared, stretch->epoch,
                           [&](LivePerformanceCounters& c) { c.add(counter, amount); });
  }
}

// The order matters: clearing the flag keeps new stretches from beginning, the raised epoch sets
// apart those already begun, and only then are the writers waited for. A caller that is itself
// counted in `perf_writers` would wait forever.
void quiesce_live_performance(LiveCaptureShared& shared) {
  shared.performance_enabled.store(false);
  shared.perf_epoch.fetch_add(1);
  while (shared.perf_writers.load() != 0) std::this_thread::yield();
}

// ---------------------------------------------------------------------------------------

class LiveCaptureCommandChannel {
public:
  bool push(LiveCaptureCommand command) {
    std::lock_guard lock(mutex_);
    if (!receiver_open_) return false;
    queue_.push_back(std::move(command));
    return true;
  }
  std::optional<LiveCaptureCommand> pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    LiveCaptureCommand command = std::move(queue_.front());
    queue_.pop_front();
    return command;
  }
  // The receiver is gone: later sends fail and what waits is dropped.
  void close() {
    // Declared before the lock, `dropped` is destroyed after the mutex is released, so the
    // destructors of waiting commands run outside it.
    std::deque<LiveCaptureCommand> dropped;
    std::lock_guard lock(mutex_);
    receiver_open_ = false;
    dropped.swap(queue_);
  }

private:
  std::mutex mutex_;
  std::deque<LiveCaptureCommand> queue_;
  bool receiver_open_ = true;
};

bool LiveCaptureCommandSender::send(LiveCaptureCommand command) const {
  return channel_ != nullptr && channel_->push(std::move(command));
}

LiveCaptureCommandReceiver& LiveCaptureCommandReceiver::operator=(
    LiveCaptureCommandReceiver&& other) noexcept {
  // Without this test, assigning a receiver to itself would close its own channel.
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

LiveCaptureCommandReceiver::~LiveCaptureCommandReceiver() {
  close();
}

void LiveCaptureCommandReceiver::close() {
  if (channel_ != nullptr) channel_->close();
  channel_.reset();
}

std::optional<LiveCaptureCommand> LiveCaptureCommandReceiver::try_receive() {
  if (channel_ == nullptr) return std::nullopt;
  return channel_->pop();
}

std::pair<LiveCaptureCommandSender, LiveCaptureCommandReceiver> make_live_capture_channel() {
  auto channel = std::make_shared<LiveCaptureCommandChannel>();
  LiveCaptureCommandSender sender;
  sender.channel_ = channel;
  LiveCaptureCommandReceiver receiver;
  receiver.channel_ = std::move(channel);
  return {std::move(sender), std::move(receiver)};
}

}  // namespace quorvane::audio::capture
