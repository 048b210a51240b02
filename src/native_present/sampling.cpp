/*
 * Counts the outcomes of presented frames and viewport updates in the shared diagnostics record.
 * The worker hooks lead to one of two recorders, and both take the record's lock, pass through
 * record_benchmark_outcome and cut a worker summary once the window is full. Render-performance
 * timings and the summary log wait until that lock is released. Durations are combined with
 * explicit carry and overflow handling, and counters stop at their maximum.
 */
#include "native_present/sampling.h"

#include <limits>

#include "native_present/presentation.h"

namespace quorvane::native_present {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Saturates instead of wrapping, so a counter that has reached its maximum never restarts from 0.
void bump(std::uint64_t& counter) {
  if (counter != kMax) ++counter;
}

// For example 1,500,000 us gives 1 s and 500,000 * 1000 = 500,000,000 ns. The remainder stays
// below 1,000,000, so the product fits in 32 bits.
PerfDuration micros_duration(std::uint64_t us) {
  return PerfDuration{us / 1'000'000u, static_cast<std::uint32_t>(us % 1'000'000u) * 1000u};
}

// The interval from `anchor` (an earlier completion counts as 0), then the anchor moves on.
void add_interval(TimingStat& stat, std::optional<Instant>& anchor, Instant completed_at) {
  // The first completion only sets the anchor, so three completions give two intervals.
  if (anchor) {
    const auto gap = completed_at > *anchor ? completed_at - *anchor : Instant::duration::zero();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(gap).count();
    stat.add(micros_duration(static_cast<std::uint64_t>(us)));
  }
  // The anchor moves even when time ran backwards: completions at 10, 8 and 11 ms add intervals of
  // 0 and 3 ms.
  anchor = completed_at;
}

// A missing upload or encode time adds no sample at all, rather than a zero that would pull the
// mean down. The sample counts of the three stats can therefore differ.
void add_timings(TimingStat& upload, TimingStat& acquire, TimingStat& encode, const PresentTimings& t) {
  if (t.upload) upload.add(*t.upload);
  acquire.add(t.acquire);
  if (t.encode_submit_present) encode.add(*t.encode_submit_present);
}

void count_kind(OutcomeCounters& counters, BenchmarkOutcomeKind kind) {
  switch (kind) {
    case BenchmarkOutcomeKind::presented: bump(counters.presented); return;
    case BenchmarkOutcomeKind::occluded: bump(counters.occluded); return;
    case BenchmarkOutcomeKind::rejected: bump(counters.rejected); return;
    case BenchmarkOutcomeKind::failed: bump(counters.failed); return;
  }
}

PerfDuration render_duration(const PresentTimings& t) {
  if (!t.encode_submit_present) return t.acquire;
  const PerfDuration& a = t.acquire;
  const PerfDuration& b = *t.encode_submit_present;
  // Nanoseconds past one second carry over: 700,000,000 + 600,000,000 leaves a carry of 1 and
  // 300,000,000 ns.
  std::uint64_t nanos = std::uint64_t{a.nanoseconds} + b.nanoseconds;
  const std::uint64_t carry = nanos / 1'000'000'000u;
  // The order of the two tests matters: the second adds the seconds, and that sum cannot wrap once
  // the first test has failed.
  if (a.seconds > kMax - b.seconds || a.seconds + b.seconds > kMax - carry) {
    return a.micros() >= b.micros() ? a : b;  // the sum overflows: the larger stands for it
  }
  return PerfDuration{a.seconds + b.seconds + carry, static_cast<std::uint32_t>(nanos % 1'000'000'000u)};
}

void add_native_timing(const PresentTimings& timings) {
  logging::update_render_perf([&](logging::RenderPerfAccumulator& perf) {
    record_native_present_timing(perf.frames.native_upload, perf.frames.native_render, timings);
  });
}

}  // namespace

bool record_benchmark_outcome(NativePresentPerformance& record, std::uint64_t session,
                              std::optional<std::uint64_t> epoch, BenchmarkOutcomeKind kind,
                              std::optional<Instant> completed_at,
                              const std::optional<PresentTimings>& timings, bool playback) {
  // Every refusal comes before the first change, so a refused outcome leaves the record untouched.
  // Session 0 is tested by itself because a record keyed to 0 would otherwise match it.
  if (session == 0 || session != record.session) return false;
  // An outcome without an epoch is accepted whatever the record's epoch is, but it stays out of
  // the summary window below.
  if (epoch && *epoch != record.epoch) return false;
  if (kind == BenchmarkOutcomeKind::presented && !completed_at) return false;

  bump(record.frames.outcomes);
  record.last_outcome = kind;
  record.last_outcome_at = DiagnosticsClock::now();
  if (timings) {
    add_timings(record.upload, record.acquire, record.encode_submit_present, *timings);
    if (playback) {
      add_timings(record.playback_upload, record.playback_acquire,
                  record.playback_encode_submit_present, *timings);
    }
  }
  if (playback) bump(record.playback.outcomes);
  if (epoch) bump(record.window.outcomes);

  count_kind(record.frames, kind);
  if (playback) count_kind(record.playback, kind);
  if (epoch) count_kind(record.window, kind);
  if (kind == BenchmarkOutcomeKind::presented) {
    // The overall, playback and window series each have their own anchor. An outcome that belongs
    // to only some of them does not shorten the intervals of the others.
    add_interval(record.presentation_intervals, record.interval_anchor, *completed_at);
    record.last_presented_at = *completed_at;
    if (playback) add_interval(record.playback_intervals, record.playback_interval_anchor, *completed_at);
    if (epoch) add_interval(record.window_intervals, record.window_interval_anchor, *completed_at);
  }
  return true;
}

void record_native_present_timing(TimingStat& native_upload, TimingStat& native_render,
                                  const PresentTimings& timings) {
  if (timings.upload) native_upload.add(*timings.upload);
  native_render.add(render_duration(timings));
}

// Clears the window's counts and intervals but leaves window_interval_anchor alone, so the next
// presented outcome still measures its gap from the last one of the old window.
WorkerSummary take_worker_summary(NativePresentPerformance& record) {
  WorkerSummary summary;
  summary.session = record.session;
  summary.epoch = record.epoch;
  summary.counts = record.window;
  summary.interval_samples = record.window_intervals.count;
  summary.interval_mean_ms = record.window_intervals.mean_ms();
  summary.interval_max_ms = record.window_intervals.max_ms();
  // A mean of 16 ms gives 62.5 frames per second; a mean of zero gives 0 instead of a division by
  // zero.
  summary.delivered_fps = summary.interval_mean_ms > 0 ? 1000.0 / summary.interval_mean_ms : 0.0;
  record.window = {};
  record.window_intervals = {};
  return summary;
}

void record_viewport_update_sample(NativePresentDiagnostics& diagnostics, std::uint64_t session,
                                   std::uint64_t epoch, std::size_t disposition,
                                   std::optional<Instant> presented_at,
                                   const std::optional<PresentTimings>& timings) {
  // These indexes must stay in step with the order of the viewport counters and with
  // ViewportDisposition, whose values are cast to them.
  constexpr std::size_t kPresented = 1, kOccluded = 2, kPresentFailed = 4;
  // The range check also guards the array access further down.
  if (!diagnostics.counting_enabled() || disposition >= kViewportDispositions) return;
  if (disposition == kPresented && !presented_at) return;
  std::optional<WorkerSummary> summary;
  bool timed = false;
  {
    // The lock lives only in this block. Whatever is needed afterwards leaves it through `timed`
    // and `summary`.
    auto guard = diagnostics.record().lock();
    if (!guard) return;
    NativePresentPerformance& record = **guard;
    if (session == 0 || session != record.session || epoch != record.epoch) return;
    bump(record.viewport_updates);
    bump(record.viewport_dispositions[disposition]);
    record.last_viewport_disposition = disposition;
    record.last_viewport_disposition_at = DiagnosticsClock::now();
    std::optional<BenchmarkOutcomeKind> kind;
    if (disposition == kPresented) kind = BenchmarkOutcomeKind::presented;
    if (disposition == kOccluded) kind = BenchmarkOutcomeKind::occluded;
    if (disposition == kPresentFailed) kind = BenchmarkOutcomeKind::failed;
    // Dispositions 0, 3 and 5 end here: they count as viewport updates but not as benchmark
    // outcomes.
    if (!kind) return;
    // Passes the epoch but false for playback, so a viewport outcome fills the summary window
    // without touching the playback statistics.
    if (!record_benchmark_outcome(record, session, epoch, *kind, presented_at, timings, false)) return;
    timed = timings.has_value();
    if (record.window.outcomes >= kSummaryWindow) summary = take_worker_summary(record);
  }
  if (timed) add_native_timing(*timings);
  if (summary) log_native_present_worker_summary(*summary);
}

void record_present_sample(NativePresentDiagnostics& diagnostics, std::uint64_t session,
                           std::optional<std::uint64_t> epoch, BenchmarkOutcomeKind kind,
                           std::optional<Instant> completed_at,
                           const std::optional<PresentTimings>& timings) {
  if (!diagnostics.counting_enabled()) return;
  std::optional<WorkerSummary> summary;
  {
    auto guard = diagnostics.record().lock();
    if (!guard) return;
    NativePresentPerformance& record = **guard;
    if (!record_benchmark_outcome(record, session, epoch, kind, completed_at, timings,
                                  epoch.has_value())) {
      return;
    }
    // Checked under the same lock as the count, so no other outcome can slip in between the one
    // that fills the window and the reset.
    if (record.window.outcomes >= kSummaryWindow) summary = take_worker_summary(record);
  }
  if (timings) add_native_timing(*timings);
  if (summary) log_native_present_worker_summary(*summary);
}

void install_sample_recorders(NativePresentWorkerHooks& hooks, NativePresentation& presentation) {
  // The hooks keep this bare pointer, so the presentation must outlive them.
  NativePresentation* p = &presentation;
  hooks.record_frame = [p](const NativePresentFrame& frame, const FrameOutcome& outcome) {
    // The cast needs the outcome's kind and BenchmarkOutcomeKind to keep matching values.
    const auto kind = static_cast<BenchmarkOutcomeKind>(outcome.kind);
    record_present_sample(p->diagnostics, frame.session, frame.epoch, kind, outcome.presented_at,
                          outcome.timings);
  };
  hooks.record_viewport = [p](const PendingViewport& viewport, ViewportDisposition disposition,
                              std::uint64_t epoch) {
    // Testing the counting switch here as well spares the clock read below when nothing would be
    // recorded.
    if (disposition == ViewportDisposition::none || !p->diagnostics.counting_enabled()) return;
    std::optional<Instant> presented_at;
    if (disposition == ViewportDisposition::presented) presented_at = DiagnosticsClock::now();
    record_viewport_update_sample(p->diagnostics, viewport.session, epoch,
                                  static_cast<std::size_t>(disposition), presented_at, std::nullopt);
  };
}

}  // namespace quorvane::native_present
