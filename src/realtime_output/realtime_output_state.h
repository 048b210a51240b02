#pragma once

// The Canvas Output state record: whether the output window is open and its page ready, the
// generations and tokens that tie a page document, its transport and every frame to one
// activation, the readiness and telemetry-flush hand-shakes, the native presenter binding and
// the bindings being retired, the staged frames, the telemetry, the output diagnostics mode
// and the process-level flags.
//
// Locks, in the order an operation that holds two takes them: take guard, lifecycle effects,
// main, then one of readiness / native presenter / presentation flush, then power guard.
// A lock whose holder left by exception is poisoned; taking it later throws
// `RealtimeOutputPoisoned` with the lock's text and the state stays poisoned. The take guard
// alone is used as if healthy.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/poisonable.h"
#include "realtime_output/canvas_output_presenter.h"
#include "realtime_output/telemetry.h"

namespace quorvane::realtime_output {

// The label of the Canvas Output window.
inline constexpr std::string_view kCanvasOutputWindow = "realtime-output";
inline constexpr std::string_view kMainPoisoned = "RealtimeOutputState poisoned";
inline constexpr std::string_view kReadinessPoisoned = "RealtimeOutputState readiness poisoned";
inline constexpr std::string_view kFlushPoisoned =
    "RealtimeOutputState presentation flush poisoned";
inline constexpr std::string_view kNativePresenterPoisoned =
    "RealtimeOutputState native presenter poisoned";
inline constexpr std::string_view kRetirementsPoisoned =
    "RealtimeOutputState native retirements poisoned";
inline constexpr std::string_view kRetirementFailurePoisoned =
    "RealtimeOutputState native retirement failure poisoned";
inline constexpr std::string_view kLifecycleEffectsPoisoned =
    "RealtimeOutputState lifecycle effects poisoned";
inline constexpr std::string_view kPowerGuardPoisoned = "RealtimeOutputState power guard poisoned";
inline constexpr std::string_view kCompletionReceiverPoisoned =
    "RealtimeOutputState native completion receiver poisoned";
inline constexpr std::string_view kSessionExhaustedText =
    "realtime output presentation session exhausted";

inline constexpr uint64_t kMaxTransportNonce = 9007199254740991ull;  // 2^53 - 1
inline constexpr size_t kMaxDocumentGenerationBytes = 128;

// A fatal failure of the record: a poisoned lock or an exhausted session counter.
class RealtimeOutputPoisoned : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// +1, continuing at 1 after the largest value, so 0 always means never assigned.
inline uint64_t next_generation(uint64_t value) {
  return output_presenter::next_nonzero(value);
}

enum class OutputDiagnosticsMode : uint8_t { off = 0, fps = 1, detailed = 2 };
// "off", "fps" or "detailed" (read from JSON through realtime_output/telemetry_records.h).
std::string_view diagnostics_mode_name(OutputDiagnosticsMode mode);

enum class RealtimeOutputFrameOrigin : uint64_t {
  EditorRender = 0,
  LiveScheduled = 1,
  LiveProducer = 2,
};

struct RealtimeOutputStagedFrame {
  RealtimeOutputFrameOrigin origin = RealtimeOutputFrameOrigin::EditorRender;
  uint64_t owner = 0;
  RealtimeOutputFramePayload payload;
  std::string candidate;
  uint64_t sequence = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t color_space = 0;
};

// A frame held for the inline or shared transport: `InlineResponse` or `RgbaBytes` only.
struct RealtimeOutputLatestFrame {
  RealtimeOutputFramePayload payload;
  uint64_t sequence = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t color_space = 0;
};

// What the life cycle keeps of a started presenter besides the shared presenter object (its
// thread handles); only the life cycle and the presenter look inside.
class NativePresenterHandles {
public:
  virtual ~NativePresenterHandles() = default;
};

struct NativePresenterBinding {
  std::unique_ptr<NativePresenterHandles> handles;
  std::shared_ptr<CanvasOutputPresenter> presenter;
  uint64_t activation_generation = 0;
};

using ReplyResult = std::expected<void, std::string>;
using OneShotReply = std::promise<ReplyResult>;

// `listener` expires when the waiting side has gone (it stopped waiting).
struct ReadinessWaiter {
  uint64_t generation = 0;
  OneShotReply reply;
  std::weak_ptr<void> listener;
};

struct PendingFlush {
  uint64_t request_id = 0;
  uint64_t session = 0;
  OneShotReply reply;
  std::weak_ptr<void> listener;
};

// The virtual camera's one-frame slot as the accept path uses it. None installed: the
// camera is not running.
class CameraFrameSink {
public:
  virtual ~CameraFrameSink() = default;
  virtual bool running() const = 0;
  // Replaces the pending camera frame while the camera runs, drops it otherwise.
  virtual void submit(RealtimeOutputFramePayload copy, uint32_t width, uint32_t height,
                      uint8_t color_space) = 0;
  // Stops the camera (a reset or close of the Canvas Output); called under the main lock.
  virtual void stop() {}
};

// The unbounded many-producer channel of native presentation completions.
class CompletionChannel {
public:
  // False when the receiving end is gone; the record is then dropped.
  bool send(NativePresentCompletion completion);
  std::vector<NativePresentCompletion> drain();
  void close_receiver();

private:
  std::mutex mutex_;
  bool receiver_open_ = true;
  std::vector<NativePresentCompletion> queue_;
};

// The receiving end; closes the channel when it goes.
class CompletionReceiver {
public:
  explicit CompletionReceiver(std::shared_ptr<CompletionChannel> channel)
      : channel_(std::move(channel)) {}
  CompletionReceiver(CompletionReceiver&&) = default;
  CompletionReceiver& operator=(CompletionReceiver&&) = default;
  ~CompletionReceiver();
  std::vector<NativePresentCompletion> drain() { return channel_->drain(); }

private:
  std::shared_ptr<CompletionChannel> channel_;
};

// A single-permit lock that a task waits for without blocking a thread: the continuation runs
// when the permit is free (at once, on the caller's thread, when nobody holds it; otherwise on
// the thread that releases it).
class AsyncPermit {
public:
  class Held {
  public:
    Held(Held&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

  private:
    friend class AsyncPermit;
    explicit Held(AsyncPermit* owner) : owner_(owner) {}
    AsyncPermit* owner_;
  };
  void acquire(std::function<void(Held)> continuation);
  std::optional<Held> try_acquire();

private:
  void release();
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void(Held)>> waiters_;
};

// The fields under the main lock.
struct RealtimeOutputCore {
  std::optional<uint64_t> transport_nonce;
  RealtimeOutputPresentationTelemetry telemetry;
  std::optional<RealtimeOutputLatestFrame> latest_frame;
  std::optional<RealtimeOutputLatestFrame> retained_shared_frame;
  std::deque<RealtimeOutputStagedFrame> staged_frames;
  uint64_t last_staging_sequence = 0;
  std::optional<std::string> document_generation;
  uint64_t activation_generation = 0;
  uint64_t readiness_generation = 0;
  uint64_t native_presentation_sequence = 0;
  uint64_t last_accepted_staging_sequence = 0;
  bool open = false;
  bool ready = false;
  OutputDiagnosticsMode diagnostics_mode = OutputDiagnosticsMode::off;
  std::shared_ptr<CameraFrameSink> camera;
};

struct ReadinessSlot {
  std::optional<ReadinessWaiter> waiter;
  uint64_t readiness_counter = 0;
};

// What the Canvas Output's window life cycle does for the frame path when a transport fails.
class CanvasOutputLifecycle {
public:
  virtual ~CanvasOutputLifecycle() = default;
  // Resets the activation when it is open and `generation` is current; answers whether it did.
  virtual bool retire_realtime_output_activation(uint64_t generation) = 0;
  // Begins closing the window "realtime-output" when it exists.
  virtual void begin_canvas_output_window_close() = 0;
  // Emits the lifecycle state event.
  virtual void emit_realtime_output_state(bool enabled) = 0;
  // Tells the Canvas Output page that frame `sequence` waits for its take (hosts whose page
  // paints the frames).
  virtual void emit_realtime_output_frame(uint64_t sequence) { (void)sequence; }
  // Asks the Canvas Output page to deliver the telemetry of `session` (frames up to
  // `accepted_sequence` presented and reported) and to acknowledge request `request_id`
  // (hosts whose page paints the frames). False when the request could not be sent.
  virtual bool emit_presentation_flush(uint64_t request_id, uint64_t session,
                                       std::optional<uint64_t> accepted_sequence) {
    (void)request_id;
    (void)session;
    (void)accepted_sequence;
    return false;
  }
};

class RealtimeOutputState {
public:
  RealtimeOutputState();
  RealtimeOutputState(const RealtimeOutputState&) = delete;
  RealtimeOutputState& operator=(const RealtimeOutputState&) = delete;

