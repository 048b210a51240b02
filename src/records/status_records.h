// Status records that the live paths and the asset library report to the front end: the
// status of a live render pump run, the performance block of the native presentation
// diagnostics, the window probe's snapshot of the main window, and the entry of the user
// asset library. Written compact, members in declaration order; NaN and infinities as
// null; an optional member without a value as null, except a run's stop reason, which is
// left out while the run has none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::records {

namespace qj = quorvane::json;

// ---------------------------------------------------------------------------------------
// Live render pump.

enum class PresentationContract : uint8_t { native_producer_ui_observer, acknowledged_frame_slots };
// The values 0, 1 and 2 pick the written names by position in the description further down, so a
// new phase has to be added at the same place in both lists.
enum class LiveRenderPumpPhase : uint8_t { prepared, running, stopped };
// There is no enumerator for "not stopped yet"; that state is the empty optional in
// LiveRenderPumpStatus. A value-initialised reason would therefore read as requested.
enum class LiveRenderPumpStopReason : uint8_t {
  requested,
  superseded,
  completed,
  startup_failed,
  render_failed,
  present_failed,
};

// Plain 64-bit integers without atomics: if one thread counts while another copies the struct, the
// locking has to come from outside. Being unsigned, a counter that passes its maximum wraps to 0.
struct LiveRenderPumpCounters {
  uint64_t renderedFrames = 0;
  uint64_t presentedFrames = 0;
  uint64_t droppedPresentations = 0;
  uint64_t skippedDeadlines = 0;
  uint64_t staleOutputs = 0;
  uint64_t gpuResidentFrames = 0;
  uint64_t cpuMaterializedFrames = 0;
  uint64_t tailReadbacks = 0;
  uint64_t seedUploads = 0;
  uint64_t editorNativeGpuSubmissions = 0;
  uint64_t editorNativeByteSubmissions = 0;
  uint64_t editorSharedBufferWrites = 0;
  uint64_t outputReadbacks = 0;
  uint64_t temporalPreviousCaptures = 0;
  uint64_t temporalHistoryRingCopies = 0;
  uint64_t temporalHistoryRingCopyBytes = 0;
};

// A default object describes run 0, prepared, with no stop reason and zero counters. The type does
// not tie phase to stopReason, so a stopped status without a reason can be built; the code that
// fills the record has to set the two together.
struct LiveRenderPumpStatus {
  uint64_t runId = 0;
  PresentationContract presentationContract = PresentationContract::native_producer_ui_observer;
  LiveRenderPumpPhase phase = LiveRenderPumpPhase::prepared;
  std::optional<LiveRenderPumpStopReason> stopReason;  // left out while none
  LiveRenderPumpCounters counters;
};

// ---------------------------------------------------------------------------------------
// Native presentation.

struct PresentTimingStats {
  // With samples at 0 the mean and the maximum are 0.0 as well, so a reader checks samples first
  // to tell "nothing measured" from a real time of zero.
  uint64_t samples = 0;
  double meanMs = 0.0;
  double maxMs = 0.0;
};

