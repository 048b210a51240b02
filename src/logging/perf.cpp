/*
 * Collects render timings from the threads that measure them and turns them into DEBUG events. A
 * recorder checks its switches first, then adds the sample either to the calling thread's open
 * upload batch, which takes no lock, or to the shared accumulator under its mutex. The frame
 * window fills until the flush for its sixtieth frame writes it out and empties it. A batch runs
 * from begin through the records to take or end; take hands its contents to the caller without
 * adding them to the shared totals.
 */
#include "logging/perf.h"

#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "logging/log.h"

namespace quorvane::logging {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The test subtracts because a + b would already have wrapped by the time it was compared: with b
// = 10, an a above kMax - 10 gives kMax. A total that reaches the top stays there instead of
// restarting near zero.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}

std::atomic<bool> diagnostics_switch{false};

// Being per thread, a batch must be opened, filled and closed on the same thread; samples recorded
// on other threads don't see it.
thread_local RenderPerfUploadBatch upload_batch;

// Marks the thread's batch as in use for one operation; a nested use is a programming error.
class BatchBorrow {
public:
  BatchBorrow() {
    if (upload_batch.borrowed != 0) {
      std::fputs("render perf upload batch used re-entrantly\n", stderr);
      std::abort();
    }
    upload_batch.borrowed = 1;
  }
  // Runs on early returns as well, so a recorder that returns from inside its batch branch leaves
  // the flag clear for the next one.
  ~BatchBorrow() { upload_batch.borrowed = 0; }
  // A copied guard would clear the flag on destruction while the first was still using the batch.
  BatchBorrow(const BatchBorrow&) = delete;
  BatchBorrow& operator=(const BatchBorrow&) = delete;
  RenderPerfUploadBatch& operator*() { return upload_batch; }
  RenderPerfUploadBatch* operator->() { return &upload_batch; }
};

template <typename F>
void with_accumulator(F&& f) {
  // The guard lives until `f` returns, so everything `f` changes appears to other threads as one
  // step.
  auto guard = render_perf().lock();
  if (!guard) return;  // poisoned: skip silently
  f(**guard);
}

std::string fixed(double v, int decimals) {
  return fmt::format("{:.{}f}", v, decimals);
}

// Statistics without samples print as zero instead of being left out, so a zero mean can simply
// mean that nothing was recorded. The frame count is taken from `walk`, which gets one sample per
// flush.
void write_summary(const FrameSummaryWindow& w) {
  std::string walk_mean = fixed(w.walk.mean_ms(), 2), walk_max = fixed(w.walk.max_ms(), 2);
  std::string respond_mean = fixed(w.respond.mean_ms(), 2),
              respond_max = fixed(w.respond.max_ms(), 2);
  std::string bare_mean = fixed(w.bare_composite.mean_ms(), 2),
              bare_max = fixed(w.bare_composite.max_ms(), 2);
  std::string nu_mean = fixed(w.native_upload.mean_ms(), 2),
              nu_max = fixed(w.native_upload.max_ms(), 2);
  std::string nr_mean = fixed(w.native_render.mean_ms(), 2),
              nr_max = fixed(w.native_render.max_ms(), 2);
  // Three decimals keep short lookups visible: 0.004 ms would print as 0.00 with two.
  std::string hit_mean = fixed(w.video_hit.mean_ms(), 3);
  std::string miss_mean = fixed(w.video_miss.mean_ms(), 1),
              miss_max = fixed(w.video_miss.max_ms(), 1);
  std::string up_mean = fixed(w.gpu_upload_miss.mean_ms(), 2),
              up_max = fixed(w.gpu_upload_miss.max_ms(), 2);
  // Bytes to MiB: 1,572,864 / 1,048,576 prints as 1.5.
  std::string up_mib = fixed(static_cast<double>(w.gpu_upload_bytes) / 1048576.0, 1);
  std::string enc_mean = fixed(w.gpu_encode_submit.mean_ms(), 2),
              enc_max = fixed(w.gpu_encode_submit.max_ms(), 2);
  std::string spawn_mean = fixed(w.decode_spawn_first.mean_ms(), 1);
  std::string read_mean = fixed(w.decode_read.mean_ms(), 1);
  std::string colour_mean = fixed(w.decode_colour.mean_ms(), 1);
  QV_DEBUG("quorvane::perf", "animation render perf summary", {"frames", w.walk.count},
           {"walk_mean_ms", walk_mean}, {"walk_max_ms", walk_max},
           {"respond_mean_ms", respond_mean}, {"respond_max_ms", respond_max},
           {"bare_composite_mean_ms", bare_mean}, {"bare_composite_max_ms", bare_max},
           {"native_upload_mean_ms", nu_mean}, {"native_upload_max_ms", nu_max},
           {"native_render_mean_ms", nr_mean}, {"native_render_max_ms", nr_max},
           {"video_hits", w.video_hit.count}, {"video_hit_mean_ms", hit_mean},
           {"video_misses", w.video_miss.count}, {"video_deadline_holds", w.video_deadline_holds},
           {"video_miss_mean_ms", miss_mean}, {"video_miss_max_ms", miss_max},
           {"video_gpu_upload_hits", w.gpu_upload_hits},
           {"video_gpu_upload_misses", w.gpu_upload_miss.count},
           {"video_gpu_upload_cpu_stage_mean_ms", up_mean},
           {"video_gpu_upload_cpu_stage_max_ms", up_max}, {"video_gpu_upload_mib", up_mib},
           {"video_gpu_encode_submit_count", w.gpu_encode_submit.count},
           {"video_gpu_cpu_encode_submit_mean_ms", enc_mean},
           {"video_gpu_cpu_encode_submit_max_ms", enc_max},
           {"decode_spawn_first_mean_ms", spawn_mean}, {"decode_read_mean_ms", read_mean},
           {"decode_colour_mean_ms", colour_mean}, {"stream_restarts", w.stream_restarts});
}

}  // namespace

