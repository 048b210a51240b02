/*
 * Checks how the GPU context is built, shared, switched by environment variables and lost. Most
 * tests build a context of their own with init_gpu_context, because the switches are set just
 * before the call, while shared_gpu_context keeps one outcome for the whole process. ScopedEnv
 * restores the variables, and LogCapture and the diagnostic sink collect what the context reports.
 * The device loss flag and the sink are process-wide, so the tests that touch them put them back
 * before they end. The case without a library runs in a child process.
 */
#include "gpu/context/gpu_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "gpu/context/readback.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using testing::LogCapture;

// Sets an environment variable for one scope and restores the previous value.
class ScopedEnv {
public:
  // The name is kept as a pointer, so it must outlive the object; the callers pass literals. The
  // old value is copied into a string because the text getenv returns may change with the next
  // setenv. A null value removes the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty optional means the variable did not exist before, so it is removed again. A variable
  // that existed with empty text is set back to that text, which is a different state.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GpuContext, BuildsOnLavapipeAndLogsTheAdapter) {
  // The capture has to exist before the context is built, since the adapter event is logged during
  // that call.
  LogCapture log;
  // Removes the variable for this test, so that a value set in the surrounding shell cannot turn
  // timing on and fail the gpu_timing check.
  ScopedEnv no_timing("QUORVANE_GPU_TIMING", nullptr);
  auto context = init_gpu_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  const auto& info = (*context)->adapter_info;
  EXPECT_NE(info.name.find("llvmpipe"), std::string::npos) << info.name;
  EXPECT_EQ(info.backend, GpuBackend::Vulkan);
  EXPECT_EQ(info.device_type, GpuDeviceType::Cpu);
  EXPECT_FALSE((*context)->gpu_timing);
  EXPECT_TRUE((*context)->supports_hdr_target);
  EXPECT_TRUE((*context)->supports_hdr_msaa4);

  auto events = log.with_message("adapter selected");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "quorvane::gpu");
  EXPECT_EQ(events[0].level, logging::Level::info);
  // The adapter name is expected inside quotation marks, while the backend and the device type are
  // logged as bare words.
  EXPECT_EQ(events[0].field("adapter"), "\"" + info.name + "\"");
  EXPECT_EQ(events[0].field("backend"), "Vulkan");
  EXPECT_EQ(events[0].field("device_type"), "Cpu");

  // The device has the adapter's own limits, not WebGPU's defaults.
  auto limits = (*context)->limits();
  // 128ull << 20 is 134217728 bytes, or 128 MiB.
  EXPECT_EQ(limits.maxStorageBufferBindingSize, 128ull << 20);
  EXPECT_EQ(limits.maxComputeInvocationsPerWorkgroup, 1024u);
  EXPECT_GE(limits.maxTextureDimension2D, 8192u);
  EXPECT_GE(limits.maxBufferSize, 256ull << 20);

  // Releasing a context is no device loss.
  context = std::unexpected(std::string("released"));
  EXPECT_FALSE(gpu_device_lost.load());
  EXPECT_TRUE(log.with_message("dawn device lost").empty());
}

