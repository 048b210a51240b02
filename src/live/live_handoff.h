#pragma once
// The hand-off of a live frame to the editor canvas's native presenter, the pieces around it,
// and the observer slot's one-report-in-flight rule.
//
// A rendered frame goes to the presenter's mailbox GPU-resident when it can (its buffer is a
// copy source, its rows of width x 4 bytes meet the 256-byte copy alignment and the buffer
// holds exactly the frame) and nothing else needs bytes; otherwise as RGBA8 bytes. Either way
// it is offered only while the run's admission (session, epoch, hand-off nonce) is the
// presenter's current owner, compared and enqueued under the presenter's admission lock. A
// resident frame that is refused is presented as bytes; a byte frame that is refused fails
// the run with "native presenter rejected the Live render pump frame" (presentFailed).
//
// Every offered frame carries a completion handle through which the presenter reports what
// became of it; a frame the pump drops without publishing releases its completion as
// abandoned. The frame's attachment answers the presenter's last question with
// `live_frame_may_be_shown`.
//
// The observer slot keeps at most one report of a native run with the front end: a report
// published while another is awaited waits in the slot (a newer one replaces it, an older one
// is dropped), and the acknowledgement of the awaited report hands out the newest waiting one.
//
// Everything but the settle side of the observer slot runs on the pump's worker thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/layer/layer_buffer.h"
#include "image/image_state.h"
#include "live/live_frame.h"
#include "live/live_frame_report.h"
#include "live/live_pump_failure.h"
#include "native_present/completion.h"
#include "native_present/identity.h"
#include "native_present/presentation.h"
#include "shell/live_pump_counters.h"

namespace quorvane::live {

inline constexpr std::string_view kCpuFrameMarkedResidentText =
    "Live render pump marked a CPU frame as GPU-resident";
inline constexpr std::string_view kPresenterRejectedText =
    "native presenter rejected the Live render pump frame";
inline constexpr std::string_view kSourceChangedDuringMaterializationText =
    "Live render pump canvas source changed during frame materialization";
inline constexpr std::string_view kCandidateMismatchText =
    "Live render pump settlement candidate identity mismatch";
inline constexpr std::string_view kNativeCandidateText =
    "native Live observer acknowledgements cannot resolve output candidates";

// The widest frame whose rows of width x 4 bytes fit in 32 bits.
inline constexpr std::uint32_t kMaxResidentWidth = 1073741823;
// The GPU's copy row alignment in bytes.
inline constexpr std::uint32_t kResidentRowAlignment = 256;

// A frame's RGBA8 bytes owned by the publication step, rows tightly packed (width x 4 bytes
// each).
struct MaterializedLiveFrame {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_space = 0;
};

// Reads a rendered frame into bytes; none: `materialize_frame_to_bytes` on the process's GPU
// context.
using LiveFrameReader =
    std::function<std::expected<MaterializedFrame, std::string>(const LiveRenderedFrame&)>;

// What a readback is checked against: the run (still current?), the canvas source and the
// generation the run expects of it.
struct LiveFrameChecks {
  shell::LivePumpRunHandle run;
  const image::ImageStateManager* image_state = nullptr;
  std::uint64_t expected_source_generation = 0;
  LiveFrameReader read;
};

// The frame's bytes; none (skipped) when the run stopped being current meanwhile. Fails with
// the download's text while the run is current, with "Live render pump canvas source changed
// during frame materialization" when the source changed (checked before the run), and with
// "Live render pump materialized dimensions changed from {}x{} to {}x{}" (all renderFailed).
std::expected<std::optional<MaterializedLiveFrame>, LivePumpFailure> materialize_live_frame_bytes(
    const LiveFrameChecks& checks, const LiveRenderedFrame& frame);

// Whether a GPU-resident frame can be shown straight from its buffer: it still holds its buffer
// (a frame whose buffer the render took has none), its width and height are non-zero, its
// rows of width x 4 bytes fit in 32 bits and meet the copy alignment, and the buffer holds
// exactly width x 4 x height bytes. Buffers made by the GPU layer are always copy sources. A
// failed check means bytes, not an error.
bool resident_frame_is_presentable(const LiveRenderedFrame& frame);

struct NativeHandOffRequest {
  native_present::NativePresentation* presentation = nullptr;  // the editor's presenter
  native_present::NativePresentAdmissionToken admission;        // the run's
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_space = 0;
  bool resident_allowed = false;
  bool bytes_required = false;
};

struct NativeHandOff {
  // Presented: whether by bytes (false: resident) and the frame's completion handle, which
  // the caller publishes or releases. None: skipped (nothing offered, nothing failed).
  struct Presented {
    bool by_bytes = false;
    std::shared_ptr<native_present::NativePresentCompletion> completion;
  };
  std::optional<Presented> presented;
  // Set when the call materialised the frame's bytes: their colour space.
  std::optional<std::uint8_t> materialized_color_space;
};

// Hands the frame to the native presenter: resident when allowed and no bytes are required,
// otherwise (and on every resident fallback) from `byte_slot`, which the call fills by
// materialising the frame when the resident path needs it and always leaves empty after the
// byte path. Fails with the texts above.
std::expected<NativeHandOff, LivePumpFailure> hand_off_native_live_frame(
    const LiveFrameChecks& checks, const NativeHandOffRequest& request, LiveRenderedFrame& frame,
    std::optional<MaterializedLiveFrame>& byte_slot);

// A settlement's candidate check: the candidate must be the identity of (run id, sequence)
// ("Live render pump settlement candidate identity mismatch"), and a run that presents
// natively resolves none ("native Live observer acknowledgements cannot resolve output
// candidates"). None when the candidate passes.
std::optional<std::string> settlement_candidate_error(std::uint64_t run_id, std::uint64_t sequence,
                                                      std::string_view candidate,
                                                      bool run_presents_natively);

// With the run's terminal-frame lock held: takes a newly published report into the slot and
// answers the report to emit now, or none (the worker has ended, the slot holds a report at
// least as new, or another report is still awaited: then this one waits in the slot).
std::optional<LiveRenderPumpFrameReport> publish_observer_frame(LiveObserverSlot& slot,
                                                                LiveRenderPumpFrameReport report);

struct ObserverAcknowledgement {
  bool awaited = false;  // the sequence was the awaited one (otherwise nothing changed)
  std::optional<LiveRenderPumpFrameReport> next_frame;  // the newest waiting report, now awaited
};

// With the run's terminal-frame lock held: the front end acknowledged `sequence`. When it is
// the awaited one, nothing is awaited any more unless the slot holds a newer report and the
// worker has not ended: that report is handed out and awaited next.
ObserverAcknowledgement acknowledge_observer_frame(LiveObserverSlot& slot, std::uint64_t sequence);

}  // namespace quorvane::live
