// The separable RGBA blur on the GPU, checked against a CPU reference of the same two
// weighted passes (edge pixels repeated); skipped when the machine has no GPU context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_support.h"

namespace quorvane::effects {
namespace {

using namespace gpu::wgpu;

std::vector<uint8_t> cpu_pass(const std::vector<uint8_t>& in, uint32_t w, uint32_t h, int dir,
                              const std::vector<float>& weights, int radius) {
  std::vector<uint8_t> out(in.size());
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      double sum[4] = {0, 0, 0, 0};
      double total = 0;
      for (int k = -radius; k <= radius; ++k) {
        int sx = static_cast<int>(x), sy = static_cast<int>(y);
        if (dir == 0) {
          sx = std::clamp(sx + k, 0, static_cast<int>(w) - 1);
        } else {
          sy = std::clamp(sy + k, 0, static_cast<int>(h) - 1);
        }
        const size_t abs_k = static_cast<size_t>(std::abs(k));
        const float wgt = abs_k < weights.size() ? weights[abs_k] : 0.0f;
        for (int c = 0; c < 4; ++c) sum[c] += in[(sy * w + sx) * 4 + c] / 255.0 * wgt;
        total += wgt;
      }
      for (int c = 0; c < 4; ++c) {
        out[(y * w + x) * 4 + c] = static_cast<uint8_t>(std::lround(sum[c] / total * 255.0));
      }
    }
  }
  return out;
}

class RgbaBlurGpu : public ::testing::Test {
protected:
  void SetUp() override {
    auto outcome = gpu::shared_gpu_context();
    if (!outcome) GTEST_SKIP() << "no GPU context on this machine: " << outcome.error();
    context = *outcome;
    auto built = build_rgba_blur_pipeline(*context);
    ASSERT_TRUE(built) << built.error();
    pipeline = *built;
  }

  std::vector<uint8_t> run(const std::vector<uint8_t>& in, uint32_t w, uint32_t h,
                           const std::vector<float>& weights, uint32_t radius) {
    LayerBuffer input = upload_layer_buffer(*context, in);
    WGPUCommandEncoderDescriptor desc{};
    desc.label = to_view("quorvane.gpu.test.blur.enc");
    gpu::CommandEncoderHandle encoder(
        api().DeviceCreateCommandEncoder(context->device.get(), &desc));
    LayerBuffer out =
        separable_rgba_blur(*context, *pipeline, encoder.get(), w, h, input, weights, radius);
    WGPUCommandBufferDescriptor cmd{};
    gpu::CommandBufferHandle commands(api().CommandEncoderFinish(encoder.get(), &cmd));
    WGPUCommandBuffer list[] = {commands.get()};
    api().QueueSubmit(context->queue.get(), 1, list);
    return download_layer_buffer(*context, out, w, h);
  }

  std::shared_ptr<const gpu::GpuContext> context;
  std::shared_ptr<const RgbaBlurPipeline> pipeline;
};

TEST_F(RgbaBlurGpu, MatchesTheTwoPassReference) {
  const uint32_t w = 37, h = 23;  // not a multiple of the workgroup size
  std::vector<uint8_t> in(w * h * 4);
  std::mt19937 rng(7);
  for (auto& v : in) v = static_cast<uint8_t>(rng() & 0xFF);
  const std::vector<float> weights = {0.4f, 0.25f, 0.05f};  // radius 2, sums to 1

  const auto got = run(in, w, h, weights, 2);
  const auto want = cpu_pass(cpu_pass(in, w, h, 0, weights, 2), w, h, 1, weights, 2);
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
  EXPECT_LE(worst, 1);
  EXPECT_NE(got, in);
}

TEST_F(RgbaBlurGpu, RadiusZeroAndFlatFramesStayPut) {
  const uint32_t w = 9, h = 5;
  std::vector<uint8_t> in(w * h * 4);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 13);
  EXPECT_EQ(run(in, w, h, {1.0f}, 0), in);

  // Unnormalised weights are divided by their sum: a flat frame keeps its colour.
  std::vector<uint8_t> flat(w * h * 4);
  for (size_t i = 0; i < flat.size(); i += 4) {
    flat[i] = 10, flat[i + 1] = 128, flat[i + 2] = 250, flat[i + 3] = 77;
  }
  EXPECT_EQ(run(flat, w, h, {4.0f, 3.0f, 2.0f, 1.0f}, 3), flat);
}

TEST_F(RgbaBlurGpu, SpreadsAcrossThenDown) {
  // One white pixel in a transparent frame spreads into a 3 x 3 square with radius 1.
  const uint32_t w = 5, h = 5;
  std::vector<uint8_t> in(w * h * 4, 0);
  for (int c = 0; c < 4; ++c) in[(2 * w + 2) * 4 + c] = 255;
  const auto out = run(in, w, h, {0.5f, 0.25f}, 1);
  auto alpha = [&](uint32_t x, uint32_t y) { return out[(y * w + x) * 4 + 3]; };
  EXPECT_EQ(alpha(2, 2), 64);  // 255 * 0.5 * 0.5
  EXPECT_EQ(alpha(1, 2), 32);  // 255 * 0.25 * 0.5
  EXPECT_EQ(alpha(1, 1), 16);  // 255 * 0.25 * 0.25
  EXPECT_EQ(alpha(0, 2), 0);
  EXPECT_EQ(alpha(2, 0), 0);
}

TEST_F(RgbaBlurGpu, ResidentFramesUploadAndReadBack) {
  // A CPU frame is uploaded once; a GPU-resident frame keeps its own buffer; reading it
  // back gives the bytes again, which is what the sparkle arm places highlights by.
  const uint32_t w = 6, h = 4;
  auto filled = std::make_shared<std::vector<uint8_t>>(w * h * 4);
  for (size_t i = 0; i < filled->size(); ++i) (*filled)[i] = static_cast<uint8_t>(i);
  const std::shared_ptr<const std::vector<uint8_t>> bytes = filled;
  const ResidentFrame cpu{w, h, bytes, nullptr};
  const GpuHandles handles{context, nullptr};
  auto buffer = ensure_gpu_resident_frame(cpu, handles);
  ASSERT_TRUE(buffer) << buffer.error();
  const ResidentFrame gpu{w, h, nullptr, *buffer};
  auto same = ensure_gpu_resident_frame(gpu, handles);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *buffer);
  EXPECT_FALSE(ensure_gpu_resident_frame(ResidentFrame{w, h, nullptr, nullptr}, handles));
  // The editor's resident executor makes its inputs resident this way.
  EXPECT_EQ(default_resident_services().ensure_gpu_resident, &ensure_gpu_resident_frame);

  SparkleParameters p;
  p.placement = "highlights";
  p.density = 1000000;  // one sparkle a pixel
  auto fetched = sparkle_highlight_bytes(
      p, w, h, gpu, [&](const ResidentFrame& f) { return ensure_cpu_bytes(f, *context); });
  ASSERT_TRUE(fetched && *fetched) << (fetched ? "none" : fetched.error());
  EXPECT_EQ(***fetched, *bytes);
  EXPECT_EQ(ensure_cpu_bytes(cpu, *context).value(), bytes);  // no copy for CPU frames
}

}  // namespace
}  // namespace quorvane::effects
