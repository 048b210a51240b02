/*
 * Connects a live run's frames to the Canvas Output by filling a set of callbacks that share
 * ownership of one output state. The target check yields an activation generation, staging hands a
 * frame to that activation under a candidate identity, and the candidate can then be offered or
 * withdrawn by the same identity. An accepted offer returns a drain around the presenter's ticket,
 * which can be installed as the run's current drain. A poisoned state becomes "no target" in the
 * check and error text in staging and offering.
 */
#include "live/live_canvas_output.h"

#include <mutex>
#include <utility>

#include "realtime_output/native_scheduling.h"
#include "realtime_output/staging.h"

namespace quorvane::live {
namespace {

namespace rto = quorvane::realtime_output;

// The presenter's completion of the last frame the run accepted: asking waits for it (at most
// the ticket's bound) the first time and answers the same afterwards.
class TicketDrain final : public shell::CanvasOutputDrain {
public:
  explicit TicketDrain(std::shared_ptr<rto::RealtimeOutputPresentTicket> ticket)
      : ticket_(std::move(ticket)) {}
  std::optional<std::string> outcome() override {
    // The lock is held across the wait, so a second caller blocks until the first has its answer
    // and then reads the stored one instead of invoking the ticket again.
    std::lock_guard lock(mutex_);
    if (!answered_) {
      auto waited = (*ticket_)();
      if (!waited) error_ = std::move(waited.error());
      // Set only after the ticket has returned; if the call threw, the next caller would ask
      // again.
      answered_ = true;
    }
    return error_;
  }

private:
  std::mutex mutex_;
  std::shared_ptr<rto::RealtimeOutputPresentTicket> ticket_;
  bool answered_ = false;
  // Meaningful once `answered_` is true; empty then means the presenter completed without an
  // error.
  std::optional<std::string> error_;
};

LiveCanvasOutput::Staged staged_answer(const rto::StagingResult& result) {
  if (!result) return {CanvasOutputStagingAnswer::error, result.error()};
  switch (*result) {
    case rto::RealtimeOutputStagingOutcome::Staged:
      return {CanvasOutputStagingAnswer::pending_candidate, {}};
    case rto::RealtimeOutputStagingOutcome::Full:
      return {CanvasOutputStagingAnswer::busy, {}};
    // An inactive output is no failure: it shares the answer below, and the frame goes on without
    // a candidate, whereas `Full` becomes `busy` and gets the frame refused.
    case rto::RealtimeOutputStagingOutcome::Inactive:
      break;
  }
  return {CanvasOutputStagingAnswer::not_staged, {}};
}

}  // namespace

LiveCanvasOutput live_canvas_output(std::shared_ptr<rto::RealtimeOutputState> state) {
  // All members stay empty here, and calling an empty `std::function` throws, so a caller has to
  // test a member before using it.
  if (!state) return {};
  LiveCanvasOutput out;
  out.target = [state]() -> std::optional<std::uint64_t> {
    try {
      const rto::NativeCanvasOutputTarget target = rto::native_canvas_output_target(state.get());
      // Only a bound native presenter shows the Canvas Output natively.
      if (!target.current || !rto::native_presenter_for(*state, target.activation_generation)) {
        return std::nullopt;
      }
      return target.activation_generation;
    } catch (const rto::RealtimeOutputPoisoned&) {
      return std::nullopt;
    }
  };
  out.stage = [state](std::uint64_t target, bool producer, std::uint64_t owner,
                      std::string_view candidate,
                      const MaterializedLiveFrame& frame) -> LiveCanvasOutput::Staged {
    try {
      // The two origins take different routes: a producer frame is staged in one call, while a
      // page-accepted frame is staged first and its result then passed through
      // `settle_staging_outcome` for the same target.
      if (producer) {
        return staged_answer(rto::stage_live_producer_frame_bytes(
            state.get(), target, owner, candidate, frame.width, frame.height, frame.color_space,
            frame.bytes));
      }
      return staged_answer(rto::settle_staging_outcome(
          *state, target,
          rto::stage_realtime_output_frame_copy(state.get(), target, candidate,
                                                rto::RealtimeOutputFrameOrigin::LiveScheduled,
                                                owner, frame.width, frame.height,
                                                frame.color_space, frame.bytes)));
    } catch (const rto::RealtimeOutputPoisoned& poisoned) {
      return {CanvasOutputStagingAnswer::error, poisoned.what()};
    }
  };
  out.stage_resident = [state](std::uint64_t target, bool producer, std::uint64_t owner,
                               std::string_view candidate,
                               const LiveRenderedFrame& frame) -> LiveCanvasOutput::Staged {
    try {
      auto resident = std::make_shared<output_presenter::ResidentFrame>();
      resident->buffer = frame.frame.buffer;
      return staged_answer(rto::stage_live_frame_resident(
          state.get(), target, producer, owner, candidate, frame.frame.width, frame.frame.height,
          frame.color_space, rto::GpuResident{std::move(resident)}));
    } catch (const rto::RealtimeOutputPoisoned& poisoned) {
      return {CanvasOutputStagingAnswer::error, poisoned.what()};
    }
  };
  out.withdraw = [state](std::string_view candidate) {
    rto::withdraw_realtime_output_candidate(state.get(), candidate);
  };
  out.offer = [state](std::uint64_t owner, std::string_view candidate)
      -> std::expected<LiveCanvasOutputOffer, std::string> {
    try {
      auto scheduled = rto::schedule_live_producer_frame(state.get(), owner, candidate);
      if (!scheduled) return std::unexpected(std::move(scheduled.error()));
      // Two layers are unpacked: the outer error is a refusal with text, while an empty inner
      // value is a decline, reported as an offer with a null drain.
      if (!*scheduled) return LiveCanvasOutputOffer{};
      return LiveCanvasOutputOffer{std::make_shared<TicketDrain>((*scheduled)->ticket),
                                   (*scheduled)->activation_generation};
    } catch (const rto::RealtimeOutputPoisoned& poisoned) {
      return std::unexpected(std::string(poisoned.what()));
    }
  };
  return out;
}

void set_live_pump_canvas_output_drain(shell::LivePumpRun& run,
                                       std::shared_ptr<shell::CanvasOutputDrain> drain) {
  // Declared outside the inner scope so that the old drain, and perhaps the last reference to its
  // ticket, is destroyed after the binding's lock is released.
  std::shared_ptr<shell::CanvasOutputDrain> previous;
  {
    auto binding = run.canvas_output_binding.lock_ignoring_poison();
    previous = std::exchange(*binding, std::move(drain));
  }
  // The earlier handle goes outside the lock.
}

}  // namespace quorvane::live
