// The pixel scatter and pyro passes on lavapipe: the integer-atomic scatter against the CPU
// scatter, and the pyro renderer's fixed points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/particle/particle.h"
#include "effects/particle/particle_resolve.h"
#include "effects/particle/pixel_scatter.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu_test_support.h"
#include "json/record.h"
#include "particle_test_frames.h"

namespace quorvane::gpu {
namespace {

namespace ep = effects::particle;
using Bytes = std::vector<uint8_t>;

Bytes photo(uint32_t w, uint32_t h) {
  return testing::particle_photo(w, h);
}

using testing::dump_particle_frame;

// Runs the scatter on the GPU from upload to read-back and returns the RGBA bytes. Without
// pipelines, or after a failed read-back, it records a test failure and returns an empty frame.
// The result is read for px.size() bytes, so px has to match the block's width x height x 4.
Bytes gpu_scatter(const GpuContext& ctx, const Bytes& px, const ScatterParams& block) {
  const auto* pipelines = ep::pixel_scatter_pipelines(ctx);
  EXPECT_NE(pipelines, nullptr);
  if (pipelines == nullptr) return {};
  LayerBuffer out = encode_pixel_scatter(*pipelines, ctx, block, upload_layer_buffer(ctx, px));
  auto bytes = read_back_layer_buffer(ctx, out, px.size(), block.width, block.height);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : Bytes{};
}

// Counts the whole pixels that differ within the length both frames share, then adds one if the
// sizes differ. An empty frame against a full one therefore counts 1 and not 0, which already
// breaks an allowance of 0.
size_t differing_pixels(const Bytes& a, const Bytes& b) {
  size_t n = 0;
  for (size_t i = 0; i + 4 <= std::min(a.size(), b.size()); i += 4) {
    n += std::memcmp(&a[i], &b[i], 4) != 0 ? 1 : 0;
  }
  return n + (a.size() != b.size() ? 1 : 0);
}

TEST(PixelScatterTwin, AtomicSumsEqualTheCpuScatter) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const uint32_t w = 97, h = 61;
  const Bytes px = photo(w, h);
  // The frame has 97 x 61 = 5917 pixels, so the noise case may differ from the CPU in 5917 / 200 =
  // 29 of them, while the other three cases must match in every byte.
  const struct {
    const char* mode;
    const char* gap;
    float amount, spread, reassembly;
    size_t allowed;  // the noise angles may move an odd pixel by float rounding
  } cases[] = {{"explode", "transparent", 8.0f, 0.5f, 0.0f, 0},
               {"gravity", "black", 12.0f, 1.0f, 0.25f, 0},
               {"directional", "source", 20.0f, 0.7f, 0.0f, 0},
               {"noise", "transparent", 6.0f, 0.5f, 0.0f, w * h / 200}};
  for (const auto& c : cases) {
    effects::ParticleParameters p;
    p.scatterMode = c.mode;
    p.gapMode = c.gap;
    p.scatterAmount = c.amount;
    p.spread = c.spread;
    p.reassembly = c.reassembly;
    p.angle = 33.0f;
    p.seed = 1234;
    // One block feeds both scatters, so a difference comes from the scatter itself and not from
    // how the parameters were resolved.
    const ScatterParams block = ep::particle_kernel_params(ep::scatter_resident_input(p), w, h);
    const auto cpu = ep::cpu_pixel_scatter(px, block);
    ASSERT_TRUE(cpu);
    const Bytes gpu = gpu_scatter(*ctx, px, block);
    EXPECT_LE(differing_pixels(gpu, *cpu), c.allowed) << c.mode;
    // Without this, two scatters that both returned the source untouched would still agree with
    // each other.
    EXPECT_NE(gpu, px) << c.mode;
    dump_particle_frame(std::string("scatter_") + c.mode, gpu);
    // Repeated renders give the same bytes whatever the thread order.
    EXPECT_EQ(gpu_scatter(*ctx, px, block), gpu) << c.mode;
  }
}

TEST(PixelScatterTwin, ModuleTakesTheGpuAndMatches) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const Bytes px = photo(64, 48);
  // Only the seed is set. The effect type keeps its default, and the module's frame must still
  // equal the CPU scatter byte for byte, with no allowance.
  effects::ParticleParameters p;
  p.seed = 5;
  const auto out = ep::apply_particle(px, 64, 48, p);
  ASSERT_TRUE(out) << out.error();
  const ScatterParams block = ep::particle_kernel_params(ep::scatter_resident_input(p), 64, 48);
  EXPECT_EQ(*out, *ep::cpu_pixel_scatter(px, block));
}

