#pragma once
// The native presentation worker, `quorvane-native-present` (named "quorvane-native" on Linux,
// which keeps 15 bytes of a thread name): the only consumer of the mailbox. It applies viewport
// updates to the editor's native presenter, waits for each frame's producer to release it,
// checks the frame against the identity once more, hands it to the output presenter as a
// present job and waits briefly for the job's result, then records the outcome.
//
// Also here: the waiter table through which the worker learns job results from the output
// presenter's completion callback, and the drain that lets a command wait until every frame
// and viewport of a session has left the mailbox and the GPU queue.
//
// Lock order inside the worker: mailbox (released) → completion (released) → lifecycle mutex
// → identity lock → presenter (released) → waiters. The mailbox lock is never held while
// presenting.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "native_present/diagnostics.h"
#include "native_present/identity.h"
#include "native_present/mailbox.h"

namespace quorvane::native_present {

using WorkerClock = std::chrono::steady_clock;

// How one present job ended, as the output presenter's completion callback reports it.
struct PresentJobResult {
  enum class Kind { presented, occluded, other };
  Kind kind = Kind::other;
  std::optional<WorkerClock::time_point> presented_at;  // presented
  std::string message;                                  // other: what went wrong, if known
  std::optional<PresentTimings> timings;                // presented: the presenter's stages
};

// The table of present jobs the worker waits for, keyed by job sequence. Shared with the
// output presenter's completion callback; a closed table (its presenter retired) ends every
// wait at once.
class NativePresentWaiters {
public:
  enum class WaitFailure { closed, timed_out };

  // `wait_limit`: how long `wait` waits for a result (1 second in the product).
  explicit NativePresentWaiters(WorkerClock::duration wait_limit = std::chrono::seconds(1))
      : wait_limit_(wait_limit) {}

  // False when the table is closed or the sequence is already registered.
  bool register_waiter(std::uint64_t sequence);
  // Fills the sequence's slot and wakes all waiters; a result without a slot is dropped.
  void complete(std::uint64_t sequence, PresentJobResult result);
  // Removes the slot (the enqueue of the job failed).
  void cancel(std::uint64_t sequence);
  // The result of the sequence, taken out of its slot; closed, or timed out after the wait
  // limit.
  std::expected<PresentJobResult, WaitFailure> wait(std::uint64_t sequence);
  // Sets closed, drops every slot and wakes all waiters.
  void close();

  std::size_t slots() const;

private:
  const WorkerClock::duration wait_limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t wake_word_ = 0;
  bool closed_ = false;
  std::map<std::uint64_t, std::optional<PresentJobResult>> entries_;
};

// The present job the worker asks for: the identity the frame is shown under, the job's
// sequence and the frame's size and colour space.
struct PresentJobRequest {
  std::uint64_t session = 0;
  std::uint64_t epoch = 0;
  std::uint64_t handoff_nonce = 0;
  std::uint64_t sequence = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_space = 0;
};

// How a viewport update ended. `none`: the update no longer belongs to the current identity or
// presenter, was superseded, or the presenter is closed; nothing is recorded for it.
enum class ViewportDisposition {
  applied,
  presented,
  occluded,
  geometry_rejected,
  present_failed,
  panicked,
  none
};

// The editor's native presenter as the worker sees it: its session, its waiter table, its
// frame sequence and its two steps. The presenter slot provides it over the output
// presenter's `enqueue_present_job`.
class NativePresentTarget {
public:
  virtual ~NativePresentTarget() = default;
  virtual std::uint64_t session() const = 0;
  virtual NativePresentWaiters& waiters() = 0;
  // The next frame sequence (an atomic increment); none when the counter is exhausted.
  virtual std::optional<std::uint64_t> next_frame_sequence() = 0;
  // Enqueues the present job with the presenter's owner id. The frame data: the resident GPU
  // frame of `frame`'s attachment for a resident source, else its RGBA8 bytes, moved out of
  // `frame` into the job; once uploaded the presenter gives the buffer to `bytes_pool` (none:
  // frees it). A refusal answers the enqueue error's text and leaves the bytes in `frame`.
  virtual std::expected<void, std::string> enqueue_present_job(
      const PresentJobRequest& request, NativePresentFrame& frame,
      std::shared_ptr<base::ByteBufferPool> bytes_pool) = 0;
  // Applies a viewport update under the identity the worker read for it (session, epoch,
  // admitted nonce); catches its own panics.
  virtual ViewportDisposition apply_viewport(const PendingViewport& viewport,
                                             const IdentitySnapshot& identity) = 0;
};

// How one frame ended.
struct FrameOutcome {
  enum class Kind { presented, occluded, rejected, failed };
  Kind kind = Kind::failed;
  std::optional<WorkerClock::time_point> presented_at;  // presented
  std::optional<PresentTimings> timings;                // presented, when reported

