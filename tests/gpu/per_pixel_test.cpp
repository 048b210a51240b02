/*
 * Runs the per-pixel compute program on small frames and checks the bytes it returns against
 * hand-worked values, CPU kernels or models recomputed in the test. Most tests take one path:
 * build a parameter block for a kernel and frame size, fill its float slots, and pass it with the
 * pixels to the CPU-visible entry, which uploads, dispatches and reads back. A few call the
 * layer-buffer encoders directly, to choose the pipelines, see the dispatch size or watch a batch
 * being submitted. The device-lost flag and the readback hook are shared by the whole process, so
 * the tests that set them restore them through destructors.
 */
#include "gpu/per_pixel/per_pixel_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "core_test_frames.h"
#include "effects/filter/filter_kernels.h"
#include "effects/runtime/convolution.h"
#include "gpu/context/readback.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/layer/pass_support.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

// Clears the process-wide device-lost flag when the scope ends, also when an ASSERT returns early.
// Left set, it would make later readbacks in the same process fail.
struct LostFlagReset {
  ~LostFlagReset() { gpu_device_lost.store(false); }
};

// Returns the shared pipelines, or null after recording a failure that does not end the test.
// Callers wrap it in ASSERT_TRUE to stop there. The pointer does not own the pipelines.
const PerPixelPipelines* require_core() {
  auto pipelines = shared_per_pixel_pipelines();
  if (!pipelines) ADD_FAILURE() << "no per-pixel pipelines: " << pipelines.error();
  return pipelines ? *pipelines : nullptr;
}

// Unwraps the result of the CPU-visible entry. An error is recorded as a failure and becomes an
// empty frame, so a comparison with real pixels fails as well.
Bytes run(const PerPixelParams& p, const Bytes& px) {
  auto out = run_per_pixel_kernel(p, px);
  EXPECT_TRUE(out.has_value()) << out.error();
  return out ? *out : Bytes{};
}

TEST(PerPixelProgram, GreyscaleUsesRoundedBt709Luma) {
  ASSERT_TRUE(require_core());
  // Red alone gives 0.2126 x 255 = 54.2, rounded to 54 in all three channels; alpha 128 is not
  // touched.
  const Bytes red{255, 0, 0, 128};
  EXPECT_EQ(run(per_pixel_params(KernelId::KERNEL_GREYSCALE, 1, 1), red),
            (Bytes{54, 54, 54, 128}));
}

TEST(PerPixelProgram, IdsWithoutABranchPassPixelsThrough) {
  ASSERT_TRUE(require_core());
  const Bytes px = ramp_frame(17, 13);
  // The ids 2, 5 and 9 are gaps in the kernel table, and 51 and 1000 lie beyond its last id.
  for (uint32_t id : {2u, 5u, 8u, 9u, 51u, 1000u}) {
    PerPixelParams p = per_pixel_params(KernelId::KERNEL_GREYSCALE, 17, 13);
    // The block is built with a valid kernel and the raw number is written over it, since these
    // numbers need not have an enumerator.
    p.kernel_id = id;
    EXPECT_EQ(run(p, px), px) << "kernel " << id;
  }
}

// `main` has no branch for the two material kernels either: run on it, they pass through.
TEST(PerPixelProgram, MainPassesTheMaterialKernelsThrough) {
  auto ctx = require_context();
  auto core = require_core();
  ASSERT_TRUE(ctx && core);
  // The handle gives up one reference when it is destroyed. Adding one first leaves the shared
  // pipeline's own reference intact after this test ends.
  const auto ref = [](auto raw) {
    wgpu::api().ComputePipelineAddRef(raw);
    return ComputePipelineHandle(raw);
  };
  PerPixelPipelines main_only;
  wgpu::api().BindGroupLayoutAddRef(core->layout.get());
  main_only.layout = BindGroupLayoutHandle(core->layout.get());
  main_only.main = ref(core->main.get());
  // The main pipeline also sits in the material slot, so ids 41 and 46, which are normally routed
  // to the material pipeline, run on `main` here.
  main_only.material = ref(core->main.get());
  const Bytes px = ramp_frame(17, 13);
  for (uint32_t id : {41u, 46u}) {
    PerPixelParams p = per_pixel_params(KernelId::KERNEL_GREYSCALE, 17, 13);
    p.kernel_id = id;
    LayerBuffer out = encode_per_pixel_standalone(main_only, *ctx, p, upload_layer_buffer(*ctx, px));
    auto bytes = read_back_layer_buffer(*ctx, out, out.size(), 17, 13);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, px) << "kernel " << id;
  }
}

TEST(PerPixelProgram, KernelTableKeepsItsNumbering) {
  // Ids up to 50 give 51 numbers; without the gaps 2, 5 and 9 there are 48, which is the row count
  // expected here. Reusing a gap or renumbering a row breaks these checks.
  EXPECT_EQ(std::size(kKernelTable), 48u);
  for (const KernelRow& row : kKernelTable) {
    EXPECT_NE(row.id, 2u);
    EXPECT_NE(row.id, 5u);
    EXPECT_NE(row.id, 9u);
    EXPECT_LE(row.id, 50u);
    EXPECT_EQ(uses_material_pipeline(row.id), row.id == 41 || row.id == 46) << row.constant;
  }
}

