/*
 * Checks the timing of GPU passes from the raw timestamps to the log line. A timer is begun with
 * the pass names, lends each pass a pair of timestamp slots, is resolved into the same encoder
 * after the passes, and is finished once the encoder has been submitted. The result arrives later
 * through a callback, so drain processes the instance's events until the shared count of pending
 * readbacks is 0. The conversion from ticks to milliseconds is also tested alone, with bytes built
 * by stamps.
 */
#include "gpu/timing/gpu_pass_timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using testing::LogCapture;

// Lays the values out as a timestamp readback does, 8 bytes each in the machine's byte order, so
// two values make 16 bytes.
std::vector<uint8_t> stamps(std::initializer_list<uint64_t> values) {
  std::vector<uint8_t> out(values.size() * 8);
  size_t i = 0;
  for (uint64_t v : values) std::memcpy(out.data() + 8 * i++, &v, 8);
  return out;
}

TEST(GpuPassTiming, SwitchOffCreatesNoTimer) {
  const std::string_view names[] = {"clear"};
  // With timing off the device is not needed, so a null one can be passed and no timer comes back.
  EXPECT_FALSE(begin_gpu_pass_timer(nullptr, false, "quorvane.gpu.pixel_scatter", names));
}

TEST(GpuPassTiming, DurationsFromTimestamps) {
  const std::vector<std::string> names = {"clear", "scatter", "resolve"};
  // Period 1: 1000 to 2501000 ticks is 2.5 ms; the second pass runs backwards and is
  // skipped; the third has only its beginning.
  auto bytes = stamps({1000, 2501000, 90, 10, 5});
  // Pass i owns the values 2i and 2i + 1. The first pair is 2501000 - 1000 = 2500000 ns, or 2.5
  // ms; the pair 90 and 10 is dropped, and the lone 5 has no end.
  auto durations = gpu_pass_durations(bytes, names, 1.0);
  ASSERT_EQ(durations.size(), 1u);
  EXPECT_EQ(durations[0].pass, "clear");
  EXPECT_DOUBLE_EQ(durations[0].duration_ms, 2.5);
  // Ticks are converted with the period before the milliseconds.
  auto scaled = gpu_pass_durations(stamps({0, 1000000, 7, 7}), names, 2.0);
  ASSERT_EQ(scaled.size(), 2u);
  EXPECT_DOUBLE_EQ(scaled[0].duration_ms, 2.0);
  EXPECT_DOUBLE_EQ(scaled[1].duration_ms, 0.0);

  LogCapture log;
  log_gpu_pass_timings("quorvane.gpu.pixel_scatter", durations);
  auto events = log.with_message("gpu pass timing");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "quorvane::gpu::timing");
  EXPECT_EQ(events[0].level, logging::Level::info);
  EXPECT_EQ(events[0].field("pipeline"), "quorvane.gpu.pixel_scatter");
  EXPECT_EQ(events[0].field("pass"), "clear");
  EXPECT_EQ(events[0].field("duration_ms"), "2.5");
}

// Polls the context's instance until no timing readback is pending (bounded).
void drain(const GpuContext& ctx) {
  // The deadline comes from the steady clock, so a change of the system time cannot stretch or cut
  // the wait. After it the function just returns, and the caller's own checks show that events are
  // lacking.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pending_timing_readbacks.load() > 0 && std::chrono::steady_clock::now() < until) {
    wgpu::api().InstanceProcessEvents(ctx.instance.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(GpuPassTiming, ThreeTimedPassesOnTheDevice) {
  auto outcome = testing::init_timed_gpu_context();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const GpuContext& ctx = **outcome;
  ASSERT_TRUE(ctx.gpu_timing);

  const std::string_view names[] = {"clear", "scatter", "resolve"};
  auto timer =
      begin_gpu_pass_timer(ctx.device.get(), ctx.gpu_timing, "quorvane.gpu.pixel_scatter", names);
  ASSERT_TRUE(timer.has_value());
  // Three passes with two stamps of 8 bytes each make 48 bytes, in the resolve buffer and in the
  // one that is mapped.
  EXPECT_EQ(wgpu::api().BufferGetSize(timer->resolve.get()), 48u);
  EXPECT_EQ(wgpu::api().BufferGetSize(timer->readback.get()), 48u);

  auto kernel = testing::make_in_out_kernel(ctx, testing::kInvertWgsl, "main");
  auto a = testing::make_buffer(ctx, 4096, wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopyDst);
  auto b = testing::make_buffer(ctx, 4096, wgpu::BufferUsage::Storage);
  auto enc = testing::make_encoder(ctx);
  // The two buffers swap roles with each pass: a to b, b to a, a to b. 16 groups of 64 invocations
  // cover 1024 words, which is the whole 4096 bytes.
  for (size_t i = 0; i < 3; ++i) {
    auto writes = timer->timestamp_writes(i);
    EXPECT_EQ(writes.beginningOfPassWriteIndex, 2 * i);
    EXPECT_EQ(writes.endOfPassWriteIndex, 2 * i + 1);
    testing::record_dispatch(ctx, enc.get(), kernel, i % 2 ? b.get() : a.get(),
                             i % 2 ? a.get() : b.get(), 16, &writes);
  }
  // Has to be recorded after the last timed pass and before the encoder is finished, so that the
  // copied stamps are the ones these passes wrote.
  resolve_gpu_pass_timer(*timer, enc.get());
  testing::submit(ctx, std::move(enc));

  LogCapture log;
  // Read before finishing, so the check asks for an increase of exactly one, whatever was pending
  // earlier.
  const uint32_t pending_before = pending_timing_readbacks.load();
  finish_gpu_pass_timer(std::move(*timer), ctx);
  EXPECT_EQ(pending_timing_readbacks.load(), pending_before + 1);
  drain(ctx);
  auto events = log.with_message("gpu pass timing");
  // One event for each pass, in the order of the names given at the start.
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].field("pipeline"), "quorvane.gpu.pixel_scatter");
    EXPECT_EQ(events[i].field("pass"), names[i]);
    // Only a lower bound is checked, since the real duration depends on the machine and may round
    // to 0.
    EXPECT_GE(std::stod(events[i].field("duration_ms")), 0.0);
  }
}

TEST(GpuPassTiming, ASeventeenthPendingReadbackIsDropped) {
  auto outcome = testing::init_timed_gpu_context();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const GpuContext& ctx = **outcome;
  const std::string_view names[] = {"particle_raster", "particle_composite"};
  auto timer = begin_gpu_pass_timer(ctx.device.get(), true, "quorvane.gpu.particle.raster", names);
  ASSERT_TRUE(timer.has_value());
  LogCapture log;
  // Sets the counter to its limit instead of starting that many real readbacks. The old value is
  // kept so that it can be put back.
  const uint32_t saved = pending_timing_readbacks.exchange(kMaxPendingTimingReadbacks);
  finish_gpu_pass_timer(std::move(*timer), ctx);
  // An unchanged count shows that the timer was dropped without being entered as pending.
  // Otherwise the counter would stand one above the limit.
  EXPECT_EQ(pending_timing_readbacks.load(), kMaxPendingTimingReadbacks);
  wgpu::api().InstanceProcessEvents(ctx.instance.get());
  // Restored before the last check, because the counter is shared by the process and a full one
  // would make later timers drop their results too.
  pending_timing_readbacks.store(saved);
  EXPECT_TRUE(log.with_message("gpu pass timing").empty());
}

}  // namespace
}  // namespace quorvane::gpu
