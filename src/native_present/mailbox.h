#pragma once
// The one native presentation mailbox: a one-entry frame slot and a one-entry viewport slot
// that the presentation worker empties, bound to the one session whose frames are admitted.
//
// Producers (the frame commands, the pending-frame promotion, the live render pump, the
// stack renderer's resident frames) post; a newer frame displaces an unpresented older one.
// While a drain of a session runs, that session's frames are refused. A refused frame hands
// its source back unchanged; its attachment is released and its completion reference
// dropped.
//
// Lock order: lifecycle mutex, identity lock, pending-frame queue, this mailbox, a
// completion.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/byte_buffer_pool.h"
#include "native_present/completion.h"
#include "native_present/identity.h"
#include "native_present/viewport_payload.h"

namespace quorvane::native_present {

// The marker of a frame whose pixels stay on the GPU (the attachment holds them).
struct ResidentSource {
  friend bool operator==(const ResidentSource&, const ResidentSource&) = default;
};
using FrameSource = std::variant<std::vector<std::uint8_t>, ResidentSource>;

// What travels with a frame besides its pixels: the stack renderer's resident GPU frame or
// the live render pump's frame record. Released by destruction.
class FrameAttachment {
public:
  virtual ~FrameAttachment() = default;
  // Asked by the worker right before presenting: may the frame still be shown?
  virtual bool may_show() const = 0;
};

struct NativePresentFrame {
  std::uint64_t session = 0;
  std::uint64_t handoff_nonce = 0;
  std::optional<std::uint64_t> epoch;  // present when posted with a full admission token
  FrameSource source;
  std::unique_ptr<FrameAttachment> attachment;
  std::shared_ptr<NativePresentCompletion> completion;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_space = 0;  // 0 sRGB, 1 Display P3
};

// The mailbox's counts for the diagnostics (submissions of frames without a completion,
// displacements), keyed by (session, epoch; none when the frame was posted without one).
class MailboxCounter {
public:
  virtual ~MailboxCounter() = default;
  virtual void submission(std::uint64_t session, std::optional<std::uint64_t> epoch) = 0;
  virtual void displacement(std::uint64_t session, std::optional<std::uint64_t> epoch) = 0;
};

// The in-flight key of a frame: its session, and its epoch when it carries one.
using FrameKey = std::pair<std::uint64_t, std::optional<std::uint64_t>>;

// What the worker takes out in one turn.
struct MailboxWork {
  std::optional<NativePresentFrame> frame;
  std::optional<PendingViewport> viewport;
};

// What the mailbox holds, for the diagnostics' summary.
struct MailboxSummary {
  bool open = false;
  std::uint64_t bound_session = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> drain_request;
  bool frame_pending = false;
  bool viewport_pending = false;
  std::uint64_t frames_in_flight = 0;
  std::uint64_t viewports_in_flight = 0;
};

// The four drain failures; `drain_error_text` gives their texts.
enum class DrainError : std::uint8_t { session_changed = 0, worker_stopped = 1, timed_out = 2, poisoned = 3 };
std::string drain_error_text(DrainError error);
inline constexpr std::string_view kDrainQueuedWork = "native presentation drain completed with queued work";

class NativePresentMailbox {
public:
  explicit NativePresentMailbox(MailboxCounter* counter = nullptr) : counter_(counter) {}

  // Accepted (none), or refused with the frame's source handed back.
  std::optional<FrameSource> enqueue(NativePresentFrame frame);

  // A byte frame's post by a producer that copies its pixels, in two steps: the buffer to
  // copy them into, then the post. When a byte frame of `session` without attachment or
  // completion is pending, the post is admitted, and neither the worker waits in `take` nor
  // another post holds a frame, the pending frame is the one the post will displace, and its
  // buffer is the one handed out: while the copy runs the frame still counts as pending, but
  // the worker's take and the start of a drain wait until the post ends. Otherwise the
  // buffer is `frame_buffer(size)`.
  class BytePost {
  public:
    BytePost() = default;
    BytePost(BytePost&& other) noexcept;
    BytePost& operator=(BytePost&&) = delete;
    ~BytePost();  // a post never ended ends (the held frame is dropped, the waiters woken)
    std::vector<std::uint8_t>& buffer() { return buffer_; }

