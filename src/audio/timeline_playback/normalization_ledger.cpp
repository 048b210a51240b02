/*
 * Lets concurrent requests for one target file share a single normalization. An acquire for a key
 * without a slot creates one and gets the leader ticket; later ones join that slot and can wait
 * for its outcome. The leader's `record` stores the outcome, takes the slot out of the table and
 * wakes the waiters. Tables and slots have separate locks, and `record` releases the slot's before
 * taking the tables'.
 */
#include "audio/timeline_playback/normalization_ledger.h"

#include <stdexcept>
#include <utility>

namespace quorvane::audio::timeline_playback {

namespace {

[[noreturn]] void fail_poisoned(std::string_view lock_name) {
  throw std::logic_error(std::string(lock_name));
}

template <class Poisonable>
auto lock_or_fail(Poisonable& value, std::string_view lock_name) {
  auto guard = value.lock(lock_name);
  if (!guard) fail_poisoned(lock_name);
  return std::move(*guard);
}

// Holds a slot's mutex; leaving by exception poisons the slot.
class SlotLock {
public:
  explicit SlotLock(AudioNormalizationSlot& slot)
      : slot_(slot), lock_(slot.mutex), exceptions_(std::uncaught_exceptions()) {
    if (slot_.poisoned) fail_poisoned(kNormalizationResultLock);
  }
  ~SlotLock() {
    // Compares counts rather than testing for any exception, because a ticket destroyed during
    // unwinding also records through this lock and must not poison the slot.
    if (std::uncaught_exceptions() > exceptions_) slot_.poisoned = true;
  }
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;
  std::unique_lock<std::mutex>& lock() { return lock_; }

private:
  AudioNormalizationSlot& slot_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

}  // namespace

// Two spellings of a path share a slot when only repeated slashes, "." parts or a trailing slash
// differ: "/a//./b/" gives "/a/b". A ".." part stays, since dropping it could name another file
// across a symbolic link.
std::string normalization_target_key(const std::filesystem::path& target) {
  const std::string& text = target.native();
  std::string key;
  if (!text.empty() && text.front() == '/') key.push_back('/');
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!first) key.push_back('/');
      key.append(part);
      first = false;
    }
    start = end + 1;
  }
  return key;
}

AudioNormalizationTicket::AudioNormalizationTicket(std::filesystem::path target, std::string key,
                                                   std::shared_ptr<AudioNormalizationLedger> ledger,
                                                   std::shared_ptr<AudioNormalizationSlot> slot,
                                                   bool leader)
    : target_(std::move(target)),
      key_(std::move(key)),
      ledger_(std::move(ledger)),
      slot_(std::move(slot)),
      leader_(leader) {}

AudioNormalizationTicket::AudioNormalizationTicket(AudioNormalizationTicket&& other) noexcept
    : target_(std::move(other.target_)),
      key_(std::move(other.key_)),
      ledger_(std::move(other.ledger_)),
      slot_(std::move(other.slot_)),
      leader_(other.leader_),
      completed_(other.completed_) {}

AudioNormalizationTicket::~AudioNormalizationTicket() {
  // `acquire` moves its ticket into the result while the tables are still locked; the emptied one
  // must return here, or it would lock them again and lower the pending count once too often.
  if (!ledger_) return;  // moved from
  // A leader that goes without recording leaves an error as the outcome, so waiters do not block
  // forever.
  if (leader_ && !completed_) {
    ledger_->record(key_, slot_, std::unexpected(std::string(kNormalizationWorkerEnded)));
  }
  ledger_->release_one();
}

void AudioNormalizationTicket::record(NormalizationOutcome outcome) {
  ledger_->record(key_, slot_, std::move(outcome));
  completed_ = true;
}

NormalizationOutcome AudioNormalizationTicket::wait() const {
  SlotLock lock(*slot_);
  // The predicate also covers an outcome stored before this wait began, which returns at once.
  slot_->completion.wait(lock.lock(), [&] { return slot_->outcome.has_value(); });
  return *slot_->outcome;
}

std::expected<AudioNormalizationTicket, std::string> AudioNormalizationLedger::acquire(
    const std::filesystem::path& target) {
  std::string key = normalization_target_key(target);
  auto tables = lock_or_fail(tables_, kNormalizationLedgerLock);
  // Pending counts living tickets, joiners included, so this limit applies to every request; the
  // limit on slots below stops only new targets.
  if (tables->pending >= kMaxPendingNormalizations) {
    return std::unexpected(std::string(kTooManyPendingNormalizations));
  }
  if (const auto found = tables->slots.find(key); found != tables->slots.end()) {
    auto slot = found->second;
    ++tables->pending;
    return AudioNormalizationTicket(target, std::move(key), shared_from_this(), std::move(slot),
                                    false);
  }
  if (tables->slots.size() >= kMaxActiveNormalizations) {
    return std::unexpected(std::string(kTooManyActiveNormalizations));
  }
  auto slot = std::make_shared<AudioNormalizationSlot>();
  tables->slots.emplace(key, slot);
  ++tables->pending;
  return AudioNormalizationTicket(target, std::move(key), shared_from_this(), std::move(slot),
                                  true);
}

void AudioNormalizationLedger::record(const std::string& key,
                                      const std::shared_ptr<AudioNormalizationSlot>& slot,
                                      NormalizationOutcome outcome) {
  {
    SlotLock lock(*slot);
    // Stored before the slot leaves the table: whoever still finds the slot gets this outcome, and
    // an acquire after the removal starts a new run.
    slot->outcome = std::move(outcome);
  }
  {
    auto tables = lock_or_fail(tables_, kNormalizationLedgerLock);
    // Only this very slot leaves: a later slot of the same target stays.
    if (const auto found = tables->slots.find(key);
        found != tables->slots.end() && found->second == slot) {
      tables->slots.erase(found);
    }
  }
  slot->completion.notify_all();
}

void AudioNormalizationLedger::release_one() {
  auto tables = lock_or_fail(tables_, kNormalizationLedgerLock);
  --tables->pending;
}

std::size_t AudioNormalizationLedger::pending() const {
  return lock_or_fail(tables_, kNormalizationLedgerLock)->pending;
}

std::size_t AudioNormalizationLedger::active() const {
  return lock_or_fail(tables_, kNormalizationLedgerLock)->slots.size();
}

}  // namespace quorvane::audio::timeline_playback
