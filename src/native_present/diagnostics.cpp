/*
 * Counts what became of posted frames, and turns the counters into JSON, log lines and drain
 * proofs. Mailbox events reach one record under its own mutex and count when counting is on and
 * their session and epoch match the record's key. Rekeying moves that key to a new identity, and a
 * snapshot copies the record out for reporting. A drain proof wraps such a snapshot: the caller
 * raises the generation before draining, captures the proof afterwards and stores it with that
 * generation, so a newer raise makes the store refuse it. The proof has a second mutex, which is
 * not taken here while the record's is held.
 */
#include "native_present/diagnostics.h"

#include <algorithm>

#include <fmt/format.h>

#include <limits>

#include "logging/log.h"

namespace quorvane::native_present {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stops at kMax instead of wrapping to 0, which would make a long-lived total look like a fresh
// one.
void bump(std::uint64_t& counter) {
  if (counter != kMax) ++counter;
}

Json timing_json(const TimingStat& stat) {
  Json j;
  j["samples"] = stat.count;
  j["meanMs"] = stat.mean_ms();
  j["maxMs"] = stat.max_ms();
  return j;
}

// The rate is the inverse of the mean interval: a mean of 40 ms gives 1000 / 40 = 25 frames per
// second. A mean of 0 gives 0.0 instead of a division by zero.
double delivered_fps(const TimingStat& intervals) {
  const double mean = intervals.mean_ms();
  return mean > 0 ? 1000.0 / mean : 0.0;
}

// Null means the event has not been recorded, which keeps it apart from an age of 0. The age keeps
// its fraction: 1500 microseconds read as 1.5.
Json age_json(const std::optional<DiagnosticsClock::time_point>& at, DiagnosticsClock::time_point now) {
  if (!at) return nullptr;
  // An instant recorded after the snapshot's own (a racing writer) reads as age 0.
  const auto age = now > *at ? now - *at : DiagnosticsClock::duration::zero();
  return std::chrono::duration<double, std::milli>(age).count();
}

}  // namespace

// A stage that was not measured stays absent rather than becoming a zero, so it cannot be mistaken
// for a stage that took no time.
PresentTimings present_timings_of(std::chrono::nanoseconds acquire,
                                  std::optional<std::chrono::nanoseconds> upload,
                                  std::optional<std::chrono::nanoseconds> encode_submit_present) {
  // A clock that stepped back between two readings gives 0, never a negative stage.
  auto of = [](std::chrono::nanoseconds d) {
    return PerfDuration::from(std::max(d, std::chrono::nanoseconds::zero()));
  };
  PresentTimings timings;
  timings.acquire = of(acquire);
  if (upload) timings.upload = of(*upload);
  if (encode_submit_present) timings.encode_submit_present = of(*encode_submit_present);
  return timings;
}

std::string_view outcome_name(BenchmarkOutcomeKind kind) {
  switch (kind) {
    case BenchmarkOutcomeKind::presented: return "presented";
    case BenchmarkOutcomeKind::occluded: return "occluded";
    case BenchmarkOutcomeKind::rejected: return "rejected";
    case BenchmarkOutcomeKind::failed: return "failed";
  }
  // Reached only by a value outside the enumeration, for instance one cast from a number; it reads
  // as a failure.
  return "failed";
}

// The argument is an index into the disposition counters, so the order of the names must stay that
// of the counters. An index past the end, such as 6, reads as "panicked" instead of reading
// outside the array.
std::string_view viewport_disposition_name(std::size_t disposition) {
  static constexpr std::array<std::string_view, kViewportDispositions> kNames{
      "applied", "presented", "occluded", "geometryRejected", "presentFailed", "panicked"};
  return disposition < kNames.size() ? kNames[disposition] : std::string_view("panicked");
}

