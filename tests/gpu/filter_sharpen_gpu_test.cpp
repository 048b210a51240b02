// The filter family's sharpen on CPU-visible frames: the GPU unsharp mask first, the CPU
// mask when the GPU cannot be used; both give the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/filter/filter_module.h"
#include "effects/runtime/convolution.h"
#include "effects/runtime/units.h"
#include "gpu/context/cpu_kernel_preference.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {
namespace {

using gpu::testing::ramp_frame;

struct SharpenCase {
  float amount;  // percent
  float radius;  // pixels
  uint32_t threshold;
};
constexpr SharpenCase kCases[] = {{80, 2, 0}, {150, 3, 12}, {50, 0.3f, 0}, {0, 2, 0}};

PhotonEffectParams sharpen_record(const SharpenCase& c) {
  PhotonEffectParams p;
  p.effectType = "sharpen";
  p.amount = c.amount;
  p.blurRadius = c.radius;
  p.blurRadiusUnit = "px";
  p.threshold = c.threshold;
  return p;
}

// Every case through run_filter against the CPU unsharp mask; true when all agree.
bool filter_matches_cpu_mask() {
  bool all = true;
  for (auto [w, h] : {std::pair{17u, 13u}, std::pair{64u, 9u}}) {
    const auto px = ramp_frame(w, h);
    for (const SharpenCase& c : kCases) {
      auto out = run_filter(px, w, h, sharpen_record(c));
      const auto cpu = runtime::sharpen_cpu(px, w, h, c.amount / 100.0f,
                                            runtime::round_to_i32(c.radius),
                                            static_cast<uint8_t>(c.threshold));
      const bool same = out && *out == cpu;
      EXPECT_TRUE(same) << w << "x" << h << " amount " << c.amount << " radius " << c.radius;
      all = all && same;
    }
  }
  return all;
}

TEST(FilterSharpenGpu, TheGpuMaskGivesTheCpuMasksBytes) {
  ASSERT_TRUE(gpu::shared_gpu_context()) << "no GPU context";
  filter_matches_cpu_mask();
  // The answer came from the device: its readback left a staging buffer of the frame's size.
  const uint32_t w = 23, h = 7;
  ASSERT_EQ(gpu::readback_staging_idle(uint64_t{w} * h * 4), 0u);
  auto out = run_filter(ramp_frame(w, h), w, h, sharpen_record(kCases[0]));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(gpu::readback_staging_idle(uint64_t{w} * h * 4), 1u);
}

// A software device (this process's lavapipe) is not preferred to the CPU kernels unless the
// process chose it: the sharpen then answers from the CPU mask without touching the device.
TEST(FilterSharpenGpu, OnASoftwareDeviceTheCpuMaskAnswersUnlessChosen) {
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context) << context.error();
  ASSERT_EQ((*context)->adapter_info.device_type, gpu::GpuDeviceType::Cpu);
  const uint32_t w = 29, h = 5;
  const size_t bytes = uint64_t{w} * h * 4;
  gpu::set_software_gpu_preferred_to_cpu_kernels(false);
  EXPECT_FALSE(gpu::gpu_preferred_to_cpu_kernels(**context));
  const bool cpu_alone = filter_matches_cpu_mask();
  auto out = run_filter(ramp_frame(w, h), w, h, sharpen_record(kCases[0]));
  const size_t staged = gpu::readback_staging_idle(bytes);
  gpu::set_software_gpu_preferred_to_cpu_kernels(true);
  EXPECT_TRUE(cpu_alone);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(staged, 0u);
  EXPECT_TRUE(gpu::gpu_preferred_to_cpu_kernels(**context));
}

// Hardware devices are preferred to the CPU kernels; a software one only when chosen.
TEST(FilterSharpenGpu, OnlyASoftwareDeviceGivesWayToTheCpuKernels) {
  struct Case {
    gpu::GpuDeviceType type;
    bool software_chosen;
    bool preferred;
  };
  constexpr Case kDevices[] = {
      {gpu::GpuDeviceType::DiscreteGpu, false, true}, {gpu::GpuDeviceType::IntegratedGpu, false, true},
      {gpu::GpuDeviceType::VirtualGpu, false, true},  {gpu::GpuDeviceType::Other, false, true},
      {gpu::GpuDeviceType::Cpu, false, false},        {gpu::GpuDeviceType::Cpu, true, true},
      {gpu::GpuDeviceType::DiscreteGpu, true, true},
  };
  for (const Case& c : kDevices) {
    gpu::GpuContext context;
    context.adapter_info.device_type = c.type;
    gpu::set_software_gpu_preferred_to_cpu_kernels(c.software_chosen);
    EXPECT_EQ(gpu::gpu_preferred_to_cpu_kernels(context), c.preferred)
        << gpu::gpu_device_type_name(c.type) << " chosen " << c.software_chosen;
  }
  gpu::set_software_gpu_preferred_to_cpu_kernels(true);
}

// In a process of its own: with the GPU switched off the CPU mask answers alone.
TEST(FilterSharpenGpuDeathTest, WithTheGpuOffTheCpuMaskAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("QUORVANE_DISABLE_GPU", "1", 1);
        const bool ok = filter_matches_cpu_mask() && !gpu::shared_gpu_context();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvane::effects