// A flat record apart from the eight PresentTimingStats members, which become nested objects.
// Nothing here computes one member from another: totals, rates and ages are written as the filling
// code left them.
struct NativePresentPerformance {
  bool runtimeEnabled = false;
  bool captureEnabled = false;
  uint64_t session = 0;
  uint64_t epoch = 0;
  uint64_t mailboxSubmissions = 0;
  uint64_t mailboxDisplacements = 0;
  uint64_t outcomes = 0;
  uint64_t presented = 0;
  uint64_t occluded = 0;
  uint64_t rejected = 0;
  uint64_t failed = 0;
  // Held as free text and not as an enumeration, so the compiler does not catch a misspelt
  // outcome, and the writer passes on what is stored.
  std::optional<std::string> lastOutcome;  // "presented", "occluded", "rejected", "failed"
  // An empty age and an age of 0.0 are different answers: empty says there is no age to report,
  // while 0.0 is a real age of no milliseconds.
  std::optional<double> lastOutcomeAgeMs;
  std::optional<double> lastPresentedAgeMs;
  PresentTimingStats presentationIntervals;
  // Not optional, so a rate that was never set and a measured rate of zero both appear as 0.
  double deliveredFps = 0.0;
  PresentTimingStats upload;
  PresentTimingStats acquire;
  PresentTimingStats encodeSubmitPresent;
  // The playback members repeat the shape of the general ones above but are stored apart. They are
  // neither added to the general counts nor taken from them here, so the filling code sets both
  // groups.
  uint64_t playbackOutcomes = 0;
  uint64_t playbackPresented = 0;
  uint64_t playbackOccluded = 0;
  uint64_t playbackRejected = 0;
  uint64_t playbackFailed = 0;
  PresentTimingStats playbackPresentationIntervals;
  double playbackDeliveredFps = 0.0;
  PresentTimingStats playbackUpload;
  PresentTimingStats playbackAcquire;
  PresentTimingStats playbackEncodeSubmitPresent;
  // The counters after this one pair with the texts of lastViewportDisposition:
  // viewportGeometryRejected goes with "geometryRejected", for example. A new disposition needs a
  // counter, a text and a line in the description.
  uint64_t viewportUpdates = 0;
  uint64_t viewportApplied = 0;
  uint64_t viewportPresented = 0;
  uint64_t viewportOccluded = 0;
  uint64_t viewportGeometryRejected = 0;
  uint64_t viewportPresentFailed = 0;
  uint64_t viewportPanicked = 0;
  // "applied", "presented", "occluded", "geometryRejected", "presentFailed", "panicked"
  std::optional<std::string> lastViewportDisposition;
  std::optional<double> lastViewportDispositionAgeMs;
};

// ---------------------------------------------------------------------------------------
// Window probe.

enum class WindowProbeMode : uint8_t { windowed, maximized, fullscreen };

// Unsigned, so a difference of two widths wraps when the second is larger: 100 - 101 gives
// 4294967295. Convert to a signed type before subtracting.
struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
// Signed, unlike the size, because desktop coordinates can be negative: a window on a monitor to
// the left of the main one may have x = -1920.
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

// The mode and the flags are independent members, and no code here derives one from the other. The
// filling code keeps them in agreement, such as mode fullscreen together with isFullscreen true.
struct WindowProbeSnapshot {
  WindowProbeMode mode = WindowProbeMode::windowed;
  bool isFullscreen = false;
  bool isMaximized = false;
  bool isFocused = false;
  bool isVisible = false;
  bool isMinimized = false;
  // Has three states, written as true, false and null. A consumer that treats null as false would
  // take an unknown state for a hidden window.
  std::optional<bool> occlusionVisible;  // none when the system reports no occlusion state
  // Reported beside the physical sizes and not applied to them; the writer does no scaling.
  double scaleFactor = 1.0;
  PhysicalSize innerSizePhysical;
  PhysicalSize outerSizePhysical;
  PhysicalPosition outerPositionPhysical;
};

// ---------------------------------------------------------------------------------------
// User asset library.

// One material of an imported 3D model: its 0-based position and its name.
struct ModelMaterialMeta {
  uint32_t index = 0;
  std::string name;
};

// One animation of an imported 3D model; a duration that is not finite is written as null.
struct ModelAnimationMeta {
  uint32_t index = 0;
  std::string name;
  // Infinity survives a write and a read: it goes out as null, and read_model_animation_duration
  // turns null back into infinity. Negative infinity is also written as null and would come back
  // positive.
  float duration = 0.0f;
};

// A duration as written: a number, or null for one that is not finite. The import never gives
// a NaN duration, so null reads back as the infinite duration of a clip whose key times pass
// the 32-bit range, and the library entries that hold one stay readable.
std::expected<float, std::string> read_model_animation_duration(const qj::Value& v);

// Metadata of one imported asset, as the asset store writes it: the six size and identity
// members always, `warning` only when set, the three lists only when not empty.
struct AssetMeta {
  std::string assetId;
  std::string filename;
  std::string mime;
  uint32_t width = 0;
  uint32_t height = 0;
  qj::usize byteLen = 0;  // errors name "usize"
  // Being set is what counts, not having text: a warning that holds an empty string is still
  // written, and only an empty optional drops the key.
  std::optional<std::string> warning;
  // An empty list and a missing key mean the same for this list and the two below. The writer
  // drops the key, and since the key is not required, reading the entry back leaves the list
  // empty.
  std::vector<std::string> relatedAssetIds;
  std::vector<ModelMaterialMeta> modelMaterials;
  std::vector<ModelAnimationMeta> modelAnimations;
};

