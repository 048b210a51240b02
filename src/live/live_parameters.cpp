#include "live/live_parameters.h"

#include <memory>
#include <unordered_set>
#include <utility>

#include "shell/live_pump_counters.h"

namespace quorvane::live {

std::expected<std::vector<renderer::StackItem>, std::string> apply_continuous_parameter_batch(
    const std::vector<renderer::StackItem>& items,
    std::span<const ContinuousParameterChange> changes) {
  std::vector<renderer::StackItem> copy = items;
  const ContinuousTargets targets(copy);
  std::unordered_set<std::string_view> seen;
  for (const ContinuousParameterChange& change : changes) {
    if (!seen.insert(change.id).second) return std::unexpected(std::string(kDuplicateTarget));
    auto applied = targets.apply(change);
    if (!applied) return std::unexpected(std::move(applied.error()));
    if (!*applied) return std::unexpected(std::string(kUnknownTarget) + change.id);
  }
  return copy;
}

std::expected<bool, std::string> update_live_parameters(
    LiveParameterRecord& parameters, uint64_t revision,
    std::span<const ContinuousParameterChange> changes,
    const std::function<bool()>& run_is_current) {
  if (!run_is_current()) return false;
  shell::LivePumpRun::LiveParameters read;
  {
    auto guard = parameters.lock_ignoring_poison();
    read = *guard;
  }
  if (read.revision >= revision) return std::unexpected(std::string(kRevisionMustIncrease));
  if (changes.empty() || changes.size() > kMaxContinuousParameterBatch) {
    return std::unexpected(std::string(kBatchSizeOutOfRange));
  }
  static const shell::LiveStackItems kEmpty;
  auto next = apply_continuous_parameter_batch(read.items ? *read.items : kEmpty, changes);
  if (!next) return std::unexpected(std::move(next.error()));
  return commit_live_parameters(parameters, read.revision, revision,
                                std::make_shared<const shell::LiveStackItems>(std::move(*next)),
                                run_is_current);
}

std::expected<bool, std::string> commit_live_parameters(
    LiveParameterRecord& parameters, uint64_t read_revision, uint64_t revision,
    std::shared_ptr<const shell::LiveStackItems> items,
    const std::function<bool()>& run_is_current) {
  auto guard = parameters.lock_ignoring_poison();
  if (!run_is_current()) return false;
  if (guard->revision != read_revision) return std::unexpected(std::string(kConcurrentUpdate));
  guard->revision = revision;
  guard->items = std::move(items);
  return true;
}

std::expected<bool, std::string> update_live_pump_run_parameters(
    shell::LivePumpRun& run, uint64_t revision,
    std::span<const ContinuousParameterChange> changes) {
  return update_live_parameters(run.live_parameters, revision, changes,
                                [&run] { return shell::live_pump_run_is_current(run.slot); });
}

std::expected<bool, std::string> update_live_render_pump_parameters(
    shell::LiveRenderPumpRuntimeState& state, uint64_t run_id, uint64_t revision,
    std::span<const ContinuousParameterChange> changes) {
  std::shared_ptr<shell::LivePumpRun> run;
  {
    auto registry = state.registry.lock_ignoring_poison();
    const auto it = registry->runs.find(run_id);
    if (it == registry->runs.end()) return false;
    run = it->second;
  }
  return update_live_pump_run_parameters(*run, revision, changes);
}

}  // namespace quorvane::live
