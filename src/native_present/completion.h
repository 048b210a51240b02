#pragma once
// The signal a producer shares with one frame it posts, to hold the frame back until it
// releases or abandons it. The worker waits until the state is released or abandoned; an
// enqueue that displaces the frame waits only while the producer is settling it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quorvane::native_present {

class NativePresentCompletion {
public:
  enum class State : std::uint8_t { pending = 0, settling = 1, released = 2, abandoned = 3 };

  NativePresentCompletion(std::uint64_t session, std::uint64_t epoch)
      : session_(session), epoch_(epoch) {}

  std::uint64_t session() const { return session_; }
  std::uint64_t epoch() const { return epoch_; }

  State state() const;
  bool displaced() const;
  // Every change wakes all waiters.
  void set_state(State state);
  // Blocks until the state is released or abandoned; answers it.
  State wait_settled() const;

  // The displacement rule of the mailbox: waits while the producer settles; a pending frame
  // is marked displaced; a released frame whose displacement is not yet recorded is marked
  // displaced and recorded, and true is answered (the caller counts one displacement).
  bool mark_displaced();
  // A still pending completion becomes abandoned (waking all waiters).
  void abandon_if_pending();
  // The producer's publication: the state becomes released (waking all waiters). True when
  // the frame was displaced while it was pending and its displacement is not yet recorded;
  // it is then marked recorded, and the caller counts the displacement that the mailbox
  // left to the producer.
  bool release_for_presentation();

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_ = State::pending;
  bool displaced_ = false;
  bool displacement_recorded_ = false;
  std::uint32_t wake_word_ = 0;
  const std::uint64_t session_;
  const std::uint64_t epoch_;
};

// A producer's release of its reference: with `released` false a still pending completion
// becomes abandoned. The reference is dropped.
void release_present_completion(std::shared_ptr<NativePresentCompletion>& completion, bool released);

}  // namespace quorvane::native_present
