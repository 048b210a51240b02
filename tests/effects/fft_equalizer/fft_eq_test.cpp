#include "effects/fft_equalizer/fft_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <complex>
#include <numbers>

#include "effects/fft_equalizer/fft_eq_parameters.h"
#include "effects/runtime/module_frame.h"
#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;

FftEqParameters preset(const char* name, uint32_t bands) {
  FftEqParameters p;
  p.preset = name;
  p.bandCount = bands;
  return p;
}

TEST(FftEqBands, PresetAndCustomTables) {
  EXPECT_EQ(fft_eq_gpu_params(preset("flat", 0)).band_gains, std::vector<float>{1.0f});
  EXPECT_EQ(fft_eq_gpu_params(preset("flat", 200)).band_gains.size(), 64u);
  EXPECT_EQ(fft_eq_gpu_params(preset("wireframe", 10)).band_gains,
            (std::vector<float>{0, 0, 0, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}));
  auto mosh = fft_eq_gpu_params(preset("phase_mosh", 10));
  EXPECT_EQ(mosh.phase_low_band, 4u);
  EXPECT_EQ(mosh.phase_high_band, 8u);
  EXPECT_EQ(mosh.phase_scramble, 1.0f);
  EXPECT_EQ(mosh.band_gains, std::vector<float>(10, 1.0f));
  auto mosh1 = fft_eq_gpu_params(preset("phase_mosh", 1));
  EXPECT_EQ(mosh1.phase_low_band, 1u);
  EXPECT_EQ(mosh1.phase_high_band, 1u);
  EXPECT_EQ(fft_eq_gpu_params(preset("vintage", 1)).band_gains, std::vector<float>{1.0f});
  EXPECT_FLOAT_EQ(fft_eq_gpu_params(preset("bright_sharp", 4)).band_gains[3], 2.0f);
  FftEqParameters custom = preset("Flat", 4);  // not a preset name
  custom.bandGains = {5.0f, -1.0f};
  custom.phaseLowBand = 8;
  custom.phaseHighBand = 3;
  custom.phaseScramble = 3.0f;
  auto c = fft_eq_gpu_params(custom);
  EXPECT_EQ(c.band_gains, (std::vector<float>{4, 0, 1, 1}));
  EXPECT_EQ(c.phase_scramble, 1.0f);
  custom.bandCount = 10;
  c = fft_eq_gpu_params(custom);
  EXPECT_EQ(c.phase_low_band, 8u);
  EXPECT_EQ(c.phase_high_band, 8u);
}

TEST(FftEqBands, AxisPlansAndWorkingSize) {
  using V = std::vector<uint32_t>;
  EXPECT_EQ(gpu::build_fft_axis_plan(16).factors, (V{8, 2}));
  EXPECT_EQ(gpu::build_fft_axis_plan(32).factors, (V{8, 4}));
  EXPECT_EQ(gpu::build_fft_axis_plan(2048).factors, (V{8, 8, 8, 4}));
  EXPECT_EQ(gpu::build_fft_axis_plan(1920).factors, (V{8, 8, 2, 3, 5}));
  EXPECT_EQ(gpu::build_fft_axis_plan(1080).factors, (V{8, 3, 3, 3, 5}));
  EXPECT_TRUE(gpu::build_fft_axis_plan(1).factors.empty());
  EXPECT_FALSE(gpu::build_fft_axis_plan(1).bluestein());
  // Lengths with a prime factor above 7 take Bluestein's path.
  const auto b77 = gpu::build_fft_axis_plan(77);
  EXPECT_TRUE(b77.bluestein());
  EXPECT_EQ(b77.fft_len, 256u);
  EXPECT_TRUE(b77.factors.empty());
  EXPECT_EQ(b77.table.size(), (256u + 77u + 256u) * 4u);
  EXPECT_EQ(gpu::build_fft_axis_plan(1366).fft_len, 4096u);
  EXPECT_EQ(gpu::build_fft_axis_plan(13).fft_len, 32u);
  EXPECT_EQ(gpu::fft_eq_working_size(3000, 1000), (std::pair<uint32_t, uint32_t>{2048, 683}));
  EXPECT_EQ(gpu::fft_eq_working_size(640, 480), (std::pair<uint32_t, uint32_t>{640, 480}));
}

