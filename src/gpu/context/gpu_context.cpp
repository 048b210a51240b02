/*
 * Creates the process's one WebGPU instance, adapter, device and queue, and reports device errors
 * and loss to the log and to an optional sink. Initialisation runs in a fixed order, from the
 * disable switch through library, instance, adapter and features to the device, and returns an
 * error text where a required step fails. Callbacks that arrive later share three pieces of state
 * with the rest: the lost flag, the context's releasing flag and the sink slot. Other code waits
 * on GPU futures and brackets its calls with error scopes through the helpers here.
 */
#include "gpu/context/gpu_context.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/poisonable.h"
#include "gpu/context/cpu_kernel_preference.h"
#include "gpu/gpu_log.h"
#include "gpu/once_cell.h"

namespace quorvane::gpu {

using namespace wgpu;

std::atomic<bool> gpu_device_lost{false};

namespace {

constexpr std::string_view kTarget = "quorvane::gpu";
constexpr uint64_t kNoTimeout = UINT64_MAX;

std::atomic<uint64_t> g_instances_created{0};

// Never destroyed: the context lives until the process ends, and tearing the device down
// from a static destructor would race the library's own clean-up.
OnceCell<GpuContextOutcome>& context_cell() {
  static auto* cell = new OnceCell<GpuContextOutcome>();
  return *cell;
}

// Created on first install; until then diagnostics are dropped without taking a lock.
std::atomic<base::Poisonable<GpuDiagnosticSink>*> g_sink_slot{nullptr};

// The function-local static makes the slot once, even under concurrent calls, and each call stores
// the same pointer again. It is never deleted, so a callback late in the process still finds it.
base::Poisonable<GpuDiagnosticSink>& sink_slot() {
  static auto* slot = new base::Poisonable<GpuDiagnosticSink>();
  g_sink_slot.store(slot);
  return *slot;
}

GpuDeviceType device_type_of(WGPUEnum adapter_type) {
  switch (adapter_type) {
    case AdapterType::DiscreteGPU:
      return GpuDeviceType::DiscreteGpu;
    case AdapterType::IntegratedGPU:
      return GpuDeviceType::IntegratedGpu;
    case AdapterType::CPU:
      return GpuDeviceType::Cpu;
    // Unknown adapters end up as Other. No case here yields VirtualGpu, since WebGPU has no such
    // adapter type.
    default:
      return GpuDeviceType::Other;
  }
}

GpuBackend backend_of(WGPUEnum backend) {
  switch (backend) {
    case BackendType::Vulkan:
      return GpuBackend::Vulkan;
    case BackendType::Metal:
      return GpuBackend::Metal;
    case BackendType::D3D12:
      return GpuBackend::Dx12;
    case BackendType::OpenGL:
    case BackendType::OpenGLES:
      return GpuBackend::Gl;
    case BackendType::WebGPU:
      return GpuBackend::BrowserWebGpu;
    // A back end without a case of its own, such as Direct3D 11, is reported as Empty.
    default:
      return GpuBackend::Empty;
  }
}

GpuAdapterInfo describe(const WGPUAdapterInfo& info) {
  GpuAdapterInfo out;
  out.name = from_view(info.device);
  out.vendor = info.vendorID;
  out.device = info.deviceID;
  out.device_type = device_type_of(info.adapterType);
  out.driver = from_view(info.vendor);
  out.driver_info = from_view(info.description);
  out.backend = backend_of(info.backendType);
  return out;
}

std::string_view lost_reason_name(WGPUEnum reason) {
  switch (reason) {
    case DeviceLostReason::Destroyed:
      return "Destroyed";
    // From device_lost_hook, the cancelled and failed-creation reasons never get this far, because
    // the hook returns on them first.
    default:
      return "Unknown";
  }
}

std::string_view error_type_name(WGPUEnum type) {
  switch (type) {
    case ErrorType::Validation:
      return "Validation";
    case ErrorType::OutOfMemory:
      return "OutOfMemory";
    case ErrorType::Internal:
      return "Internal";
    default:
      return "Unknown";
  }
}

// Receives errors that no error scope caught. push_error_scopes covers validation and internal
// errors only, so an out-of-memory error arrives here even between a push and its pop.
void uncaptured_error_hook(const WGPUDevice*, WGPUEnum type, WGPUStringView message, void*, void*) {
  log_gpu_uncaptured_error(type, from_view(message));
}

void device_lost_hook(const WGPUDevice*, WGPUEnum reason, WGPUStringView message, void* releasing,
                      void*) {
  // Cancelled callbacks (the instance went away) and failed creation are no loss of a
  // working device; the request's own error reports the latter.
  if (reason == DeviceLostReason::CallbackCancelled || reason == DeviceLostReason::FailedCreation) {
    return;
  }
  // The flag is set at the start of ~GpuContext, so a report caused by a deliberate teardown is
  // dropped and gpu_device_lost stays untouched. The reasons filtered above return before this
  // pointer is read.
  if (releasing != nullptr && static_cast<std::atomic<bool>*>(releasing)->load()) return;
  on_gpu_device_lost(reason, from_view(message));
}

// Carries the callback's result back to the waiting caller. Status 0 is not Success in the WebGPU
// enums, so an answer whose callback never ran counts as a failure; the other answer structs work
// the same way.
struct AdapterAnswer {
  WGPUEnum status = 0;
  WGPUAdapter adapter = nullptr;
  std::string message;
};

void adapter_answer(WGPUEnum status, WGPUAdapter adapter, WGPUStringView message, void* out,
                    void*) {
  auto* answer = static_cast<AdapterAnswer*>(out);
  answer->status = status;
  answer->adapter = adapter;
  answer->message = from_view(message);
}

struct DeviceAnswer {
  WGPUEnum status = 0;
  WGPUDevice device = nullptr;
  std::string message;
};

void device_answer(WGPUEnum status, WGPUDevice device, WGPUStringView message, void* out, void*) {
  auto* answer = static_cast<DeviceAnswer*>(out);
  answer->status = status;
  answer->device = device;
  answer->message = from_view(message);
}

// Turns the asynchronous request into a blocking one. On any status but Success it returns an
// empty handle, which tells init_gpu_context to try the next preference.
AdapterHandle request_adapter(WGPUInstance instance, WGPUEnum power, bool force_fallback) {
  WGPURequestAdapterOptions options{};
  options.featureLevel = FeatureLevel::Core;
  options.powerPreference = power;
  options.forceFallbackAdapter = force_fallback ? 1 : 0;
  // Vulkan is the primary back end here; OpenGL is not used.
  options.backendType = BackendType::Vulkan;
  AdapterAnswer answer;
  WGPURequestAdapterCallbackInfo info{};
  // In this mode the callback runs only inside InstanceWaitAny, so `answer` on the stack is still
  // alive when it is written.
  info.mode = CallbackMode::WaitAnyOnly;
  info.callback = adapter_answer;
  info.userdata1 = &answer;
  WGPUFutureWaitInfo wait{api().InstanceRequestAdapter(instance, &options, info), 0};
  api().InstanceWaitAny(instance, 1, &wait, kNoTimeout);
  if (answer.status != RequestAdapterStatus::Success) {
    // No handle owns the adapter yet, so it has to be released by hand on this path.
    if (answer.adapter != nullptr) api().AdapterRelease(answer.adapter);
    return {};
  }
  return AdapterHandle(answer.adapter);
}

}  // namespace

std::string_view gpu_device_type_name(GpuDeviceType type) {
  switch (type) {
    case GpuDeviceType::Other:
      return "Other";
    case GpuDeviceType::IntegratedGpu:
      return "IntegratedGpu";
    case GpuDeviceType::DiscreteGpu:
      return "DiscreteGpu";
    case GpuDeviceType::VirtualGpu:
      return "VirtualGpu";
    case GpuDeviceType::Cpu:
      return "Cpu";
  }
  // Reached only by a value outside the enum. The switch has no default, which lets compilers warn
  // when a new enumerator lacks a name.
  return "Other";
}

std::string_view gpu_backend_name(GpuBackend backend) {
  switch (backend) {
    case GpuBackend::Empty:
      return "Empty";
    case GpuBackend::Vulkan:
      return "Vulkan";
    case GpuBackend::Metal:
      return "Metal";
    case GpuBackend::Dx12:
      return "Dx12";
    case GpuBackend::Gl:
      return "Gl";
    case GpuBackend::BrowserWebGpu:
      return "BrowserWebGpu";
  }
  return "Empty";
}

// The flag goes up before any handle is released, so a loss report during teardown is ignored.
// Children go before parents: queue, device, adapter, then instance. The flag itself is a member
// and outlives the whole body, which matters because the lost callback holds a raw pointer to it.
GpuContext::~GpuContext() {
  if (releasing) releasing->store(true);
  queue.reset();
  device.reset();
  adapter.reset();
  instance.reset();
}

WGPULimits GpuContext::limits() const {
  WGPULimits out{};
  api().DeviceGetLimits(device.get(), &out);
  return out;
}

namespace {
// Relaxed order is enough for this flag, as it stands alone and publishes no other data.
std::atomic<bool> g_software_gpu_preferred{false};
}  // namespace

bool gpu_preferred_to_cpu_kernels(const GpuContext& context) {
  return context.adapter_info.device_type != GpuDeviceType::Cpu ||
         g_software_gpu_preferred.load(std::memory_order_relaxed);
}

void set_software_gpu_preferred_to_cpu_kernels(bool preferred) {
  g_software_gpu_preferred.store(preferred, std::memory_order_relaxed);
}

// On for "1" and for "true" in any letter case; off for null, "", "0", "yes" and "true " with a
// trailing space, whose length is 5. Case is folded by hand for ASCII, so the locale has no
// influence.
bool gpu_switch_value_on(const char* value) {
  if (value == nullptr) return false;
  if (std::strcmp(value, "1") == 0) return true;
  if (std::strlen(value) != 4) return false;
  constexpr const char* want = "true";
  for (int i = 0; i < 4; ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

bool gpu_switch_on(const char* variable) {
  return gpu_switch_value_on(std::getenv(variable));
}

uint64_t gpu_instances_created() {
  return g_instances_created.load();
}

// Returns the wait status and leaves its reading to the caller. A non-zero timeout relies on
// timedWaitAnyEnable, which init_gpu_context sets on the instance.
uint32_t wait_gpu_future(const GpuContext& context, WGPUFuture future, uint64_t timeout_ns) {
  WGPUFutureWaitInfo wait{future, 0};
  return api().InstanceWaitAny(context.instance.get(), 1, &wait, timeout_ns);
}

namespace {

struct ScopeAnswer {
  WGPUEnum status = 0;
  WGPUEnum type = ErrorType::NoError;
  std::string message;
};

void scope_popped(WGPUEnum status, WGPUEnum type, WGPUStringView message, void* out, void*) {
  auto* answer = static_cast<ScopeAnswer*>(out);
  answer->status = status;
  answer->type = type;
  answer->message = from_view(message);
}

}  // namespace

// Scopes form a stack: validation is pushed first and lies below internal. Each call needs exactly
// one pop_error_scopes to match it.
void push_error_scopes(const GpuContext& context) {
  api().DevicePushErrorScope(context.device.get(), ErrorFilter::Validation);
  api().DevicePushErrorScope(context.device.get(), ErrorFilter::Internal);
}

// Pops internal first, then validation, and keeps the first error found, so an internal error wins
// when both scopes caught one. The loop goes on after an error, since stopping early would leave a
// scope on the stack. It blocks until both answers are in.
std::optional<std::string> pop_error_scopes(const GpuContext& context) {
  std::optional<std::string> error;
  for (int i = 0; i < 2; ++i) {
    ScopeAnswer answer;
    WGPUPopErrorScopeCallbackInfo info{};
    info.mode = CallbackMode::WaitAnyOnly;
    info.callback = scope_popped;
    info.userdata1 = &answer;
    wait_gpu_future(context, api().DevicePopErrorScope(context.device.get(), info), UINT64_MAX);
    if (answer.status == PopErrorScopeStatus::Success && answer.type != ErrorType::NoError &&
        !error) {
      error = std::move(answer.message);
    }
  }
  return error;
}

GpuContextOutcome init_gpu_context() {
  // 1. The disable switch is read before anything is loaded or created.
  if (gpu_switch_on("QUORVANE_DISABLE_GPU")) {
    return std::unexpected(std::string("GPU disabled by QUORVANE_DISABLE_GPU"));
  }
  // 2. Validation switch: Dawn always validates the WebGPU API; the debugging set adds
  // backend debug information (labels in the back end, unrenamed shader symbols).
  const bool validation = gpu_switch_on("TROSSENIK_GPU_VALIDATION");

  // Must come before the first use of api(), which every later step goes through.
  auto loaded = load_webgpu_api();
  if (!loaded) return std::unexpected(loaded.error());

  // 3. The instance, with timed waits so that every wait below can be bounded.
  WGPUInstanceDescriptor instance_desc{};
  instance_desc.capabilities.timedWaitAnyEnable = 1;
  InstanceHandle instance(api().CreateInstance(&instance_desc));
  // Counted before the null check, so an attempt that gives no instance is included.
  g_instances_created.fetch_add(1);
  if (!instance) return std::unexpected(std::string("failed to create the WebGPU instance"));

  // 4. There are no Direct3D 12 adapters on this platform, so the enumeration finds none.
  // 5. Adapter requests in turn.
  AdapterHandle adapter = request_adapter(instance.get(), PowerPreference::HighPerformance, false);
  if (!adapter) adapter = request_adapter(instance.get(), PowerPreference::LowPower, false);
  // The last attempt asks for a fallback adapter, typically a software one. If its type is Cpu,
  // gpu_preferred_to_cpu_kernels answers false for it unless the override is set.
  if (!adapter) adapter = request_adapter(instance.get(), PowerPreference::Undefined, true);
  if (!adapter) {
    return std::unexpected(
        std::string("no compatible GPU adapter found (tried HighPerformance, LowPower, and "
                    "fallback)"));
  }

  // 6. Capabilities. WebGPU guarantees rgba16float as a blendable, multisampled, resolvable
  // render attachment that can be sampled and copied, and anisotropic sampling on every
  // adapter.
  const bool supports_hdr_target = true;
  const bool supports_hdr_msaa4 = supports_hdr_target;
  const bool supports_anisotropic_filtering = true;

  // 7. Timing.
  std::vector<WGPUEnum> features;
  bool gpu_timing = false;
  if (gpu_switch_on("QUORVANE_GPU_TIMING")) {
    if (api().AdapterHasFeature(adapter.get(), FeatureName::TimestampQuery)) {
      features.push_back(FeatureName::TimestampQuery);
      // True only when the switch is on and the adapter has timestamp queries; a missing feature
      // costs a warning and not the context.
      gpu_timing = true;
    } else {
      gpu_log(GpuLogLevel::Warn, kTarget,
              "QUORVANE_GPU_TIMING requested, but selected adapter does not support "
              "TIMESTAMP_QUERY");
    }
  }

  // Renders, readbacks and uploads reach the device from several threads at once; without
  // the device's own lock the driver's queue is entered concurrently and can crash.
  if (api().AdapterHasFeature(adapter.get(), FeatureName::ImplicitDeviceSynchronization)) {
    features.push_back(FeatureName::ImplicitDeviceSynchronization);
  } else {
    gpu_log(GpuLogLevel::Warn, kTarget,
            "adapter lacks implicit device synchronization; GPU calls from several threads "
            "are not safe");
  }

  // 8. The device, with everything the adapter offers.
  WGPULimits limits{};
  api().AdapterGetLimits(adapter.get(), &limits);
  static constexpr const char* kDebugToggles[] = {"use_user_defined_labels_in_backend",
                                                  "disable_symbol_renaming"};
  WGPUDawnTogglesDescriptor toggles{};
  toggles.chain.sType = SType::DawnTogglesDescriptor;
  toggles.enabledToggleCount = std::size(kDebugToggles);
  toggles.enabledToggles = kDebugToggles;

  // The descriptor only borrows the toggles, feature list and limits, so these locals have to live
  // until the request below has been answered.
  WGPUDeviceDescriptor device_desc{};
  device_desc.nextInChain = validation ? &toggles.chain : nullptr;
  device_desc.label = to_view("quorvane.gpu.device");
  device_desc.requiredFeatureCount = features.size();
  device_desc.requiredFeatures = features.data();
  device_desc.requiredLimits = &limits;
  // 9. The hooks travel with the request.
  device_desc.deviceLostCallbackInfo.mode = CallbackMode::AllowSpontaneous;
  device_desc.deviceLostCallbackInfo.callback = device_lost_hook;
  // Allocated on the heap so that the address given to the callback stays the same when ownership
  // moves into the context below.
  auto releasing = std::make_shared<std::atomic<bool>>(false);
  device_desc.deviceLostCallbackInfo.userdata1 = releasing.get();
  device_desc.uncapturedErrorCallbackInfo.callback = uncaptured_error_hook;

  DeviceAnswer answer;
  WGPURequestDeviceCallbackInfo request{};
  request.mode = CallbackMode::WaitAnyOnly;
  request.callback = device_answer;
  request.userdata1 = &answer;
  WGPUFutureWaitInfo wait{api().AdapterRequestDevice(adapter.get(), &device_desc, request), 0};
  api().InstanceWaitAny(instance.get(), 1, &wait, kNoTimeout);
  // A status of Success with no device is treated as a failure too. The adapter and instance
  // handles release themselves on this return, adapter first.
  if (answer.status != RequestDeviceStatus::Success || answer.device == nullptr) {
    if (answer.device != nullptr) api().DeviceRelease(answer.device);
    std::string why =
        answer.message.empty() ? std::string("device request did not complete") : answer.message;
    return std::unexpected("failed to acquire device: " + why);
  }
  DeviceHandle device(answer.device);
  QueueHandle queue(api().DeviceGetQueue(device.get()));

  // 10. The description after the device exists.
  WGPUAdapterInfo raw_info{};
  api().DeviceGetAdapterInfo(device.get(), &raw_info);
  // The views in raw_info point into memory that AdapterInfoFreeMembers releases, so the
  // description is taken before that call.
  GpuAdapterInfo info = describe(raw_info);
  api().AdapterInfoFreeMembers(raw_info);
  gpu_log(GpuLogLevel::Info, kTarget, "adapter selected",
          {{"adapter", info.name, true},
           {"backend", std::string(gpu_backend_name(info.backend))},
           {"device_type", std::string(gpu_device_type_name(info.device_type))}});

  // 11.
  auto context = std::make_shared<GpuContext>();
  context->releasing = std::move(releasing);
  context->adapter_info = std::move(info);
  context->device = std::move(device);
  context->queue = std::move(queue);
  context->adapter = std::move(adapter);
  context->instance = std::move(instance);
  context->supports_hdr_target = supports_hdr_target;
  context->supports_hdr_msaa4 = supports_hdr_msaa4;
  context->supports_anisotropic_filtering = supports_anisotropic_filtering;
  context->gpu_timing = gpu_timing;
  return std::shared_ptr<const GpuContext>(std::move(context));
}

GpuContextOutcome shared_gpu_context() {
  // The cell's value is the whole outcome, so it can hold an error text as well as a context.
  return context_cell().get_or_build([] { return init_gpu_context(); });
}

// Not a passive query: it goes through shared_gpu_context, so the first call can load the library
// and create the device.
bool gpu_context_available() {
  return shared_gpu_context().has_value();
}

void install_gpu_diagnostic_sink(GpuDiagnosticSink sink) {
  auto& slot = sink_slot();
  {
    // Poison is ignored here so that a sink can be replaced after its predecessor threw. The inner
    // block releases the guard before the poison is cleared.
    auto guard = slot.lock_ignoring_poison();
    *guard = std::move(sink);
  }
  slot.clear_poison();  // a newly installed receiver starts afresh
}

void forward_gpu_diagnostic(std::string_view target, std::string_view message) {
  auto* slot = g_sink_slot.load();
  if (slot == nullptr) return;
  try {
    auto guard = slot->lock();
    if (!guard) return;  // a sink call failed earlier: diagnostics are dropped
    // The slot may exist with no callable in it, hence the test. The sink runs while the guard is
    // held, so it should neither install another sink nor cause a diagnostic itself.
    if (**guard) (**guard)(target, message);
  } catch (...) {
    // The failed call has poisoned the slot; the hooks run inside the GPU layer's callbacks,
    // which an exception must not cross.
  }
}

void log_gpu_uncaptured_error(uint32_t error_type, std::string_view message) {
  // A validation error with the message "bad size" becomes "Validation error: bad size", and the
  // same text goes to the log and to the sink.
  std::string text = std::string(error_type_name(error_type)) + " error: " + std::string(message);
  gpu_log(GpuLogLevel::Error, kTarget, std::string(kGpuLayerName) + " uncaptured error",
          {{"error", text}});
  forward_gpu_diagnostic(std::string(kGpuLayerName) + "::uncaptured_error", text);
}

void on_gpu_device_lost(uint32_t reason, std::string_view message) {
  // Set before logging and forwarding, so a sink that reads the flag while handling this report
  // already sees true.
  gpu_device_lost.store(true);
  const std::string_view reason_name = lost_reason_name(reason);
  gpu_log(GpuLogLevel::Error, kTarget, std::string(kGpuLayerName) + " device lost",
          {{"reason", std::string(reason_name)}, {"message", std::string(message), true}});
  forward_gpu_diagnostic(std::string(kGpuLayerName) + "::device_lost",
                         std::string(reason_name) + ": " + std::string(message));
}

}  // namespace quorvane::gpu
