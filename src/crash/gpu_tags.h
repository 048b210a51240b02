#pragma once
// The crash-report tags that say what the start-up GPU probe found, set once per run:
// whether GPU compute is available, and then either the adapter (its name, graphics back end,
// device type and whether it counts as constrained) or the text of the GPU context's
// creation error. The back-end and device-type values are the enumeration names of the GPU
// context's adapter information, compared exactly by whoever filters reports by them.
//
// Header-only (see crash/scope.h).

#include <string_view>

#include "crash/scope.h"

namespace quorvane::crash {

inline constexpr std::string_view kGpuAvailableTag = "gpu.available";
inline constexpr std::string_view kGpuAdapterTag = "gpu.adapter";
inline constexpr std::string_view kGpuBackendTag = "gpu.backend";
inline constexpr std::string_view kGpuDeviceTypeTag = "gpu.device_type";
inline constexpr std::string_view kGpuConstrainedAdapterTag = "gpu.constrained_adapter";
inline constexpr std::string_view kGpuErrorTag = "gpu.error";

inline void set_gpu_available_tag(Scope& scope, std::string_view value) {
  scope.set_tag(kGpuAvailableTag, value);
}

inline void report_gpu_adapter_tags(Scope& scope, std::string_view adapter_name,
                                    std::string_view backend, std::string_view device_type,
                                    bool constrained_adapter) {
  set_gpu_available_tag(scope, "true");
  scope.set_tag(kGpuAdapterTag, adapter_name);
  scope.set_tag(kGpuBackendTag, backend);
  scope.set_tag(kGpuDeviceTypeTag, device_type);
  scope.set_tag(kGpuConstrainedAdapterTag, constrained_adapter ? "true" : "false");
}

inline void report_gpu_unavailable_tags(Scope& scope, std::string_view error) {
  set_gpu_available_tag(scope, "false");
  scope.set_tag(kGpuErrorTag, error);
}

}  // namespace quorvane::crash
