#pragma once

// Stand-ins for the presenter, the window life cycle and the camera slot, and a record
// brought into an open, ready activation with a bound presenter.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "realtime_output/realtime_output_state.h"

namespace quorvane::realtime_output::testing {

// Takes every job at once while it has room; `refusal` set: refuses with that text.
class ImmediatePresenter final : public CanvasOutputPresenter {
public:
  struct Wait {
    uint64_t owner, epoch, sequence;
    Clock::duration limit;
  };
  uint64_t free_capacity() override { return capacity; }
  std::expected<void, std::string> enqueue(const CanvasOutputPresentJob& job,
                                           RealtimeOutputFramePayload payload) override {
    if (refusal) return std::unexpected(*refusal);
    if (std::holds_alternative<InlineResponse>(payload)) {
      return std::unexpected(std::string(kInlinePayloadRefusedText));
    }
    jobs.push_back(job);
    payloads.push_back(std::move(payload));
    return {};
  }
  std::expected<void, std::string> wait(uint64_t owner, uint64_t epoch, uint64_t sequence,
                                        Clock::duration limit) override {
    waits.push_back({owner, epoch, sequence, limit});
    return {};
  }
  std::optional<NativePresentAckModes> ack_modes() const override { return modes; }
  std::expected<void, std::string> request_resize(uint32_t width, uint32_t height) override {
    resizes.emplace_back(width, height);
    return {};
  }
  void close() override { closed = true; }
  std::expected<void, std::string> shutdown(Clock::duration deadline) override {
    closed = true;
    shutdowns.push_back(deadline);
    return {};
  }

  uint64_t capacity = 8;
  std::optional<std::string> refusal;
  std::optional<NativePresentAckModes> modes;
  std::vector<CanvasOutputPresentJob> jobs;
  std::vector<RealtimeOutputFramePayload> payloads;
  std::vector<Wait> waits;
  std::vector<std::pair<uint32_t, uint32_t>> resizes;
  bool closed = false;
  std::vector<Clock::duration> shutdowns;
};

// Resets the activation the way the window life cycle does (closed, not live, queue empty)
// and records what it was asked.
class RecordingLifecycle final : public CanvasOutputLifecycle {
public:
  explicit RecordingLifecycle(RealtimeOutputState& state) : state_(state) {}
  bool retire_realtime_output_activation(uint64_t generation) override {
    retired.push_back(generation);
    auto core = state_.lock_main();
    if (!core->open || core->activation_generation != generation) return false;
    core->open = false;
    core->ready = false;
    core->staged_frames.clear();
    state_.live.store(false);
    return true;
  }
  void begin_canvas_output_window_close() override { ++window_closes; }
  void emit_realtime_output_state(bool enabled) override { emitted.push_back(enabled); }

  std::vector<uint64_t> retired;
  int window_closes = 0;
  std::vector<bool> emitted;

private:
  RealtimeOutputState& state_;
};

// A presenter as the retirement sees it, callable from the blocking pool: counts closes and
// shutdowns, keeps each shutdown's deadline and resize, and runs `on_shutdown` (set before the
// presenter is shared) as its shutdown.
class RetiringPresenter final : public CanvasOutputPresenter {
public:
  uint64_t free_capacity() override { return 8; }
  std::expected<void, std::string> enqueue(const CanvasOutputPresentJob&,
                                           RealtimeOutputFramePayload) override {
    return {};
  }
  std::expected<void, std::string> wait(uint64_t, uint64_t, uint64_t, Clock::duration) override {
    return {};
  }
  std::optional<NativePresentAckModes> ack_modes() const override { return std::nullopt; }
  std::expected<void, std::string> request_resize(uint32_t width, uint32_t height) override {
    std::lock_guard lock(mutex_);
    resizes_.emplace_back(width, height);
    return {};
  }
  void close() override {
    std::lock_guard lock(mutex_);
    ++closes_;
  }
  std::expected<void, std::string> shutdown(Clock::duration deadline) override {
    {
      std::lock_guard lock(mutex_);
      deadlines_.push_back(deadline);
    }
    return on_shutdown ? on_shutdown() : std::expected<void, std::string>();
  }

  int closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  std::vector<Clock::duration> deadlines() const {
    std::lock_guard lock(mutex_);
    return deadlines_;
  }
  std::vector<std::pair<uint32_t, uint32_t>> resizes() const {
    std::lock_guard lock(mutex_);
    return resizes_;
  }

  std::function<std::expected<void, std::string>()> on_shutdown;

private:
  mutable std::mutex mutex_;
  int closes_ = 0;
  std::vector<Clock::duration> deadlines_;
  std::vector<std::pair<uint32_t, uint32_t>> resizes_;
};

class RecordingCamera final : public CameraFrameSink {
public:
  bool running() const override { return on; }
  void submit(RealtimeOutputFramePayload copy, uint32_t width, uint32_t height, uint8_t) override {
    frames.push_back({std::move(copy), width, height});
  }
  struct Frame {
    RealtimeOutputFramePayload payload;
    uint32_t width, height;
  };
  bool on = true;
  std::vector<Frame> frames;
};

inline constexpr uint64_t kGeneration = 3;
inline constexpr const char* kDocument = "doc-1";
inline constexpr uint64_t kNonce = 77;

// Opens activation `kGeneration` with its page ready and live, the document and nonce bound,
// a presentation session running and `presenter` bound (unless null).
inline void open_activation(RealtimeOutputState& state,
                            std::shared_ptr<CanvasOutputPresenter> presenter) {
  {
    auto core = state.lock_main();
    core->open = true;
    core->ready = true;
    core->activation_generation = kGeneration;
    core->readiness_generation = kGeneration;
    core->document_generation = kDocument;
    core->transport_nonce = kNonce;
    begin_presentation_session(*core, core->native_presentation_sequence);
  }
  state.live.store(true);
  if (presenter) {
    auto left = install_native_presenter(
        state, kGeneration, kDocument, kNonce,
        NativePresenterBinding{nullptr, std::move(presenter), kGeneration});
    if (left) throw std::logic_error("presenter not installed");
  }
}

inline std::vector<uint8_t> rgba(uint32_t width, uint32_t height, uint8_t fill = 7) {
  return std::vector<uint8_t>(size_t{width} * height * 4, fill);
}

inline std::vector<std::string> staged_candidates(RealtimeOutputState& state) {
  std::vector<std::string> out;
  for (const auto& frame : state.lock_main()->staged_frames) out.push_back(frame.candidate);
  return out;
}

}  // namespace quorvane::realtime_output::testing
