/*
 * Keeps the table of leases behind one poisonable lock; a locking operation takes it through
 * `lock()` and does its whole work under it, prunes and installs included. A lease is reserved,
 * bound, checked by `while_current`, then retired or drained. Running work shares the lease's
 * atomic flag with the table and can poll it without the lock. Decoding has a ledger of its own,
 * reached without this lock.
 */
#include "audio/timeline_playback/preparation_state.h"

#include <charconv>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "audio/timeline_playback/cache_prune.h"
#include "base/atomic_file.h"

namespace quorvane::audio::timeline_playback {

namespace {

// `issued_ordinal` compares ids with this exact spelling (ordinal 7 of key K is "K:7"), so both
// depend on the format.
std::string lease_id_for(std::string_view instance_key, std::uint64_t ordinal) {
  std::string id(instance_key);
  id.push_back(':');
  id.append(std::to_string(ordinal));
  return id;
}

// The ordinal of an id this ledger issued, written canonically.
std::optional<std::uint64_t> issued_ordinal(const TimelineAudioPreparationLedger& ledger,
                                            std::string_view id) {
  const auto colon = id.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (id.substr(0, colon) != ledger.instance_key) return std::nullopt;
  const auto digits = id.substr(colon + 1);
  std::uint64_t ordinal = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ordinal);
  // `from_chars` stops at the first character that is no digit: "12x" yields 12 with `end` at the
  // "x", so the end is checked besides the error.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (ordinal < 1 || ordinal > ledger.last_ordinal) return std::nullopt;
  // "K:007" parses as 7 and can pass the range check, but spelled again it is "K:7", so it is
  // refused.
  if (lease_id_for(ledger.instance_key, ordinal) != id) return std::nullopt;
  return ordinal;
}

void retire_entry(TimelineAudioLeaseEntry& entry) {
  // Seen through each copy of the pointer, such as the one in a `BoundTimelineAudioLease`; erasing
  // the entry alone would not tell the running work.
  if (entry.active) entry.active->store(false);
}

// The caller holds the ledger's lock until this returns; otherwise a lease could bind a file after
// `live` was collected and lose it to the prune.
void prune_unbound(const TimelineAudioPreparationLedger& ledger,
                   const std::filesystem::path& authored_folder) {
  LivePaths live;
  for (const auto& [id, entry] : ledger.leases) {
    if (entry.bound_path) live.insert(*entry.bound_path);
  }
  prune_audio_cache_dir(authored_folder, live);
}

}  // namespace

TimelineAudioPreparationState::TimelineAudioPreparationState(std::uint64_t last_ordinal)
    : normalization_(std::make_shared<AudioNormalizationLedger>()),
      preparation_(std::in_place, TimelineAudioPreparationLedger{
                                      .instance_key = base::random_uuid_v4(),
                                      .leases = {},
                                      .last_ordinal = last_ordinal}) {}

base::Poisonable<TimelineAudioPreparationLedger>::Guard TimelineAudioPreparationState::lock()
    const {
  auto guard = preparation_.lock(kPreparationLedgerLock);
  // Poisoning is thrown, not returned, so the operations that answer `std::expected` can throw as
  // well.
  if (!guard) throw std::logic_error(std::string(kPreparationLedgerLock));
  return std::move(*guard);
}

std::string TimelineAudioPreparationState::instance_key() const { return lock()->instance_key; }

std::size_t TimelineAudioPreparationState::lease_count() const { return lock()->leases.size(); }

std::expected<std::string, std::string> TimelineAudioPreparationState::reserve_lease() {
  auto ledger = lock();
  if (ledger->leases.size() >= kMaxTimelineAudioLeases) {
    return std::unexpected(std::string(kTooManyLeases));
  }
  // Without this check the next ordinal would wrap to 0 and the count would start over.
  if (ledger->last_ordinal == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(std::string(kLeaseOrdinalExhausted));
  }
  auto id = lease_id_for(ledger->instance_key, ledger->last_ordinal + 1);
  ledger->leases.emplace(id, TimelineAudioLeaseEntry{
                                 .bound_path = std::nullopt,
                                 .active = std::make_shared<std::atomic<bool>>(true)});
  ++ledger->last_ordinal;
  return id;
}