// The equaliser on a direct 2D DFT in double precision.
std::vector<uint8_t> reference(const std::vector<uint8_t>& src, uint32_t w, uint32_t h,
                               const gpu::FftEqSettings& s) {
  std::vector<uint8_t> out(src);
  const double two_pi = 2.0 * std::numbers::pi;
  for (int c = 0; c < 3; ++c) {
    std::vector<std::complex<double>> spec(static_cast<size_t>(w) * h);
    for (uint32_t v = 0; v < h; ++v) {
      for (uint32_t u = 0; u < w; ++u) {
        std::complex<double> acc = 0;
        for (uint32_t y = 0; y < h; ++y) {
          for (uint32_t x = 0; x < w; ++x) {
            const double a = -two_pi * (static_cast<double>(u * x) / w + static_cast<double>(v * y) / h);
            acc += (src[(y * w + x) * 4 + c] / 255.0) * std::polar(1.0, a);
          }
        }
        spec[v * w + u] = acc * static_cast<double>(gpu::fft_eq_band_gain(u, v, w, h, s));
      }
    }
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        std::complex<double> acc = 0;
        for (uint32_t v = 0; v < h; ++v) {
          for (uint32_t u = 0; u < w; ++u) {
            const double a = two_pi * (static_cast<double>(u * x) / w + static_cast<double>(v * y) / h);
            acc += spec[v * w + u] * std::polar(1.0, a);
          }
        }
        const double value = std::clamp(acc.real() / (w * h) * s.gain, 0.0, 1.0) * 255.0 + 0.5;
        out[(y * w + x) * 4 + c] = static_cast<uint8_t>(value);
      }
    }
  }
  return out;
}

std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>((i * 37 + (i / 4) * (i / 4) * 11) % 251);
  return f;
}

#define REQUIRE_GPU() \
  if (!gpu::gpu_context_available()) GTEST_SKIP() << "no GPU adapter"

TEST(FftEqGpu, MatchesTheDirectTransformOnSmoothAndPrimeSizes) {
  REQUIRE_GPU();
  FftEqParameters p = preset("custom", 5);
  p.bandGains = {1.2f, 0.3f, 2.0f, 0.0f, 1.5f};
  p.windowFalloff = 0.4f;
  p.gain = 0.9f;
  const gpu::FftEqSettings s = fft_eq_settings(fft_eq_gpu_params(p));
  struct Size {
    uint32_t w, h;
  };
  // 12 = 4 x 3, 10 = 2 x 5, 7 and 8 single radices, 11 and 13 Bluestein, 1 a lone transpose.
  for (const Size z : {Size{12, 10}, Size{7, 8}, Size{11, 13}, Size{16, 1}, Size{1, 1}, Size{13, 6}}) {
    const auto src = pattern(z.w, z.h);
    auto out = apply_fft_eq(src, z.w, z.h, p);
    ASSERT_TRUE(out.has_value()) << out.error();
    const auto want = reference(src, z.w, z.h, s);
    int worst = 0;
    for (size_t i = 0; i < src.size(); ++i) worst = std::max(worst, std::abs((*out)[i] - want[i]));
    EXPECT_LE(worst, 1) << z.w << "x" << z.h;
    for (size_t i = 3; i < src.size(); i += 4) ASSERT_EQ((*out)[i], src[i]);  // alpha kept
  }
}

TEST(FftEqGpu, IdentityNoGpuWorkAndErrors) {
  REQUIRE_GPU();
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context.has_value());
  const auto src = pattern(9, 6);
  gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, src);
  const uint64_t builds = gpu::fft_eq_plan_builds();
  gpu::FftEqSettings s;
  s.band_gains.assign(70, 1.0f);
  s.band_gains[65] = 3.0f;  // past the 64 bands used: still the identity
  auto same = gpu::run_fft_eq_gpu(**context, 9, 6, s, in);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->same_buffer(in));
  EXPECT_EQ(gpu::fft_eq_plan_builds(), builds);
  auto empty = gpu::run_fft_eq_gpu(**context, 0, 6, s, in);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "FFT EQ requires nonzero dimensions");

  // A gain of 1.0001 runs the transform, which returns the input; a second run of the same
  // size replays the plan.
  s.band_gains[0] = 1.0001f;
  auto near = gpu::run_fft_eq_gpu(**context, 9, 6, s, in);
  ASSERT_TRUE(near.has_value());
  EXPECT_FALSE(near->same_buffer(in));
  auto bytes = gpu::read_back_layer_buffer(**context, *near, near->size(), 9, 6);
  ASSERT_TRUE(bytes.has_value());
  for (size_t i = 0; i < src.size(); ++i) ASSERT_NEAR((*bytes)[i], src[i], 1) << i;
  const uint64_t after = gpu::fft_eq_plan_builds();
  ASSERT_TRUE(gpu::run_fft_eq_gpu(**context, 9, 6, s, in).has_value());
  EXPECT_EQ(gpu::fft_eq_plan_builds(), after);
}

