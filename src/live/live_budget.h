#pragma once
// The GPU checks a live run passes before it is registered: a stack that plays a video source
// needs the resident video compositor, and a stack with temporal effects needs resident frame
// histories within the device limits and within the live history budget. Both checks only
// read the shared GPU context and pipeline registry (creating them on first use) and compute
// sizes; they allocate nothing and log nothing.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "renderer/render/temporal.h"

namespace quorvane::live {

inline constexpr std::string_view kGpuContextInitFailed = "GPU context initialization failed: ";
inline constexpr std::string_view kGpuVideoCompositorInitFailed =
    "GPU video compositor initialization failed: ";

// Where the checks read the GPU from: the device's limits (or the context's creation error)
// and the pipeline registry (or its creation error).
struct LiveGpuResults {
  std::function<std::expected<renderer::ResidentDeviceLimits, std::string>()> device;
  std::function<std::expected<void, std::string>()> pipelines;
};
// The process's shared GPU context and pipeline registry.
LiveGpuResults shared_live_gpu_results();

// Success, or the first failure: the context's or the pipelines' creation error, a site whose
// size overflows or exceeds the smaller device limit, or a total over the live history budget.
std::expected<void, std::string> check_resident_temporal_budget(
    std::span<const renderer::TemporalSite> sites, const LiveGpuResults& gpu);
// Success, or the context's or the pipelines' creation error.
std::expected<void, std::string> check_resident_video_compositor(const LiveGpuResults& gpu);

}  // namespace quorvane::live
