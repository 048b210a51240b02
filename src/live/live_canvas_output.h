#pragma once
// The Canvas Output as the pump's frames reach it when it is presented natively: the target
// check before a frame, the staging of a published frame under its candidate identity, and,
// for native runs, the pump's own accept of that candidate onto the Canvas Output's presenter
// (the producer path), whose completion becomes the run's Canvas Output drain.
//
// A native run stages its frames as `LiveProducer` frames that only the run may accept; a
// shared-buffer run stages `LiveScheduled` frames that the page accepts when it settles them.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "live/live_frame.h"
#include "live/live_frame_report.h"
#include "live/live_handoff.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::realtime_output {
class RealtimeOutputState;
}

namespace quorvane::live {

// The pump's accept of a pending producer candidate: taken (with the drain that reports the
// presenter's completion of the frame and the activation it went to) or declined (no drain).
struct LiveCanvasOutputOffer {
  std::shared_ptr<shell::CanvasOutputDrain> drain;
  std::uint64_t target = 0;
};

// A natively presented Canvas Output as a live frame reaches it; empty members: there is no
// Canvas Output.
struct LiveCanvasOutput {
  struct Staged {
    CanvasOutputStagingAnswer answer = CanvasOutputStagingAnswer::not_staged;
    std::string error;  // the staging error's text
  };
  // The activation the Canvas Output's native presenter shows now, or none.
  std::function<std::optional<std::uint64_t>()> target;
  // Stages a frame's RGBA8 bytes for `target` under its candidate identity; `producer`: the
  // run accepts the frame itself (native runs), else the page does. `owner` is the run id.
  std::function<Staged(std::uint64_t target, bool producer, std::uint64_t owner,
                       std::string_view candidate, const MaterializedLiveFrame& frame)>
      stage;
  // Stages a GPU-resident frame's buffer the same way: the Canvas Output's presenter copies
  // the pixels on the GPU, nothing is read back.
  std::function<Staged(std::uint64_t target, bool producer, std::uint64_t owner,
                       std::string_view candidate, const LiveRenderedFrame& frame)>
      stage_resident;
  // Removes every frame staged under the candidate identity.
  std::function<void(std::string_view candidate)> withdraw;
  // Accepts the run's pending producer candidate onto the Canvas Output's presenter; the
  // presenter's refusal is the error text (the Canvas Output window is then closing).
  std::function<std::expected<LiveCanvasOutputOffer, std::string>(std::uint64_t owner,
                                                                  std::string_view candidate)>
      offer;
};

// The Canvas Output of `state`; a null state: no Canvas Output.
LiveCanvasOutput live_canvas_output(std::shared_ptr<realtime_output::RealtimeOutputState> state);

// Replaces the run's Canvas Output drain by `drain`, dropping the earlier handle.
void set_live_pump_canvas_output_drain(shell::LivePumpRun& run,
                                       std::shared_ptr<shell::CanvasOutputDrain> drain);

}  // namespace quorvane::live
