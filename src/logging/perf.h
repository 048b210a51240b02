#pragma once
// Render performance telemetry: opt-in counters and timing statistics of the frame path,
// reported only as DEBUG events under the target `quorvane::perf`.
//
// Nothing is collected unless that target is enabled at DEBUG (for example
// TROSSENIK_LOG=quorvane=info,quorvane::perf=debug): every recording operation first asks
// `perf_tracing_enabled`, a cached check that costs a load and a compare, and returns at once
// when it says no. Values accumulate in one process-wide `RenderPerfAccumulator` behind one
// mutex (`render_perf()`); a poisoned mutex silently skips every later update. Times are
// integer microseconds with saturating sums; conversion to milliseconds and text happens
// only when an event is written. `flush_render_perf_summaries`, called once per rendered
// frame, writes "animation render perf summary" every 60 frames and empties the frame window.
//
// The live render pump keeps the upload and encode-submit costs of its own frames apart
// with a per-thread `RenderPerfUploadBatch`: while the calling thread's batch is open,
// `record_video_gpu_upload` and `record_video_gpu_encode_submit` go into the batch and never
// reach the accumulator.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/poisonable.h"

namespace quorvane::logging {

inline constexpr std::string_view kPerfTarget = "quorvane::perf";
inline constexpr std::uint64_t kRenderPerfSummaryFrames = 60;

// A duration as (seconds, nanoseconds).
struct PerfDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  static PerfDuration from(std::chrono::nanoseconds d);
  // seconds * 1,000,000 + nanoseconds / 1,000, saturating.
  std::uint64_t micros() const;
  // Milliseconds as text with one decimal, as the per-event lines show them.
  std::string millis_text() const;
};

// Sample count, total and largest sample in microseconds.
struct TimingStat {
  std::uint64_t count = 0;
  std::uint64_t total_us = 0;
  std::uint64_t max_us = 0;

  void add(PerfDuration d);
  double mean_ms() const;  // 0 with no samples
  double max_ms() const;
  bool operator==(const TimingStat&) const = default;
};

// Filled and reported by the native presenter; only reset here.
struct NativePresentPerfWindow {
  std::uint64_t session = 0;
  std::uint64_t epoch = 0;
  std::uint64_t submissions = 0;
  std::uint64_t displaced = 0;
  std::uint64_t outcomes = 0;
  std::uint64_t presented = 0;
  std::uint64_t occluded = 0;
  std::uint64_t rejected = 0;
  std::uint64_t failed = 0;
  TimingStat interval;
  bool operator==(const NativePresentPerfWindow&) const = default;
};

// Emptied every 60 recorded frames: 12 timing statistics and 4 counts (40 words).
struct FrameSummaryWindow {
  TimingStat walk;
  TimingStat respond;
  TimingStat bare_composite;
  TimingStat native_upload;
  TimingStat native_render;
  TimingStat video_hit;
  TimingStat video_miss;
  std::uint64_t video_deadline_holds = 0;
  TimingStat gpu_upload_miss;
  std::uint64_t gpu_upload_hits = 0;
  std::uint64_t gpu_upload_bytes = 0;
  TimingStat gpu_encode_submit;
  TimingStat decode_spawn_first;
  TimingStat decode_read;
  TimingStat decode_colour;
  std::uint64_t stream_restarts = 0;
  bool operator==(const FrameSummaryWindow&) const = default;
};
static_assert(sizeof(FrameSummaryWindow) == 40 * sizeof(std::uint64_t));

// Filled and reported by the procedural texture pass.
struct ProceduralTexturePerf {
  std::uint64_t frames = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t native = 0;
  std::uint64_t interpreter = 0;
  std::uint64_t cache_hits = 0;
  std::uint64_t mono_single = 0;
  TimingStat ops;
  TimingStat bytecode;
  TimingStat setup;
  TimingStat submit;
  bool operator==(const ProceduralTexturePerf&) const = default;
};

struct RenderPerfAccumulator {
  NativePresentPerfWindow native_present;
  FrameSummaryWindow frames;
  ProceduralTexturePerf procedural_texture;
};

// The process-wide accumulator (never freed).
base::Poisonable<RenderPerfAccumulator>& render_perf();

// Whether an event at DEBUG under `quorvane::perf` would be recorded.
bool perf_tracing_enabled() noexcept;

// The native presenter diagnostics switch (set by its configuration command).
void set_native_present_diagnostics(bool on) noexcept;
bool native_present_diagnostics() noexcept;

void record_video_frame_lookup(bool hit, PerfDuration decode_time, std::uint64_t frame_index);
void flush_render_perf_summaries(PerfDuration walk_time, PerfDuration respond_time);
void record_video_gpu_upload(bool hit, PerfDuration cpu_stage_time, std::uint64_t bytes);
void record_video_gpu_encode_submit(PerfDuration time);
void record_bare_composite_time(PerfDuration time);
void log_video_decode_breakdown(std::optional<PerfDuration> spawn_first, PerfDuration read_time,
                                PerfDuration colour_time, std::uint64_t start_frame,
                                std::uint64_t frame_count);
void log_video_prefetch_stream_lifecycle(std::uint64_t start_frame, std::uint8_t bucket,
                                         std::optional<PerfDuration> spawn_first,
                                         std::uint64_t frames_emitted,
                                         std::string_view exit_reason);
void record_native_present_perf_sample(std::uint64_t session, std::uint64_t epoch);

// Runs `update` on the accumulator under its mutex when telemetry is enabled and the mutex
// is not poisoned; for the owners of the other sections and counts.
void update_render_perf(const std::function<void(RenderPerfAccumulator&)>& update);

// The calling thread's upload batch.
struct RenderPerfUploadBatch {
  std::uint64_t borrowed = 0;  // 1 while one operation uses the record
  std::uint64_t active = 0;    // 1 while a batch is open
  TimingStat gpu_upload_miss;
  std::uint64_t gpu_upload_hits = 0;
  std::uint64_t gpu_upload_bytes = 0;
  TimingStat gpu_encode_submit;
};

// Opens the thread's batch (zeroing its fields) when telemetry is enabled and no batch is
// open; true when this call opened it.
bool begin_render_perf_upload_batch();
// Reads and closes the thread's batch; nothing when none is open.
std::optional<RenderPerfUploadBatch> take_render_perf_upload_batch();
// Closes the thread's batch without reading it when `opened` (the pump's early exits).
void end_render_perf_upload_batch(bool opened);
// A copy of the thread's batch (tests).
RenderPerfUploadBatch current_render_perf_upload_batch();

}  // namespace quorvane::logging
