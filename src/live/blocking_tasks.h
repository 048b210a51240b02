#pragma once
// The blocking work of the live output, presentation and device commands, each run as one
// task on the blocking pool so that the async runtime's workers never wait themselves.
//
// Every task owns what it is handed and releases it when it ends. The work's own errors are
// results and come back unchanged; a failure of the task itself (an exception escaped it, or
// the pool dropped it unrun) is answered as the command's prefix followed by the pool's
// description of the failure, or, for the virtual camera status, as the description alone.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "gpu/pipeline_registry.h"
#include "live/presentation_latch.h"
#include "shell/blocking_pool.h"

namespace quorvane::live {

inline constexpr std::string_view kCanvasOutputInitPanicked =
    "Canvas Output native initialization panicked: ";
inline constexpr std::string_view kCanvasOutputTelemetryPanicked =
    "Canvas Output native telemetry drain panicked: ";
inline constexpr std::string_view kGpuPrecompileFailed = "GPU precompile readiness worker failed: ";
inline constexpr std::string_view kStartupWaitTaskFailed =
    "Live render pump startup wait task failed: ";
inline constexpr std::string_view kStopDrainTaskFailed = "Live render pump drain task failed: ";
inline constexpr std::string_view kPrepareDrainTaskFailed =
    "Live render pump prepare drain task failed: ";
inline constexpr std::string_view kSourceChangeDrainFailed =
    "Live render pump source-change drain failed: ";
// The longest the Canvas Output telemetry drain may take.
inline constexpr std::chrono::milliseconds kCanvasOutputTelemetryWait{1500};

// Runs `work` on the blocking pool and answers its value; a failure of the task is
// `failure_prefix` followed by its description.
template <class Work>
auto on_blocking_pool(std::string_view failure_prefix, Work work)
    -> std::expected<std::invoke_result_t<Work&>, std::string> {
  using Value = std::invoke_result_t<Work&>;
  return shell::run_blocking<Value>(
      failure_prefix, [work = std::move(work)]() mutable -> std::expected<Value, std::string> {
        if constexpr (std::is_void_v<Value>) {
          work();
          return {};
        } else {
          return work();
        }
      });
}

// The same for work whose own result is already a value or an error text: both come back
// as they are.
template <class Value>
std::expected<Value, std::string> on_blocking_pool_flat(
    std::string_view failure_prefix, std::function<std::expected<Value, std::string>()> work) {
  return shell::run_blocking<Value>(failure_prefix, std::move(work));
}

// `stop_live_render_pump` and `prepare_live_render_pump`: wait for the runs' latches.
std::expected<void, std::string> live_render_pump_stop_drain(
    std::vector<PresentationLatchHandle> latches);
std::expected<void, std::string> live_render_pump_prepare_drain(
    std::vector<PresentationLatchHandle> latches);

// `clear_image_state`: waits for the latches, then hands back `value`.
template <class T>
std::expected<T, std::string> live_render_pump_source_change_drain(
    std::vector<PresentationLatchHandle> latches, T value) {
  return on_blocking_pool(kSourceChangeDrainFailed,
                          [latches = std::move(latches), value = std::move(value)]() mutable {
                            return wait_presentation_latches(std::move(latches), std::move(value));
                          });
}

// `arm_live_render_pump`: waits while the worker's start-up is pending.
std::expected<LivePumpStartupOutcome, std::string> live_render_pump_startup_wait(
    std::shared_ptr<const LivePumpStartupSignal> signal);

// `wait_for_automation_gpu_precompile`: the pipeline registry, built now when nobody has
// started its one-time build, else waited for; success or a copy of the build's error.
std::expected<void, std::string> gpu_precompile_readiness(
    std::function<gpu::GpuPipelinesOutcome()> pipelines = gpu::shared_gpu_pipelines);

// `get_realtime_output_readiness_generation`: `start` starts the Canvas Output's native
// presenter and answers its result.
template <class Start>
auto canvas_output_presenter_start(Start start) {
  return on_blocking_pool(kCanvasOutputInitPanicked, std::move(start));
}

// `flush_realtime_output_presentation_metrics`: the host drains the session's presentation
// telemetry, allowing kCanvasOutputTelemetryWait.
template <class Host>
auto canvas_output_telemetry_drain(std::shared_ptr<Host> host, std::uint64_t session) {
  return on_blocking_pool(kCanvasOutputTelemetryPanicked, [host = std::move(host), session] {
    return host->drain_presentation_telemetry(session, kCanvasOutputTelemetryWait);
  });
}

// `get_virtual_camera_status`: `status` reads the camera's status.
template <class Status>
auto virtual_camera_status_task(Status status) {
  return on_blocking_pool("", std::move(status));
}

}  // namespace quorvane::live
