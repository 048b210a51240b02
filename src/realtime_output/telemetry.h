#pragma once

// The Canvas Output's presentation telemetry: the accept-to-present lag of every frame, the
// intervals between presentations, the transports and page presenters that showed them,
// the stages that failed and the samples the page dropped. The page reports batches; native
// completions are turned into the same batches; every native accept is stamped.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::realtime_output {

enum class RealtimeOutputTransport : uint8_t {
  inline_response = 0,
  windows_shared = 1,
  windows_native = 2,
  linux_native = 3,
};
enum class RealtimeOutputPresenterKind : uint8_t { webgl = 0, canvas2d = 1, wgpu = 2 };
enum class RealtimeOutputStage : uint8_t {
  frame_pull = 0,
  frame_parse = 1,
  shared_consume = 2,
  presenter_setup = 3,
  webgl_paint = 4,
  canvas2d_paint = 5,
  native_present = 6,
};
inline constexpr size_t kTransportCount = 4;
inline constexpr size_t kPresenterKindCount = 3;
inline constexpr size_t kStageCount = 7;
inline constexpr size_t kPathCount = kTransportCount * kPresenterKindCount;

std::string_view transport_name(RealtimeOutputTransport transport);
std::string_view presenter_kind_name(RealtimeOutputPresenterKind kind);
std::string_view stage_name(RealtimeOutputStage stage);
std::optional<RealtimeOutputTransport> parse_transport(std::string_view name);
std::optional<RealtimeOutputPresenterKind> parse_presenter_kind(std::string_view name);
std::optional<RealtimeOutputStage> parse_stage(std::string_view name);

// Native completions are counted under this path; the page and the metrics read these names.
inline constexpr RealtimeOutputTransport kNativeCompletionTransport =
    RealtimeOutputTransport::windows_native;
inline constexpr RealtimeOutputPresenterKind kNativeCompletionPresenter =
    RealtimeOutputPresenterKind::wgpu;

struct RealtimeOutputAppPresentedSample {
  uint64_t sequence = 0;
  double presented_at_ms = 0;
  RealtimeOutputTransport transport = RealtimeOutputTransport::inline_response;
  RealtimeOutputPresenterKind presenter = RealtimeOutputPresenterKind::webgl;
};

struct RealtimeOutputPresentationErrorSample {
  RealtimeOutputStage identity = RealtimeOutputStage::frame_pull;
};

struct RealtimeOutputPresentationBatch {
  uint64_t session = 0;
  std::vector<RealtimeOutputAppPresentedSample> app_presented;
  std::vector<RealtimeOutputPresentationErrorSample> errors;
  uint64_t dropped_samples = 0;
};

inline constexpr size_t kMaxBatchSamples = 32;
inline constexpr size_t kMaxAcceptStamps = 512;
inline constexpr size_t kMaxRecentStamps = 512;
inline constexpr uint64_t kRecentStampWindowMs = 2000;
inline constexpr size_t kMaxRetainedSamples = 262144;

struct RealtimeOutputPresentationTelemetry {
  std::optional<uint64_t> last_accepted_sequence;
  std::optional<uint64_t> last_presented_sequence;
  std::optional<double> max_lag;
  std::optional<double> max_interval;
  std::optional<double> last_presented_stamp;
  std::deque<uint64_t> recent_stamps;
  uint64_t gap_base = 0;
  uint64_t skipped_sequences = 0;
  std::optional<std::pair<uint32_t, uint32_t>> last_accepted_size;
  std::deque<std::pair<uint64_t, double>> accept_stamps;
  std::deque<double> lag_samples;
  std::deque<double> interval_samples;
  uint64_t presentation_session = 0;
  uint64_t base_sequence = 0;
  uint64_t accepted_frames = 0;
  uint64_t presented_frames = 0;
  uint64_t lag_count = 0;
  double lag_sum = 0;
  uint64_t interval_count = 0;
  double interval_sum = 0;
  std::array<uint64_t, kPathCount> path_counts{};
  std::array<uint64_t, kStageCount> error_counts{};
  uint64_t client_dropped_samples = 0;
  uint64_t accepted_stamp_evictions = 0;
  uint64_t timestamp_skew_samples = 0;
};

// Counts nothing while no session runs (session 0).
void record_native_accept(RealtimeOutputPresentationTelemetry& telemetry, uint64_t sequence,
                          double stamp_ms);
// The current session, or an error text with nothing changed.
std::expected<uint64_t, std::string> ingest_presentation_batch(
    RealtimeOutputPresentationTelemetry& telemetry, const RealtimeOutputPresentationBatch& batch);
// What an activation reset keeps: the session and its counters; the recent stamps, skipped
// sequences and last accepted size are cleared and the gap base moves to `sequence`.
void reset_telemetry_for_activation(RealtimeOutputPresentationTelemetry& telemetry,
                                    uint64_t native_presentation_sequence);

// Milliseconds on the Unix-epoch clock: the system time read once, advanced by the monotonic
// clock ever since.
double realtime_output_clock_ms();
// A monotonic instant on the same scale.
double realtime_output_clock_ms_at(std::chrono::steady_clock::time_point instant);

}  // namespace quorvane::realtime_output
