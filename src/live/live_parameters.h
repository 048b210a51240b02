// Live parameter updates of a run: batches of continuous changes that replace the run's own
// copy of its layer stack while the worker renders, and the audio overrides the page stores on
// the current run.
//
// The run keeps a revision and a shared, immutable item list (`LivePumpRun::live_parameters`).
// A batch never edits the shared list: it builds a new one outside the lock and swaps it in,
// so a frame that already took the old list renders it unchanged, and the worker is never
// blocked while a batch is applied. Two batches that race on one run: the first to commit
// wins, the other fails. A lock poisoned by a failed holder is taken over as it is.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable.h"
#include "json/record.h"
#include "live/continuous_parameters.h"
#include "renderer/stack/stack_items.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::live {

inline constexpr size_t kMaxContinuousParameterBatch = 512;

inline constexpr std::string_view kRevisionMustIncrease =
    "Continuous parameter revision must increase";
inline constexpr std::string_view kBatchSizeOutOfRange =
    "Continuous parameter batch must contain 1 to 512 effects";
inline constexpr std::string_view kDuplicateTarget = "Duplicate continuous parameter target";
inline constexpr std::string_view kUnknownTarget = "Unknown continuous parameter target: ";
inline constexpr std::string_view kConcurrentUpdate = "Concurrent continuous parameter update";

using LiveParameterRecord = base::Poisonable<shell::LivePumpRun::LiveParameters>;

// The arguments of a live parameter update: the run, the batch's revision and its changes.
struct LiveParameterUpdateRequest {
  uint64_t runId = 0;
  uint64_t revision = 0;
  std::vector<ContinuousParameterChange> changes;
};

inline const auto& describe(qj::tag<ContinuousParameterChange>) {
  using R = ContinuousParameterChange;
  static const auto desc = qj::record<R>("ContinuousParameterChange")
                               .field("id", &R::id)
                               .required()
                               .field("parameters", &R::parameters)
                               .required();
  return desc;
}

inline const auto& describe(qj::tag<LiveParameterUpdateRequest>) {
  using R = LiveParameterUpdateRequest;
  static const auto desc = qj::record<R>("LiveParameterUpdateRequest")
                               .field("runId", &R::runId)
                               .required()
                               .field("revision", &R::revision)
                               .required()
                               .field("changes", &R::changes)
                               .required();
  return desc;
}

// `items` with every change applied in order, or the first failure: "Duplicate continuous
// parameter target" for an id seen earlier in the batch, "Unknown continuous parameter
// target: <id>" for an id nowhere in the stack, or the refusal text of the change.
std::expected<std::vector<renderer::StackItem>, std::string> apply_continuous_parameter_batch(
    const std::vector<renderer::StackItem>& items,
    std::span<const ContinuousParameterChange> changes);

// One batch on a run's live parameters: false when the run is not current (`run_is_current`,
// asked first and again under the lock at the commit); "Continuous parameter revision must
// increase" unless `revision` is above the stored one; "Continuous parameter batch must
// contain 1 to 512 effects"; the batch's failure; "Concurrent continuous parameter update"
// when another batch committed since the list was read. Every failure leaves the parameters
// as they were; true when applied.
std::expected<bool, std::string> update_live_parameters(
    LiveParameterRecord& parameters, uint64_t revision,
    std::span<const ContinuousParameterChange> changes,
    const std::function<bool()>& run_is_current,
    const std::function<void()>& between_passes = {});

// The commit of a batch built on the list of revision `read_revision`: under the lock, false
// when `run_is_current` answers false, "Concurrent continuous parameter update" when the
// stored revision is no longer `read_revision`, else `revision` and `items` are stored.
std::expected<bool, std::string> commit_live_parameters(
    LiveParameterRecord& parameters, uint64_t read_revision, uint64_t revision,
    std::shared_ptr<const shell::LiveStackItems> items,
    const std::function<bool()>& run_is_current);