struct UserAsset {
  std::string id;
  std::string title;
  std::string kind;  // "image", "svg", "video" or "model", set from the file type
  std::string filename;
  // Needs 64 bits: a 32-bit count of milliseconds runs out after about 49.7 days.
  uint64_t createdAt = 0;  // Unix milliseconds
  std::optional<std::string> thumbnailUrl;
  // Held by value, so copying a UserAsset copies the metadata of its assets with it.
  std::vector<AssetMeta> assets;
};

// ---------------------------------------------------------------------------------------
// Descriptions.

inline const auto& describe(qj::tag<PresentationContract>) {
  // Names match enumerators by position, so both lists have to change together. The return type is
  // deduced, which means that the body must be seen before a call can compile; this is why the
  // descriptions stand in the header, with inner types ahead of the records that hold them.
  static const auto desc =
      qj::enumeration<PresentationContract>({"nativeProducerUiObserver", "acknowledgedFrameSlots"});
  return desc;
}
inline const auto& describe(qj::tag<LiveRenderPumpPhase>) {
  static const auto desc = qj::enumeration<LiveRenderPumpPhase>({"prepared", "running", "stopped"});
  return desc;
}
inline const auto& describe(qj::tag<LiveRenderPumpStopReason>) {
  // The enumerators use underscores and the text uses camel case: startup_failed has value 3 and
  // takes the fourth name, "startupFailed". Swapping two names here still compiles but reports the
  // wrong reason.
  static const auto desc = qj::enumeration<LiveRenderPumpStopReason>(
      {"requested", "superseded", "completed", "startupFailed", "renderFailed", "presentFailed"});
  return desc;
}
inline const auto& describe(qj::tag<LiveRenderPumpCounters>) {
  using R = LiveRenderPumpCounters;
  // A member added to the struct but not here is left out of the text without a compile error. All
  // sixteen members have the same type, so a key paired with the wrong member also compiles; check
  // each pair by eye.
  static const auto desc =
      qj::record<R>("LiveRenderPumpCounters")
          .field("renderedFrames", &R::renderedFrames)
          .field("presentedFrames", &R::presentedFrames)
          .field("droppedPresentations", &R::droppedPresentations)
          .field("skippedDeadlines", &R::skippedDeadlines)
          .field("staleOutputs", &R::staleOutputs)
          .field("gpuResidentFrames", &R::gpuResidentFrames)
          .field("cpuMaterializedFrames", &R::cpuMaterializedFrames)
          .field("tailReadbacks", &R::tailReadbacks)
          .field("seedUploads", &R::seedUploads)
          .field("editorNativeGpuSubmissions", &R::editorNativeGpuSubmissions)
          .field("editorNativeByteSubmissions", &R::editorNativeByteSubmissions)
          .field("editorSharedBufferWrites", &R::editorSharedBufferWrites)
          .field("outputReadbacks", &R::outputReadbacks)
          .field("temporalPreviousCaptures", &R::temporalPreviousCaptures)
          .field("temporalHistoryRingCopies", &R::temporalHistoryRingCopies)
          .field("temporalHistoryRingCopyBytes", &R::temporalHistoryRingCopyBytes);
  return desc;
}
inline const auto& describe(qj::tag<LiveRenderPumpStatus>) {
  using R = LiveRenderPumpStatus;
  // The omit_none belongs to stopReason, the field just before it. A fresh status gives runId,
  // presentationContract, phase and counters, with counters as a nested object. Both the
  // whole-record writer and the members-only writer use this description, so a change here reaches
  // both outputs.
  static const auto desc = qj::record<R>("LiveRenderPumpStatus")
                               .field("runId", &R::runId)
                               .field("presentationContract", &R::presentationContract)
                               .field("phase", &R::phase)
                               .field("stopReason", &R::stopReason)
                               .omit_none()
                               .field("counters", &R::counters);
  return desc;
}
inline const auto& describe(qj::tag<PresentTimingStats>) {
  using R = PresentTimingStats;
  // Eight members of NativePresentPerformance use this description, so renaming a key here renames
  // it in eight places of that block.
  static const auto desc = qj::record<R>("PresentTimingStats")
                               .field("samples", &R::samples)
                               .field("meanMs", &R::meanMs)
                               .field("maxMs", &R::maxMs);
  return desc;
}
inline const auto& describe(qj::tag<NativePresentPerformance>) {
  using R = NativePresentPerformance;
  // No field is marked with omit_none, so the text has the same keys each time, with or without an
  // outcome so far. The order of these calls, and not that of the struct, fixes the order of the
  // text; the two agree now and should be kept in step.
  static const auto desc =
      qj::record<R>("NativePresentPerformance")
          .field("runtimeEnabled", &R::runtimeEnabled)
          .field("captureEnabled", &R::captureEnabled)
          .field("session", &R::session)
          .field("epoch", &R::epoch)
          .field("mailboxSubmissions", &R::mailboxSubmissions)
          .field("mailboxDisplacements", &R::mailboxDisplacements)
          .field("outcomes", &R::outcomes)
          .field("presented", &R::presented)
          .field("occluded", &R::occluded)
          .field("rejected", &R::rejected)
          .field("failed", &R::failed)
          .field("lastOutcome", &R::lastOutcome)
          .field("lastOutcomeAgeMs", &R::lastOutcomeAgeMs)
          .field("lastPresentedAgeMs", &R::lastPresentedAgeMs)
          .field("presentationIntervals", &R::presentationIntervals)
          .field("deliveredFps", &R::deliveredFps)
          .field("upload", &R::upload)
          .field("acquire", &R::acquire)
          .field("encodeSubmitPresent", &R::encodeSubmitPresent)
          .field("playbackOutcomes", &R::playbackOutcomes)
          .field("playbackPresented", &R::playbackPresented)
          .field("playbackOccluded", &R::playbackOccluded)
          .field("playbackRejected", &R::playbackRejected)
          .field("playbackFailed", &R::playbackFailed)
          .field("playbackPresentationIntervals", &R::playbackPresentationIntervals)
          .field("playbackDeliveredFps", &R::playbackDeliveredFps)
          .field("playbackUpload", &R::playbackUpload)
          .field("playbackAcquire", &R::playbackAcquire)
          .field("playbackEncodeSubmitPresent", &R::playbackEncodeSubmitPresent)
          .field("viewportUpdates", &R::viewportUpdates)
          .field("viewportApplied", &R::viewportApplied)
          .field("viewportPresented", &R::viewportPresented)
          .field("viewportOccluded", &R::viewportOccluded)
          .field("viewportGeometryRejected", &R::viewportGeometryRejected)
          .field("viewportPresentFailed", &R::viewportPresentFailed)
          .field("viewportPanicked", &R::viewportPanicked)
          .field("lastViewportDisposition", &R::lastViewportDisposition)
          .field("lastViewportDispositionAgeMs", &R::lastViewportDispositionAgeMs);
  return desc;
}
inline const auto& describe(qj::tag<WindowProbeMode>) {
  // The order follows the enumerators, so value 0, the default, is written as "windowed".
  static const auto desc =
      qj::enumeration<WindowProbeMode>({"windowed", "maximized", "fullscreen"});
  return desc;
}
inline const auto& describe(qj::tag<PhysicalSize>) {
  static const auto desc = qj::record<PhysicalSize>("PhysicalSize")
                               .field("width", &PhysicalSize::width)
                               .field("height", &PhysicalSize::height);
  return desc;
}
inline const auto& describe(qj::tag<PhysicalPosition>) {
  static const auto desc = qj::record<PhysicalPosition>("PhysicalPosition")
                               .field("x", &PhysicalPosition::x)
                               .field("y", &PhysicalPosition::y);
  return desc;
}
inline const auto& describe(qj::tag<WindowProbeSnapshot>) {
  using R = WindowProbeSnapshot;
  // The sizes and the position become nested objects: an inner size of 800 by 600 is written as
  // "innerSizePhysical":{"width":800,"height":600}.
  static const auto desc = qj::record<R>("WindowProbeSnapshot")
                               .field("mode", &R::mode)
                               .field("isFullscreen", &R::isFullscreen)
                               .field("isMaximized", &R::isMaximized)
                               .field("isFocused", &R::isFocused)
                               .field("isVisible", &R::isVisible)
                               .field("isMinimized", &R::isMinimized)
                               .field("occlusionVisible", &R::occlusionVisible)
                               .field("scaleFactor", &R::scaleFactor)
                               .field("innerSizePhysical", &R::innerSizePhysical)
                               .field("outerSizePhysical", &R::outerSizePhysical)
                               .field("outerPositionPhysical", &R::outerPositionPhysical);
  return desc;
}
inline const auto& describe(qj::tag<ModelMaterialMeta>) {
  using R = ModelMaterialMeta;
  // Both keys must be present when read, so the initial index of 0 does not quietly stand in for a
  // missing one.
  static const auto desc = qj::record<R>("ModelMaterialMeta")
                               .field("index", &R::index)
                               .required()
                               .field("name", &R::name)
                               .required();
  return desc;
}
inline const auto& describe(qj::tag<ModelAnimationMeta>) {
  using R = ModelAnimationMeta;
  // The with call attaches the custom reader to duration, the field just before it. The key itself
  // stays required: "duration":null reads as infinity, while an entry without the key is an error.
  static const auto desc = qj::record<R>("ModelAnimationMeta")
                               .field("index", &R::index)
                               .required()
                               .field("name", &R::name)
                               .required()
                               .field("duration", &R::duration)
                               .required()
                               .with(read_model_animation_duration);
  return desc;
}
inline const auto& describe(qj::tag<AssetMeta>) {
  using R = AssetMeta;
  // Each modifier applies to the field above it. An asset with no warning and three empty lists is
  // written with just the six required keys, and that shorter text can be read back because the
  // other four keys may be missing.
  static const auto desc = qj::record<R>("AssetMeta")
                               .field("assetId", &R::assetId)
                               .required()
                               .field("filename", &R::filename)
                               .required()
                               .field("mime", &R::mime)
                               .required()
                               .field("width", &R::width)
                               .required()
                               .field("height", &R::height)
                               .required()
                               .field("byteLen", &R::byteLen)
                               .required()
                               .field("warning", &R::warning)
                               .omit_none()
                               .field("relatedAssetIds", &R::relatedAssetIds)
                               .omit_empty()
                               .field("modelMaterials", &R::modelMaterials)
                               .omit_empty()
                               .field("modelAnimations", &R::modelAnimations)
                               .omit_empty();
  return desc;
}
inline const auto& describe(qj::tag<UserAsset>) {
  using R = UserAsset;
  // thumbnailUrl is the one field not marked required. Having no omit_none, it is still written,
  // as null when empty. assets has no omit_empty, so an entry without assets carries [] and can be
  // read again, whereas one lacking the key is refused.
  static const auto desc = qj::record<R>("UserAsset")
                               .field("id", &R::id)
                               .required()
                               .field("title", &R::title)
                               .required()
                               .field("kind", &R::kind)
                               .required()
                               .field("filename", &R::filename)
                               .required()
                               .field("createdAt", &R::createdAt)
                               .required()
                               .field("thumbnailUrl", &R::thumbnailUrl)
                               .optional()
                               .field("assets", &R::assets)
                               .required();
  return desc;
}

// Compact JSON text of each record; no registered run is written as null.
std::string write_live_render_pump_status(const std::optional<LiveRenderPumpStatus>& status);
// The five members of a status inline, for answers that add members after them.
void write_live_render_pump_status_members(const LiveRenderPumpStatus& status, qj::Output& out);
// This writer and the two below take a reference and so always give an object; the pump status
// writer, which takes an optional, can give null instead.
std::string write_native_present_performance(const NativePresentPerformance& p);
std::string write_window_probe_snapshot(const WindowProbeSnapshot& s);
std::string write_user_asset(const UserAsset& a);

}  // namespace quorvane::records
