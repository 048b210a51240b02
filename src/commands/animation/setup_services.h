#pragma once
// The setup hook's services of this build: the GPU diagnostics receiver (renderer crash
// reports), the GPU probe and the detached pipeline warm-up, the FFmpeg encoder probe.
// Crash-report tags are added by the editor, which runs crash reporting; the document,
// sign-in and deep-link slots stay empty until their owners fill them.
#include <string>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "shell/setup_hook.h"

namespace quorvane::commands::animation {

// The probe's view of the shared GPU context's adapter. Back end and device type are their
// enumeration names; the empty back end is named "Noop".
inline shell::AdapterDescription adapter_description(const gpu::GpuAdapterInfo& info) {
  const std::string_view backend =
      info.backend == gpu::GpuBackend::Empty ? "Noop" : gpu::gpu_backend_name(info.backend);
  return shell::AdapterDescription{
      info.name,
      info.driver,
      info.driver_info,
      std::string(gpu::gpu_device_type_name(info.device_type)),
      std::string(backend),
      info.device_type == gpu::GpuDeviceType::IntegratedGpu ||
          info.device_type == gpu::GpuDeviceType::DiscreteGpu};
}

shell::SetupHookServices product_setup_services(std::vector<std::string> args);

}  // namespace quorvane::commands::animation
