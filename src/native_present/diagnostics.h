#pragma once
// The native presenter's diagnostics: one record per `NativePresentation` of what became of
// the frames and viewport updates of the current (session, epoch), and the drain proof that
// a counted drain leaves behind.
//
// The clear of pending native frames stores its proof like this:
//
//   const bool counting = presentation.diagnostics.counting_enabled();  // read once
//   // identity locks held, (s, e, n) current:
//   const std::uint64_t generation = raise_drain_proof_generation(presentation.diagnostics);
//   ... drain (s, e) without identity locks ...
//   // lifecycle mutex and write lock held, (s, e, n) still current:
//   auto proof = capture_drain_proof(presentation.diagnostics, counting, s, e, n, ack_modes,
//                                    mailbox->summary());
//   // proof: the error text (fails the clear), none (counting off) or the proof
//   ... advance the epoch ...
//   bool stored = store_drain_proof(presentation.diagnostics, generation, std::move(**proof));
//
// `store_drain_proof` keeps the proof only when no rebind, uninstall, reset or newer clear
// raised the proof generation since `raise_drain_proof_generation` answered `generation`.
//
// Counting is off unless the capture switch is on or the render-performance tracing target
// (`quorvane::perf` at debug) is enabled. Every counter saturates at 2^64 - 1; durations are
// microseconds. Lock order: identity locks, then the record, then the drain-proof record;
// the record's mutex is never held while another native-present lock is taken.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/poisonable.h"
#include "json/nlohmann.h"
#include "logging/perf.h"
#include "native_present/mailbox.h"

namespace quorvane::native_present {

using DiagnosticsClock = std::chrono::steady_clock;
using logging::PerfDuration;
using logging::TimingStat;

inline constexpr std::string_view kDiagnosticsPoisonedText =
    "native presenter diagnostics lock is poisoned";
inline constexpr std::uint64_t kSummaryWindow = 60;

// How one frame (or a viewport update standing for one) ended, as counted.
enum class BenchmarkOutcomeKind : std::uint8_t { presented = 0, occluded = 1, rejected = 2, failed = 3 };
std::string_view outcome_name(BenchmarkOutcomeKind kind);

// The six viewport dispositions, in the order of their counters: applied, presented,
// occluded, geometryRejected, presentFailed, panicked.
inline constexpr std::size_t kViewportDispositions = 6;
std::string_view viewport_disposition_name(std::size_t disposition);

// The stage timings an output presenter reports with a completion.
struct PresentTimings {
  std::optional<PerfDuration> upload;
  PerfDuration acquire;
  std::optional<PerfDuration> encode_submit_present;
  friend bool operator==(const PresentTimings& a, const PresentTimings& b) {
    auto key = [](const std::optional<PerfDuration>& d) {
      return d ? std::optional(std::pair(d->seconds, d->nanoseconds)) : std::nullopt;
    };
    return key(a.upload) == key(b.upload) && key(a.acquire) == key(b.acquire) &&
           key(a.encode_submit_present) == key(b.encode_submit_present);
  }
};

// An output presenter's stage timings of one frame as the diagnostics count them.
PresentTimings present_timings_of(std::chrono::nanoseconds acquire,
                                  std::optional<std::chrono::nanoseconds> upload,
                                  std::optional<std::chrono::nanoseconds> encode_submit_present);

struct OutcomeCounters {
  std::uint64_t outcomes = 0;
  std::uint64_t presented = 0;
  std::uint64_t occluded = 0;
  std::uint64_t rejected = 0;
  std::uint64_t failed = 0;
  bool operator==(const OutcomeCounters&) const = default;
};

// `NativePresentPerformance`.
struct NativePresentPerformance {
  using Instant = DiagnosticsClock::time_point;

  std::uint64_t session = 0, epoch = 0;  // the key

  // Mailbox summary window and totals.
  std::uint64_t window_submissions = 0, window_displacements = 0;
  std::uint64_t mailbox_submissions = 0, mailbox_displacements = 0;

  // Editor-path frame outcomes and timings.
  OutcomeCounters frames;
  TimingStat presentation_intervals, upload, acquire, encode_submit_present;

  // Live playback path (outcomes posted with an epoch).
  OutcomeCounters playback;
  TimingStat playback_intervals, playback_upload, playback_acquire, playback_encode_submit_present;

  // Viewport updates and their dispositions.
  std::uint64_t viewport_updates = 0;
  std::array<std::uint64_t, kViewportDispositions> viewport_dispositions{};

  std::optional<BenchmarkOutcomeKind> last_outcome;
  std::optional<Instant> last_outcome_at;
  std::optional<Instant> last_presented_at;
  std::optional<std::size_t> last_viewport_disposition;
  std::optional<Instant> last_viewport_disposition_at;

  // Anchors of the presentation intervals: editor path, playback path, worker summary window.
  std::optional<Instant> interval_anchor, playback_interval_anchor, window_interval_anchor;

