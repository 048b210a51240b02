// The runtime's per-pixel runners on the GPU layer's per-pixel program once it is installed,
// and on their failure policies once it is not.
#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/filter/filter_kernels.h"
#include "effects/filter/filter_module.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/core_pipelines/core_pipelines.h"

namespace quorvane::effects::runtime {
namespace {

struct PassRemoved {
  ~PassRemoved() { install_per_pixel_gpu(nullptr); }
};

TEST(PerPixelInstall, RunnersUseTheGpuProgramWhenInstalledAndTheirPolicyWithout) {
  auto core = gpu::shared_core_pipelines();
  ASSERT_TRUE(core) << core.error();
  PassRemoved removed;
  const uint32_t w = 17, h = 13;
  const Bytes px = gpu::testing::ramp_frame(w, h);

  // The filter family's invert plan, as the resident path builds it.
  PhotonEffectParams params;
  params.effectType = "invert";
  auto plan = filter_resident_params(params, w, h);
  ASSERT_TRUE(std::holds_alternative<PerPixelParams>(plan));
  const PerPixelParams block = std::get<PerPixelParams>(plan);
  const Bytes cpu_twin = invert_channels(px);
  const RowKernel marker = [](uint32_t, std::span<uint8_t> row) { std::fill(row.begin(), row.end(), 7); };
  const PerPixelRunner gpu_only{"Invert", GpuFailurePolicy::requires_gpu, {}};
  const PerPixelRunner with_cpu{"Invert", GpuFailurePolicy::cpu, marker};

  install_gpu_per_pixel_pass();
  install_gpu_per_pixel_pass();  // a second install changes nothing
  auto on = run_per_pixel_runner(gpu_only, block, px, w, h);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(*on, cpu_twin);
  auto on_cpu = run_per_pixel_runner(with_cpu, block, px, w, h);
  ASSERT_TRUE(on_cpu) << on_cpu.error();
  EXPECT_EQ(*on_cpu, cpu_twin);  // the GPU answered, so the CPU kernel never ran

  // The GPU layer's own size check shows through the runtime's entry.
  auto bad = run_per_pixel_kernel(block, std::span<const uint8_t>(px).first(px.size() - 1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "gpu_per_pixel: input 883 bytes does not match 17x13 RGBA (884 bytes)");

  install_per_pixel_gpu(nullptr);
  auto off = run_per_pixel_runner(gpu_only, block, px, w, h);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "Invert requires a GPU adapter: per-pixel GPU program unavailable");
  auto off_cpu = run_per_pixel_runner(with_cpu, block, px, w, h);
  ASSERT_TRUE(off_cpu);
  EXPECT_EQ(*off_cpu, Bytes(px.size(), 7));
}

}  // namespace
}  // namespace quorvane::effects::runtime
