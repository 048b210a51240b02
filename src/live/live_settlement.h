#pragma once
// What became of a live frame the page received: it was shown ("presented") or discarded
// ("dropped").
//
// A shared-buffer run takes the acknowledgements one by one in sequence order: each frees the
// editor ring's slots of that frame and its predecessors (a presented frame stays on screen)
// and may resolve the frame's Canvas Output candidate. A native run's page only observes
// reports: the acknowledgement of the one awaited report hands out the newest report
// published meanwhile, which is awaited next. Either way the run's presented or dropped
// counter grows and the answer carries the run's status. An acknowledgement that does not fit
// (an unknown or finalised run, a zero, repeated, early or late sequence, a report that is not
// awaited) answers null and changes nothing; a run still in phase "prepared" counts a stale
// output before its null answer.
//
// Runs on the main thread while the run's worker publishes.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "live/live_frame_report.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::live {

enum class PresentationDisposition : std::uint8_t { presented = 0, dropped = 1 };

// Read from "presented" or "dropped", or from an object with that single key and a null value.
inline const auto& describe(qj::tag<PresentationDisposition>) {
  static const auto desc = qj::enumeration<PresentationDisposition>({"presented", "dropped"});
  return desc;
}

// "presented" or "dropped"; anything else fails as the JSON reader does for a name it does not
// know ("unknown variant `{name}`, expected `presented` or `dropped`").
std::expected<PresentationDisposition, std::string> read_presentation_disposition(
    std::string_view text);
std::string_view presentation_disposition_name(PresentationDisposition disposition);

struct PresentationSettleRequest {
  std::uint64_t runId = 0;
  std::uint64_t sequence = 0;
  PresentationDisposition disposition = PresentationDisposition::presented;
  std::optional<std::string> realtimeOutputCandidate;
};

struct PresentationSettlement {
  shell::LiveRenderPumpRunStatus status;
  std::uint64_t settled_sequence = 0;
  PresentationDisposition disposition = PresentationDisposition::presented;
  std::optional<bool> realtime_output_resolved;
  std::optional<std::string> next_frame;  // LiveRenderPumpFrameReport JSON
};

// {"status", "settledSequence", "disposition", "realtimeOutputResolved", "nextFrame"}, the
// last two left out when absent.
std::string write_presentation_settlement(const PresentationSettlement& settlement);

// Resolves a Canvas Output candidate (accepted or not); true when the Canvas Output had a
// presentation session and resolved it. Empty: there is no Canvas Output (false).
using ResolveCanvasOutputCandidate =
    std::function<bool(std::string_view candidate, bool accepted)>;

// The body of `settle_live_render_pump_presentation`: the settlement, none (ignored) or the
// failure text ("Live render pump commands require the main window, got {}", the candidate
// mismatch, a candidate for a native run).
std::expected<std::optional<PresentationSettlement>, std::string>
settle_live_render_pump_presentation(shell::LiveRenderPumpRuntimeState& state,
                                     std::string_view window_label,
                                     const PresentationSettleRequest& request,
                                     const ResolveCanvasOutputCandidate& resolve = {});

// The worker's side of a native run's observer slot: takes a newly published report as the
// run's terminal frame and answers it when it is to be emitted now (nothing is awaited);
// none when it waits for the page's acknowledgement of an earlier report (or the worker left).
std::optional<LiveRenderPumpFrameReport> publish_native_terminal_frame(
    shell::LivePumpRun& run, const LiveRenderPumpFrameReport& report);

}  // namespace quorvane::live
