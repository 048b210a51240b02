#pragma once

// The read-out of the Canvas Output presentation telemetry: distribution summaries with
// nearest-rank percentiles, the per-path and per-stage counts, and the optional start of a
// new presentation session in the same read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/output.h"
#include "realtime_output/realtime_output_state.h"

namespace quorvane::realtime_output {

inline constexpr const char* kSessionChangedBeforeDrainText =
    "Canvas Output presentation session changed before telemetry drained";

struct RealtimeOutputSampleSummary {
  uint64_t sample_count = 0;
  uint64_t retained_samples = 0;
  bool truncated = false;
  std::optional<double> average_ms;
  std::optional<double> p50_ms;
  std::optional<double> p95_ms;
  std::optional<double> p99_ms;
  std::optional<double> max_ms;
};

struct RealtimeOutputPresentationMetrics {
  uint64_t session = 0;
  std::optional<uint64_t> next_session;
  bool active = false;
  std::optional<std::string> completion_boundary;
  std::optional<std::string> composition_backend;
  std::optional<uint64_t> accepted_sequence;
  std::optional<uint64_t> app_presented_sequence;
  uint64_t accepted_frames = 0;
  uint64_t app_presented_frames = 0;
  std::optional<double> app_presentation_coverage;
  uint64_t sequence_lag = 0;
  RealtimeOutputSampleSummary lag;
  RealtimeOutputSampleSummary interval;
  std::array<uint64_t, kPathCount> path_counts{};
  std::array<uint64_t, kStageCount> error_counts{};
  uint64_t client_dropped_samples = 0;
  uint64_t accepted_stamp_evictions = 0;
  uint64_t timestamp_skew_samples = 0;
};

// Nearest rank over ascending `sorted` (at least one sample): index
// min(n - 1, max(0, ceil(n * p / 100) - 1)).
double nearest_rank_percentile(const std::vector<double>& sorted, unsigned percent);

RealtimeOutputPresentationMetrics get_realtime_output_presentation_metrics(
    RealtimeOutputState& state, bool reset);

// The metrics object with its keys in order.
void write_presentation_metrics(json::Output& out, const RealtimeOutputPresentationMetrics& m);

}  // namespace quorvane::realtime_output
