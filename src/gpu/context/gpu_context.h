// The one GPU device of the process (Dawn's WebGPU over Vulkan) and its shared outcome.
//
// `shared_gpu_context` builds the context on first use from any thread and hands every
// caller the same outcome: the context, or the error text of the build (the GPU is then
// absent for the rest of the process and the CPU paths run). The device's uncaptured-error
// and device-lost hooks report through the GPU diagnostic sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gpu/handle.h"

namespace quorvane::gpu {

enum class GpuDeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
enum class GpuBackend { Empty, Vulkan, Metal, Dx12, Gl, BrowserWebGpu };

std::string_view gpu_device_type_name(GpuDeviceType type);
std::string_view gpu_backend_name(GpuBackend backend);

// The adapter's description as the GPU layer reports it.
struct GpuAdapterInfo {
  std::string name;
  uint32_t vendor = 0;
  uint32_t device = 0;
  GpuDeviceType device_type = GpuDeviceType::Other;
  std::string driver;
  std::string driver_info;
  GpuBackend backend = GpuBackend::Empty;
};

// Immutable after construction; shared by reference count. Releases device, queue, adapter
// and instance when the last handle goes.
struct GpuContext {
  GpuContext() = default;
  GpuContext(const GpuContext&) = delete;
  GpuContext& operator=(const GpuContext&) = delete;
  ~GpuContext();

  GpuAdapterInfo adapter_info;
  DeviceHandle device;
  QueueHandle queue;
  AdapterHandle adapter;
  InstanceHandle instance;
  bool supports_hdr_target = false;
  bool supports_hdr_msaa4 = false;
  bool supports_anisotropic_filtering = false;
  bool gpu_timing = false;

  // The limits the device was created with (the adapter's own).
  wgpu::WGPULimits limits() const;

  // Shared with the device-lost hook, which ignores the loss that releasing the device
  // itself reports.
  std::shared_ptr<std::atomic<bool>> releasing;
};

using GpuContextOutcome = std::expected<std::shared_ptr<const GpuContext>, std::string>;

// The process-wide outcome; the first call anywhere builds it.
GpuContextOutcome shared_gpu_context();
// True exactly when shared_gpu_context yields a context (builds it if nobody asked yet).
bool gpu_context_available();
// Builds a new context; only the shared cell calls it (and tests of the build itself).
GpuContextOutcome init_gpu_context();

// A switch is on when the value is exactly "1" or, ignoring ASCII case, exactly "true".
bool gpu_switch_value_on(const char* value);
bool gpu_switch_on(const char* variable);

// Set by the device-lost hook, never cleared.
extern std::atomic<bool> gpu_device_lost;

// The GPU diagnostic sink: at most one receiver of (target, message). A receiver that
// throws poisons the slot, and diagnostics are dropped until a receiver is installed again.
using GpuDiagnosticSink = std::function<void(std::string_view target, std::string_view message)>;
void install_gpu_diagnostic_sink(GpuDiagnosticSink sink);
void forward_gpu_diagnostic(std::string_view target, std::string_view message);

// The device hooks (installed by init_gpu_context).
void log_gpu_uncaptured_error(uint32_t error_type, std::string_view message);
void on_gpu_device_lost(uint32_t reason, std::string_view message);

// The GPU layer's short name, used in the hooks' messages and targets.
inline constexpr std::string_view kGpuLayerName = "dawn";

// Number of WebGPU instances this process has created (tests check that a disabled GPU
// creates nothing).
uint64_t gpu_instances_created();

// Wait for one future of the context's instance, at most `timeout_ns`; the wait status.
uint32_t wait_gpu_future(const GpuContext& context, wgpu::WGPUFuture future, uint64_t timeout_ns);

// A validation and an internal-error scope around the device's next calls, so that a rejected
// descriptor is seen by its caller instead of passing as a usable object.
void push_error_scopes(const GpuContext& context);
// Pops the two scopes `push_error_scopes` pushed: the message of the first error the device
// reported in them (possibly empty), or none.
std::optional<std::string> pop_error_scopes(const GpuContext& context);

}  // namespace quorvane::gpu