TEST(PerPixelProgram, DispatchCoversTheFrameInSixteenSquareGroups) {
  auto ctx = require_context();
  auto core = require_core();
  ASSERT_TRUE(ctx && core);
  struct Case {
    uint32_t w, h, gx, gy;
  };
  // Group counts round up: 17 pixels need 2 groups of 16, and 16 need 1. A width of 0 gives 0
  // groups across while the height of 5 still gives 1.
  for (Case c : {Case{1, 1, 1, 1}, Case{17, 16, 2, 1}, Case{17, 13, 2, 1}, Case{0, 5, 0, 1}}) {
    const Bytes px = ramp_frame(c.w, c.h);
    LayerBuffer out = encode_per_pixel_standalone(
        *core, *ctx, per_pixel_params(KernelId::KERNEL_GREYSCALE, c.w, c.h),
        upload_layer_buffer(*ctx, px));
    // The shape describes the latest dispatch, so it is read before anything else is encoded.
    EXPECT_EQ(last_dispatch_shape().x, c.gx) << c.w << "x" << c.h;
    EXPECT_EQ(last_dispatch_shape().y, c.gy) << c.w << "x" << c.h;
    // The output buffer holds at least 4 bytes, even for the 0x5 frame that has no pixels.
    EXPECT_EQ(out.size(), std::max<uint64_t>(px.size(), 4));
  }
}

TEST(PerPixelProgram, SizeMismatchAndEmptyFrame) {
  PerPixelParams p = per_pixel_params(KernelId::KERNEL_GREYSCALE, 4, 2);
  auto bad = run_per_pixel_kernel(p, Bytes(31));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "gpu_per_pixel: input 31 bytes does not match 4x2 RGBA (32 bytes)");
  // With no area the call succeeds and returns an empty frame although 31 bytes do not match it,
  // so the empty case is decided before the size check.
  p.height = 0;
  auto empty = run_per_pixel_kernel(p, Bytes(31));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(PerPixelProgram, FrameBeyondTheLargestBindingIsAnError) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx && require_core());
  const uint64_t limit = ctx->limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  // The first height whose frame exceeds the binding. A limit of 134217728 bytes holds 8192 rows
  // of 16384 bytes, so h is 8193 and the frame is one row too large.
  const uint32_t h = static_cast<uint32_t>(limit / (uint64_t{w} * 4) + 1);
  const Bytes big(size_t{w} * h * 4, 7);
  auto out = run_per_pixel_kernel(per_pixel_params(KernelId::KERNEL_GREYSCALE, w, h), big);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "gpu_per_pixel: frame of 4096x" + std::to_string(h) + " (" +
                             std::to_string(big.size()) +
                             " bytes) exceeds the GPU's largest storage binding (" +
                             std::to_string(limit) + " bytes)");
}

TEST(PerPixelProgram, FailedReadbackReturnsTheInputWithOneWarning) {
  ASSERT_TRUE(require_core());
  const Bytes px = ramp_frame(17, 13);
  // Declared before the flag is raised, so every way out of the test clears it. The pipelines were
  // already obtained above, which leaves the readback as the step that meets the lost device.
  LostFlagReset reset;
  gpu_device_lost.store(true);
  LogCapture log;
  // A lost device is not reported as an error: `run` sees a success that carries the input pixels,
  // and the log event is the only sign of the fallback.
  EXPECT_EQ(run(per_pixel_params(KernelId::KERNEL_GREYSCALE, 17, 13), px), px);
  auto events = log.with_message("GPU readback fallback used");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("operation"), "per_pixel.readback");
  EXPECT_NE(events[0].field("error").find("device lost before per_pixel.readback readback"),
            std::string::npos);
}

TEST(PerPixelProgram, ReadbackPanicBecomesTheRunnersError) {
  ASSERT_TRUE(require_core());
  struct HookReset {
    ~HookReset() { set_gpu_readback_after_wait_hook(nullptr); }
  } reset;
  // An exception thrown during the readback takes the other route from a lost device: the caller
  // gets an error with the exception's text, not the input pixels.
  set_gpu_readback_after_wait_hook([] { throw std::runtime_error("map failed: injected"); });
  auto out = run_per_pixel_kernel(per_pixel_params(KernelId::KERNEL_GREYSCALE, 2, 2), Bytes(16));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "GPU readback failed in gpu_per_pixel: panic: map failed: injected");
}