  using MainGuard = base::Poisonable<RealtimeOutputCore>::Guard;
  using UnitGuard = base::Poisonable<std::monostate>::Guard;

  // Each throws `RealtimeOutputPoisoned` with the lock's text when it is poisoned.
  MainGuard lock_main();
  base::Poisonable<ReadinessSlot>::Guard lock_readiness();
  base::Poisonable<std::optional<PendingFlush>>::Guard lock_flush();
  base::Poisonable<std::optional<NativePresenterBinding>>::Guard lock_native_presenter();
  base::Poisonable<std::vector<NativePresenterBinding>>::Guard lock_retirements();
  base::Poisonable<std::optional<std::string>>::Guard lock_retirement_failure();
  UnitGuard lock_lifecycle_effects();
  base::Poisonable<bool>::Guard lock_power_guard();
  base::Poisonable<CompletionReceiver>::Guard lock_completion_receiver();
  // The take guard, poisoned or not.
  UnitGuard lock_take_guard();
  // The main lock's data even when poisoned (withdrawal and owner discard only).
  MainGuard lock_main_ignoring_poison();

  // A clone of the completion channel's sending end.
  std::shared_ptr<CompletionChannel> completion_sender() const { return completion_sender_; }

  AsyncPermit& retirement_lock() { return retirement_lock_; }