TEST(GpuContext, SwitchValues) {
  struct Case {
    const char* value;
    bool on;
  };
  // On are "1" and "true" in any mix of case. Blanks are not trimmed, so " 1" is off, longer texts
  // such as "truee" and "11" do not match, and a null pointer, meaning an unset variable, is off
  // too.
  const Case cases[] = {{"1", true},     {"true", true},  {"TRUE", true},   {"True", true},
                        {"tRuE", true},  {"yes", false},  {" 1", false},    {"1 ", false},
                        {"0", false},    {"", false},     {"truee", false}, {"11", false},
                        {"\xff", false}, {nullptr, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(gpu_switch_value_on(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(GpuContext, DisabledGpuCreatesNothing) {
  // The counter is process-wide and other tests may have raised it, so the test compares it with
  // its value at the start and not with 0.
  const uint64_t before = gpu_instances_created();
  for (const char* value : {"1", "TRUE"}) {
    ScopedEnv disable("QUORVANE_DISABLE_GPU", value);
    ScopedEnv validation("TROSSENIK_GPU_VALIDATION", "1");  // the disable switch wins
    auto outcome = init_gpu_context();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "GPU disabled by QUORVANE_DISABLE_GPU");
  }
  // An unchanged count shows that the switch is looked at before any instance is created, not just
  // before the device.
  EXPECT_EQ(gpu_instances_created(), before);
  // Values that are not "on" leave the GPU on.
  for (const char* value : {"yes", " 1", "0"}) {
    ScopedEnv disable("QUORVANE_DISABLE_GPU", value);
    auto outcome = init_gpu_context();
    // The streamed message is evaluated only when the check fails, so error() is not called on an
    // outcome that holds a context.
    EXPECT_TRUE(outcome.has_value()) << value << ": " << outcome.error();
  }
}

TEST(GpuContext, WithoutAnyVulkanDriverNoAdapterIsFound) {
  // The Vulkan loader reads the driver list when each instance is created.
  ScopedEnv icd("VK_ICD_FILENAMES", "/nonexistent/quorvane_no_driver.json");
  // Both variables name driver lists for the Vulkan loader, so both point to a file that does not
  // exist. With one left alone, the loader could still find a driver through it.
  ScopedEnv drivers("VK_DRIVER_FILES", "/nonexistent/quorvane_no_driver.json");
  auto outcome = init_gpu_context();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(),
            "no compatible GPU adapter found (tried HighPerformance, LowPower, and fallback)");
}

TEST(GpuContext, SharedOutcomeIsBuiltOnceForAllThreads) {
  // Each thread writes only the element with its own index and the vector is not resized, so no
  // lock is needed. The elements are read after all joins.
  std::vector<std::shared_ptr<const GpuContext>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      auto outcome = shared_gpu_context();
      if (outcome) seen[i] = *outcome;
    });
  }
  for (auto& t : threads) t.join();
  // The first entry must be set, or eight null pointers would count as equal in the loop below.
  ASSERT_TRUE(seen[0]);
  for (auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
  EXPECT_TRUE(gpu_context_available());
}

TEST(GpuContext, TimingSwitchAsksForTimestamps) {
  ScopedEnv timing("QUORVANE_GPU_TIMING", "true");
  LogCapture log;
  auto outcome = init_gpu_context();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // lavapipe supports timestamp queries: no warning, timing on, the feature on the device.
  EXPECT_TRUE((*outcome)->gpu_timing);
  // Asks the device itself, since gpu_timing is just a field of the context: timestamp queries can
  // be made only if the feature was enabled when the device was created.
  EXPECT_TRUE(
      wgpu::api().DeviceHasFeature((*outcome)->device.get(), wgpu::FeatureName::TimestampQuery));
  EXPECT_TRUE(log.with_message("QUORVANE_GPU_TIMING requested, but selected adapter does not "
                               "support TIMESTAMP_QUERY")
                  .empty());
}

TEST(GpuContext, ValidationSwitchBuildsADevice) {
  ScopedEnv validation("TROSSENIK_GPU_VALIDATION", "1");
  auto outcome = init_gpu_context();
  EXPECT_TRUE(outcome.has_value()) << outcome.error();
}

TEST(GpuContext, UncapturedErrorsAreLoggedAndForwarded) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  LogCapture log;
  std::vector<std::pair<std::string, std::string>> diagnostics;
  // The sink writes to a local vector by reference, so it has to be replaced before the vector
  // goes out of scope, which happens right after the tick.
  install_gpu_diagnostic_sink([&](std::string_view t, std::string_view m) {
    diagnostics.emplace_back(std::string(t), std::string(m));
  });
  // A program that does not translate: the error reaches the uncaptured-error hook with
  // the shader compiler's message.
  auto module = testing::make_module(*ctx, "fn main( {", "quorvane.gpu.broken.shader");
  // Gives Dawn a chance to deliver the error callback now, so that the log and the sink are filled
  // before they are read.
  wgpu::api().DeviceTick(ctx->device.get());
  install_gpu_diagnostic_sink({});
  auto events = log.with_message("dawn uncaptured error");
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0].level, logging::Level::error);
  EXPECT_NE(events[0].field("error").find("quorvane.gpu.broken.shader"), std::string::npos)
      << events[0].field("error");
  ASSERT_GE(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].first, "dawn::uncaptured_error");
  EXPECT_EQ(diagnostics[0].second, events[0].field("error"));
}