TEST(PerPixelProgram, ResidentBatchSubmitsAtItsThirtySecondPass) {
  auto ctx = require_context();
  auto core = require_core();
  ASSERT_TRUE(ctx && core);
  const Bytes px = ramp_frame(17, 13);
  PerPixelParams invert = per_pixel_params(KernelId::KERNEL_FILTER, 17, 13);  // mode 0
  ResidentBatch batch;
  int settled = 0;
  // Counts submissions through the batch's callback list; it must stay at 0 while passes are only
  // being recorded.
  batch.on_submit.push_back([&] { ++settled; });
  LayerBuffer frame = upload_layer_buffer(*ctx, px);
  for (int i = 1; i <= 31; ++i) {
    // Each pass reads the output of the one before it, so the 31 passes form a chain and not 31
    // separate inversions of the source.
    frame = encode_per_pixel_resident(*core, *ctx, batch, invert, frame);
  }
  EXPECT_EQ(batch.pass_count, 31u);
  EXPECT_EQ(batch.submissions, 0u);
  EXPECT_TRUE(batch.encoder);
  EXPECT_EQ(settled, 0);
  // The 32nd pass submits the batch by itself: the count returns to 0, the encoder is released and
  // the callback runs once.
  frame = encode_per_pixel_resident(*core, *ctx, batch, invert, frame);
  EXPECT_EQ(batch.pass_count, 0u);
  EXPECT_EQ(batch.submissions, 1u);
  EXPECT_FALSE(batch.encoder);
  EXPECT_EQ(settled, 1);
  // 32 inversions give the source back, once the batch has run.
  auto back = read_back_layer_buffer(*ctx, frame, frame.size(), 17, 13);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, px);
  // The next pass opens a new encoder.
  frame = encode_per_pixel_resident(*core, *ctx, batch, invert, frame);
  EXPECT_TRUE(batch.encoder);
  EXPECT_EQ(batch.pass_count, 1u);
  // This batch holds a single pass, far from the 32 that would submit it, so it has to be
  // submitted explicitly.
  submit_resident_batch(*ctx, batch);
}

// The filter family's tone and 3x3 kernels on the GPU against the family's CPU kernels.
TEST(PerPixelProgram, FilterKernelsMatchTheirCpuTwins) {
  ASSERT_TRUE(require_core());
  using effects::runtime::convolve_rgba_3x3;
  // `mode` and `value` fill the first two slots of params_a. The CPU kernels share one signature
  // so they fit a plain function pointer; the tone kernels ignore the width and height.
  struct Mode {
    float mode, value;
    Bytes (*cpu)(const Bytes&, uint32_t, uint32_t);
  };
  const Mode modes[] = {
      {0, 0, [](const Bytes& p, uint32_t, uint32_t) { return effects::invert_channels(p); }},
      {1, 128, [](const Bytes& p, uint32_t, uint32_t) { return effects::threshold_luma(p, 128); }},
      {2, 0, [](const Bytes& p, uint32_t, uint32_t) { return effects::solarize_red(p); }},
      {3, 255 / 4, [](const Bytes& p, uint32_t, uint32_t) {
         // The program receives a step and the CPU kernel a level count: 255 / 4 is an integer
         // division, so the GPU gets 63 where this call gets 4.
         return effects::posterize_channels(p, 4);
       }},
      {4, 0, [](const Bytes& p, uint32_t w, uint32_t h) {
         return convolve_rgba_3x3(p, w, h, effects::kSobelKernel);
       }},
      {5, 0, [](const Bytes& p, uint32_t w, uint32_t h) {
         return convolve_rgba_3x3(p, w, h, effects::kEmbossKernel);
       }},
      {6, 0, [](const Bytes& p, uint32_t w, uint32_t h) {
         return convolve_rgba_3x3(p, w, h, effects::kEdgeDetectionKernel);
       }},
      {7, 0, [](const Bytes& p, uint32_t w, uint32_t h) {
         return convolve_rgba_3x3(p, w, h, effects::kPrewittKernel);
       }},
      {8, 0, [](const Bytes& p, uint32_t w, uint32_t h) {
         return convolve_rgba_3x3(p, w, h, effects::kLaplaceKernel);
       }},
  };
  // These kernels are compared byte for byte, without the tolerance that the sampled blurs need.
  for (FrameSize s : kTwinSizes) {
    const Bytes px = ramp_frame(s.width, s.height);
    for (const Mode& m : modes) {
      PerPixelParams p = per_pixel_params(KernelId::KERNEL_FILTER, s.width, s.height);
      p.params_a = {m.mode, m.value, 0, 0};
      EXPECT_EQ(run(p, px), m.cpu(px, s.width, s.height))
          << "mode " << m.mode << " at " << s.width << "x" << s.height;
    }
  }
}