std::expected<BoundTimelineAudioLease, std::string> TimelineAudioPreparationState::bind_lease(
    std::string_view lease_id, const std::filesystem::path& cache_path) {
  auto ledger = lock();
  const auto found = ledger->leases.find(lease_id);
  if (found == ledger->leases.end()) return std::unexpected(std::string(kLeaseRetired));
  if (found->second.bound_path) return std::unexpected(std::string(kLeaseAlreadyBound));
  found->second.bound_path = cache_path;
  return BoundTimelineAudioLease{
      .lease_id = found->first, .cache_path = cache_path, .active = found->second.active};
}

bool TimelineAudioPreparationState::retire_lease(std::string_view lease_id,
                                                 const std::filesystem::path& authored_folder) {
  auto ledger = lock();
  // The answer rests on the id, not on the entry: retiring a lease twice answers true and prunes
  // both times, while a foreign id returns before any prune.
  if (!issued_ordinal(*ledger, lease_id)) return false;
  if (const auto found = ledger->leases.find(lease_id); found != ledger->leases.end()) {
    retire_entry(found->second);
    // Erased before the prune, so that its file no longer counts as live unless another lease
    // binds it.
    ledger->leases.erase(found);
  }
  prune_unbound(*ledger, authored_folder);
  return true;
}

void TimelineAudioPreparationState::prune_cache(const std::filesystem::path& authored_folder) {
  auto ledger = lock();
  prune_unbound(*ledger, authored_folder);
}

std::expected<void, std::string> TimelineAudioPreparationState::while_current(
    const BoundTimelineAudioLease& lease, const std::filesystem::path& cache_path,
    const std::function<void()>& action) {
  auto ledger = lock();
  const auto found = ledger->leases.find(lease.lease_id);
  // Paths are compared as target keys, so "a//b.wav" matches "a/b.wav", and flags by pointer
  // identity. Two empty flags would compare equal, hence the null test before `load`.
  const bool current = found != ledger->leases.end() && found->second.bound_path &&
                       normalization_target_key(*found->second.bound_path) ==
                           normalization_target_key(cache_path) &&
                       found->second.active == lease.active && lease.active && lease.active->load();
  if (!current) return std::unexpected(std::string(kLeaseRetired));
  // Runs with the guard held: `action` must not call a locking method of this state, and an
  // exception from it poisons the lock.
  if (action) action();
  // Comes after `action`, which may be what puts the file in place. A failed hold is no error: the
  // entry stays without one and the next call tries again.
  if (!found->second.hold) {
    if (base::UniqueFd held = hold_audio_cache_file(cache_path)) {
      found->second.hold = std::make_shared<const base::UniqueFd>(std::move(held));
    }
  }
  return {};
}

void TimelineAudioPreparationState::drain_leases() {
  auto ledger = lock();
  for (auto& [id, entry] : ledger->leases) retire_entry(entry);
  // `last_ordinal` stays, so `retire_lease` still answers true for a drained id. Nothing is pruned
  // here; the files wait for a later prune.
  ledger->leases.clear();
}

std::shared_ptr<TimelineAudioPreparationState> managed_timeline_audio_preparation_state() {
  // Built on the first call, and only once even when several threads make that call together.
  static const auto state = std::make_shared<TimelineAudioPreparationState>();
  return state;
}

std::expected<std::string, std::string> reserve_timeline_audio_lease(
    TimelineAudioPreparationState& state) {
  return state.reserve_lease();
}

std::expected<BoundTimelineAudioLease, std::string> bind_timeline_audio_lease(
    TimelineAudioPreparationState& state, std::string_view lease_id,
    const std::filesystem::path& cache_path) {
  return state.bind_lease(lease_id, cache_path);
}

bool retire_timeline_audio_lease(TimelineAudioPreparationState& state, std::string_view lease_id,
                                 const std::filesystem::path& authored_folder) {
  return state.retire_lease(lease_id, authored_folder);
}

void prune_timeline_audio_cache(TimelineAudioPreparationState& state,
                                const std::filesystem::path& authored_folder) {
  state.prune_cache(authored_folder);
}

std::expected<AudioNormalizationTicket, std::string> join_audio_normalization(
    const TimelineAudioPreparationState& state, const std::filesystem::path& cache_file) {
  return state.normalization()->acquire(cache_file);
}

void record_audio_normalization_result(AudioNormalizationTicket& ticket,
                                       NormalizationOutcome outcome) {
  ticket.record(std::move(outcome));
}

}  // namespace quorvane::audio::timeline_playback