TEST(GpuContext, DiagnosticsAreDroppedAfterASinkFailure) {
  int calls = 0;
  // The exception must not escape from forward_gpu_diagnostic, and it must switch the sink off:
  // the first message raises calls to 1, the second does not reach the sink.
  install_gpu_diagnostic_sink([&](std::string_view, std::string_view) {
    ++calls;
    throw std::runtime_error("sink failed");
  });
  forward_gpu_diagnostic("quorvane::gpu::readback", "first");
  forward_gpu_diagnostic("quorvane::gpu::readback", "second");
  EXPECT_EQ(calls, 1);
  install_gpu_diagnostic_sink({});
}

TEST(GpuContext, ForcedDeviceLossSetsTheFlagAndReadbacksRefuse) {
  // A context of its own, so the process-wide device stays in service.
  auto outcome = init_gpu_context();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const auto& ctx = **outcome;
  // The buffer is made while the device still works, so the refusal further down comes from the
  // loss and not from a bad buffer.
  auto staging =
      testing::make_buffer(ctx, 64, wgpu::BufferUsage::MapRead | wgpu::BufferUsage::CopyDst);
  LogCapture log;
  std::vector<std::pair<std::string, std::string>> diagnostics;
  install_gpu_diagnostic_sink([&](std::string_view t, std::string_view m) {
    diagnostics.emplace_back(std::string(t), std::string(m));
  });
  wgpu::api().DeviceForceLoss(ctx.device.get(), wgpu::DeviceLostReason::Unknown,
                              wgpu::to_view("forced for a test"));
  // Processing the instance's events lets the loss callback run. The sink is removed after that,
  // once the message has arrived.
  wgpu::api().InstanceProcessEvents(ctx.instance.get());
  install_gpu_diagnostic_sink({});
  EXPECT_TRUE(gpu_device_lost.load());
  auto events = log.with_message("dawn device lost");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, logging::Level::error);
  EXPECT_EQ(events[0].target, "quorvane::gpu");
  EXPECT_EQ(events[0].field("reason"), "Unknown");
  EXPECT_NE(events[0].field("message").find("forced for a test"), std::string::npos);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].first, "dawn::device_lost");
  // The forwarded text is the reason, a colon and a blank, then the message, while the log event
  // keeps reason and message as two fields.
  EXPECT_TRUE(diagnostics[0].second.starts_with("Unknown: ")) << diagnostics[0].second;

  // The refusal carries the label of the readback, and the next check shows that
  // is_gpu_readback_error does not count a lost device as a readback error.
  auto refused = read_back_gpu_buffer(ctx, staging.get(), 64, "per_pixel.readback");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "device lost before per_pixel.readback readback");
  EXPECT_FALSE(is_gpu_readback_error(refused.error()));
  // The context stays available; only the flag tells of the loss.
  EXPECT_TRUE(gpu_context_available());
  // The flag belongs to the process, not to this context. Left set, it would make later readbacks
  // on the healthy shared device refuse as well.
  gpu_device_lost.store(false);  // for the other tests of this process
}

}  // namespace
}  // namespace quorvane::gpu

namespace quorvane::gpu {
namespace {

// In a process of its own: the library is loaded once per process.
TEST(GpuContextDeathTest, WithoutTheLibraryTheContextIsAnErrorText) {
  // In this style the child runs the test program again from its start instead of continuing a
  // fork, so nothing an earlier test loaded or built is present in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 if the error text, the unavailable context and the
  // instance count of 0 all hold, otherwise 1 with the outcome on stderr. _Exit ends it without
  // running exit handlers or static destructors.
  EXPECT_EXIT(
      {
        setenv("QUORVANE_WEBGPU_LIBRARY", "/nonexistent/libwebgpu_wrapper.so", 1);
        auto outcome = shared_gpu_context();
        const bool ok =
            !outcome &&
            outcome.error().starts_with(
                "failed to load the WebGPU library /nonexistent/libwebgpu_wrapper.so: ") &&
            !gpu_context_available() && gpu_instances_created() == 0;
        if (!ok) std::fprintf(stderr, "%s\n", outcome ? "built" : outcome.error().c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvane::gpu