// The sampled blurs of the family (modes 9, 10, 11, 13) against the CPU blur kernels. GPU
// sines, cosines and fused multiply-adds may move a sample's value by a rounding step.
TEST(PerPixelProgram, SampledBlurModesMatchTheirCpuTwins) {
  ASSERT_TRUE(require_core());
  namespace rt = effects::runtime;
  constexpr int kTolerance = 1;
  for (FrameSize s : kTwinSizes) {
    const Bytes px = ramp_frame(s.width, s.height);
    // Centres given as fractions are scaled by size - 1, so 0 and 1 land on the first and last
    // pixel. At a width of 17, the centre 0.4 is x = 6.4.
    const float fw = float(s.width) - 1, fh = float(s.height) - 1;
    const float cx = 0.4f, cy = 0.6f;
    struct Mode {
      const char* name;
      std::array<float, 4> a, b;
      Bytes cpu;
    };
    rt::TiltShiftValues tilt;
    tilt.px = fw * cx;
    tilt.py = fh * cy;
    // The focus line is described by its unit normal, (-sin, cos) of the same 0.3 radians that the
    // GPU block carries as an angle.
    tilt.nx = -std::sin(0.3f);
    tilt.ny = std::cos(0.3f);
    // Half of the 3.0 that the GPU block carries.
    tilt.half_width = 1.5f;
    tilt.transition = 3.0f;
    tilt.strength = 4.0f;
    tilt.samples = 12;
    tilt.scale = 1.0f / 12;
    // The CPU kernels take values that the program derives for itself: half the length or angle
    // (2.5 beside 5.0, 0.25 beside 0.5), the sine and cosine, and one over the sample count.
    // Changing a number in a row means changing its derived partners too.
    const Mode modes[] = {
        {"motion", {9, 8, 5.0f, 0.4f}, {},
         rt::blur_kernel_a(px, s.width, s.height, 8, 5.0f, 2.5f, std::cos(0.4f), std::sin(0.4f),
                           1.0f / 8)},
        {"zoom", {10, 10, 0.3f, 0}, {cx, cy, 0, 0},
         rt::blur_kernel_e(px, s.width, s.height, fw * cx, fh * cy, 0.3f, 10, 1.0f / 10)},
        {"spin", {11, 9, 0.5f, 0}, {cx, cy, 0, 0},
         rt::blur_kernel_d(px, s.width, s.height, fw * cx, fh * cy, 0.25f, 0.5f, 9, 1.0f / 9)},
        {"tilt shift", {13, 12, 4.0f, 0.3f}, {cx, cy, 3.0f, 3.0f},
         rt::blur_kernel_b(px, s.width, s.height, tilt)},
    };
    for (const Mode& m : modes) {
      PerPixelParams p = per_pixel_params(KernelId::KERNEL_FILTER, s.width, s.height);
      p.params_a = m.a;
      p.params_b = m.b;
      const Bytes gpu = run(p, px);
      // A failed run returns an empty frame, so the sizes are checked before the loop indexes
      // both.
      ASSERT_EQ(gpu.size(), m.cpu.size());
      int worst = 0;
      // Keeps the largest difference of any channel byte, alpha included, so a single bad byte
      // cannot hide in an average.
      for (size_t i = 0; i < gpu.size(); ++i) worst = std::max(worst, std::abs(int(gpu[i]) - m.cpu[i]));
      EXPECT_LE(worst, kTolerance) << m.name << " at " << s.width << "x" << s.height;
    }
  }
}

TEST(PerPixelProgram, ToonWithoutMixIsTheSource) {
  ASSERT_TRUE(require_core());
  const Bytes px = ramp_frame(17, 13);
  PerPixelParams p = per_pixel_params(KernelId::KERNEL_FILTER, 17, 13);
  p.params_a = {12, 4, 0.2f, 1};
  EXPECT_EQ(run(p, px), px);
  // The first slot of params_b is the mix. At its default the test expects the source back; at 1
  // the same settings must change the frame.
  p.params_b = {1, 0, 0, 0};
  EXPECT_NE(run(p, px), px);
}

// Toon edges against a model of the edge ramp, up to threshold 1 where the ramp has no width
// and becomes a step: edges where the clamped magnitude reaches 1 (black-to-grey corners).
TEST(PerPixelProgram, ToonEdgesFollowTheirRampUpToThresholdOne) {
  ASSERT_TRUE(require_core());
  const int w = 8, h = 8;
  // Black with one bright quarter at x and y from 4 on, which gives two straight edges and one
  // corner.
  Bytes px(size_t{w} * h * 4, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      if (x >= 4 && y >= 4) p[0] = p[1] = p[2] = 250;  // luma 0.98
      p[3] = 255;
    }
  }
  // Coordinates are clamped to the frame, so border pixels repeat outwards and the frame's own
  // border does not count as an edge.
  const auto luma = [&](int x, int y) {
    const uint8_t* p = &px[(size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 4];
    return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
  };
  for (float threshold : {0.5f, 0.9f, 1.0f}) {
    PerPixelParams p = per_pixel_params(KernelId::KERNEL_FILTER, w, h);
    p.params_a = {12, 2, threshold, 1};
    p.params_b = {1, 0, 0, 0};
    const Bytes out = run(p, px);
    ASSERT_EQ(out.size(), px.size());
    // The ramp is 0.18 wide but is cut off at 1: threshold 0.5 runs to 0.68, 0.9 only to 1, and 1
    // has no width left.
    const double lo = threshold, hi = std::min(threshold + 0.18, 1.0);
    int edges = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double gx = -luma(x - 1, y - 1) - 2 * luma(x - 1, y) - luma(x - 1, y + 1) +
                          luma(x + 1, y - 1) + 2 * luma(x + 1, y) + luma(x + 1, y + 1);
        const double gy = -luma(x - 1, y - 1) - 2 * luma(x, y - 1) - luma(x + 1, y - 1) +
                          luma(x - 1, y + 1) + 2 * luma(x, y + 1) + luma(x + 1, y + 1);
        // Divided by 4, a straight edge measures 0.98, the luma step itself. The bright corner
        // pixel (4, 4) has 3 x 0.98 in both directions and reaches 1.04, so it alone gets to 1.
        const double raw = std::sqrt(gx * gx + gy * gy) / 4;
        // At these values the program's floats and the model's doubles may fall on different sides
        // of the comparison, so the pixel is not judged.
        if (std::abs(raw - 1) < 1e-3 || std::abs(raw - lo) < 1e-3) continue;  // float ties
        const double m = std::min(raw, 1.0);
        // The step is the starting value and is replaced only where the ramp has a width, which
        // also keeps hi - lo from being a zero divisor. At threshold 0.9 a straight edge of 0.98
        // gives t = 0.80 and edge 0.90, so a bright pixel drops from 255 to about 26.
        double edge = m >= lo ? 1 : 0;
        if (hi > lo) {
          const double t = std::clamp((m - lo) / (hi - lo), 0.0, 1.0);
          edge = t * t * (3 - 2 * t);
        }
        edges += edge > 0.5;
        const size_t i = (size_t(y) * w + x) * 4;
        const double quantised = px[i] > 127 ? 255 : 0;  // two levels
        ASSERT_NEAR(out[i], quantised * std::clamp(1 - edge, 0.0, 1.0), 1)
            << "threshold " << threshold << " at " << x << "," << y;
        ASSERT_EQ(out[i + 3], 255);
      }
    }
    // Proves that the loop compared real edge pixels. At threshold 1 the corner pixel is the only
    // one that counts.
    EXPECT_GT(edges, 0) << "threshold " << threshold;
  }
}