// All ages are measured against the snapshot's own instant, so they agree with each other and do
// not grow with the time spent building the JSON. The members appear in the order they are
// assigned here, because the JSON type keeps insertion order.
Json performance_json(const NativePresentPerformanceSnapshot& snapshot) {
  const NativePresentPerformance& r = snapshot.record;
  const auto now = snapshot.taken_at;
  Json j;
  j["runtimeEnabled"] = snapshot.runtime_enabled;
  j["captureEnabled"] = snapshot.capture_enabled;
  j["session"] = r.session;
  j["epoch"] = r.epoch;
  j["mailboxSubmissions"] = r.mailbox_submissions;
  j["mailboxDisplacements"] = r.mailbox_displacements;
  j["outcomes"] = r.frames.outcomes;
  j["presented"] = r.frames.presented;
  j["occluded"] = r.frames.occluded;
  j["rejected"] = r.frames.rejected;
  j["failed"] = r.frames.failed;
  // Both branches are wrapped in Json because the conditional needs one common type.
  j["lastOutcome"] = r.last_outcome ? Json(outcome_name(*r.last_outcome)) : Json(nullptr);
  j["lastOutcomeAgeMs"] = age_json(r.last_outcome_at, now);
  j["lastPresentedAgeMs"] = age_json(r.last_presented_at, now);
  j["presentationIntervals"] = timing_json(r.presentation_intervals);
  j["deliveredFps"] = delivered_fps(r.presentation_intervals);
  j["upload"] = timing_json(r.upload);
  j["acquire"] = timing_json(r.acquire);
  j["encodeSubmitPresent"] = timing_json(r.encode_submit_present);
  j["playbackOutcomes"] = r.playback.outcomes;
  j["playbackPresented"] = r.playback.presented;
  j["playbackOccluded"] = r.playback.occluded;
  j["playbackRejected"] = r.playback.rejected;
  j["playbackFailed"] = r.playback.failed;
  j["playbackPresentationIntervals"] = timing_json(r.playback_intervals);
  j["playbackDeliveredFps"] = delivered_fps(r.playback_intervals);
  j["playbackUpload"] = timing_json(r.playback_upload);
  j["playbackAcquire"] = timing_json(r.playback_acquire);
  j["playbackEncodeSubmitPresent"] = timing_json(r.playback_encode_submit_present);
  j["viewportUpdates"] = r.viewport_updates;
  // One flat key for each disposition counter, matched by position: index 3 pairs
  // "viewportGeometryRejected" with the fourth counter. A new disposition needs an entry here, in
  // viewport_disposition_name and in kViewportDispositions.
  static constexpr std::array<std::string_view, kViewportDispositions> kKeys{
      "viewportApplied",  "viewportPresented",     "viewportOccluded",
      "viewportGeometryRejected", "viewportPresentFailed", "viewportPanicked"};
  for (std::size_t i = 0; i < kViewportDispositions; ++i) {
    j[std::string(kKeys[i])] = r.viewport_dispositions[i];
  }
  j["lastViewportDisposition"] = r.last_viewport_disposition
                                     ? Json(viewport_disposition_name(*r.last_viewport_disposition))
                                     : Json(nullptr);
  j["lastViewportDispositionAgeMs"] = age_json(r.last_viewport_disposition_at, now);
  return j;
}

// "drained" is a constant because capture_drain_proof builds a proof only after it has found no
// work left.
Json drain_proof_json(const NativeDrainProof& proof) {
  Json j;
  j["drained"] = true;
  j["session"] = proof.session;
  j["epoch"] = proof.epoch;
  j["handoffNonce"] = proof.handoff_nonce;
  // Without acknowledgement modes the two members are left out, not written as null.
  if (proof.ack_modes) {
    j["completionBoundary"] = proof.ack_modes->completion_boundary;
    j["compositionBackend"] = proof.ack_modes->composition_backend;
  }
  // These four counts stay at their default of 0 in a proof from capture_drain_proof, which
  // answers an error when any work remains.
  j["pendingFrames"] = proof.pending_frames;
  j["inFlightFrames"] = proof.in_flight_frames;
  j["pendingViewports"] = proof.pending_viewports;
  j["inFlightViewports"] = proof.in_flight_viewports;
  j["performance"] = performance_json(proof.performance);
  return j;
}

// Rounds for the log only: a mean of 16.6667 becomes "16.67" and a rate of 59.94 becomes "59.9".
WorkerSummaryTexts worker_summary_texts(const WorkerSummary& summary) {
  return {fmt::format("{:.2f}", summary.interval_mean_ms), fmt::format("{:.2f}", summary.interval_max_ms),
          fmt::format("{:.1f}", summary.delivered_fps)};
}

