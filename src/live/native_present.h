#pragma once
// The native presentation identity, the one-slot pending-frame mailbox, and the clearing of
// a pending native frame.
//
// Which frames are still worth showing on the native editor canvas is decided by a small
// process-wide identity: the installed session, its frame epoch and the admitted hand-off
// nonce (0 means none in each). The identity sits behind a reader-writer lock that is taken
// under a separate lifecycle mutex; checks take the read side, changes of the epoch the write
// side. Raising the epoch drops the frames queued under the old one.
//
// The mailbox exists while a presentation worker runs. Producers put a frame into its one
// slot (a newer frame replaces an older one); the worker takes it out, presents it and
// reports it finished. Every emptying of the slot by a clear raises the mailbox generation.
// A caller can wait, until a deadline, for the worker to finish the work of a session and
// epoch (the drain wait); drain diagnostics are kept when asked for.
//
// Lock order: lifecycle mutex, identity lock, mailbox lock. No lock is held during a drain
// wait.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native_present/identity.h"

namespace quorvane::live {

inline constexpr std::string_view kNativeDrainDeadlineOverflowed =
    "native presentation drain deadline overflowed";
inline constexpr std::string_view kNativeMailboxUnavailable =
    "native presentation mailbox is unavailable";
inline constexpr std::string_view kNativeWorkerStoppedDuringDrain =
    "native presentation worker stopped during drain";
inline constexpr std::string_view kNativeWorkerDidNotDrain =
    "native presentation worker did not drain within 5 seconds";
// How long a clear waits for the worker to drain.
inline constexpr std::chrono::seconds kNativeDrainTimeout{5};

// One identity type for the process: that of the native presentation area.
using native_present::advance_native_present_epoch;
using native_present::NativePresentAdmissionToken;
using native_present::NativePresentIdentity;

struct PendingNativeFrame {
  NativePresentAdmissionToken token;
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_space = 0;  // 0 sRGB, 1 Display P3
};

// What a drain wait saw, kept when drain diagnostics are on.
struct NativeDrainDiagnostics {
  std::uint64_t session = 0;
  std::uint64_t epoch = 0;
  std::uint64_t frames_in_flight_at_start = 0;  // of the drained session and epoch
  bool frame_pending_at_start = false;          // of the drained session
  std::uint64_t wake_ups = 0;
  std::chrono::steady_clock::duration waited{};
  bool drained = false;
};

class PendingFrameMailbox {
public:
  // Producer: the frame takes the slot; a frame already there is dropped.
  void post(PendingNativeFrame frame);
  // Empties the slot and raises the generation; answers the new generation.
  std::uint64_t clear_pending();
  std::uint64_t generation() const;
  bool has_pending_frame() const;

  // Worker: blocks until a frame is pending (then takes it and counts it in flight) or the
  // mailbox is closed (none).
  std::optional<PendingNativeFrame> take();
  // Worker: the taken frame with this token is finished.
  void finish(const NativePresentAdmissionToken& token);
  // Worker: it stops; every drain wait ends.
  void close();

  // Waits until no frame of `session` is pending and none of (`session`, `epoch`) is in
  // flight, or until `deadline`. With `diagnostics`, the wait is recorded into it.
  std::expected<void, std::string> drain(std::uint64_t session, std::uint64_t epoch,
                                         std::chrono::steady_clock::time_point deadline,
                                         NativeDrainDiagnostics* diagnostics = nullptr);
  // The diagnostics of the last drain that kept them.
  std::optional<NativeDrainDiagnostics> last_drain_diagnostics() const;

private:
  bool drained_locked(std::uint64_t session, std::uint64_t epoch) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
  std::optional<PendingNativeFrame> pending_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> in_flight_;
  bool open_ = true;
  std::optional<NativeDrainDiagnostics> last_drain_;
};

// The process's native presentation: the identity and, while a worker runs, its mailbox.
class NativePresentation {
public:
  NativePresentIdentity identity;

  // The running worker's mailbox, or null.
  std::shared_ptr<PendingFrameMailbox> mailbox() const;
  void set_mailbox(std::shared_ptr<PendingFrameMailbox> mailbox);

private:
  mutable std::mutex mailbox_mutex_;
  std::shared_ptr<PendingFrameMailbox> mailbox_;
};

NativePresentation& native_presentation();

struct NativeFrameClearRequest {
  std::uint64_t expected_session = 0;
  std::uint64_t expected_epoch = 0;
  std::uint64_t expected_handoff_nonce = 0;
  bool drain_before_clear = false;
};

struct NativeFrameClear {
  enum class Outcome { cleared, stale_epoch, not_current };
  Outcome outcome = Outcome::not_current;
  std::uint64_t epoch = 0;  // the new epoch, the current one (stale), or the expected one

  friend bool operator==(const NativeFrameClear&, const NativeFrameClear&) = default;
};

// Whether drain diagnostics are kept: render-performance tracing or the native presenter
// diagnostics switch.
bool native_drain_diagnostics_enabled();

// Discards the pending frame of the expected identity and advances its epoch; with
// `drain_before_clear`, first waits (at most `drain_timeout`) for the worker to finish the
// epoch's frames, and advances only when the identity is unchanged afterwards.
std::expected<NativeFrameClear, std::string> clear_native_frame(
    NativePresentation& presentation, const NativeFrameClearRequest& request,
    std::chrono::steady_clock::duration drain_timeout = kNativeDrainTimeout);

}  // namespace quorvane::live