TEST(PerPixelProgram, FilterEdgeCasesOfTheToneModes) {
  ASSERT_TRUE(require_core());
  auto one = [](float mode, float value, Bytes px) {
    PerPixelParams p = per_pixel_params(KernelId::KERNEL_FILTER, 1, 1);
    p.params_a = {mode, value, 0, 0};
    return run(p, px);
  };
  // The result depends on the weights: blue at 0.072 gives 18.36, just under 18.4, while 0.0722
  // would give 18.41 and land above the threshold.
  EXPECT_EQ(one(1, 18.4f, {0, 0, 255, 255}), (Bytes{0, 0, 0, 255}));  // luma 18.36
  // Only red may change: 150 becomes 50 here and 220 stays as it is in the next case, with the
  // other channels kept in both.
  EXPECT_EQ(one(2, 0, {150, 1, 2, 3}), (Bytes{50, 1, 2, 3}));
  EXPECT_EQ(one(2, 0, {220, 1, 2, 3}), (Bytes{220, 1, 2, 3}));
  EXPECT_EQ(one(3, 1, {201, 7, 99, 3}), (Bytes{201, 7, 99, 3}));
  // A step of 0 must behave like a step of 1 and leave the channels as they are.
  EXPECT_EQ(one(3, 0, {201, 7, 99, 3}), (Bytes{201, 7, 99, 3}));
  EXPECT_EQ(one(99, 0, {201, 7, 99, 3}), (Bytes{0, 0, 0, 3}));  // unknown mode: black
}

