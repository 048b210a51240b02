/*
 * Runs the RGBA, scalar and directional blur passes on the device and compares what is read back
 * with CPU twins fed the same pixels and weights. Byte frames must match exactly, while float
 * fields get a small tolerance. Two-pass blurs go across first and then down, and the CPU side
 * repeats that order, since the second pass reads the first one's output. The last test raises the
 * shared device-lost flag to force a failed readback, and so has to restore that flag and the
 * diagnostic sink.
 */
#include "gpu/blur/blur_passes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core_test_frames.h"
#include "effects/runtime/convolution.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/layer/pass_support.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

// Clears the process-wide flag on scope exit, including the early return of a failed ASSERT. Left
// set, it would make the device look lost to later tests in the same process.
struct LostFlagReset {
  ~LostFlagReset() { gpu_device_lost.store(false); }
};

// A repeatable field of values from 0 to 1 with large jumps between neighbours: indices 0 to 3
// give 0, 0.37, 0.74 and 0.10 (111 % 101 = 10). The pattern repeats only after 101 entries, so
// shifted or swapped samples show up.
std::vector<float> ramp_field(uint32_t w, uint32_t h) {
  std::vector<float> f(size_t{w} * h);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>((i * 37) % 101) / 100.0f;
  return f;
}

// Reinterprets the downloaded bytes as floats. A failed readback is recorded and yields zeros,
// because a function that returns a value cannot use ASSERT. The buffer must hold at least w * h
// floats, since the copy length comes from the dimensions and not from the download.
std::vector<float> read_field(const GpuContext& ctx, const LayerBuffer& b, uint32_t w,
                              uint32_t h) {
  auto bytes = read_back_layer_buffer(ctx, b, b.size(), w, h);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  std::vector<float> out(size_t{w} * h);
  if (bytes) std::memcpy(out.data(), bytes->data(), out.size() * 4);
  return out;
}

// Float sums in the same order on both sides; the GPU compiler may fuse a multiply-add,
// which moves the last bit.
constexpr float kFieldTolerance = 1e-6f;

TEST(BlurPasses, RgbaBlurMatchesItsCpuTwinAndTheFamilyConvolution) {
  auto g = require_gpu();
  ASSERT_TRUE(g.ctx && g.core);
  for (FrameSize s : kTwinSizes) {
    const Bytes px = ramp_frame(s.width, s.height);
    for (uint32_t r : {0u, 1u, 4u}) {
      // Radius 0 gets a single weight of 1, which makes both passes an identity; the check against
      // px below relies on that.
      const std::vector<float> w =
          r == 0 ? std::vector<float>{1.0f} : effects::runtime::gaussian_kernel_1d(int32_t(r));
      LayerBuffer across = encode_rgba_blur_pass(g.core->rgba_blur, *g.ctx,
                                                 {s.width, s.height, r, 0},
                                                 upload_layer_buffer(*g.ctx, px), w);
      // The final 1 selects the vertical direction, where the pass above used 0. It reads the
      // first pass's output, already rounded to bytes, so the CPU twin is also given cpu_across
      // and not px.
      LayerBuffer down =
          encode_rgba_blur_pass(g.core->rgba_blur, *g.ctx, {s.width, s.height, r, 1}, across, w);
      auto gpu_across = read_back_layer_buffer(*g.ctx, across, across.size(), s.width, s.height);
      auto gpu_down = read_back_layer_buffer(*g.ctx, down, down.size(), s.width, s.height);
      ASSERT_TRUE(gpu_across && gpu_down);
      const Bytes cpu_across = rgba_blur_cpu(px, s.width, s.height, r, 0, w);
      EXPECT_EQ(*gpu_across, cpu_across) << s.width << "x" << s.height << " r " << r;
      EXPECT_EQ(*gpu_down, rgba_blur_cpu(cpu_across, s.width, s.height, r, 1, w));
      // The filter family's own passes compute the same.
      EXPECT_EQ(cpu_across, effects::runtime::convolution_kernel_a(px, s.width, s.height, w));
      if (r == 0) {
        EXPECT_EQ(*gpu_down, px);
      }
      // Alpha must come through both passes untouched at every radius, not only at 0.
      for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ((*gpu_down)[i], px[i]) << "alpha";
    }
  }
}

TEST(BlurPasses, ScalarBlurMatchesItsCpuTwin) {
  auto g = require_gpu();
  ASSERT_TRUE(g.ctx && g.core);
  for (FrameSize s : kTwinSizes) {
    const auto field = ramp_field(s.width, s.height);
    // The axes get different kernels, a Gaussian across and a box of radius 2 down, so swapping
    // the directions or their weights would change the result.
    const auto wx = gaussian_blur_weights(1.5f);
    const auto wy = box_blur_weights(2);
    // A kernel holds 2r + 1 weights, so integer division recovers the radius: 5 weights give 2.
    const uint32_t rx = static_cast<uint32_t>(wx.size() / 2);
    LayerBuffer out = encode_scalar_blur_separable(*g.ctx, g.core->scalar_blur, s.width, s.height,
                                                   upload_scalar_field(*g.ctx, field), rx, wx, 2,
                                                   wy);
    // The inner call is the horizontal pass and the outer one the vertical, matching the order of
    // the separable encoder.
    const auto cpu = scalar_blur_cpu(scalar_blur_cpu(field, s.width, s.height, rx, 0, wx),
                                     s.width, s.height, 2, 1, wy);
    const auto gpu = read_field(*g.ctx, out, s.width, s.height);
    for (size_t i = 0; i < cpu.size(); ++i) ASSERT_NEAR(gpu[i], cpu[i], kFieldTolerance) << i;
  }
}

