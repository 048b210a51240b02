// GPU pass timing of the pixel scatter and pyro encoders on lavapipe (which has timestamp
// queries): with timing on, each pass of the sequence is logged under the encoder's name in
// pass order, and the timed scatter still equals the CPU scatter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "effects/particle/particle.h"
#include "effects/particle/particle_resolve.h"
#include "effects/particle/pixel_scatter.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/particle/pixel_scatter_pass.h"
#include "gpu/particle/pyro_pass.h"
#include "gpu/timing/gpu_pass_timing.h"
#include "gpu_test_support.h"
#include "particle_test_frames.h"

namespace quorvane::gpu {
namespace {

namespace ep = effects::particle;
using Bytes = std::vector<uint8_t>;

// Readback staging buffers are pooled by size for the process's one device: the second device
// of this test reads back at a size no other test uses.
constexpr uint32_t kW = 53, kH = 37;

ScatterParams scatter_block() {
  effects::ParticleParameters p;
  p.seed = 7;
  return ep::particle_kernel_params(ep::scatter_resident_input(p), kW, kH);
}

Bytes scatter(const GpuContext& ctx, const Bytes& px) {
  const ScatterParams block = scatter_block();
  auto pipelines = build_pixel_scatter_pipelines(ctx);
  EXPECT_TRUE(pipelines) << pipelines.error();
  if (!pipelines) return {};
  LayerBuffer out = encode_pixel_scatter(*pipelines, ctx, block, upload_layer_buffer(ctx, px));
  auto bytes = read_back_layer_buffer(ctx, out, px.size(), kW, kH);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : Bytes{};
}

Bytes pyro(const GpuContext& ctx, const Bytes& px) {
  effects::ParticleParameters p;
  p.effectType = "pyro";
  p.pyroPattern = "spark_shower";
  auto pipeline = build_pyro_pipeline(ctx);
  EXPECT_TRUE(pipeline) << pipeline.error();
  if (!pipeline) return {};
  const ep::GradientTable table{};
  auto out = gpu_pyro(*pipeline, ctx, px, ep::pyro_params(p, kW, kH), table);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : Bytes{};
}

TEST(ParticlePassTiming, EachPassIsLoggedUnderItsEncoder) {
  auto outcome = testing::init_timed_gpu_context();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const GpuContext& ctx = **outcome;
  ASSERT_TRUE(ctx.gpu_timing);

  const Bytes px = testing::particle_photo(kW, kH);
  // The timed passes still draw: the scatter equals the CPU scatter, and pyro copies the
  // pixels its sparks miss and changes the others.
  auto equals_cpu_scatter = [&](const Bytes& out) {
    EXPECT_EQ(out, *ep::cpu_pixel_scatter(px, scatter_block()));
  };
  auto keeps_and_changes = [&](const Bytes& out) {
    ASSERT_EQ(out.size(), px.size());
    size_t kept = 0;
    for (size_t i = 0; i < px.size(); i += 4) kept += std::memcmp(&out[i], &px[i], 4) == 0;
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, px.size() / 4);
  };
  const struct {
    const char* pipeline;
    std::vector<std::string> passes;
    std::function<Bytes(const GpuContext&, const Bytes&)> run;
    std::function<void(const Bytes&)> check;
  } cases[] = {
      {"quorvane.gpu.pixel_scatter", {"clear", "scatter", "resolve"}, scatter, equals_cpu_scatter},
      {"quorvane.gpu.pyro", {"pyro"}, pyro, keeps_and_changes}};
  for (const auto& c : cases) {
    testing::LogCapture log;
    const Bytes timed = c.run(ctx, px);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pending_timing_readbacks.load() > 0 && std::chrono::steady_clock::now() < until) {
      wgpu::api().InstanceProcessEvents(ctx.instance.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto events = log.with_message("gpu pass timing");
    ASSERT_EQ(events.size(), c.passes.size()) << c.pipeline;
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].target, "quorvane::gpu::timing");
      EXPECT_EQ(events[i].field("pipeline"), c.pipeline);
      EXPECT_EQ(events[i].field("pass"), c.passes[i]) << c.pipeline;
      EXPECT_GE(std::stod(events[i].field("duration_ms")), 0.0) << c.pipeline;
    }
    SCOPED_TRACE(c.pipeline);
    c.check(timed);
  }
}

}  // namespace
}  // namespace quorvane::gpu
