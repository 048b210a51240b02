#include "gpu/glitch/wavelet_smear_pass.h"

#include <gtest/gtest.h>

#include <limits>

#include "core_test_frames.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_module.h"
#include "effects/glitch/glitch_resolve.h"
#include "gpu/layer/pass_support.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace glitch = effects::glitch;

// The CPU kernel over the three planes on the calling thread (the GPU tests keep off the
// worker pool, whose per-thread scratch the leak scan reports at exit).
Bytes cpu_frame(const Bytes& src, uint32_t w, uint32_t h, const glitch::WaveletSmearValues& v) {
  Bytes out(src);
  std::vector<int32_t> plane(size_t{w} * h);
  for (int c = 0; c < 3; ++c) {
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = src[i * 4 + c];
    glitch::wavelet_smear_kernel(plane, w, h, v);
    for (size_t i = 0; i < plane.size(); ++i) out[i * 4 + c] = static_cast<uint8_t>(plane[i]);
  }
  return out;
}

// Both paths give the same bytes: directional and noise modes, every level count, odd sizes,
// the approximation band on and off, and offsets beyond the 32-bit range either way (each
// gathers from its subband's far edge), infinite ones (1e39 in a project) included.
TEST(WaveletSmearPass, ByteIdenticalToTheCpuKernel) {
  struct Case {
    uint32_t levels;
    float amount, direction;
    const char* mode;
    bool approx;
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{1, 3, 0, "directional", false},    {2, 4.5f, 90, "directional", true},
                        {3, 6, 33, "directional", false},   {3, 2, 200, "noise", true},
                        {0, 0.4f, 10, "directional", true}, {2, -3e9f, 20, "directional", true},
                        {3, -3e9f, 0, "noise", false},      {2, 3e9f, 200, "noise", true},
                        {2, kInf, 0, "directional", true},  {3, -kInf, 90, "directional", false}};
  struct Prepared {
    FrameSize size;
    Bytes src, cpu;
    glitch::WaveletSmearValues v;
  };
  std::vector<Prepared> prepared;
  for (const Case& c : cases) {
    for (FrameSize s : kTwinSizes) {
      effects::WaveletSmearParameters p;
      p.waveletLevels = c.levels;
      p.smearAmount = c.amount;
      p.smearAmountUnit = "px";
      p.smearDirection = c.direction;
      p.smearMode = c.mode;
      p.includeApprox = c.approx;
      p.levelFalloff = 0.6f;
      p.seed = 8;
      const auto v = glitch::resolve_wavelet_smear(p, s.width, s.height);
      Bytes src = ramp_frame(s.width, s.height);
      Bytes cpu = cpu_frame(src, s.width, s.height, v);
      prepared.push_back({s, std::move(src), std::move(cpu), v});
    }
  }
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto pipelines = shared_wavelet_smear_pipelines();
  ASSERT_TRUE(pipelines) << pipelines.error();
  for (const Prepared& p : prepared) {
    SCOPED_TRACE(::testing::Message() << p.size.width << "x" << p.size.height << " levels "
                                      << p.v.levels << " amount " << p.v.smear_px);
    LayerBuffer out = encode_wavelet_smear(
        *pipelines, *ctx, glitch::wavelet_smear_gpu_params(p.v, p.size.width, p.size.height),
        upload_layer_buffer(*ctx, p.src));
    auto gpu = read_back_layer_buffer(*ctx, out, out.size(), p.size.width, p.size.height);
    ASSERT_TRUE(gpu) << gpu.error();
    EXPECT_EQ(*gpu, p.cpu);
  }
}

// Without displacement the lifting is inverted exactly: the chain gives the input back, with
// the approximation band included and at every level count.
TEST(WaveletSmearPass, NoDisplacementGivesTheInputExactly) {
  ASSERT_TRUE(require_context());
  const auto src = ramp_frame(23, 17);
  for (uint32_t levels : {1u, 3u}) {
    effects::WaveletSmearParameters p;
    p.waveletLevels = levels;
    p.smearAmount = 0;
    p.smearAmountUnit = "px";
    p.includeApprox = true;
    auto out = glitch::wavelet_smear_on_gpu(src, 23, 17, glitch::resolve_wavelet_smear(p, 23, 17));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, src) << levels;
  }
}

// A frame that fits one storage binding while its three 32-bit planes do not: the apply
// function smears it with the CPU kernel and the resident arm declines, where the chain used
// to run through bind groups the device rejects and answer a transparent frame.
TEST(WaveletSmearPass, PlanesBeyondTheLargestBindingRunOnTheCpu) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint64_t limit = largest_storage_binding(*ctx);
  const uint32_t w = 4096;
  const uint64_t rows = limit / (uint64_t{w} * 12) + 1;
  if (rows * w * 4 > std::min<uint64_t>(limit, uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  const Bytes src = ramp_frame(w, h);
  effects::WaveletSmearParameters p;
  p.waveletLevels = 1;
  p.smearAmount = 2;
  p.smearAmountUnit = "px";
  auto out = effects::apply_wavelet_smear(src, w, h, p);
  ASSERT_TRUE(out) << out.error();
  const Bytes want = cpu_frame(src, w, h, glitch::resolve_wavelet_smear(p, w, h));
  ASSERT_NE(want, src);
  EXPECT_TRUE(*out == want);

  const json::Value value =
      json::parse(R"({"effectType":"wavelet_smear","waveletLevels":1,"smearAmount":2,)"
                  R"("smearAmountUnit":"px"})")
          .value();
  effects::ResidentRequest req;
  req.effect_type = "data_corruption";
  req.input = effects::resident_frame_of(
      std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, src)), w, h);
  req.parameters = &value;
  auto resident = effects::execute_effect_resident(req);
  ASSERT_TRUE(resident) << resident.error();
  EXPECT_EQ(resident->kind, effects::ResidentOutcomeKind::not_resident);
}

}  // namespace
}  // namespace quorvane::gpu
