// The shared WGSL modules "noise", "paper-pigment" and "color-alpha" evaluated on the GPU.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "gpu/context/readback.h"
#include "gpu/shader_compose.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
using namespace wgpu;

// Inputs come from a buffer so that nothing folds at compile time.
constexpr std::string_view kBody = R"(
@group(0) @binding(0) var<storage, read> src: array<f32>;
@group(0) @binding(1) var<storage, read_write> dst: array<f32>;
@compute @workgroup_size(1)
fn main() {
  let uv = vec2<f32>(src[2], src[3]);
  dst[0] = eq_unpremultiply(vec4<f32>(0.5, 0.25, 0.1, src[0])).x;
  dst[1] = eq_unpremultiply(vec4<f32>(0.5, 0.25, 0.1, src[1])).x;
  dst[2] = eq_linear_to_srgb_channel(-src[4]);
  dst[3] = eq_linear_to_srgb_channel(src[5]);
  dst[4] = eq_srgb_to_linear_channel(-src[6]);
  dst[5] = eq_paper_fiber(uv, 3u) - eq_paper_fiber(uv, 2u);
  dst[6] = 0.17 * eq_fbm4(uv * 72.0);
  dst[7] = eq_pigment_granulation(src[7], 0.5, 0.8);
  dst[8] = eq_pigment_granulation(src[8], 0.5, 0.8);
  dst[9] = eq_linear_luminance(vec3<f32>(1.0, 0.0, 0.0) * src[9]);
  let p = eq_premultiply(vec4<f32>(0.8, 0.4, 0.2, src[10]));
  dst[10] = p.x;
  dst[11] = p.w;
}
)";

// Runs kBody once on twelve floats and checks its outputs by index. Input and output slots do not
// line up, so follow kBody when changing either: out[3] comes from in[5], while out[5] and out[6]
// both come from in[2] and in[3].
TEST(WgslModules, EdgeCasesOfTheSharedFunctions) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const std::array<ShaderFragment, 3> fragments{
      shader_fragment("noise"), shader_fragment("paper-pigment"), shader_fragment("color-alpha")};
  auto source = compose_shader_source("wgsl_modules_test", fragments, kBody);
  ASSERT_TRUE(source.has_value()) << source.error();
  // in[0] and in[1] straddle the alpha threshold; in[4] and in[6] are stored positive because the
  // shader negates them, giving -0.5 and -0.1.
  const std::array<float, 12> in{0.000001f, 0.0000011f, 0.37f, 0.61f, 0.5f, 1.5f, 0.1f,
                                 0.3f,      1.4f,       1.0f,  0.5f,  0.0f};
  ComputeKernel kernel = make_in_out_kernel(*ctx, *source, "main");
  auto src = make_buffer(*ctx, sizeof(in), BufferUsage::Storage | BufferUsage::CopyDst);
  auto dst = make_buffer(*ctx, 12 * 4, BufferUsage::Storage | BufferUsage::CopySrc);
  // WebGPU lets a MapRead buffer be combined with CopyDst alone, so the shader cannot write here
  // directly and the results take an extra copy.
  auto staging = make_buffer(*ctx, 12 * 4, BufferUsage::MapRead | BufferUsage::CopyDst);
  api().QueueWriteBuffer(ctx->queue.get(), src.get(), 0, in.data(), sizeof(in));
  auto enc = make_encoder(*ctx);
  record_dispatch(*ctx, enc.get(), kernel, src.get(), dst.get(), 1);
  // Recorded after the dispatch in the same encoder, so it copies what the shader wrote. The 48
  // bytes are 12 floats of 4 and must change together with dst, staging and out.
  api().CommandEncoderCopyBufferToBuffer(enc.get(), dst.get(), 0, staging.get(), 0, 48);
  submit(*ctx, std::move(enc));
  auto bytes = read_back_gpu_buffer(*ctx, staging.get(), 48, "wgsl_modules_test");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  float out[12];
  std::memcpy(out, bytes->data(), sizeof(out));

  EXPECT_EQ(out[0], 0.0f);                       // alpha exactly 0.000001: all zero
  // The quotient is about 454545, where neighbouring floats lie 1/32 apart, so a tolerance of 1
  // leaves room for rounding.
  EXPECT_NEAR(out[1], 0.5f / 0.0000011f, 1.0f);  // just above: divides
  EXPECT_EQ(out[2], 0.0f);                       // negative linear value: 0
  EXPECT_GT(out[3], 1.0f);                       // 1.5: no upper clamp
  EXPECT_NEAR(out[4], -0.1f / 12.92f, 1e-7f);    // negative sRGB value: v / 12.92
  EXPECT_NEAR(out[5], out[6], 1e-6f);            // octaves 3 adds 0.17 fbm4(uv * 72)
  // Without this, noise stuck at zero would pass the comparison above as 0 against 0.
  EXPECT_GT(out[6], 0.0f);
  EXPECT_NEAR(out[7], 0.3f, 1e-7f);              // paper 0.5: pigment unchanged
  EXPECT_EQ(out[8], 1.0f);                       // ... and clamped to 0..1
  EXPECT_NEAR(out[9], 0.2126f, 1e-7f);
  // 0.8 times the alpha of 0.5 gives 0.4, while alpha itself stays 0.5.
  EXPECT_NEAR(out[10], 0.4f, 1e-7f);
  EXPECT_NEAR(out[11], 0.5f, 1e-7f);
}

}  // namespace
}  // namespace quorvane::gpu
