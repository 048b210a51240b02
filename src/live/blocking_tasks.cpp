/*
 * Runs the live pump's latch drains, its start-up wait and the GPU pipeline wait as blocking-pool
 * tasks, reducing each result to what the caller needs.
 */
#include "live/blocking_tasks.h"

namespace quorvane::live {
namespace {

std::expected<void, std::string> drain_latches(std::string_view failure_prefix,
                                               std::vector<PresentationLatchHandle> latches) {
  // The 0 is only a value for the wait to hand back; discarding it makes the task's result void.
  // `mutable` lets the captured latches be moved out.
  return on_blocking_pool(failure_prefix, [latches = std::move(latches)]() mutable {
    (void)wait_presentation_latches(std::move(latches), 0);
  });
}

}  // namespace

std::expected<void, std::string> live_render_pump_stop_drain(
    std::vector<PresentationLatchHandle> latches) {
  return drain_latches(kStopDrainTaskFailed, std::move(latches));
}

std::expected<void, std::string> live_render_pump_prepare_drain(
    std::vector<PresentationLatchHandle> latches) {
  return drain_latches(kPrepareDrainTaskFailed, std::move(latches));
}

std::expected<LivePumpStartupOutcome, std::string> live_render_pump_startup_wait(
    std::shared_ptr<const LivePumpStartupSignal> signal) {
  // The captured pointer keeps the signal alive until the wait returns.
  return on_blocking_pool(kStartupWaitTaskFailed,
                          [signal = std::move(signal)] { return signal->wait(); });
}

std::expected<void, std::string> gpu_precompile_readiness(
    std::function<gpu::GpuPipelinesOutcome()> pipelines) {
  // The work already returns an expected; plain `on_blocking_pool` would nest it inside another.
  return on_blocking_pool_flat<void>(
      kGpuPrecompileFailed,
      [pipelines = std::move(pipelines)]() -> std::expected<void, std::string> {
        auto registry = pipelines();
        if (!registry) return std::unexpected(registry.error());
        return {};
      });
}

}  // namespace quorvane::live