  private:
    friend class NativePresentMailbox;
    NativePresentMailbox* mailbox_ = nullptr;  // set while the post holds the pending frame
    std::vector<std::uint8_t> buffer_;
    std::optional<NativePresentFrame> displaced_;  // the frame whose buffer this is
    std::uint64_t drops_ = 0;  // the mailbox's pending-frame drops when the hold began
  };
  BytePost begin_byte_post(std::uint64_t session, std::size_t size);
  // `frame` (its source: `post`'s buffer) as `enqueue` posts it; the displaced frame is the
  // one `begin_byte_post` took, and the one pending, if any, as well.
  std::optional<FrameSource> end_byte_post(BytePost post, NativePresentFrame frame);
  // The same admission as a frame; a newer update replaces a pending one.
  bool post_viewport(PendingViewport viewport);
  // Binds the mailbox to `session` (none: 0), dropping the pending frame and viewport and
  // the drain request. False when binding a session to a closed mailbox.
  bool rebind(std::uint64_t session);

  // Worker: blocks until a frame or a viewport is pending (then takes both and counts them in
  // flight) or the mailbox closes (none).
  std::optional<MailboxWork> take();
  // Worker: the work taken by `take` is finished.
  void finish(const MailboxWork& work);
  // The worker stops: nothing is admitted any more, a running drain fails.
  void close();

  // Steps 1 to 4 of a drain: waits until nothing of `session` is pending and nothing of
  // (`session`, `epoch`) is in flight, or until `deadline`. `then` runs while the drain
  // request still stands (the presenter's quiesce); the request is cleared at the end.
  std::optional<std::string> drain(std::uint64_t session, std::uint64_t epoch,
                                   std::chrono::steady_clock::time_point deadline,
                                   const std::function<std::optional<std::string>(
                                       std::chrono::steady_clock::time_point)>& then = {});

  // A byte buffer of `size` bytes (contents unspecified) for a frame's pixels: the buffer
  // handed back last by `recycle` or to `frame_buffer_pool` that is large enough, so that
  // frames after the first allocate and fault in no fresh frame memory.
  std::vector<std::uint8_t> frame_buffer(std::size_t size);
  // Keeps the byte buffer of a frame that is done with for `frame_buffer`: a displaced
  // frame's, or one the presenter never took. A GPU-resident source is dropped.
  // At most `kSpareFrameBuffers` are kept, the largest; unbinding and closing free them.
  void recycle(FrameSource source);
  // The pool behind `frame_buffer` while a session is bound (none otherwise): the presenter
  // gives a frame's buffer back to it once the pixels are uploaded. Unbinding and closing
  // start a new pool; a buffer given back to an old one is freed with it.
  std::shared_ptr<base::ByteBufferPool> frame_buffer_pool() const;
  static constexpr std::size_t kSpareFrameBuffers = 2;

  MailboxSummary summary() const;
  // The same without waiting: none while the mailbox's lock is held elsewhere.
  std::optional<MailboxSummary> try_summary() const;
  // Test hook: the mailbox's lock, as a producer or the drain holds it.
  std::unique_lock<std::mutex> lock_for_testing() const { return std::unique_lock(mutex_); }
  std::uint32_t wake_word() const;
  // Test hook: blocks until the wake word differs from `seen` or `deadline` passes.
  bool wait_wake(std::uint32_t seen, std::chrono::steady_clock::time_point deadline) const;

private:
  bool admits_locked(std::uint64_t session) const;
  bool drained_locked(std::uint64_t session, std::uint64_t epoch) const;
  MailboxSummary summary_locked() const;
  void wake_locked();
  // The displacement of `displaced` counted and its completion marked (outside the lock).
  void displace(NativePresentFrame& displaced);
  // Ends a post's hold on the frame it displaces: true when that frame still counted as
  // pending (a rebind or a close drops a held frame as it drops the pending one).
  bool release_hold_locked(BytePost& post);
  // Replaces the spare-buffer pool with an empty one and frees the old one's buffers.
  void renew_spare_buffers();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint32_t wake_word_ = 0;
  bool open_ = true;
  std::uint64_t bound_session_ = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> drain_request_;
  std::optional<NativePresentFrame> pending_frame_;
  std::uint32_t held_frames_ = 0;     // frames held by the byte posts that displace them
  std::uint32_t waiting_takers_ = 0;  // workers blocked in `take`
  std::uint64_t pending_drops_ = 0;   // rebinds and closes: each drops the pending and held frames
  std::optional<PendingViewport> pending_viewport_;
  std::map<FrameKey, std::uint64_t> frames_in_flight_;
  std::map<std::uint64_t, std::uint64_t> viewports_in_flight_;
  std::shared_ptr<base::ByteBufferPool> spare_buffers_ =
      std::make_shared<base::ByteBufferPool>(kSpareFrameBuffers);  // under mutex_
  MailboxCounter* counter_;
};

}  // namespace quorvane::native_present
