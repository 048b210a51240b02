/*
 * Applies page-side changes to a run by building a complete replacement first and swapping a
 * shared pointer under a lock. Parameter batches read the stored list and revision, edit a private
 * copy with no lock held, then commit if the revision has not moved. Audio overrides are validated
 * into a table first, then stored while the registry lock is held. In both paths a false result
 * means the run is not there to update, while an error text means the request was refused.
 */
#include "live/live_parameters.h"

#include <cmath>
#include <memory>
#include <unordered_set>
#include <utility>

#include "base/unicode_text.h"
#include "live/live_prepare.h"
#include "shell/live_pump_counters.h"

namespace quorvane::live {

std::expected<std::vector<renderer::StackItem>, std::string> apply_continuous_parameter_batch(
    const std::vector<renderer::StackItem>& items,
    std::span<const ContinuousParameterChange> changes) {
  // The changes are written into this copy through `targets`, so a batch that fails halfway is
  // dropped whole and the caller's list stays untouched.
  std::vector<renderer::StackItem> copy = items;
  const ContinuousTargets targets(copy);
  // Holds views into the ids of `changes`, which outlive this call.
  std::unordered_set<std::string_view> seen;
  for (const ContinuousParameterChange& change : changes) {
    // Tested before the change is applied, so a repeated id is reported as a duplicate even if its
    // second change would be refused.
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
    const std::function<bool()>& run_is_current,
    const std::function<void()>& between_passes) {
  if (!run_is_current()) return false;
  shell::LivePumpRun::LiveParameters read;
  {
    auto guard = parameters.lock_ignoring_poison();
    // Copies a pointer and a number, not the list, so the lock is held briefly; the shared list is
    // immutable and can be read after release.
    read = *guard;
  }
  // Revisions may jump but not repeat: with 7 stored, 7 is refused while 8 or 12 passes.
  if (read.revision >= revision) return std::unexpected(std::string(kRevisionMustIncrease));
  if (changes.empty() || changes.size() > kMaxContinuousParameterBatch) {
    return std::unexpected(std::string(kBatchSizeOutOfRange));
  }
  // Stands in for a run that has no item list yet.
  static const shell::LiveStackItems kEmpty;
  auto next = apply_continuous_parameter_batch(read.items ? *read.items : kEmpty, changes);
  if (!next) return std::unexpected(std::move(next.error()));
  // Runs with no lock held, so the callback can commit a competing batch itself.
  if (between_passes) between_passes();
  return commit_live_parameters(parameters, read.revision, revision,
                                std::make_shared<const shell::LiveStackItems>(std::move(*next)),
                                run_is_current);
}

std::expected<bool, std::string> commit_live_parameters(
    LiveParameterRecord& parameters, uint64_t read_revision, uint64_t revision,
    std::shared_ptr<const shell::LiveStackItems> items,
    const std::function<bool()>& run_is_current) {
  auto guard = parameters.lock_ignoring_poison();
  // Asked under the lock and before the revision, so an ended run answers false even when another
  // batch also got in first.
  if (!run_is_current()) return false;
  // Two batches both read revision 4. The first commits 5; the second, carrying 6, finds 5 instead
  // of 4 and fails, although 6 is higher, because its list lacks the first batch's changes.
  if (guard->revision != read_revision) return std::unexpected(std::string(kConcurrentUpdate));
  guard->revision = revision;
  guard->items = std::move(items);
  return true;
}

std::expected<bool, std::string> update_live_pump_run_parameters(
    shell::LivePumpRun& run, uint64_t revision, std::span<const ContinuousParameterChange> changes,
    const std::function<void()>& between_passes) {
  return update_live_parameters(
      run.live_parameters, revision, changes,
      [&run] { return shell::live_pump_run_is_current(run.slot); }, between_passes);
}

std::expected<bool, std::string> update_live_render_pump_parameters(
    shell::LiveRenderPumpRuntimeState& state, std::string_view window_label, uint64_t run_id,
    uint64_t revision, std::span<const ContinuousParameterChange> changes,
    const std::function<void()>& between_passes) {
  if (window_label != "main") {
    return std::unexpected(std::string(kMainWindowRequired) + std::string(window_label));
  }
  // Shares ownership, so the run stays alive after the registry lock is released even if its table
  // entry is removed.
  std::shared_ptr<shell::LivePumpRun> run;
  {
    auto registry = state.registry.lock_ignoring_poison();
    const auto it = registry->runs.find(run_id);
    if (it == registry->runs.end()) return false;
    run = it->second;
  }
  return update_live_pump_run_parameters(*run, revision, changes, between_passes);
}

bool is_bounded_non_control_text(std::string_view text, size_t max_bytes) {
  // The limit counts bytes, so "é" uses two. Validity is checked first, which leaves the lossy
  // decoding below nothing to replace.
  if (text.empty() || text.size() > max_bytes || !base::is_valid_utf8(text)) return false;
  for (const char32_t c : base::decode_utf8_lossy(text)) {
    // Compared as code points because U+0080 to U+009F take two bytes in UTF-8, and their second
    // byte also occurs inside ordinary characters.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

std::expected<shell::LiveAudioOverrideTable, std::string> build_live_audio_override_table(
    std::span<const LiveRenderPumpAudioOverrideValue> overrides) {
  shell::LiveAudioOverrideTable table;
  for (const LiveRenderPumpAudioOverrideValue& entry : overrides) {
    if (!is_bounded_non_control_text(entry.targetId, kMaxOverrideTargetIdBytes)) {
      return std::unexpected(std::string(kBadOverrideTargetId));
    }
    if (!is_bounded_non_control_text(entry.parameterPath, kMaxOverrideParameterPathBytes)) {
      return std::unexpected(std::string(kBadOverrideParameterPath));
    }
    if (!std::isfinite(entry.value)) return std::unexpected(std::string(kOverrideValueNotFinite));
    // The outer lookup creates the target's entry on first use, and emplace refuses a path already
    // there: "a" with "gain" and "pan" is accepted, "a" with "gain" twice is not.
    if (!table[entry.targetId].emplace(entry.parameterPath, entry.value).second) {
      return std::unexpected(std::string(kDuplicateOverride));
    }
  }
  return table;
}

std::expected<bool, std::string> apply_live_pump_audio_overrides(
    shell::LiveRenderPumpRuntimeState& state, std::string_view window_label, uint64_t run_id,
    uint64_t revision, std::span<const LiveRenderPumpAudioOverrideValue> overrides) {
  if (window_label != "main") {
    return std::unexpected(std::string(kMainWindowRequired) + std::string(window_label));
  }
  if (revision == 0) return std::unexpected(std::string(kOverrideRevisionNotPositive));
  if (overrides.size() > kMaxLiveAudioOverrides) {
    return std::unexpected(std::string(kTooManyOverrides));
  }
  // Built before locking, so checking up to 512 entries does not hold up other users of the
  // registry.
  auto table = build_live_audio_override_table(overrides);
  if (!table) return std::unexpected(std::move(table.error()));

  // Held until return, so the status check, the lookup and the store see one registry state, and
  // the plain reference to the run below stays valid. The override lock is taken inside it.
  auto registry = state.registry.lock_ignoring_poison();
  const auto current = shell::live_render_pump_status_snapshot(state);
  if (!current || current->runId != run_id || current->phase == shell::LivePumpPhase::stopped) {
    return false;
  }
  const auto it = registry->runs.find(run_id);
  if (it == registry->runs.end()) return false;
  shell::LivePumpRun& run = *it->second;
  if (!shell::is_shared_buffer_transport(run.transport)) {
    return std::unexpected(std::string(kNativeRunRefusesOverrides));
  }
  auto stored = run.audio_overrides.lock_ignoring_poison();
  // The first snapshot has nothing to exceed, so any positive revision is taken. An empty table
  // still counts as stored, so clearing the overrides does not restart the numbering.
  if (stored->values && revision <= stored->revision) {
    return std::unexpected(std::string(kOverrideRevisionMustIncrease) +
                           std::to_string(stored->revision));
  }
  // Swaps in a new table instead of editing the old one, so a frame that already copied the
  // pointer keeps the values it started with.
  stored->values = std::make_shared<const shell::LiveAudioOverrideTable>(std::move(*table));
  stored->revision = revision;
  return true;
}

}  // namespace quorvane::live