void log_native_present_worker_summary(const WorkerSummary& summary) {
  // Checked first so that the three texts are not formatted when nobody would see them.
  if (!QV_LOG_ENABLED(logging::Level::debug, logging::kPerfTarget)) return;
  const WorkerSummaryTexts texts = worker_summary_texts(summary);
  QV_DEBUG(logging::kPerfTarget, "native present worker summary", {"session", summary.session},
           {"epoch", summary.epoch}, {"outcomes", summary.counts.outcomes},
           {"presented", summary.counts.presented}, {"occluded", summary.counts.occluded},
           {"rejected", summary.counts.rejected}, {"failed", summary.counts.failed},
           {"interval_samples", summary.interval_samples}, {"interval_mean_ms", texts.interval_mean_ms},
           {"interval_max_ms", texts.interval_max_ms}, {"delivered_fps", texts.delivered_fps});
}

// Starts the per-key figures again but keeps the running totals: mailbox totals, editor-path
// outcomes and timings, viewport counters and the last-event instants survive. Use reset_record to
// clear those too. The caller must hold the record's lock.
void rekey_record(NativePresentPerformance& record, std::uint64_t session, std::uint64_t epoch) {
  record.session = session;
  record.epoch = epoch;
  record.window_submissions = 0;
  record.window_displacements = 0;
  record.playback = {};
  record.playback_intervals = {};
  record.playback_upload = {};
  record.playback_acquire = {};
  record.playback_encode_submit_present = {};
  record.window = {};
  record.window_intervals = {};
  // Intervals are measured from these anchors; clearing them keeps the gap between the old key's
  // last frame and the new key's first one out of the statistics.
  record.interval_anchor.reset();
  record.playback_interval_anchor.reset();
  record.window_interval_anchor.reset();
}

void reset_record(NativePresentPerformance& record, std::uint64_t session, std::uint64_t epoch) {
  record = NativePresentPerformance{};
  record.session = session;
  record.epoch = epoch;
}

// Either source is enough, so switching capture off does not stop the counting while performance
// tracing is on.
bool NativePresentDiagnostics::counting_enabled() const {
  return capture_enabled() || logging::perf_tracing_enabled();
}

void NativePresentDiagnostics::set_capture(bool on) {
  // Relaxed order suffices because the flag publishes no other data; the record has its own mutex.
  capture_.store(on, std::memory_order_relaxed);
}

void NativePresentDiagnostics::record_native_mailbox_event(std::optional<FrameKey> submitted,
                                                           std::optional<FrameKey> displaced) {
  if (!counting_enabled()) return;
  std::uint64_t session = 0, epoch = 0, submissions = 0, displacements = 0;
  {
    // Counting goes on even after the lock was poisoned, while snapshot reports the poison as an
    // error.
    auto record = record_.lock_ignoring_poison();
    auto counts = [&](const std::optional<FrameKey>& key) {
      // A frame posted without an epoch is not counted. With the record keyed (7, 3), a frame of
      // (7, 3) counts and a late one of (7, 2) does not.
      return key && key->second && key->first == record->session && *key->second == record->epoch;
    };
    bool counted = false;
    if (counts(submitted)) {
      bump(record->window_submissions);
      bump(record->mailbox_submissions);
      counted = true;
    }
    // Judged apart from the submission, since the displaced frame may belong to an older epoch
    // than the one that replaced it.
    if (counts(displaced)) {
      bump(record->window_displacements);
      bump(record->mailbox_displacements);
      counted = true;
    }
    // The window is closed by submissions, not by displacements: the event that brings the count
    // to 60 goes on to the summary, and earlier ones return here.
    if (!counted || record->window_submissions < kSummaryWindow) return;
    session = record->session;
    epoch = record->epoch;
    // Read and zeroed in one step under the lock, so an event from another thread falls into
    // exactly one window.
    submissions = std::exchange(record->window_submissions, 0);
    displacements = std::exchange(record->window_displacements, 0);
  }
  // Logged from the copies after the lock is released, so writing the log does not hold up other
  // users of the record.
  QV_DEBUG(logging::kPerfTarget, "native present mailbox summary", {"session", session}, {"epoch", epoch},
           {"submissions", submissions}, {"displaced", displacements});
}

