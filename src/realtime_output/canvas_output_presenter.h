#pragma once

// The native Canvas Output presenter as the frame path sees it: the frame payload, the job
// handed over with it, the completion record the presenter reports back and the small
// interface of a presenter (free capacity, enqueue, wait, acknowledgement modes). The output
// presenter in Canvas Output mode is adapted to it here; tests use stand-ins.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "output_presenter/present_job.h"
#include "output_presenter/presenter.h"

namespace quorvane::realtime_output {

using Clock = std::chrono::steady_clock;

// Bytes that begin with the 18-byte render response header, the RGBA8 pixels after it.
struct InlineResponse {
  std::vector<uint8_t> bytes;
};
// Exactly width x height x 4 RGBA8 bytes.
struct RgbaBytes {
  std::vector<uint8_t> bytes;
};
// A shared GPU buffer of width x height x 4 bytes.
struct GpuResident {
  std::shared_ptr<const output_presenter::ResidentFrame> frame;
};
// Tags 0, 1 and 2 in this order.
using RealtimeOutputFramePayload = std::variant<InlineResponse, RgbaBytes, GpuResident>;

// The byte size of the pixels a payload carries (an inline response counts its header too).
uint64_t payload_byte_size(const RealtimeOutputFramePayload& payload);

struct CanvasOutputPresentJob {
  uint64_t owner = 0;
  uint64_t epoch = 0;
  uint64_t sequence = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t color_space = 0;
};

struct NativePresentCompletion {
  enum class Outcome { presented, failed, failed_with_text, superseded, presenter_closed };
  uint64_t owner = 0;
  uint64_t epoch = 0;
  uint64_t sequence = 0;
  Outcome outcome = Outcome::failed;
  std::string error;
  std::optional<Clock::time_point> presented_at;
};

struct NativePresentAckModes {
  std::string completion_boundary;
  std::string composition_backend;
};

inline constexpr const char* kInlinePayloadRefusedText =
    "native Canvas Output received an inline browser payload";

class CanvasOutputPresenter {
public:
  virtual ~CanvasOutputPresenter() = default;
  // How many more jobs it takes: 8 minus the jobs it holds, 0 when closed.
  virtual uint64_t free_capacity() = 0;
  // Takes the job or answers the refusal's text.
  virtual std::expected<void, std::string> enqueue(const CanvasOutputPresentJob& job,
                                                   RealtimeOutputFramePayload payload) = 0;
  // Returns once the job with `sequence` has completed, or the presenter's error text.
  virtual std::expected<void, std::string> wait(uint64_t owner, uint64_t epoch, uint64_t sequence,
                                                Clock::duration limit) = 0;
  // The completion-acknowledgement mode and composition back end, when it reports them.
  virtual std::optional<NativePresentAckModes> ack_modes() const = 0;
  // Asks the presenter to draw at this size in physical pixels from its next frame.
  virtual std::expected<void, std::string> request_resize(uint32_t width, uint32_t height) = 0;
  // Admits no further frames; the presenter's thread winds down.
  virtual void close() = 0;
  // Closes, waits up to `deadline` for the presenter's thread, joins it in any case, and
  // answers an error text when it did not end in time.
  virtual std::expected<void, std::string> shutdown(Clock::duration deadline) = 0;
};

// The output presenter of a Canvas Output window behind the interface above.
class OutputPresenterAdapter final : public CanvasOutputPresenter {
public:
  explicit OutputPresenterAdapter(output_presenter::WindowsOutputPresenter presenter);
  uint64_t free_capacity() override;
  std::expected<void, std::string> enqueue(const CanvasOutputPresentJob& job,
                                           RealtimeOutputFramePayload payload) override;
  std::expected<void, std::string> wait(uint64_t owner, uint64_t epoch, uint64_t sequence,
                                        Clock::duration limit) override;
  std::optional<NativePresentAckModes> ack_modes() const override;
  std::expected<void, std::string> request_resize(uint32_t width, uint32_t height) override;
  void close() override;
  std::expected<void, std::string> shutdown(Clock::duration deadline) override;
  const output_presenter::WindowsOutputPresenter& presenter() const { return presenter_; }

private:
  output_presenter::WindowsOutputPresenter presenter_;
  output_presenter::OutputPresenterJobInterface jobs_;
};

// The completion record of one output presenter job as the Canvas Output reads it.
NativePresentCompletion completion_from_present_job(
    const output_presenter::PresentJobCompletion& completion);

}  // namespace quorvane::realtime_output
