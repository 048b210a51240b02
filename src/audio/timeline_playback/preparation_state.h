#pragma once
// The timeline audio preparation state of the process: the single-flight ledger of decoded
// sources and the leases under which the page prepares authored clips.
//
// A lease id is the process's instance key (a random version-4 UUID), ":" and an ordinal
// counted from 1 that is never issued twice. At most 24 leases live at once. The
// preparation of an authored clip binds its lease once to the clip's cache file; while a
// lease binds a file, pruning the authored clip folder keeps that file. Retiring a lease
// (or draining them all) clears its `active` flag, which the work still running for it
// polls. Pruning runs under the ledger's lock, so no lease binds a file during a prune.
//
// A poisoned lock (a holder left by exception) fails every later use with an exception
// whose text names the lock: "timeline audio preparation ledger".

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/timeline_playback/normalization_ledger.h"
#include "base/poisonable.h"
#include "base/unique_fd.h"

namespace quorvane::audio::timeline_playback {

inline constexpr std::size_t kMaxTimelineAudioLeases = 24;
inline constexpr std::string_view kTooManyLeases = "Too many active audio playback preparations";
inline constexpr std::string_view kLeaseOrdinalExhausted =
    "Audio preparation lease ordinal exhausted";
inline constexpr std::string_view kLeaseRetired = "Audio source preparation lease retired";
inline constexpr std::string_view kLeaseAlreadyBound = "Audio preparation lease is already bound";
inline constexpr std::string_view kPreparationLedgerLock = "timeline audio preparation ledger";

using LeaseFlag = std::shared_ptr<std::atomic<bool>>;

struct TimelineAudioLeaseEntry {
  std::optional<std::filesystem::path> bound_path;
  LeaseFlag active;
  // The bound file once installed, held (`hold_audio_cache_file`) while the lease lives, so
  // that the prunes of another editor sharing the cache folder spare it.
  std::shared_ptr<const base::UniqueFd> hold;
};

struct TimelineAudioPreparationLedger {
  std::string instance_key;
  std::map<std::string, TimelineAudioLeaseEntry, std::less<>> leases;
  std::uint64_t last_ordinal = 0;
};

struct BoundTimelineAudioLease {
  std::string lease_id;
  std::filesystem::path cache_path;
  LeaseFlag active;  // the lease's own flag: cleared when it is retired
};

class TimelineAudioPreparationState {
public:
  // A fresh instance key; `last_ordinal` is where the lease count starts (0: the first
  // lease has ordinal 1).
  explicit TimelineAudioPreparationState(std::uint64_t last_ordinal = 0);

  std::shared_ptr<AudioNormalizationLedger> normalization() const { return normalization_; }
  std::string instance_key() const;
  std::size_t lease_count() const;

  std::expected<std::string, std::string> reserve_lease();
  std::expected<BoundTimelineAudioLease, std::string> bind_lease(std::string_view lease_id,
                                                                 const std::filesystem::path& cache_path);
  // True when `lease_id` is one this ledger issued (written canonically); the lease, if
  // still there, is retired and `authored_folder` pruned. False changes nothing.
  bool retire_lease(std::string_view lease_id, const std::filesystem::path& authored_folder);
  // Prunes `authored_folder`, keeping every file a lease is bound to.
  void prune_cache(const std::filesystem::path& authored_folder);
  // Runs `action` under the ledger's lock when the lease is still in the ledger, bound to
  // `cache_path`, holds that very flag and is active; otherwise "Audio source preparation
  // lease retired" and `action` does not run. Installing a rendered file happens in `action`,
  // so no retirement or prune falls between the check and the install.
  std::expected<void, std::string> while_current(const BoundTimelineAudioLease& lease,
                                                 const std::filesystem::path& cache_path,
                                                 const std::function<void()>& action = {});
  // Retires every lease; ids already issued stay used.
  void drain_leases();

private:
  base::Poisonable<TimelineAudioPreparationLedger>::Guard lock() const;
  std::shared_ptr<AudioNormalizationLedger> normalization_;
  mutable base::Poisonable<TimelineAudioPreparationLedger> preparation_;
};

// The process's one preparation state.
std::shared_ptr<TimelineAudioPreparationState> managed_timeline_audio_preparation_state();

// The ledger services under the names their callers use.
std::expected<std::string, std::string> reserve_timeline_audio_lease(
    TimelineAudioPreparationState& state);
std::expected<BoundTimelineAudioLease, std::string> bind_timeline_audio_lease(
    TimelineAudioPreparationState& state, std::string_view lease_id,
    const std::filesystem::path& cache_path);
bool retire_timeline_audio_lease(TimelineAudioPreparationState& state, std::string_view lease_id,
                                 const std::filesystem::path& authored_folder);
void prune_timeline_audio_cache(TimelineAudioPreparationState& state,
                                const std::filesystem::path& authored_folder);
std::expected<AudioNormalizationTicket, std::string> join_audio_normalization(
    const TimelineAudioPreparationState& state, const std::filesystem::path& cache_file);
void record_audio_normalization_result(AudioNormalizationTicket& ticket,
                                       NormalizationOutcome outcome);

}  // namespace quorvane::audio::timeline_playback