// The mailbox reports through this and displacement; each passes one half of the event and leaves
// the other empty.
void NativePresentDiagnostics::submission(std::uint64_t session, std::optional<std::uint64_t> epoch) {
  record_native_mailbox_event(FrameKey{session, epoch}, std::nullopt);
}

void NativePresentDiagnostics::displacement(std::uint64_t session, std::optional<std::uint64_t> epoch) {
  record_native_mailbox_event(std::nullopt, FrameKey{session, epoch});
}

// With counting off the key is left stale; configure_native_present_diagnostics brings it up to
// date when capture is switched on. A poisoned record is left as it is, and the caller is not
// told.
void NativePresentDiagnostics::rekey(std::uint64_t session, std::uint64_t epoch) {
  if (!counting_enabled()) return;
  auto record = record_.lock();
  if (!record) return;
  rekey_record(**record, session, epoch);
}

std::expected<NativePresentPerformanceSnapshot, std::string> NativePresentDiagnostics::snapshot() {
  NativePresentPerformanceSnapshot snapshot;
  snapshot.capture_enabled = capture_enabled();
  // Built from the flag already read, so a switch flipped in between cannot yield capture on with
  // runtime off.
  snapshot.runtime_enabled = snapshot.capture_enabled || logging::perf_tracing_enabled();
  auto record = record_.lock(kDiagnosticsPoisonedText);
  if (!record) return std::unexpected(std::move(record.error()));
  snapshot.record = **record;
  // Read while the lock is still held, so the instant belongs to the copied state.
  snapshot.taken_at = DiagnosticsClock::now();
  return snapshot;
}

// The new number is the caller's ticket for store_drain_proof. Raising it and dropping the old
// proof happen under one lock, so no reader sees the old proof with the new generation.
std::uint64_t NativePresentDiagnostics::raise_drain_proof_generation() {
  std::lock_guard lock(proof_mutex_);
  ++proof_generation_;
  proof_.reset();
  return proof_generation_;
}

bool NativePresentDiagnostics::store_drain_proof(std::uint64_t generation, NativeDrainProof proof) {
  std::lock_guard lock(proof_mutex_);
  // If a clear was given generation 4 and a rebind has since raised it to 5, the store with 4 is
  // refused and the proof is discarded.
  if (generation != proof_generation_) return false;
  proof_ = std::move(proof);
  return true;
}

std::optional<NativeDrainProof> NativePresentDiagnostics::stored_drain_proof() {
  std::lock_guard lock(proof_mutex_);
  // Answers a copy, so a later raise does not affect what the caller holds.
  return proof_;
}

std::expected<std::optional<NativeDrainProof>, std::string> capture_drain_proof(
    NativePresentDiagnostics& diagnostics, bool counting, std::uint64_t session,
    std::uint64_t epoch, std::uint64_t handoff_nonce,
    std::optional<NativePresentAckModes> ack_modes, const MailboxSummary& summary) {
  // An empty optional is a success, not an error: there is nothing to prove. The flag is the
  // caller's early reading, so counting switched on during the drain does not produce a proof with
  // partial figures.
  if (!counting) return std::optional<NativeDrainProof>();
  auto snapshot = diagnostics.snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // Guards against attributing another identity's counters to this drain. It must run before the
  // epoch advances, since rekeying to the next epoch would make it fail.
  if (snapshot->record.session != session || snapshot->record.epoch != epoch) {
    return std::unexpected(std::string("native presenter diagnostics key changed during benchmark drain"));
  }
  // One leftover of either kind, queued or in flight, is enough to refuse the proof.
  if (summary.frame_pending || summary.viewport_pending || summary.frames_in_flight != 0 ||
      summary.viewports_in_flight != 0) {
    return std::unexpected(std::string("native presenter proof retained queued work"));
  }
  NativeDrainProof proof;
  proof.session = session;
  proof.epoch = epoch;
  proof.handoff_nonce = handoff_nonce;
  proof.ack_modes = std::move(ack_modes);
  proof.performance = std::move(*snapshot);
  return std::optional<NativeDrainProof>(std::move(proof));
}

}  // namespace quorvane::native_present
