/*
 * Builds a snapshot of the presentation telemetry and writes it as JSON. Completions are drained
 * first, then the counters are copied and the samples summarized under the main lock, and a
 * requested reset comes last, so the result describes the session that just ended. The writer
 * works from that copy alone and needs no lock.
 */
#include "realtime_output/presentation_metrics.h"

#include <algorithm>
#include <cmath>

#include "realtime_output/native_scheduling.h"

namespace quorvane::realtime_output {

namespace {

// Count, sum and maximum come from running totals, while the percentiles see only the retained
// samples. With 1000 counted and 200 retained, the average covers 1000, the percentiles cover 200,
// and truncated is true.
RealtimeOutputSampleSummary summarize(const std::deque<double>& retained, uint64_t count,
                                      double sum, std::optional<double> max) {
  RealtimeOutputSampleSummary s;
  s.sample_count = count;
  s.retained_samples = retained.size();
  s.truncated = s.retained_samples < s.sample_count;
  // With no samples the average is left unset, which avoids dividing by zero.
  if (count != 0) s.average_ms = sum / static_cast<double>(count);
  s.max_ms = max;
  if (!retained.empty()) {
    // Sorts a copy, leaving the telemetry's deque in its own order.
    std::vector<double> sorted(retained.begin(), retained.end());
    std::sort(sorted.begin(), sorted.end());
    s.p50_ms = nearest_rank_percentile(sorted, 50);
    s.p95_ms = nearest_rank_percentile(sorted, 95);
    s.p99_ms = nearest_rank_percentile(sorted, 99);
  }
  return s;
}

void write_value(json::Output& out, uint64_t value) {
  out.u64(value);
}
void write_value(json::Output& out, bool value) {
  out.boolean(value);
}
// Text must arrive as a string_view or string: a bare character pointer would convert to bool and
// pick that overload.
void write_value(json::Output& out, std::string_view value) {
  out.string(value);
}
void write_value(json::Output& out, double value) {
  out.f64(value);  // written as null when not finite
}
// The overloads for plain values have to be declared above this template, since later ones would
// not be found for built-in types.
template <typename T>
void write_value(json::Output& out, const std::optional<T>& value) {
  if (value) {
    write_value(out, *value);
  } else {
    out.null();
  }
}

template <typename T>
void member(json::Output& out, std::string_view key, const T& value) {
  out.key(key);
  write_value(out, value);
}

// The key of the maximum is a parameter because the lag and interval summaries share this shape
// but name that field differently.
void write_summary(json::Output& out, const RealtimeOutputSampleSummary& s,
                   std::string_view max_key) {
  out.begin_object();
  member(out, "sampleCount", s.sample_count);
  member(out, "retainedSamples", s.retained_samples);
  member(out, "truncated", s.truncated);
  member(out, "averageMs", s.average_ms);
  member(out, "p50Ms", s.p50_ms);
  member(out, "p95Ms", s.p95_ms);
  member(out, "p99Ms", s.p99_ms);
  member(out, max_key, s.max_ms);
  out.end_object();
}

}  // namespace

// The vector must be sorted and not empty, because n - 1 would wrap for an empty one. For 20
// samples and percent 95, the product 1900 gives rank 19 and index 18; for 10 samples, 950 rounds
// up to rank 10 and index 9.
double nearest_rank_percentile(const std::vector<double>& sorted, unsigned percent) {
  uint64_t n = sorted.size();
  // ceil(n * p / 100) in integers, n * p saturating.
  uint64_t k = percent != 0 && n > UINT64_MAX / percent ? UINT64_MAX : n * percent;
  uint64_t rank = k / 100 + (k % 100 != 0 ? 1 : 0);
  // Percent 0 gives rank 0 and so the first sample. The minimum keeps a percent above 100 on the
  // last one.
  uint64_t index = std::min(n - 1, rank == 0 ? 0 : rank - 1);
  return sorted[index];
}

RealtimeOutputPresentationMetrics get_realtime_output_presentation_metrics(
    RealtimeOutputState& state, bool reset) {
  // Drained before the lock below, so completions already waiting in the channel are counted in
  // this snapshot.
  collect_realtime_output_telemetry(state);
  RealtimeOutputPresentationMetrics m;
  auto core = state.lock_main();
  const auto& t = core->telemetry;
  m.session = t.presentation_session;
  m.active = core->open && core->ready;
  if (m.active) {
    // Without a presenter for this activation, or without its modes, both mode fields keep their
    // defaults.
    if (auto presenter = native_presenter_for(state, core->activation_generation)) {
      if (auto modes = presenter->ack_modes()) {
        m.completion_boundary = modes->completion_boundary;
        m.composition_backend = modes->composition_backend;
      }
    }
  }
  m.accepted_sequence = t.last_accepted_sequence;
  m.app_presented_sequence = t.last_presented_sequence;
  m.accepted_frames = t.accepted_frames;
  m.app_presented_frames = t.presented_frames;
  // Coverage is a ratio, such as 3 presented of 4 accepted giving 0.75. It is not computed when
  // nothing was accepted.
  if (t.accepted_frames != 0) {
    m.app_presentation_coverage =
        static_cast<double>(t.presented_frames) / static_cast<double>(t.accepted_frames);
  }
  // A side with no sequence yet counts from the session's base. With base 10, accepted 14 and
  // nothing presented, the lag is 4.
  uint64_t accepted = t.last_accepted_sequence.value_or(t.base_sequence);
  uint64_t presented = t.last_presented_sequence.value_or(t.base_sequence);
  // The values are unsigned, so a presented sequence ahead of the accepted one must become 0
  // instead of wrapping to a huge number.
  m.sequence_lag = accepted > presented ? accepted - presented : 0;
  m.lag = summarize(t.lag_samples, t.lag_count, t.lag_sum, t.max_lag);
  m.interval = summarize(t.interval_samples, t.interval_count, t.interval_sum, t.max_interval);
  m.path_counts = t.path_counts;
  m.error_counts = t.error_counts;
  m.client_dropped_samples = t.client_dropped_samples;
  m.accepted_stamp_evictions = t.accepted_stamp_evictions;
  m.timestamp_skew_samples = t.timestamp_skew_samples;
  if (reset) {
    // Must follow the copies above, since t refers to the live telemetry. The main lock is held
    // throughout, and a flush still waiting on the old session is answered with an error and
    // removed, so it is not answered twice.
    m.next_session = begin_presentation_session(*core, core->native_presentation_sequence);
    auto flush = state.lock_flush();
    if (flush->has_value()) {
      (*flush)->reply.set_value(std::unexpected(std::string(kSessionChangedBeforeDrainText)));
      flush->reset();
    }
  }
  return m;
}

void write_presentation_metrics(json::Output& out, const RealtimeOutputPresentationMetrics& m) {
  out.begin_object();
  member(out, "session", m.session);
  member(out, "nextSession", m.next_session);
  member(out, "active", m.active);
  member(out, "completionBoundary", m.completion_boundary);
  member(out, "compositionBackend", m.composition_backend);
  member(out, "acceptedSequence", m.accepted_sequence);
  member(out, "appPresentedSequence", m.app_presented_sequence);
  member(out, "acceptedFrames", m.accepted_frames);
  member(out, "appPresentedFrames", m.app_presented_frames);
  member(out, "appPresentationCoverage", m.app_presentation_coverage);
  member(out, "sequenceLag", m.sequence_lag);
  out.key("acceptToAppPresentLagMs");
  write_summary(out, m.lag, "maxMs");
  out.key("appPresentIntervalMs");
  write_summary(out, m.interval, "maxStallMs");
  out.key("pathCounts");
  out.begin_array();
  // The flat index is transport times kPresenterKindCount plus presenter kind; with 3 kinds, index
  // 7 would be transport 2, kind 1. Paths with a zero count are written too.
  for (size_t i = 0; i < kPathCount; ++i) {
    out.begin_object();
    member(out, "transport",
           transport_name(static_cast<RealtimeOutputTransport>(i / kPresenterKindCount)));
    member(out, "presenter",
           presenter_kind_name(static_cast<RealtimeOutputPresenterKind>(i % kPresenterKindCount)));
    member(out, "appPresentedFrames", m.path_counts[i]);
    out.end_object();
  }
  out.end_array();
  out.key("errorCounts");
  out.begin_array();
  // The array position is the stage's enum value, so the stages must be numbered from 0 without
  // gaps.
  for (size_t i = 0; i < kStageCount; ++i) {
    out.begin_object();
    member(out, "identity", stage_name(static_cast<RealtimeOutputStage>(i)));
    member(out, "count", m.error_counts[i]);
    out.end_object();
  }
  out.end_array();
  member(out, "clientDroppedSamples", m.client_dropped_samples);
  member(out, "acceptedStampEvictions", m.accepted_stamp_evictions);
  member(out, "timestampSkewSamples", m.timestamp_skew_samples);
  out.end_object();
}

}  // namespace quorvane::realtime_output