// A frame whose five 32-bit accumulators a pixel exceed one storage binding is scattered on the
// CPU: the resident arm leaves it to the CPU-visible path, which does not bind it either.
TEST(PixelScatterTwin, AccumulatorsBeyondTheLargestBindingScatterOnTheCpu) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const uint64_t limit = gpu::largest_storage_binding(*ctx);
  const uint32_t w = 4096;
  // Five accumulators of 4 bytes make 20 bytes a pixel, or 81920 bytes for a row of 4096. The + 1
  // gives the first height that no longer fits: a limit of 134217728 bytes gives 1638 + 1 = 1639
  // rows, whose accumulators need 134266880 bytes while the RGBA frame itself takes only 26853376.
  const uint64_t rows = limit / (uint64_t{w} * 20) + 1;
  // The frame must still fit one binding as a layer buffer, and stay within 2^28 bytes so the test
  // does not allocate too much. Its size is about a fifth of the limit, so the second bound is the
  // one a large limit runs into.
  if (rows * w * 4 > std::min<uint64_t>(limit, uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  const Bytes px = photo(w, h);
  const json::Value params =
      json::parse(R"({"effectType":"scatter","scatterAmount":8,"seed":3})").value();
  effects::ResidentRequest req;
  req.effect_type = "particle";
  req.input = effects::resident_frame_of(
      std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, px)), w, h);
  req.parameters = &params;
  auto resident = effects::execute_effect_resident(req);
  ASSERT_TRUE(resident) << resident.error();
  // Declining is a successful outcome of its own kind, not an error; the caller is expected to
  // take the CPU-visible path next.
  EXPECT_EQ(resident->kind, effects::ResidentOutcomeKind::not_resident);

  // The same settings as the JSON above in typed form; the two must be changed together.
  effects::ParticleParameters p;
  p.scatterAmount = 8.0f;
  p.seed = 3;
  const auto out = ep::apply_particle(px, w, h, p);
  ASSERT_TRUE(out) << out.error();
  const ScatterParams block = ep::particle_kernel_params(ep::scatter_resident_input(p), w, h);
  EXPECT_TRUE(*out == *ep::cpu_pixel_scatter(px, block));
}

TEST(PyroPass, PatternsPhaseLoopAndCopies) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const uint32_t w = 96, h = 80;
  Bytes px = photo(w, h);
  // With every source alpha at 0, an alpha above 0 in the output can only come from particle
  // coverage.
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 0;  // transparent source
  const char* patterns[] = {"smoke_plume", "flame", "spark_shower", "fireworks", "dust_blast"};
  for (const char* pattern : patterns) {
    effects::ParticleParameters p;
    p.effectType = "pyro";
    p.pyroPattern = pattern;
    p.angle = -90.0f;
    p.centerY = 0.8f;
    p.phase = 0.3f;
    p.density = 0.9f;
    p.opacity = 1.0f;
    const auto out = ep::apply_particle(px, w, h, p);
    ASSERT_TRUE(out) << pattern << ": " << out.error();
    EXPECT_NE(*out, px) << pattern;
    dump_particle_frame(std::string("pyro_") + pattern, *out);
    // Only the phase changes between these two renders, so equal bytes show that the loop closes
    // without a jump.
    p.phase = 0.0f;
    const auto at0 = ep::apply_particle(px, w, h, p);
    p.phase = 1.0f;
    const auto at1 = ep::apply_particle(px, w, h, p);
    EXPECT_EQ(*at0, *at1) << pattern;
    // Pixels the pattern does not reach are copied bit for bit, and covered pixels become
    // opaque in proportion to the particle alpha.
    size_t copied = 0, raised = 0;
    // A pixel cannot count in both totals: a copied one keeps alpha 0 and a raised one has more.
    // Both being above 0 shows that the pattern covers a part of the frame and not all of it.
    for (size_t i = 0; i < px.size(); i += 4) {
      if (std::memcmp(&(*out)[i], &px[i], 4) == 0) ++copied;
      if ((*out)[i + 3] > 0) ++raised;
    }
    EXPECT_GT(copied, 0u) << pattern;
    EXPECT_GT(raised, 0u) << pattern;
    if (std::string_view(pattern) == "flame") {
      uint8_t top = 0;
      for (size_t i = 3; i < out->size(); i += 4) top = std::max(top, (*out)[i]);
      EXPECT_EQ(top, 255);  // a transparent source under the opaque core
    }
  }
  effects::ParticleParameters low;
  low.effectType = "pyro";
  low.quality = "low";
  // Copied from `low`, so quality is the only difference; the two levels must render the same
  // bytes.
  effects::ParticleParameters medium = low;
  medium.quality = "medium";
  EXPECT_EQ(*ep::apply_particle(px, w, h, low), *ep::apply_particle(px, w, h, medium));
  const auto* pipeline = ep::pyro_pipeline(*ctx);
  ASSERT_NE(pipeline, nullptr);
  const ep::GradientTable table{};
  effects::ParticleParameters none;
  none.effectType = "pyro";
  none.pyroPattern = "flame";
  PyroParams clear = ep::pyro_params(none, w, h);
  // Opacity is cleared in the finished block, after the parameters were resolved, so the renderer
  // itself has to return the source unchanged.
  clear.opacity = 0.0f;
  EXPECT_EQ(*gpu_pyro(*pipeline, *ctx, px, clear, table), px);
  EXPECT_TRUE(gpu_pyro(*pipeline, *ctx, {}, PyroParams{}, table)->empty());
  // A 2x2 frame needs 16 bytes; 3 must come back as an error that names both sizes.
  PyroParams sized;
  sized.width = 2;
  sized.height = 2;
  EXPECT_EQ(gpu_pyro(*pipeline, *ctx, Bytes(3), sized, table).error(),
            "gpu_pyro: input 3 bytes does not match 2x2 RGBA");
}

}  // namespace
}  // namespace quorvane::gpu