// Zero and negative spans become the zero duration, since the fields are unsigned. Otherwise
// 1,500,000,000 ns splits into 1 s and 500,000,000 ns, which keeps the nanosecond part below one
// second.
PerfDuration PerfDuration::from(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return {};
  auto ns = static_cast<std::uint64_t>(d.count());
  return PerfDuration{ns / 1'000'000'000u, static_cast<std::uint32_t>(ns % 1'000'000'000u)};
}

// The limit is checked before multiplying, so a huge second count gives kMax rather than a wrapped
// product. Part microseconds are cut off: 2 s and 1,999 ns give 2,000,001.
std::uint64_t PerfDuration::micros() const {
  constexpr std::uint64_t kPerSecond = 1'000'000;
  std::uint64_t whole = seconds > kMax / kPerSecond ? kMax : seconds * kPerSecond;
  return sat_add(whole, nanoseconds / 1000u);
}

// Works from the nanoseconds, not from `micros`, so nothing is cut off before rounding: 1 s and
// 234,560,000 ns give "1234.6".
std::string PerfDuration::millis_text() const {
  double ms = (static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9) * 1000.0;
  return fixed(ms, 1);
}

// Samples of 1,000, 2,000 and 6,000 us leave count 3, total 9,000 and maximum 6,000, which read
// back as a mean of 3.0 ms and a maximum of 6.0 ms.
void TimingStat::add(PerfDuration d) {
  std::uint64_t us = d.micros();
  count = sat_add(count, 1);
  total_us = sat_add(total_us, us);
  if (us > max_us) max_us = us;
}

double TimingStat::mean_ms() const {
  if (count == 0) return 0.0;
  return static_cast<double>(total_us) / static_cast<double>(count) / 1000.0;
}

double TimingStat::max_ms() const {
  return static_cast<double>(max_us) / 1000.0;
}

