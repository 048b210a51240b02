/*
 * Settles the page's acknowledgement of a frame against the run's record and builds the answer,
 * and takes in the reports that a native run's worker publishes. Settling looks the run up, holds
 * its finalized lock, and then follows one of two paths chosen by the transport: shared-buffer
 * runs advance a strict sequence counter, native runs work on the observer slot. The publishing
 * side and the native path meet in the run's terminal frame, whose lock guards the awaited
 * sequence and the stored report together. Finalised runs are pruned from the registry only after
 * a settlement succeeds.
 */
#include "live/live_settlement.h"

#include <limits>
#include <memory>
#include <utility>

#include "live/live_handoff.h"
#include "live/live_prepare.h"

namespace quorvane::live {
namespace {

using TerminalFrame = shell::LivePumpRun::TerminalFrame;

// The observer slot as the run record keeps it (its newest report as JSON text).
LiveObserverSlot observer_view(const TerminalFrame& terminal) {
  // The slot is a copy: a change to it reaches the run only when the caller writes it back, under
  // the same terminal frame lock.
  LiveObserverSlot slot;
  slot.awaiting_sequence = terminal.awaiting_sequence;
  slot.worker_exited = terminal.worker_exited;
  if (terminal.report) {
    // Text that does not parse leaves last_report empty, as if nothing had been published.
    if (auto report = qj::from_text<LiveRenderPumpFrameReport>(*terminal.report)) {
      slot.last_report = std::move(*report);
    }
  }
  return slot;
}

// Hands out shared ownership, so the run stays alive after the registry lock is released, even if
// it is pruned meanwhile. Null for an unknown id.
std::shared_ptr<shell::LivePumpRun> registered_run(shell::LiveRenderPumpRuntimeState& state,
                                                   std::uint64_t id) {
  auto registry = state.registry.lock_ignoring_poison();
  auto it = registry->runs.find(id);
  return it == registry->runs.end() ? nullptr : it->second;
}

// Counts the acknowledgement; false when the run was still prepared (a stale output).
bool count_settled(shell::LivePumpRun& run, PresentationDisposition disposition) {
  return disposition == PresentationDisposition::presented
             ? shell::count_presented_or_stale(run.status())
             : shell::count_dropped_or_stale_presentation(run.status());
}

// The next sequence in order only: settled_frames moves from sequence - 1 to sequence.
bool advance_settled_in_order(std::atomic<std::uint64_t>& settled, std::uint64_t sequence) {
  std::uint64_t seen = settled.load(std::memory_order_acquire);
  for (;;) {
    // Stops at the largest value instead of wrapping to 0. With 4 settled only 5 passes; a
    // repeated 4 or an early 6 is refused without a change.
    const std::uint64_t next = seen == std::numeric_limits<std::uint64_t>::max() ? seen : seen + 1;
    if (next != sequence) return false;
    // A failed exchange, which may also be spurious, reloads `seen`, so the order is checked again
    // against the current value before the next try.
    if (settled.compare_exchange_weak(seen, sequence, std::memory_order_acq_rel)) return true;
  }
}

}  // namespace

std::expected<PresentationDisposition, std::string> read_presentation_disposition(
    std::string_view text) {
  const auto& names = describe(qj::tag<PresentationDisposition>{});
  if (auto disposition = names.parse(text)) return *disposition;
  return std::unexpected(names.info().unknown(text));
}

std::string_view presentation_disposition_name(PresentationDisposition disposition) {
  return disposition == PresentationDisposition::presented ? "presented" : "dropped";
}

std::string write_presentation_settlement(const PresentationSettlement& settlement) {
  std::string out = "{\"status\":" + shell::write_live_pump_run_status(settlement.status);
  out += ",\"settledSequence\":" + std::to_string(settlement.settled_sequence);
  out += ",\"disposition\":\"";
  out += presentation_disposition_name(settlement.disposition);
  out += '"';
  // An absent key means the request had no candidate; false means there was one and it was not
  // resolved.
  if (settlement.realtime_output_resolved) {
    out += ",\"realtimeOutputResolved\":";
    out += *settlement.realtime_output_resolved ? "true" : "false";
  }
  // The text is already JSON and goes in unquoted, as an object.
  if (settlement.next_frame) out += ",\"nextFrame\":" + *settlement.next_frame;
  return out + "}";
}

std::optional<LiveRenderPumpFrameReport> publish_native_terminal_frame(
    shell::LivePumpRun& run, const LiveRenderPumpFrameReport& report) {
  // Held from reading the slot to writing it back, so an acknowledgement on the main thread cannot
  // fall between the two.
  auto terminal = run.terminal_frame.lock_ignoring_poison();
  LiveObserverSlot slot = observer_view(*terminal);
  auto emit = publish_observer_frame(slot, report);
  terminal->awaiting_sequence = slot.awaiting_sequence;
  // The stored text changes only when the slot took this report as its newest; otherwise the
  // earlier report stays.
  if (slot.last_report && slot.last_report->sequence == report.sequence) {
    terminal->report = write_live_frame_report(report);
  }
  return emit;
}

std::expected<std::optional<PresentationSettlement>, std::string>
settle_live_render_pump_presentation(shell::LiveRenderPumpRuntimeState& state,
                                     std::string_view window_label,
                                     const PresentationSettleRequest& request,
                                     const ResolveCanvasOutputCandidate& resolve) {
  if (window_label != "main") {
    return std::unexpected(std::string(kMainWindowRequired) + std::string(window_label));
  }
  const std::optional<std::string>& candidate = request.realtimeOutputCandidate;
  const auto resolve_candidate = [&](bool accepted) -> bool {
    return candidate && resolve ? resolve(*candidate, accepted) : false;
  };
  if (candidate) {
    // The candidate is checked before any counter moves, so a mismatch fails with the run
    // untouched. An unknown run counts as not native here and gets its null answer further down.
    const auto run = registered_run(state, request.runId);
    const bool native = run && !shell::is_shared_buffer_transport(run->transport);
    if (auto error = settlement_candidate_error(request.runId, request.sequence, *candidate, native)) {
      return std::unexpected(std::move(*error));
    }
  }

  const auto run = registered_run(state, request.runId);
  if (!run) {
    (void)resolve_candidate(false);
    return std::nullopt;
  }

  std::optional<PresentationSettlement> result;
  {
    // Held until the settlement is complete, so the run cannot become finalised under this lock
    // between the check and the counting.
    auto finalized = run->finalized.lock_ignoring_poison();
    if (shell::is_shared_buffer_transport(run->transport)) {
      // The order of the tests matters: the last one moves settled_frames, so it may run only once
      // the others have passed. With 7 posted and 4 settled, 5 is taken, 6 is ignored as a gap and
      // 8 as not yet posted.
      const bool ignored = request.sequence == 0 || *finalized ||
                           request.sequence > run->posted_frames.load(std::memory_order_acquire) ||
                           !advance_settled_in_order(run->settled_frames, request.sequence);
      if (ignored) {
        (void)resolve_candidate(false);
        return std::nullopt;
      }
      if (!count_settled(*run, request.disposition)) {
        (void)resolve_candidate(false);
        return std::nullopt;
      }
      PresentationSettlement settlement;
      // Read after the counting, so the answer's counters include this frame.
      settlement.status = shell::read_live_pump_run_status(*run);
      settlement.settled_sequence = request.sequence;
      settlement.disposition = request.disposition;
      if (candidate) {
        settlement.realtime_output_resolved =
            resolve_candidate(request.disposition == PresentationDisposition::presented);
      }
      shared_frames::settle_shared_frame_slots(*state.editor_ring, run->run_id, request.sequence,
                                               request.disposition == PresentationDisposition::dropped);
      result = std::move(settlement);
    } else {
      if (*finalized) return std::nullopt;
      std::optional<std::string> next_frame;
      std::optional<std::uint64_t> next_sequence;
      {
        // Taken inside the finalized lock; code that needs both must keep this order or risk a
        // deadlock. It is released before the counting.
        auto terminal = run->terminal_frame.lock_ignoring_poison();
        LiveObserverSlot slot = observer_view(*terminal);
        ObserverAcknowledgement ack = acknowledge_observer_frame(slot, request.sequence);
        // Leaves before anything is written back, so a report that is not awaited does not disturb
        // the slot.
        if (!ack.awaited) return std::nullopt;
        terminal->awaiting_sequence = slot.awaiting_sequence;
        if (ack.next_frame) {
          next_sequence = ack.next_frame->sequence;
          // Copied under the same lock as the sequence, so the text handed out belongs to the
          // report that is awaited next.
          next_frame = terminal->report;
        }
      }
      // Handing out the waiting report is what posts it. If 3 is acknowledged while 6 is the
      // newest, posted_frames becomes 6 and settled_frames 3.
      if (next_sequence) run->posted_frames.store(*next_sequence, std::memory_order_release);
      run->settled_frames.store(request.sequence, std::memory_order_release);
      if (!count_settled(*run, request.disposition)) return std::nullopt;
      PresentationSettlement settlement;
      settlement.status = shell::read_live_pump_run_status(*run);
      settlement.settled_sequence = request.sequence;
      settlement.disposition = request.disposition;
      settlement.next_frame = std::move(next_frame);
      result = std::move(settlement);
    }
  }
  {
    // Taken after the finalized lock is released, so this function never holds the two together.
    auto registry = state.registry.lock_ignoring_poison();
    shell::prune_finalized_live_pump_runs(*registry);
  }
  return result;
}

}  // namespace quorvane::live
