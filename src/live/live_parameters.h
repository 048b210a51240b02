// Live parameter updates of a running run: batches of continuous changes that replace the
// run's own copy of its layer stack while the worker renders.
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
    const std::function<bool()>& run_is_current);

// The commit of a batch built on the list of revision `read_revision`: under the lock, false
// when `run_is_current` answers false, "Concurrent continuous parameter update" when the
// stored revision is no longer `read_revision`, else `revision` and `items` are stored.
std::expected<bool, std::string> commit_live_parameters(
    LiveParameterRecord& parameters, uint64_t read_revision, uint64_t revision,
    std::shared_ptr<const shell::LiveStackItems> items,
    const std::function<bool()>& run_is_current);

// The same on a registered run, current while its generation is current and it is running.
std::expected<bool, std::string> update_live_pump_run_parameters(
    shell::LivePumpRun& run, uint64_t revision, std::span<const ContinuousParameterChange> changes);

// The run `run_id` looked up in the run table (under the registry lock, released before the
// batch is applied); false for an unknown run.
std::expected<bool, std::string> update_live_render_pump_parameters(
    shell::LiveRenderPumpRuntimeState& state, uint64_t run_id, uint64_t revision,
    std::span<const ContinuousParameterChange> changes);

}  // namespace quorvane::live