// The object is created on first use and has no destructor run at exit, so threads still recording
// during shutdown find it intact.
base::Poisonable<RenderPerfAccumulator>& render_perf() {
  static auto* accumulator = new base::Poisonable<RenderPerfAccumulator>();
  return *accumulator;
}

bool perf_tracing_enabled() noexcept {
  return QV_LOG_ENABLED(Level::debug, "quorvane::perf");
}

// Relaxed order is enough because the flag stands alone: no other data is published through it.
void set_native_present_diagnostics(bool on) noexcept {
  diagnostics_switch.store(on, std::memory_order_relaxed);
}
bool native_present_diagnostics() noexcept {
  return diagnostics_switch.load(std::memory_order_relaxed);
}

// A miss gets its own event at once, before the mutex is taken; hits show up only in the summary.
// Both add their time to the matching statistic.
void record_video_frame_lookup(bool hit, PerfDuration decode_time, std::uint64_t frame_index) {
  if (!perf_tracing_enabled()) return;
  if (!hit) {
    QV_DEBUG("quorvane::perf",
             "video frame cache MISS (synchronous batch decode on the render path)",
             {"frame", frame_index}, {"decode_ms", decode_time.millis_text()});
  }
  with_accumulator([&](RenderPerfAccumulator& a) {
    (hit ? a.frames.video_hit : a.frames.video_miss).add(decode_time);
  });
}

// Adding the samples, writing the summary and resetting happen under one hold of the mutex, so no
// other thread's sample can fall between the report and the reset. The sixtieth call reports its
// own frame too.
void flush_render_perf_summaries(PerfDuration walk_time, PerfDuration respond_time) {
  if (!perf_tracing_enabled()) return;
  with_accumulator([&](RenderPerfAccumulator& a) {
    a.frames.walk.add(walk_time);
    a.frames.respond.add(respond_time);
    if (a.frames.walk.count < kRenderPerfSummaryFrames) return;
    // The level may have changed since the check at the top; the window is emptied either way. The
    // other accumulator sections are left alone.
    if (QV_LOG_ENABLED(Level::debug, "quorvane::perf")) write_summary(a.frames);
    a.frames = FrameSummaryWindow{};
  });
}

// `cpu_stage_time` and `bytes` count only for a miss; a hit just raises the hit count.
void record_video_gpu_upload(bool hit, PerfDuration cpu_stage_time, std::uint64_t bytes) {
  if (!perf_tracing_enabled()) return;
  {
    // The inner scope ends the borrow before the mutex is requested, so the batch isn't marked in
    // use while waiting for it.
    BatchBorrow batch;
    if (batch->active == 1) {
      if (hit) {
        batch->gpu_upload_hits = sat_add(batch->gpu_upload_hits, 1);
      } else {
        batch->gpu_upload_miss.add(cpu_stage_time);
        batch->gpu_upload_bytes = sat_add(batch->gpu_upload_bytes, bytes);
      }
      return;
    }
  }
  with_accumulator([&](RenderPerfAccumulator& a) {
    if (hit) {
      a.frames.gpu_upload_hits = sat_add(a.frames.gpu_upload_hits, 1);
    } else {
      a.frames.gpu_upload_miss.add(cpu_stage_time);
      a.frames.gpu_upload_bytes = sat_add(a.frames.gpu_upload_bytes, bytes);
    }
  });
}

void record_video_gpu_encode_submit(PerfDuration time) {
  if (!perf_tracing_enabled()) return;
  {
    BatchBorrow batch;
    if (batch->active == 1) {
      batch->gpu_encode_submit.add(time);
      return;
    }
  }
  with_accumulator([&](RenderPerfAccumulator& a) { a.frames.gpu_encode_submit.add(time); });
}

void record_bare_composite_time(PerfDuration time) {
  if (!perf_tracing_enabled()) return;
  with_accumulator([&](RenderPerfAccumulator& a) { a.frames.bare_composite.add(time); });
}

