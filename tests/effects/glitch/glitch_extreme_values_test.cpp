// Blocks, bands, cells and motion lengths too large to be floats: they act as the largest
// ones do (one block over the frame, its centre past the edge) and stay finite numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_module.h"
#include "effects/glitch/glitch_resolve.h"
#include "glitch_test_frames.h"

namespace quorvane::effects::glitch {
namespace {

constexpr float kGlitchInf = std::numeric_limits<float>::infinity();

TEST(GlitchExtremeValues, ChromaBlocksPastTheFrameSampleTheClampedEdge) {
  const std::vector<uint8_t> px = test::ramp_frame(9, 6);
  ChromaCrushParameters frame_wide;
  frame_wide.chromaBlock = 18.0f;  // twice the longer side: one block, centre past the edge
  frame_wide.chromaBlockUnit = "px";
  const Bytes want = chroma_crush_kernel(px, 9, 6, resolve_chroma_crush_params(frame_wide, 9, 6));
  for (const float block : {1e30f, kGlitchInf}) {
    ChromaCrushParameters p = frame_wide;
    p.chromaBlock = block;
    EXPECT_EQ(chroma_crush_kernel(px, 9, 6, resolve_chroma_crush_params(p, 9, 6)), want) << block;
  }
}

TEST(GlitchExtremeValues, AnInfiniteScanBandIsOneBandFromTheTop) {
  const std::vector<uint8_t> px = test::ramp_frame(9, 6);
  BrokenScanParameters frame_wide;
  frame_wide.scanBandSize = 24.0f;
  frame_wide.scanBandSizeUnit = "px";
  frame_wide.intensity = 1.0f;
  const Bytes want = broken_scan_kernel(px, 9, 6, resolve_broken_scan(frame_wide, 9, 6));
  BrokenScanParameters p = frame_wide;
  p.scanBandSize = kGlitchInf;
  EXPECT_EQ(broken_scan_kernel(px, 9, 6, resolve_broken_scan(p, 9, 6)), want);
}

TEST(GlitchExtremeValues, ResolvedLengthsAndDirectionsStayFinite) {
  DataMoshParameters mosh;
  mosh.moshBlockSize = kGlitchInf;
  mosh.motionAmount = -kGlitchInf;
  const DataMoshResolved r = resolve_data_mosh(mosh, 9, 6);
  EXPECT_EQ(r.field.cell, kFarLength);
  EXPECT_EQ(r.amount, -kFarLength);

  WaveletSmearParameters smear;
  smear.smearDirection = kGlitchInf;
  const WaveletSmearValues v = resolve_wavelet_smear(smear, 9, 6);
  EXPECT_EQ(v.dir_x, 1.0f);
  EXPECT_EQ(v.dir_y, 0.0f);

  BloomMoshParameters bloom;
  bloom.amount = kGlitchInf;
  EXPECT_EQ(bloom_mosh_gpu_params(bloom, 9, 6).step.amount, kFarLength);
}

TEST(GlitchExtremeValues, AnInfiniteBloomMoshAmountWarpsAsTheFarthest) {
  for (const auto [w, h] : {std::pair{1u, 1u}, std::pair{7u, 5u}}) {
    const std::vector<uint8_t> px = test::ramp_frame(w, h);
    BloomMoshParameters p;
    p.amountUnit = "px";
    p.amount = kFarLength;
    auto want = apply_bloom_mosh(px, w, h, p);
    p.amount = kGlitchInf;
    auto got = apply_bloom_mosh(px, w, h, p);
    ASSERT_TRUE(want && got) << w;
    EXPECT_EQ(*got, *want) << w;
  }
}

}  // namespace
}  // namespace quorvane::effects::glitch
