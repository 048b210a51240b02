#pragma once
// The frames the stack renderer rendered for the native path and staged instead of posting
// them, until the page promotes one with `present_pending_frame`. One process-wide queue of
// at most 3 entries, oldest first, keyed by (lane, session, hand-off nonce, generation).
//
// Lane 0 holds a frame answered to the page as handed to the native side (kind 3), lane 1 a
// copy of pixels also answered inline (kind 0). The renderer's hand-off names the same byte
// its source kind (1 for CPU bytes), so both share the entries, the key and the limit.
// Advancing the epoch empties the queue.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "native_present/identity.h"

namespace quorvane::native_present {

inline constexpr std::size_t kPendingFrameLimit = 3;

struct StagedNativeFrame {
  std::uint8_t lane = 0;
  NativePresentAdmissionToken token;
  std::uint64_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_space = 0;
  std::optional<std::vector<std::uint8_t>> bytes;  // none: a source without bytes
};

class PendingNativeFrameQueue {
public:
  // With the identity's locks held by the caller: the entry of the same key goes, the frame
  // is appended, and the oldest entries go until at most 3 remain. None: staged; otherwise
  // the frame comes back (token not current, or generation 0).
  std::optional<StagedNativeFrame> stage(const NativePresentIdentity& identity, StagedNativeFrame frame);
  // Removes and answers the oldest entry of the key.
  std::optional<StagedNativeFrame> take(std::uint8_t lane, std::uint64_t session,
                                        std::uint64_t handoff_nonce, std::uint64_t generation);
  void clear();
  std::size_t size() const;
  // The generations queued, oldest first.
  std::vector<std::uint64_t> generations() const;

private:
  mutable std::mutex mutex_;
  std::deque<StagedNativeFrame> entries_;
};

// Takes the identity's locks and stages (`stage_pending_native_frame` of the renderer).
std::optional<StagedNativeFrame> stage_pending_native_frame(NativePresentIdentity& identity,
                                                            PendingNativeFrameQueue& queue,
                                                            StagedNativeFrame frame);

}  // namespace quorvane::native_present