// Without `spawn_first` no event is written, but the read and colour times still enter the
// summary. The spawn mean can therefore rest on fewer samples than the other two.
void log_video_decode_breakdown(std::optional<PerfDuration> spawn_first, PerfDuration read_time,
                                PerfDuration colour_time, std::uint64_t start_frame,
                                std::uint64_t frame_count) {
  if (!perf_tracing_enabled()) return;
  if (spawn_first) {
    QV_DEBUG("quorvane::perf", "video batch decode breakdown", {"start_frame", start_frame},
             {"frames", frame_count}, {"spawn_first_ms", spawn_first->millis_text()},
             {"read_ms", read_time.millis_text()}, {"qcms_ms", colour_time.millis_text()});
  }
  with_accumulator([&](RenderPerfAccumulator& a) {
    if (spawn_first) a.frames.decode_spawn_first.add(*spawn_first);
    a.frames.decode_read.add(read_time);
    a.frames.decode_colour.add(colour_time);
  });
}

// Writes an event only and leaves the accumulator untouched; a missing `spawn_first` shows as
// "none", which keeps it distinct from a measured 0.0.
void log_video_prefetch_stream_lifecycle(std::uint64_t start_frame, std::uint8_t bucket,
                                         std::optional<PerfDuration> spawn_first,
                                         std::uint64_t frames_emitted,
                                         std::string_view exit_reason) {
  if (!perf_tracing_enabled()) return;
  std::string spawn = spawn_first ? spawn_first->millis_text() : std::string("none");
  QV_DEBUG("quorvane::perf", "video prefetch stream lifecycle", {"start_frame", start_frame},
           {"bucket", static_cast<std::uint64_t>(bucket)}, {"frames_emitted", frames_emitted},
           {"spawn_first_ms", spawn}, {"exit_reason", exit_reason});
}

// Starts a new window rather than adding to one: the counts and interval of the previous session
// and epoch are discarded. Either switch is enough to let it run.
void record_native_present_perf_sample(std::uint64_t session, std::uint64_t epoch) {
  if (!perf_tracing_enabled() && !native_present_diagnostics()) return;
  with_accumulator([&](RenderPerfAccumulator& a) {
    a.native_present = NativePresentPerfWindow{};
    a.native_present.session = session;
    a.native_present.epoch = epoch;
  });
}

void update_render_perf(const std::function<void(RenderPerfAccumulator&)>& update) {
  if (!perf_tracing_enabled()) return;
  with_accumulator([&](RenderPerfAccumulator& a) { update(a); });
}

// False means either that tracing is off or that a batch is already open. Passing the result on to
// `end_render_perf_upload_batch` keeps a nested caller from closing the outer batch.
bool begin_render_perf_upload_batch() {
  if (!perf_tracing_enabled()) return false;
  BatchBorrow batch;
  if (batch->active == 1) return false;
  batch->active = 1;
  batch->gpu_upload_miss = {};
  batch->gpu_upload_hits = 0;
  batch->gpu_upload_bytes = 0;
  batch->gpu_encode_submit = {};
  return true;
}

// Tracing isn't checked here, so a batch opened before tracing was switched off can still be taken
// and closed.
std::optional<RenderPerfUploadBatch> take_render_perf_upload_batch() {
  BatchBorrow batch;
  if (batch->active != 1) return std::nullopt;
  RenderPerfUploadBatch copy = *batch;
  // The copy is made while the guard holds the flag at 1; the caller's record should not look
  // borrowed.
  copy.borrowed = 0;
  batch->active = 0;
  return copy;
}

// Closing after a take is harmless, since the batch is then already inactive.
void end_render_perf_upload_batch(bool opened) {
  if (!opened) return;
  BatchBorrow batch;
  batch->active = 0;
}

RenderPerfUploadBatch current_render_perf_upload_batch() {
  return upload_batch;
}

}  // namespace quorvane::logging
