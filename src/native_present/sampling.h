#pragma once
// The presentation worker's two sample recorders and the benchmark outcome counting they
// share. Both record only while counting is on (capture or render-performance tracing), and
// record nothing into a poisoned diagnostics record. An outcome is counted only for the
// record's session (and its epoch, when the outcome carries one); outcomes with an epoch also
// fill the worker summary window, which is logged as "native present worker summary" (target
// `quorvane::perf`) once it holds 60 outcomes and then starts again.

#include <cstdint>
#include <optional>

#include "native_present/diagnostics.h"
#include "native_present/worker.h"

namespace quorvane::native_present {

class NativePresentation;

using Instant = DiagnosticsClock::time_point;

// `record_benchmark_outcome`, with the record's lock held by the caller: true when counted.
// Refused for session 0, another session or epoch than the key, and a presented outcome
// without its completion instant.
bool record_benchmark_outcome(NativePresentPerformance& record, std::uint64_t session,
                              std::optional<std::uint64_t> epoch, BenchmarkOutcomeKind kind,
                              std::optional<Instant> completed_at,
                              const std::optional<PresentTimings>& timings, bool playback);

// `record_native_present_timing`: the upload (when reported) to native upload, acquire plus
// encode-submit-present (acquire alone without it; the largest duration on overflow) to
// native render.
void record_native_present_timing(TimingStat& native_upload, TimingStat& native_render,
                                  const PresentTimings& timings);

// The worker summary of the record's window, which then starts again.
WorkerSummary take_worker_summary(NativePresentPerformance& record);

// `record_viewport_update_sample`: `disposition` indexes the viewport counters (applied,
// presented, occluded, geometryRejected, presentFailed, panicked).
void record_viewport_update_sample(NativePresentDiagnostics& diagnostics, std::uint64_t session,
                                   std::uint64_t epoch, std::size_t disposition,
                                   std::optional<Instant> presented_at,
                                   const std::optional<PresentTimings>& timings);

// `record_present_sample`: counts as playback when an epoch is given.
void record_present_sample(NativePresentDiagnostics& diagnostics, std::uint64_t session,
                           std::optional<std::uint64_t> epoch, BenchmarkOutcomeKind kind,
                           std::optional<Instant> completed_at,
                           const std::optional<PresentTimings>& timings);

// The worker's `record_frame` and `record_viewport` hooks over `presentation`'s diagnostics.
// A viewport update is recorded under the epoch it was applied for; a presented one at the
// instant it is recorded.
void install_sample_recorders(NativePresentWorkerHooks& hooks, NativePresentation& presentation);

}  // namespace quorvane::native_present