TEST(BlurPasses, ConstantFieldStaysConstantUpToTheBorders) {
  auto g = require_gpu();
  ASSERT_TRUE(g.ctx && g.core);
  // 0.625 is exact in binary, so a deviation comes from the weighting. Taps that fell outside the
  // field and were simply dropped would darken the values near the borders.
  const std::vector<float> field(17 * 13, 0.625f);
  const auto w = gaussian_blur_weights(3.0f);
  const auto out = run_scalar_blur(*g.ctx, g.core->scalar_blur, 17, 13,
                                   static_cast<uint32_t>(w.size() / 2), 1, field, w);
  ASSERT_TRUE(out) << out.error();
  for (float v : *out) ASSERT_NEAR(v, 0.625f, 1e-6f);
}

TEST(BlurPasses, DirectionalPassRadiiAndItsHorizontalCase) {
  // The sizes are 2r + 1: a radius of 2 gives 5 weights, and the cap of 300 gives 601.
  EXPECT_EQ(directional_gaussian_weights(0.6f).size(), 5u);    // r = 2
  EXPECT_EQ(directional_gaussian_weights(150.0f).size(), 601u);  // capped at 300 a side
  auto g = require_gpu();
  ASSERT_TRUE(g.ctx && g.core);
  const uint32_t w = 17, h = 13;
  const auto field = ramp_field(w, h);
  // Both directional passes below read this one upload, so the first must leave it unchanged.
  LayerBuffer in = upload_scalar_field(*g.ctx, field);
  // sigma 0.5: a copy.
  EXPECT_EQ(read_field(*g.ctx, encode_scalar_dir_resident_pass(*g.ctx, g.core->scalar_dir, in, w,
                                                               h, 0.3f, 0.5f),
                       w, h),
            field);
  // Angle 0: every tap is a whole pixel, so the horizontal blur with the same weights.
  const float sigma = 1.2f;
  const auto weights = directional_gaussian_weights(sigma);
  const auto dir = read_field(
      *g.ctx, encode_scalar_dir_resident_pass(*g.ctx, g.core->scalar_dir, in, w, h, 0.0f, sigma),
      w, h);
  const auto cpu = scalar_blur_cpu(field, w, h, static_cast<uint32_t>(weights.size() / 2), 0,
                                   weights);
  for (size_t i = 0; i < cpu.size(); ++i) ASSERT_NEAR(dir[i], cpu[i], kFieldTolerance) << i;
}

TEST(BlurPasses, EmptyFieldUploadIsFourBytes) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  // An empty field still gets room for one float, so the buffer is not zero-sized.
  EXPECT_EQ(upload_scalar_field(*ctx, {}).size(), 4u);
}

TEST(BlurPasses, FailedScalarReadbackReturnsTheInputOnce) {
  auto g = require_gpu();
  ASSERT_TRUE(g.ctx && g.core);
  const auto field = ramp_field(5, 4);
  std::vector<std::string> diagnostics;
  // The sink holds a reference to the local vector, so it is removed below before the vector goes
  // out of scope.
  install_gpu_diagnostic_sink(
      [&](std::string_view target, std::string_view text) {
        diagnostics.push_back(std::string(target) + "|" + std::string(text));
      });
  LostFlagReset reset;
  // Raised only after the context and pipelines have been obtained, so the failure under test is
  // the readback and not the setup.
  gpu_device_lost.store(true);
  LogCapture log;
  const auto w = box_blur_weights(1);
  // The caller gets the unblurred field as a successful value, not an error, so the log line and
  // the diagnostic are what reveal the fallback.
  EXPECT_EQ(run_scalar_blur(*g.ctx, g.core->scalar_blur, 5, 4, 1, 0, field, w), field);
  install_gpu_diagnostic_sink(nullptr);
  EXPECT_EQ(log.with_message("GPU scalar readback fallback used").size(), 1u);
  ASSERT_EQ(diagnostics.size(), 1u);
  // Only the prefix is compared, which leaves the reason after the colon open. The 20 is the 5 x 4
  // field's value count, not its size in bytes.
  EXPECT_TRUE(diagnostics[0].starts_with(
      "quorvane::gpu::readback|GPU readback failed in scalar_blur.pass.download for 20 scalar "
      "values: "))
      << diagnostics[0];
}

}  // namespace
}  // namespace quorvane::gpu
