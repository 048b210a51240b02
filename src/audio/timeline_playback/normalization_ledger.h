#pragma once
// Single-flight decoding of timeline audio sources into the cache.
//
// Each decoded cache file is produced by one worker, the leader; every other request for
// the same file follows: it waits until the leader records the outcome and reports it as
// its own. At most 24 tickets (leaders and followers) are live and at most 8 files are in
// progress. A leader whose ticket goes away without an outcome (an error or an exception
// on the way) leaves its followers "Audio normalization worker ended before completion".

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/poisonable.h"

namespace quorvane::audio::timeline_playback {

inline constexpr std::size_t kMaxPendingNormalizations = 24;
inline constexpr std::size_t kMaxActiveNormalizations = 8;
inline constexpr std::string_view kTooManyPendingNormalizations =
    "Too many pending audio source normalizations";
inline constexpr std::string_view kTooManyActiveNormalizations =
    "Too many active audio source normalizations";
inline constexpr std::string_view kNormalizationWorkerEnded =
    "Audio normalization worker ended before completion";
// The names a poisoned lock fails with.
inline constexpr std::string_view kNormalizationLedgerLock = "audio normalization ledger";
inline constexpr std::string_view kNormalizationResultLock = "audio normalization result";

// The key under which a target path is in progress: its components joined by "/", with
// repeated separators and "." components left out ("a//./b" and "a/b" are one target;
// letter case and "\" count as name characters).
std::string normalization_target_key(const std::filesystem::path& target);

// Success, or the leader's failure text.
using NormalizationOutcome = std::expected<void, std::string>;

struct AudioNormalizationSlot {
  std::mutex mutex;
  std::condition_variable completion;
  std::optional<NormalizationOutcome> outcome;  // empty while pending
  bool poisoned = false;  // a holder of `mutex` left by exception
};

struct AudioNormalizationLedgerTables {
  std::map<std::string, std::shared_ptr<AudioNormalizationSlot>> slots;
  std::size_t pending = 0;
};

class AudioNormalizationLedger;

// One live request for a target. Move-only; its destruction releases it.
class AudioNormalizationTicket {
public:
  AudioNormalizationTicket(AudioNormalizationTicket&& other) noexcept;
  AudioNormalizationTicket& operator=(AudioNormalizationTicket&&) = delete;
  AudioNormalizationTicket(const AudioNormalizationTicket&) = delete;
  AudioNormalizationTicket& operator=(const AudioNormalizationTicket&) = delete;
  ~AudioNormalizationTicket();

  const std::filesystem::path& target() const { return target_; }
  bool leader() const { return leader_; }
  bool completed() const { return completed_; }

  // The leader's outcome: followers wake, and the target leaves the ledger so that the next
  // request leads afresh. Marks the ticket completed.
  void record(NormalizationOutcome outcome);
  // A follower's wait for the leader's outcome (no time-out: the leader's release sets one).
  NormalizationOutcome wait() const;

private:
  friend class AudioNormalizationLedger;
  AudioNormalizationTicket(std::filesystem::path target, std::string key,
                           std::shared_ptr<AudioNormalizationLedger> ledger,
                           std::shared_ptr<AudioNormalizationSlot> slot, bool leader);
  std::filesystem::path target_;
  std::string key_;
  std::shared_ptr<AudioNormalizationLedger> ledger_;
  std::shared_ptr<AudioNormalizationSlot> slot_;
  bool leader_ = false;
  bool completed_ = false;
};

class AudioNormalizationLedger : public std::enable_shared_from_this<AudioNormalizationLedger> {
public:
  // Joins the normalization of `target` or starts it (the ticket then leads).
  std::expected<AudioNormalizationTicket, std::string> acquire(const std::filesystem::path& target);

  // Live tickets and targets in progress.
  std::size_t pending() const;
  std::size_t active() const;

private:
  friend class AudioNormalizationTicket;
  void record(const std::string& key, const std::shared_ptr<AudioNormalizationSlot>& slot,
              NormalizationOutcome outcome);
  void release_one();
  mutable base::Poisonable<AudioNormalizationLedgerTables> tables_;
};

}  // namespace quorvane::audio::timeline_playback