// The hash of film grain and noise, as the program computes it.
uint32_t grain_hash(uint32_t x, uint32_t y, uint32_t seed, uint32_t channel) {
  uint32_t h = x * 0x27d4eb2du + y * 0x165667b1u + channel * 0x9e3779b9u + seed * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

TEST(PerPixelProgram, NoiseFollowsItsHash) {
  ASSERT_TRUE(require_core());
  const uint32_t w = 64, h = 48;
  const Bytes grey(size_t{w} * h * 4, 128);
  // Uniform, monochrome, one cell a pixel: RGB + (2 u - 1) x 128 x amount.
  PerPixelParams p = per_pixel_params(KernelId::KERNEL_NOISE, w, h);
  // Amount 0.25 limits the offset to 32 either way, so grey 128 stays within 96 to 160 and the
  // clamp in the model below does not cut in.
  p.params_a = {0, 0.25f, 1, 1};
  p.params_b = {9, 0, 0, 0};
  const Bytes out = run(p, grey);
  for (uint32_t y = 0; y < h; y += 7) {
    for (uint32_t x = 0; x < w; x += 5) {
      // The low 24 bits over 2^24 give a value from 0 up to but not including 1, which a float
      // holds exactly. For example, u = 0.75 gives 128 + 0.5 x 32 = 144.
      const float u = float(grain_hash(x, y, 9, 0) & 0x00ffffffu) / 16777216.0f;
      const float v = std::clamp(128.0f + (2 * u - 1) * 128.0f * 0.25f, 0.0f, 255.0f);
      EXPECT_NEAR(out[(y * w + x) * 4], std::floor(v + 0.5f), 1.0f) << x << "," << y;
    }
  }
  // Salt and pepper at amount 1: about one pixel in ten turns black or white.
  p.params_a = {2, 1, 1, 1};
  const Bytes sp = run(p, grey);
  size_t fired = 0;
  for (size_t i = 0; i < sp.size(); i += 4) fired += sp[i] != 128;
  // Of 3072 pixels about 307 are expected to fire; the bounds 153 and 614 leave room for the
  // spread of the hash.
  EXPECT_GT(fired, w * h / 20);
  EXPECT_LT(fired, w * h / 5);
  p.params_a = {0, 0, 1, 1};  // amount 0
  EXPECT_EQ(run(p, grey), grey);
}

TEST(PerPixelProgram, FilmGrainSkipsWhereItsWeightIsZero) {
  ASSERT_TRUE(require_core());
  const Bytes white(16 * 4, 255);
  PerPixelParams p = per_pixel_params(KernelId::KERNEL_FILM_GRAIN, 16, 1);
  p.params_a = {0.5f, 1, 0, 1};
  // The seed travels as raw bits in a float slot: bit_cast keeps the integer pattern 5, where a
  // plain conversion to 5.0 would store different bits.
  p.params_b = {std::bit_cast<float>(5u), 2, 0, 0};  // shadow weighting: 1 - luma = 0
  EXPECT_EQ(run(p, white), white);
  p.params_b[1] = 1;  // uniform weighting: grain everywhere
  EXPECT_NE(run(p, white), white);
  p.params_a[0] = 0;  // intensity 0
  EXPECT_EQ(run(p, white), white);
}

TEST(PerPixelProgram, SpotLightWithEqualRadiiIsAHardDisc) {
  ASSERT_TRUE(require_core());
  const uint32_t w = 9, h = 9;
  const Bytes grey(size_t{w} * h * 4, 100);
  PerPixelParams p = per_pixel_params(KernelId::KERNEL_SPOT_LIGHT, w, h);
  // Centre (4.5, 4.5) with both radii at 3: the falloff between them has no width, so a pixel gets
  // either the full light or none.
  p.params_a = {4.5f, 4.5f, 3.0f, 3.0f};
  p.params_b = {1.0f, 1.0f, 0.5f, 0.0f};  // intensity 1, light (1, 0.5, 0)
  p.params_c = {0, 1, 0, 0};              // add
  const Bytes out = run(p, grey);
  auto at = [&](uint32_t x, uint32_t y) { return &out[(y * w + x) * 4]; };
  EXPECT_EQ(at(4, 4)[0], 255);  // 100 / 255 + 1, clamped
  EXPECT_EQ(at(4, 4)[1], 228);  // (100 / 255 + 0.5) x 255 = 227.5, rounded half up
  // The light has no blue, so blue stays at 100; alpha is not lit at all.
  EXPECT_EQ(at(4, 4)[2], 100);
  EXPECT_EQ(at(4, 4)[3], 100);
  EXPECT_EQ(at(0, 0)[0], 100);  // outside the disc: unchanged
}

TEST(PerPixelProgram, LightElevationOfAFlatFrameIsItsShade) {
  ASSERT_TRUE(require_core());
  const Bytes grey(8 * 8 * 4, 200);
  PerPixelParams p = per_pixel_params(KernelId::KERNEL_LIGHT_ELEVATION, 8, 8);
  p.params_a = {0, 0, 1, 4};        // light straight above, height scale 4
  p.params_b = {0.2f, 0.5f, 1, 0};  // ambient, diffuse, intensity, no colour blend
  // Flat: the normal is (0, 0, 1), lambert 1, shade 0.7.
  const Bytes out = run(p, grey);
  // 200 x 0.7 = 140. Byte 0 belongs to the corner pixel, so samples beyond the frame must not
  // count as height 0, which would tilt the normal there and change the shade.
  EXPECT_EQ(out[0], 140);
  EXPECT_EQ(out[3], 200);
}

// Builds a frame of one repeated RGBA value, used both as input and as the expected output.
Bytes flat(uint32_t w, uint32_t h, Bytes rgba) {
  Bytes px;
  for (size_t i = 0; i < size_t{w} * h; ++i) px.insert(px.end(), rgba.begin(), rgba.end());
  return px;
}

TEST(PerPixelProgram, TeletextInksOnSubBlocksAboveTheThreshold) {
  ASSERT_TRUE(require_core());
  PerPixelParams p = per_pixel_params(KernelId::KERNEL_TELETEXT, 12, 12);
  // Threshold 0.3 lies between the two inputs: (200, 100, 30) has a luma near 0.46 and is inked,
  // (40, 40, 40) has 0.16 and turns black. The ink keeps only the strong channel, so it becomes
  // pure red.
  p.params_a = {6, 0.3f, 0, 0};  // eight colours
  EXPECT_EQ(run(p, flat(12, 12, {200, 100, 30, 90})), flat(12, 12, {255, 0, 0, 90}));
  EXPECT_EQ(run(p, flat(12, 12, {40, 40, 40, 90})), flat(12, 12, {0, 0, 0, 90}));
  p.params_a = {6, 0.3f, 1, 1};  // mono, double height
  EXPECT_EQ(run(p, flat(12, 12, {200, 100, 30, 90})), flat(12, 12, {255, 255, 255, 90}));
}

TEST(PerPixelProgram, SpectralBarcodeBarsFollowLuma) {
  ASSERT_TRUE(require_core());
  PerPixelParams p = per_pixel_params(KernelId::KERNEL_SPECTRAL_BARCODE, 8, 8);
  p.params_a = {4, 1, 0, 0};           // spacing 4, angle 0, lines
  p.params_b = {0, 10, 20, 30};        // ink
  p.params_c = {250, 240, 230, 0};     // paper, sin 0
  // Bright areas fill with ink and dark ones show the paper, so a white frame comes out in the ink
  // colour.
  EXPECT_EQ(run(p, flat(8, 8, {255, 255, 255, 255})), flat(8, 8, {10, 20, 30, 255}));  // duty 1
  EXPECT_EQ(run(p, flat(8, 8, {0, 0, 0, 255})), flat(8, 8, {250, 240, 230, 255}));     // duty 0
}

TEST(PerPixelProgram, KeysScaleAlphaByWhatTheyKeep) {
  ASSERT_TRUE(require_core());
  // Luma key, shadows, threshold 0.5, softness 0: a hard step; values at or above it keep.
  PerPixelParams luma = per_pixel_params(KernelId::KERNEL_LUMA_KEY, 2, 1);
  luma.params_a = {0, 0, 0.5f, 0};
  luma.params_b = {1, 0, 0, 0};
  // Only alpha reacts: the dark pixel (luma 0.04) drops from 200 to 0 while its colour bytes stay
  // as they were.
  EXPECT_EQ(run(luma, {255, 255, 255, 200, 10, 10, 10, 200}),
            (Bytes{255, 255, 255, 200, 10, 10, 10, 0}));
  // Colour key on pure green, RGB distance, tolerance 0.1: green goes, red stays.
  PerPixelParams key = per_pixel_params(KernelId::KERNEL_COLOR_KEY, 2, 1);
  key.params_a = {0, 1, 0, 0};
  key.params_b = {0.1f, 0, 1, 0};
  EXPECT_EQ(run(key, {0, 255, 0, 255, 255, 0, 0, 255}), (Bytes{0, 255, 0, 0, 255, 0, 0, 255}));
  // Inverting swaps the outcome: green now keeps its alpha and red loses it.
  key.params_b[3] = 1;  // inverted
  EXPECT_EQ(run(key, {0, 255, 0, 255, 255, 0, 0, 255}), (Bytes{0, 255, 0, 255, 255, 0, 0, 0}));
}

// 16-bit grid on an 8 x 4 frame of two 4 x 4 cells whose centre pixels are (2, 2) and (6, 2).
TEST(PerPixelProgram, SixteenBitGridShowsEachCellsCentreQuantisedUnderItsLines) {
  ASSERT_TRUE(require_core());
  Bytes px = ramp_frame(8, 4);
  // Writes the colour only, so each pixel keeps the alpha it has from the ramp frame.
  const auto set = [&](uint32_t x, uint32_t y, std::array<uint8_t, 3> rgb) {
    std::copy(rgb.begin(), rgb.end(), px.begin() + (y * 8 + x) * 4);
  };
  set(2, 2, {100, 150, 200});
  set(6, 2, {30, 60, 90});
  const auto at = [](const Bytes& f, uint32_t x, uint32_t y) {
    return Bytes(f.begin() + (y * 8 + x) * 4, f.begin() + (y * 8 + x) * 4 + 4);
  };
  // The expected alpha is that of the pixel being drawn, not that of its cell's centre.
  const auto alpha = [&](uint32_t x, uint32_t y) { return px[(y * 8 + x) * 4 + 3]; };
  struct Case {
    const char* what;
    // `a` holds the cell size, the line thickness as a fraction of a cell and the quantisation;
    // `b` holds the level count, the mix and the antialias switch.
    std::array<float, 4> a, b;
    uint32_t x, y;
    std::array<uint8_t, 3> rgb;
  };
  // Lines: edge colour (20, 40, 100) scaled by mix(0.72, 1.05, 1 - mask x relief), here 1.05.
  const Case cases[] = {
      {"no quantisation", {4, 4, 0, 0}, {2, 1, 0, 0}, 0, 0, {100, 150, 200}},
      {"second cell", {4, 4, 0, 0}, {2, 1, 0, 0}, 7, 3, {30, 60, 90}},
      {"two levels", {4, 4, 0, 1}, {2, 1, 0, 0}, 1, 1, {0, 255, 255}},
      {"four levels", {4, 4, 0, 1}, {4, 1, 0, 0}, 5, 1, {0, 85, 85}},
      {"RGB565: 32, 64, 32 levels", {4, 4, 0, 2}, {2, 1, 0, 0}, 1, 2, {99, 150, 197}},
      {"hard line on the cell side", {4, 4, 0.2f, 0}, {2, 1, 0, 0}, 0, 1, {21, 42, 105}},
      {"inside the lines", {4, 4, 0.2f, 0}, {2, 1, 0, 0}, 1, 1, {100, 150, 200}},
      {"mix 0 keeps the source", {4, 4, 0.2f, 1}, {2, 0, 0, 0}, 0, 1, {0, 85, 20}},
  };
  // Worked values: with four levels, 60 / 85 = 0.71 rounds to 1 and gives 85. In RGB565, 100 x 31
  // / 255 = 12.2 rounds to 12, which scales back to 99. A hard line of thickness 0.2 covers pixel
  // 0, whose centre is at 0.125 of the cell, but not pixel 1 at 0.375.
  for (const Case& c : cases) {
    PerPixelParams p = per_pixel_params(KernelId::KERNEL_SIXTEEN_BIT_GRID, 8, 4);
    p.params_a = c.a;
    p.params_b = c.b;
    p.params_c = {20, 40, 100, 0};
    const Bytes out = run(p, px);
    ASSERT_EQ(out.size(), px.size());
    EXPECT_EQ(at(out, c.x, c.y), (Bytes{c.rgb[0], c.rgb[1], c.rgb[2], alpha(c.x, c.y)}))
        << c.what;
  }
  // Antialiased lines fall off over one pixel's cell fraction beyond the thickness.
  PerPixelParams soft = per_pixel_params(KernelId::KERNEL_SIXTEEN_BIT_GRID, 8, 4);
  // The cell is 4 pixels wide, so one pixel is 0.25 of it and a line of thickness 0.1 fades out at
  // 0.35.
  soft.params_a = {4, 4, 0.1f, 0};
  soft.params_b = {2, 1, 1, 0};
  soft.params_c = {20, 40, 100, 0};
  const Bytes out = run(soft, px);
  EXPECT_EQ(at(out, 1, 1), (Bytes{100, 150, 200, alpha(1, 1)}));  // side 0.375, past 0.35
  const Bytes side = at(out, 0, 1);                               // side 0.125: partly line
  // Strictly between the full line's 21 and the cell's 100, so the pixel is a blend of the two.
  EXPECT_GT(side[0], 21);
  EXPECT_LT(side[0], 100);
}

// Data mask on a 16 x 16 frame of one colour and one alpha: a single cell of 16 pixels,
// centred on (8, 8); ink red, paper blue, no smoothness (antialias width 1 / 16).
TEST(PerPixelProgram, DataMaskDrawsOneShapePerCellSizedByItsTone) {
  ASSERT_TRUE(require_core());
  const auto frame = [](uint8_t alpha) {
    Bytes px(16 * 16 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = 50;
      px[i + 1] = 60;
      px[i + 2] = 70;
      px[i + 3] = alpha;
    }
    return px;
  };
  // The values go to the program as numbers (blocks 0 up to diamonds 3), so the order matters.
  enum Pattern { blocks, dots, stripes, diamonds };
  struct Case {
    const char* what;
    uint8_t alpha;
    Pattern pattern;
    // Source 1 takes alpha as the tone and 0 takes luma x alpha. Colour 1 inks with the cell's own
    // sample, and background 0 leaves the source between the shapes.
    float source, rounding, mix, invert, colour, background;
    uint32_t x, y;
    std::array<uint8_t, 3> rgb;
  };
  // Stripes vary down the cell. Row 3 is 4.5 pixels from the centre line and is inked only at full
  // tone; row 7 is half a pixel away and is inked even at tone 0.23, which is the luma of (50, 60,
  // 70).
  const Case cases[] = {
      {"full tone: a wide stripe", 255, stripes, 1, 0, 1, 0, 0, 1, 5, 3, {255, 0, 0}},
      {"no tone: a thin stripe", 0, stripes, 1, 0, 1, 0, 0, 1, 5, 3, {0, 0, 255}},
      {"inverted tone", 255, stripes, 1, 0, 1, 1, 0, 1, 5, 3, {0, 0, 255}},
      {"luma x alpha: tone 0.23", 255, stripes, 0, 0, 1, 0, 0, 1, 5, 3, {0, 0, 255}},
      {"luma x alpha: inside", 255, stripes, 0, 0, 1, 0, 0, 1, 5, 7, {255, 0, 0}},
      {"mix 0 keeps the source", 255, stripes, 1, 0, 0, 0, 0, 1, 5, 7, {50, 60, 70}},
      {"source background", 0, stripes, 1, 0, 1, 0, 0, 0, 5, 3, {50, 60, 70}},
      {"the cell sample as ink", 255, stripes, 1, 0, 1, 0, 1, 1, 5, 7, {50, 60, 70}},
      {"dot centre", 255, dots, 1, 0, 1, 0, 0, 1, 7, 7, {255, 0, 0}},
      {"dot corner", 255, dots, 1, 0, 1, 0, 0, 1, 0, 0, {0, 0, 255}},
      {"diamond centre", 255, diamonds, 1, 0, 1, 0, 0, 1, 7, 7, {255, 0, 0}},
      {"diamond corner", 255, diamonds, 1, 0, 1, 0, 0, 1, 0, 0, {0, 0, 255}},
      {"square block", 255, blocks, 1, 0, 1, 0, 0, 1, 3, 3, {255, 0, 0}},
      {"rounded block corner", 255, blocks, 1, 1, 1, 0, 0, 1, 0, 0, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    PerPixelParams p = per_pixel_params(KernelId::KERNEL_DATA_MASK, 16, 16);
    p.params_a = {16, 0, static_cast<float>(c.pattern), c.source};
    p.params_b = {1, c.rounding, 0, c.mix};
    p.params_c = {0, 0, c.invert, c.colour};
    p.params_d = {255, 0, 0, 0};
    p.params_e = {0, 0, 255, 0};
    p.params_f = {c.background, 0, 0, 0};
    const Bytes out = run(p, frame(c.alpha));
    ASSERT_EQ(out.size(), 16u * 16 * 4);
    const size_t at = (c.y * 16 + c.x) * 4;
    // Alpha must come through as it went in, also at 0, where the mask still writes its colour
    // under a transparent pixel.
    EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + 4),
              (Bytes{c.rgb[0], c.rgb[1], c.rgb[2], c.alpha}))
        << c.what;
  }
}

}  // namespace
}  // namespace quorvane::gpu