  // Worker summary window.
  OutcomeCounters window;
  TimingStat window_intervals;
};

// A copy of the record with the switches, taken at one instant.
struct NativePresentPerformanceSnapshot {
  bool runtime_enabled = false;
  bool capture_enabled = false;
  NativePresentPerformance record;
  DiagnosticsClock::time_point taken_at;
};

// The object "performance" with its members in order.
nlohmann::ordered_json performance_json(const NativePresentPerformanceSnapshot& snapshot);

// The acknowledgement modes a presenter reports (none on this platform's window hosts).
struct NativePresentAckModes {
  std::string completion_boundary;
  std::string composition_backend;
};

// `NativeDrainProof`, answered as "lastCompleted".
struct NativeDrainProof {
  std::uint64_t session = 0, epoch = 0, handoff_nonce = 0;
  std::optional<NativePresentAckModes> ack_modes;
  std::uint64_t pending_frames = 0, in_flight_frames = 0;
  std::uint64_t pending_viewports = 0, in_flight_viewports = 0;
  NativePresentPerformanceSnapshot performance;
};
nlohmann::ordered_json drain_proof_json(const NativeDrainProof& proof);

// The worker summary's values ("native present worker summary").
struct WorkerSummary {
  std::uint64_t session = 0, epoch = 0;
  OutcomeCounters counts;
  std::uint64_t interval_samples = 0;
  double interval_mean_ms = 0;
  double interval_max_ms = 0;
  double delivered_fps = 0;
};
// The three texts of the summary: mean and max with two decimals, the rate with one.
struct WorkerSummaryTexts {
  std::string interval_mean_ms, interval_max_ms, delivered_fps;
};
WorkerSummaryTexts worker_summary_texts(const WorkerSummary& summary);
void log_native_present_worker_summary(const WorkerSummary& summary);

// The record, its capture switch and the drain-proof record. Also the mailbox's counter.
class NativePresentDiagnostics : public MailboxCounter {
public:
  // Counting is on: capture, or render-performance tracing.
  bool counting_enabled() const;
  bool capture_enabled() const { return capture_.load(std::memory_order_relaxed); }
  // The capture switch alone; the key stays. Switching capture on for the current identity
  // goes through `configure_native_present_diagnostics` (diagnostics_commands.h), which also
  // re-keys the record to the current (session, epoch).
  void set_capture(bool on);

  // `record_native_mailbox_event`: a new frame and/or a displaced one, each counted when it
  // carries an epoch and its (session, epoch) is the key. Logs "native present mailbox
  // summary" after 60 counted submissions.
  void record_native_mailbox_event(std::optional<FrameKey> submitted, std::optional<FrameKey> displaced);
  void submission(std::uint64_t session, std::optional<std::uint64_t> epoch) override;
  void displacement(std::uint64_t session, std::optional<std::uint64_t> epoch) override;

  // `rekey_native_present_diagnostics`: with counting on, the key becomes (session, epoch)
  // and the summary windows, playback counters and the three anchors start again.
  void rekey(std::uint64_t session, std::uint64_t epoch);

  // `native_present_diagnostics_snapshot`.
  std::expected<NativePresentPerformanceSnapshot, std::string> snapshot();

  // The record under its mutex (the samplers and the configuration command).
  base::Poisonable<NativePresentPerformance>& record() { return record_; }

  // The drain-proof record. Raising the generation clears the stored proof; answers the new
  // generation.
  std::uint64_t raise_drain_proof_generation();
  bool store_drain_proof(std::uint64_t generation, NativeDrainProof proof);
  std::optional<NativeDrainProof> stored_drain_proof();

private:
  std::atomic<bool> capture_{false};
  base::Poisonable<NativePresentPerformance> record_;
  std::mutex proof_mutex_;
  std::uint64_t proof_generation_ = 0;
  std::optional<NativeDrainProof> proof_;
};

// Re-keying as a mailbox rebind and an epoch advance apply it (also the configuration
// command without reset): key, summary windows, playback counters and statistics, anchors.
void rekey_record(NativePresentPerformance& record, std::uint64_t session, std::uint64_t epoch);
// Every counter, statistic, instant and the key (the configuration command's reset).
void reset_record(NativePresentPerformance& record, std::uint64_t session, std::uint64_t epoch);

// Free forms of the proof operations, for the clear command.
inline std::uint64_t raise_drain_proof_generation(NativePresentDiagnostics& diagnostics) {
  return diagnostics.raise_drain_proof_generation();
}
inline bool store_drain_proof(NativePresentDiagnostics& diagnostics, std::uint64_t generation,
                              NativeDrainProof proof) {
  return diagnostics.store_drain_proof(generation, std::move(proof));
}

// The proof of a drain of (session, epoch, handoff_nonce) that left `summary` behind: none
// when counting is off; the snapshot's error; "native presenter diagnostics key changed
// during benchmark drain" when the key is no longer (session, epoch); "native presenter proof
// retained queued work" when the summary shows pending or in-flight work of the session.
std::expected<std::optional<NativeDrainProof>, std::string> capture_drain_proof(
    NativePresentDiagnostics& diagnostics, bool counting, std::uint64_t session,
    std::uint64_t epoch, std::uint64_t handoff_nonce,
    std::optional<NativePresentAckModes> ack_modes, const MailboxSummary& summary);

}  // namespace quorvane::native_present