// The same on a registered run, current while its generation is current and it is running.
std::expected<bool, std::string> update_live_pump_run_parameters(
    shell::LivePumpRun& run, uint64_t revision, std::span<const ContinuousParameterChange> changes,
    const std::function<void()>& between_passes = {});

// The run `run_id` looked up in the run table (under the registry lock, released before the
// batch is applied); false for an unknown run. Only the main window updates ("Live render
// pump commands require the main window, got {label}"). `between_passes` runs after the
// stored list was read and the batch applied to its copy, before the commit (tests).
std::expected<bool, std::string> update_live_render_pump_parameters(
    shell::LiveRenderPumpRuntimeState& state, std::string_view window_label, uint64_t run_id,
    uint64_t revision, std::span<const ContinuousParameterChange> changes,
    const std::function<void()>& between_passes = {});

// ---------------------------------------------------------------------------------------
// Audio overrides.

inline constexpr size_t kMaxLiveAudioOverrides = 512;
inline constexpr size_t kMaxOverrideTargetIdBytes = 256;
inline constexpr size_t kMaxOverrideParameterPathBytes = 512;

inline constexpr std::string_view kOverrideRevisionNotPositive =
    "Live render pump audio override revision must be positive";
inline constexpr std::string_view kTooManyOverrides =
    "Live render pump audio override snapshot exceeds 512 values";
inline constexpr std::string_view kBadOverrideTargetId =
    "Live render pump audio override target ID must contain 1 to 256 non-control bytes";
inline constexpr std::string_view kBadOverrideParameterPath =
    "Live render pump audio override parameter path must contain 1 to 512 non-control bytes";
inline constexpr std::string_view kOverrideValueNotFinite =
    "Live render pump audio override values must be finite";
inline constexpr std::string_view kDuplicateOverride =
    "Live render pump audio override snapshot contains a duplicate target/path pair";
inline constexpr std::string_view kNativeRunRefusesOverrides =
    "NativePresent Live audio is evaluated by its immutable native program";
inline constexpr std::string_view kOverrideRevisionMustIncrease =
    "Live render pump audio override revision must increase beyond ";

// One override of the page: an object with these members or an array of the three values.
struct LiveRenderPumpAudioOverrideValue {
  std::string targetId;
  std::string parameterPath;
  double value = 0;
};

inline const auto& describe(qj::tag<LiveRenderPumpAudioOverrideValue>) {
  using R = LiveRenderPumpAudioOverrideValue;
  static const auto desc = qj::record<R>("LiveRenderPumpAudioOverrideValue")
                               .field("targetId", &R::targetId)
                               .required()
                               .field("parameterPath", &R::parameterPath)
                               .required()
                               .field("value", &R::value)
                               .required();
  return desc;
}

// True when `text` is 1 to `max_bytes` bytes of UTF-8 without a control character (U+0000 to
// U+001F, U+007F to U+009F).
bool is_bounded_non_control_text(std::string_view text, size_t max_bytes);

// The overrides as one table, or the first failure in array order (bounds of the target id
// and parameter path, a value that is not finite, a target/path pair given twice).
std::expected<shell::LiveAudioOverrideTable, std::string> build_live_audio_override_table(
    std::span<const LiveRenderPumpAudioOverrideValue> overrides);

// Replaces the audio overrides of the current run `run_id` with `overrides` (an empty list
// removes them all): the window, the revision (at least 1), the count (at most 512) and every
// override are checked first; then, under the registry lock, false unless `run_id` is the
// current run, not stopped and registered; a natively presenting run refuses; a revision not
// above the stored snapshot's fails with "... must increase beyond {stored}". True when stored.
std::expected<bool, std::string> apply_live_pump_audio_overrides(
    shell::LiveRenderPumpRuntimeState& state, std::string_view window_label, uint64_t run_id,
    uint64_t revision, std::span<const LiveRenderPumpAudioOverrideValue> overrides);

}  // namespace quorvane::live