TEST(FftEqGpu, PhaseScrambleKeepsDcAndMagnitudes) {
  REQUIRE_GPU();
  // A flat grey frame has only a DC term, which is never scrambled.
  std::vector<uint8_t> grey(10 * 8 * 4, 90);
  FftEqParameters p = preset("phase_mosh", 10);
  p.phaseSeed = 7;
  auto out = apply_fft_eq(grey, 10, 8, p);
  ASSERT_TRUE(out.has_value()) << out.error();
  for (size_t i = 0; i < grey.size(); ++i) ASSERT_NEAR((*out)[i], grey[i], 1);
  // On a textured frame it changes the picture.
  const auto src = pattern(10, 8);
  auto mosh = apply_fft_eq(src, 10, 8, p);
  ASSERT_TRUE(mosh.has_value());
  EXPECT_NE(*mosh, src);
}

// A wide frame beyond the device's largest storage binding, whose reduced working copy and
// resampling scratch still fit: the equaliser (which has no CPU path) fails with the limit,
// where it used to bind the frame the device refuses and answer a transparent black frame.
TEST(FftEqGpu, FrameBeyondTheLargestBindingFailsWithTheLimit) {
  REQUIRE_GPU();
  const uint64_t limit = (*gpu::shared_gpu_context())->limits().maxStorageBufferBindingSize;
  // More than four working sides across: the resampling scratch is smaller than the frame.
  const uint32_t w = 16384;
  const uint64_t rows = limit / (uint64_t{w} * 4) + 1;
  if (rows * w * 4 > (uint64_t{1} << 29)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  const std::vector<uint8_t> src(size_t{w} * h * 4, 200);
  FftEqParameters p = preset("custom", 2);
  p.bandGains = {1.0f, 0.5f};
  auto out = apply_fft_eq(src, w, h, p);
  ASSERT_FALSE(out.has_value()) << "first pixel " << int((*out)[0]) << "," << int((*out)[3]);
  EXPECT_EQ(out.error(), "FFT EQ: frame of 16384x" + std::to_string(h) + " (" +
                             std::to_string(rows * w * 4) +
                             " bytes) exceeds the GPU's largest storage binding (" +
                             std::to_string(limit) + " bytes)");
}

}  // namespace

// The flat equaliser gives its input back without touching the GPU: the same bytes with a
// GPU and, in the run with QUORVANE_DISABLE_GPU=1 (CTest runs this test a second time so),
// where the GPU context is refused.
TEST(FftEqWithoutGpu, TheFlatPresetHandsItsInputBack) {
  const char* disabled = std::getenv("QUORVANE_DISABLE_GPU");
  if (disabled != nullptr && std::string_view(disabled) == "1") {
    auto context = gpu::shared_gpu_context();
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(), "GPU disabled by QUORVANE_DISABLE_GPU");
  }
  std::vector<uint8_t> frame(5 * 3 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + 11);
  for (uint32_t bands : {1u, 8u, 64u}) {
    auto params = parse_fft_eq_parameters(
        quorvane::json::Value{{"preset", "flat"}, {"bandCount", bands}});
    ASSERT_TRUE(params) << params.error();
    auto out = apply_fft_eq(frame, 5, 3, *params);
    ASSERT_TRUE(out) << bands << " bands: " << out.error();
    EXPECT_EQ(*out, frame) << bands << " bands";
  }
}

// The frame checks come before any GPU work: a frame without pixels gives an empty frame, a
// wrong length is refused with both byte counts, and a cancelled render gets its frame back.
TEST(FftEqWithoutGpu, FrameChecksComeBeforeTheGpu) {
  namespace rt = quorvane::effects::runtime;
  FftEqParameters vintage;
  vintage.preset = "vintage";
  for (const auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 100}, {100, 0}, {0, 0}}) {
    auto empty = apply_fft_eq({}, w, h, vintage);
    ASSERT_TRUE(empty) << w << "x" << h << ": " << empty.error();
    EXPECT_TRUE(empty->empty());
  }
  const std::vector<uint8_t> short_frame(10);
  auto mismatch = apply_fft_eq(short_frame, 2, 2, vintage);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "FFT EQ input size mismatch: expected 16, got 10");

  std::vector<uint8_t> frame(6 * 4 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 53 + 7);
  rt::reset_render_watermarks_for_tests();
  {
    rt::RenderGenerationScope scope(5, false);
    rt::raise_cancel_watermark(5);
    auto out = apply_fft_eq(frame, 6, 4, vintage);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, frame);
  }
  rt::reset_render_watermarks_for_tests();
}