  std::atomic<bool> live{false};
  // Set at start-up by a host without a native Canvas Output presenter: the Canvas Output
  // page takes each accepted frame and paints it itself.
  std::atomic<bool> page_presents{false};
  std::atomic<bool> native_window_closing{false};
  std::atomic<bool> shutting_down{false};
  // The last flush request id handed to the page (1 after the maximum).
  std::atomic<uint64_t> flush_requests{0};

  // Installed once at start-up by the window life cycle; none in a bare record.
  void set_lifecycle(std::shared_ptr<CanvasOutputLifecycle> lifecycle);
  std::shared_ptr<CanvasOutputLifecycle> lifecycle() const;

private:
  std::shared_ptr<CompletionChannel> completion_sender_;
  base::Poisonable<CompletionReceiver> completion_receiver_;
  base::Poisonable<RealtimeOutputCore> main_;
  base::Poisonable<ReadinessSlot> readiness_;
  base::Poisonable<std::optional<PendingFlush>> flush_;
  base::Poisonable<std::optional<NativePresenterBinding>> native_presenter_;
  base::Poisonable<std::vector<NativePresenterBinding>> native_retirements_;
  base::Poisonable<std::optional<std::string>> retirement_failure_;
  base::Poisonable<std::monostate> lifecycle_effects_;
  base::Poisonable<bool> power_guard_;
  base::Poisonable<std::monostate> take_guard_;
  AsyncPermit retirement_lock_;
  mutable std::mutex lifecycle_mutex_;
  std::shared_ptr<CanvasOutputLifecycle> lifecycle_;
};

// ---- small reads and checks (main lock for their whole duration unless said) ----

bool realtime_output_enabled(RealtimeOutputState& state);
uint64_t realtime_output_activation_generation(RealtimeOutputState& state);
uint64_t realtime_output_presentation_session(RealtimeOutputState& state);
// The caller holds the main lock: advances the session (throws `RealtimeOutputPoisoned` with
// "realtime output presentation session exhausted" at the maximum), clears the rest of the
// telemetry and sets its bases to `start_mark`.
uint64_t begin_presentation_session(RealtimeOutputCore& core, uint64_t start_mark);
bool realtime_output_transport_matches(RealtimeOutputState& state, uint64_t activation_generation,
                                       std::string_view document_generation,
                                       uint64_t transport_nonce);
// Under the native presenter lock only.
std::shared_ptr<CanvasOutputPresenter> native_presenter_for(RealtimeOutputState& state,
                                                            uint64_t activation_generation);
// The binding back when it was not installed.
std::optional<NativePresenterBinding> install_native_presenter(RealtimeOutputState& state,
                                                               uint64_t activation_generation,
                                                               std::string_view document_generation,
                                                               uint64_t transport_nonce,
                                                               NativePresenterBinding binding);
std::expected<void, std::string> validate_document_generation(std::string_view text);
std::expected<void, std::string> validate_transport_nonce(uint64_t nonce);
void set_diagnostics_mode(RealtimeOutputState& state, OutputDiagnosticsMode mode);
OutputDiagnosticsMode diagnostics_mode(RealtimeOutputState& state);
// The next value of the activation counter (under the readiness lock).
uint64_t advance_readiness_counter(RealtimeOutputState& state);

// `realtime_output_current_for` with the main lock already held.
bool current_for(const RealtimeOutputCore& core, uint64_t generation);

}  // namespace quorvane::realtime_output
