// Mask and keying lengths given in pixels follow the render scale on both dispatch paths: the
// keyers' feather, the select and colour replace feathers and the puppet warp's mesh
// expansion. A length of 2L pixels rendered at scale 0.5 gives the frame that L pixels give
// at scale 1, and a feather in percent does not depend on the scale.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "json/value.h"
#include "support/render_scale_runs.h"

namespace quorvane::effects {
namespace {

constexpr uint32_t kMaskScaleW = 48;
constexpr uint32_t kMaskScaleH = 32;

struct MaskScaleCase {
  const char* name;
  const char* type;
  // The parameters with `@` where the length goes and `^` where its unit goes.
  const char* parameters;
  const char* length;  // L; 2L is written at scale 0.5
  const char* doubled;
  bool needs_gpu;  // the effect renders through the GPU on the CPU-visible path too
};

std::string mask_scale_fill(const MaskScaleCase& c, const std::string& length,
                            const std::string& unit) {
  std::string s = c.parameters;
  s = quorvane::testing::fill_placeholder(s, '@', length);
  s = quorvane::testing::fill_placeholder(s, '^', unit);
  return s;
}

const MaskScaleCase kMaskScaleCases[] = {
    {"luma key feather", "matte",
     R"({"effectType":"luma_key","threshold":0.5,"softness":0.1,"feather":@,"featherUnit":"^"})",
     "2", "4", false},
    {"colour key feather", "matte",
     R"({"effectType":"color_key","keyColor":"#faf5e6","tolerance":0.2,"softness":0.1,"feather":@,"featherUnit":"^"})",
     "2", "4", false},
    {"select feather", "select",
     R"({"mode":"cutout","feather":@,"regions":[{"regionType":"polygon","points":[{"x":0.1,"y":0.2},{"x":0.8,"y":0.1},{"x":0.6,"y":0.9}]}]})",
     "2", "4", false},
    {"colour replace feather", "filter",
     R"({"effectType":"color_replace","hasSeed":true,"seedX":0.625,"seedY":0.375,"tolerance":40,"contiguous":false,"feather":@,"mode":"solid","replaceColor":"#ff0000"})",
     "2", "4", false},
    {"puppet warp mesh expansion", "distortion",
     R"({"effectType":"puppet_warp","meshExpansion":@,"pins":[{"id":"a","restX":0.3,"restY":0.5,"x":0.45,"y":0.6},{"id":"b","restX":0.8,"restY":0.3,"x":0.8,"y":0.3,"fixed":true}]})",
     "6", "12", true},
};

std::vector<uint8_t> mask_scale_cpu(const char* type, const std::string& text, float scale) {
  return quorvane::testing::dispatch_at_scale(
      type, text, quorvane::testing::scale_test_photo(kMaskScaleW, kMaskScaleH), kMaskScaleW,
      kMaskScaleH, scale);
}

// The resident path, or nothing when the effect declines it (the CPU path then runs it).
std::optional<std::vector<uint8_t>> mask_scale_resident(const char* type, const std::string& text,
                                                        float scale) {
  return quorvane::testing::resident_at_scale(
      type, text, quorvane::testing::scale_test_photo(kMaskScaleW, kMaskScaleH), kMaskScaleW,
      kMaskScaleH, scale);
}

// The per-pixel GPU program the application installs at start, for this test only.
struct MaskScalePerPixelPass {
  MaskScalePerPixelPass() { runtime::install_gpu_per_pixel_pass(); }
  ~MaskScalePerPixelPass() { runtime::install_per_pixel_gpu(nullptr); }
};

void mask_scale_check_cpu(const MaskScaleCase& c) {
  SCOPED_TRACE(c.name);
  const auto full = mask_scale_cpu(c.type, mask_scale_fill(c, c.length, "px"), 1.0f);
  ASSERT_EQ(full.size(), size_t{kMaskScaleW} * kMaskScaleH * 4);
  EXPECT_EQ(quorvane::testing::bytes_differing(
                mask_scale_cpu(c.type, mask_scale_fill(c, c.doubled, "px"), 0.5f), full),
            0u);
  // The doubled length at full scale is another picture, so the equality above says something.
  EXPECT_NE(quorvane::testing::bytes_differing(
                mask_scale_cpu(c.type, mask_scale_fill(c, c.doubled, "px"), 1.0f), full),
            0u);
  if (std::string(c.parameters).find('^') == std::string::npos) return;  // no unit
  EXPECT_EQ(quorvane::testing::bytes_differing(
                mask_scale_cpu(c.type, mask_scale_fill(c, c.length, "%"), 0.5f),
                mask_scale_cpu(c.type, mask_scale_fill(c, c.length, "%"), 1.0f)),
            0u);
}

TEST(MaskLengthsRenderScale, CpuVisiblePath) {
  for (const auto& c : kMaskScaleCases) {
    if (!c.needs_gpu) mask_scale_check_cpu(c);
  }
}

TEST(MaskLengthsRenderScale, CpuVisiblePathWithGpu) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  const MaskScalePerPixelPass per_pixel;
  for (const auto& c : kMaskScaleCases) mask_scale_check_cpu(c);
}

TEST(MaskLengthsRenderScale, ResidentPath) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  int ran = 0;
  for (const auto& c : kMaskScaleCases) {
    SCOPED_TRACE(c.name);
    const auto full = mask_scale_resident(c.type, mask_scale_fill(c, c.length, "px"), 1.0f);
    if (!full) continue;
    ++ran;
    const auto half = mask_scale_resident(c.type, mask_scale_fill(c, c.doubled, "px"), 0.5f);
    const auto other = mask_scale_resident(c.type, mask_scale_fill(c, c.doubled, "px"), 1.0f);
    ASSERT_TRUE(half && other);
    EXPECT_EQ(quorvane::testing::bytes_differing(*half, *full), 0u);
    EXPECT_NE(quorvane::testing::bytes_differing(*other, *full), 0u);
    if (std::string(c.parameters).find('^') == std::string::npos) continue;
    const auto pct_half = mask_scale_resident(c.type, mask_scale_fill(c, c.length, "%"), 0.5f);
    const auto pct_full = mask_scale_resident(c.type, mask_scale_fill(c, c.length, "%"), 1.0f);
    ASSERT_TRUE(pct_half && pct_full);
    EXPECT_EQ(quorvane::testing::bytes_differing(*pct_half, *pct_full), 0u);
  }
  // The keyers, colour replace (not contiguous) and the puppet warp all run resident.
  EXPECT_EQ(ran, 4);
}

}  // namespace
}  // namespace quorvane::effects
