// Teletext and spectral barcode with sizes far beyond the frame, infinity among them (1e39 in
// a project reads as infinity): the GPU kernels and the CPU kernels draw the same defined
// picture, the one any very large finite size draws.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>

#include "core_test_frames.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_resolve.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {
namespace glitch_size_limits {

namespace g = effects::glitch;

// Counts the channels that differ by more than one step: 100 against 101 is accepted, 100 against
// 102 counts. The loop runs over a, so b must be at least as long.
size_t size_limits_far_channels(const Bytes& a, const Bytes& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += std::abs(int(a[i]) - int(b[i])) > 1;
  return n;
}

// The bit_cast compiles only if the parameter block and PerPixelParams have the same size and are
// trivially copyable. A failed run is reported here and yields empty bytes, so the caller can go
// on.
template <class Values>
Bytes size_limits_on_gpu(const Values& v, const Bytes& px, uint32_t w, uint32_t h) {
  auto gpu = run_per_pixel_kernel(std::bit_cast<PerPixelParams>(g::per_pixel_block(v, w, h)), px);
  EXPECT_TRUE(gpu) << gpu.error();
  return gpu ? *gpu : Bytes{};
}

TEST(GlitchSizeLimitsTwin, HugeAndInfiniteTeletextCells) {
  const uint32_t w = 11, h = 7;
  const Bytes px = testing::ramp_frame(w, h);
  Bytes huge;
  // The finite size comes first and its picture becomes the reference for the infinite one.
  for (float size : {1e7f, INFINITY}) {
    effects::TeletextParameters p;
    p.teletextCellSize = size;
    p.teletextCellSizeUnit = "px";
    p.teletextThreshold = 0.3f;
    const g::TeletextValues v = g::resolve_teletext(p, w, h);
    // Resolving has to turn an infinite size into a finite cell before either kernel does
    // arithmetic with it.
    EXPECT_TRUE(std::isfinite(v.cell_px)) << size;
    const Bytes gpu = size_limits_on_gpu(v, px, w, h);
    EXPECT_EQ(size_limits_far_channels(gpu, g::teletext_kernel(px, w, h, v)), 0u) << size;
    if (huge.empty()) {
      huge = gpu;
    } else {
      // Both pictures come from the same GPU kernel, so they must be identical, while GPU against
      // CPU above may differ by one step.
      EXPECT_EQ(gpu, huge) << size;
    }
  }
}

TEST(GlitchSizeLimitsTwin, HugeAndInfiniteBarcodeSpacing) {
  const uint32_t w = 11, h = 7;
  const Bytes px = testing::ramp_frame(w, h);
  for (float angle : {0.0f, 30.0f, 200.0f}) {
    for (const char* mode : {"lines", "image"}) {
      // Declared inside both loops, so each pair of angle and mode gets its own reference picture.
      Bytes huge;
      for (float size : {1e9f, INFINITY}) {
        effects::SpectralBarcodeParameters p;
        p.barSpacing = size;
        p.barSpacingUnit = "px";
        p.barAngle = angle;
        p.barMode = mode;
        p.barChromatic = 0.5f;
        const g::SpectralBarcodeValues v = g::resolve_spectral_barcode(p, w, h);
        EXPECT_TRUE(std::isfinite(v.spacing)) << size;
        const Bytes gpu = size_limits_on_gpu(v, px, w, h);
        EXPECT_EQ(size_limits_far_channels(gpu, g::spectral_barcode_kernel(px, w, h, v)), 0u)
            << size << " " << angle << " " << mode;
        if (huge.empty()) {
          huge = gpu;
        } else {
          // Unlike the teletext test, this comparison allows one step of difference per channel
          // between the two sizes.
          EXPECT_EQ(size_limits_far_channels(gpu, huge), 0u) << angle << " " << mode;
        }
      }
    }
  }
}

}  // namespace glitch_size_limits
}  // namespace quorvane::gpu