  friend bool operator==(const FrameOutcome&, const FrameOutcome&) = default;
};

// What the worker reaches besides the mailbox and the identity. Every member may be empty.
struct NativePresentWorkerHooks {
  // `clone_active_native_presenter`: the installed presenter of that session, or null.
  std::function<std::shared_ptr<NativePresentTarget>(std::uint64_t session)> active_presenter;
  // The present sample recorder: one outcome per frame that was not abandoned.
  std::function<void(const NativePresentFrame& frame, const FrameOutcome& outcome)> record_frame;
  // The viewport sample recorder: each update that has a disposition (not `none`), with the
  // epoch of the identity it was applied under.
  std::function<void(const PendingViewport& viewport, ViewportDisposition disposition,
                     std::uint64_t epoch)>
      record_viewport;
};

inline constexpr std::string_view kNativePresentThreadName = "quorvane-native-present";
inline constexpr std::size_t kNativePresentStackBytes = 2 * 1024 * 1024;

// `native_present_frame_loop`'s handling of one frame taken out of the mailbox (steps 6.1 to
// 6.5): none when its producer abandoned it, else its outcome (also handed to the recorder).
// A presented frame's bytes go to `bytes_pool` once uploaded (none: they are freed).
std::optional<FrameOutcome> present_native_frame(
    NativePresentIdentity& identity, const NativePresentWorkerHooks& hooks,
    NativePresentFrame& frame, std::shared_ptr<base::ByteBufferPool> bytes_pool = nullptr);

// The worker thread over one mailbox. Stopping closes the mailbox (every later post is
// refused, a running drain fails) and joins the thread once it finishes the step it is in.
class NativePresentWorker {
public:
  // Starts the thread; the system error's text when it cannot be created (also logged).
  static std::expected<std::unique_ptr<NativePresentWorker>, std::string> start(
      std::shared_ptr<NativePresentMailbox> mailbox, NativePresentIdentity& identity,
      NativePresentWorkerHooks hooks);

  ~NativePresentWorker();
  NativePresentWorker(const NativePresentWorker&) = delete;
  NativePresentWorker& operator=(const NativePresentWorker&) = delete;

  void stop();

private:
  NativePresentWorker(std::shared_ptr<NativePresentMailbox> mailbox, NativePresentIdentity& identity,
                      NativePresentWorkerHooks hooks);
  static void* thread_main(void* self);
  void run();

  std::shared_ptr<NativePresentMailbox> mailbox_;
  NativePresentIdentity& identity_;
  NativePresentWorkerHooks hooks_;
  std::mutex stop_mutex_;
  bool joinable_ = false;
  pthread_t thread_{};
};

// `drain_native_presentation`: waits until nothing of `session` is pending in `mailbox` and
// nothing of (`session`, `epoch`) is in flight, then quiesces the presenter with the time
// left. The first failure's text; none when drained. No mailbox: the worker stopped.
std::optional<std::string> drain_native_presentation(
    NativePresentMailbox* mailbox, std::uint64_t session, std::uint64_t epoch,
    WorkerClock::time_point deadline,
    const std::function<std::optional<std::string>(WorkerClock::time_point)>& quiesce = {});

}  // namespace quorvane::native_present
