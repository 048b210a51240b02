#include "commands/animation/setup_services.h"

#include "animation/encoder_caps.h"
#include "commands/gpu_failure_report.h"
#include "gpu/context/gpu_context.h"
#include "gpu/pipeline_registry.h"
#include "shell/control_input_commands.h"
#include "shell/framework.h"
#include "shell/liveness.h"
#include "video/sidecar.h"

namespace quorvane::commands::animation {

shell::SetupHookServices product_setup_services(std::vector<std::string> args) {
  shell::SetupHookServices s;
  s.args = std::move(args);
  s.emit = [](std::string_view event, std::string_view payload) {
    return shell::shell_lifecycle().framework->emit(event, payload, {});
  };
  s.install_gpu_diagnostic_sink = [emit = s.emit] { install_gpu_failure_reporting(emit); };
  s.gpu_adapter = []() -> std::expected<shell::AdapterDescription, std::string> {
    auto context = gpu::shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    const auto& info = (*context)->adapter_info;
    return shell::AdapterDescription{
        info.name, info.driver, info.driver_info, std::string(gpu::gpu_device_type_name(info.device_type)),
        std::string(gpu::gpu_backend_name(info.backend)),
        info.device_type == gpu::GpuDeviceType::IntegratedGpu ||
            info.device_type == gpu::GpuDeviceType::DiscreteGpu};
  };
  s.warm_gpu_pipelines = [] {
    shell::warm_gpu_pipelines([]() -> std::expected<void, std::string> {
      auto registry = gpu::shared_gpu_pipelines();
      if (!registry) return std::unexpected(registry.error());
      return {};
    });
  };
  s.resolve_ffmpeg = [] {
    return video::resolve_sidecar_path(video::default_sidecar_locations(), video::kFfmpegFileName);
  };
  s.probe_encoders = [](const std::filesystem::path& ffmpeg) {
    const auto caps = ::quorvane::animation::probe_encoder_capabilities(ffmpeg);
    return shell::EncoderProbeSummary{caps.h264, caps.h265, caps.prores, caps.vp9};
  };
  return s;
}

}  // namespace quorvane::commands::animation
