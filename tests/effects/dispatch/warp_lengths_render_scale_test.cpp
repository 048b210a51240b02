// The warps (distortion kinds, texture displacement, pixel and directional stretch, liquify,
// refraction) and pixelate, vignette, watercolour, shape grid and wireframe draw their lengths
// given in pixels at the render scale on both dispatch paths: a length of 2L pixels rendered at
// scale 0.5 gives the frame that L pixels give at scale 1, and lengths in percent do not depend
// on the scale.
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

// Each table row pairs an effect's parameter text with a length L and its double. Both tests walk
// the same table: they fill the placeholders, render a test photo, and compare the resulting
// frames byte for byte. For each row they render L at scale 1 as the reference, then 2L at scale
// 0.5, which must match it, and 2L at scale 1, which must not. Rows with a unit placeholder also
// render L in percent at both scales. One test goes through the ordinary dispatch, the other
// through the resident path, where a row may be declined. The frame stays 48 by 32 at both scales,
// so the bytes can be compared directly.
constexpr uint32_t kWarpPxW = 48;
constexpr uint32_t kWarpPxH = 32;

struct WarpPxCase {
  const char* name;
  const char* type;
  // The parameters with `@` where the length goes and `#` where its unit goes (no `#`: the
  // length is always in pixels).
  const char* parameters;
  // Kept as text because it is pasted into the JSON as it stands. It also serves as the percentage
  // in the percent runs: the wave row's 2 means 2 px in one run and 2 % in another.
  const char* length;  // L; 2L is written at scale 0.5
  // Must be exactly twice the length, since the scale 0.5 run has to halve it back: 6 x 0.5 = 3
  // for the pixelate block.
  const char* doubled;
};

// A row may use a placeholder several times (the pixelate block has two of each), and the text is
// valid JSON only once all of them are filled. For that row, "3" and "px" give a blockWidth and a
// blockHeight of 3 with the unit px.
std::string warp_px_fill(const WarpPxCase& c, const std::string& length, const std::string& unit) {
  std::string s = c.parameters;
  s = quorvane::testing::fill_placeholder(s, '@', length);
  s = quorvane::testing::fill_placeholder(s, '#', unit);
  return s;
}

// The rows marked "pixels only" have no unit placeholder and so skip the percent check. Where such
// a row needs a second length, that one is fixed in percent, so only the length under test reacts
// to the scale.
const WarpPxCase kWarpPxCases[] = {
    {"pixelate block", "data_corruption",
     R"({"effectType":"pixelate","blockWidth":@,"blockWidthUnit":"#","blockHeight":@,"blockHeightUnit":"#"})",
     "3", "6"},
    {"pixelate grid offset (pixels only)", "data_corruption",
     R"({"effectType":"pixelate","blockWidth":20,"blockWidthUnit":"%","blockHeight":20,"blockHeightUnit":"%","offsetX":@,"offsetY":@})",
     "2", "4"},
    {"vignette radius", "surface",
     R"({"effectType":"vignette","amount":0.8,"radius":@,"radiusUnit":"#","softness":0.5})", "10",
     "20"},
    {"watercolour bleed", "filter",
     R"({"effectType":"watercolor","watercolorBleed":@,"watercolorBleedUnit":"#"})", "2", "4"},
    {"shape grid cell", "texture",
     R"({"effectType":"shape_grid","shapeCellSize":@,"shapeCellSizeUnit":"#"})", "4", "8"},
    {"wireframe thickness", "filter",
     R"({"effectType":"wireframe","thickness":@,"thicknessUnit":"#"})", "1", "2"},
    {"texture displacement strength", "distortion",
     R"({"effectType":"texture_displacement","strength":@,"strengthUnit":"#"})", "3", "6"},
    {"texture displacement smoothing", "distortion",
     R"({"effectType":"texture_displacement","strength":15,"strengthUnit":"%","smoothing":@,"smoothingUnit":"#"})",
     "2", "4"},
    {"texture displacement field size (pixels only)", "distortion",
     R"({"effectType":"texture_displacement","mapSource":"procedural","strength":15,"strengthUnit":"%","procScale":@})",
     "8", "16"},
    {"wave amplitude", "distortion",
     R"({"effectType":"wave","amplitude":@,"amplitudeUnit":"#","frequency":3})", "2", "4"},
    {"ripple amplitude", "distortion",
     R"({"effectType":"ripple","amplitude":@,"amplitudeUnit":"#","frequency":3})", "2", "4"},
    {"spectral tear", "distortion",
     R"({"effectType":"spectral_tear","tearDistance":@,"tearDistanceUnit":"#","tearBandScale":@,"tearBandScaleUnit":"#"})",
     "3", "6"},
    {"spectral smear", "distortion",
     R"({"effectType":"spectral_smear","smearDistance":@,"smearDistanceUnit":"#","smearStreakScale":@,"smearStreakScaleUnit":"#"})",
     "3", "6"},
    {"phoenix flow pattern (pixels only)", "distortion",
     R"({"effectType":"phoenix_flow","phoenixScale":@})", "10", "20"},
    {"heat mirage pattern (pixels only)", "distortion",
     R"({"effectType":"heat_mirage","mirageScale":@})", "10", "20"},
    {"pixel stretch offset, feather and band", "pixel_stretch",
     R"({"sampleOffset":@,"sampleOffsetUnit":"#","feather":@,"featherUnit":"#","band":@,"bandUnit":"#"})",
     "2", "4"},
    {"pixel stretch start and end ramps", "pixel_stretch",
     R"({"feather":0,"featherUnit":"#","startFeather":@,"startFeatherUnit":"#","endFeather":@})",
     "2", "4"},
    {"directional stretch reach", "distortion",
     R"({"effectType":"directional_stretch","stretchDistance":@,"stretchDistanceUnit":"#","stretchAngle":30})",
     "3", "6"},
    {"liquify radius", "distortion",
     R"({"effectType":"liquify","radiusUnit":"#","anchors":[{"kind":"twirl","x":0.5,"y":0.5,"radius":@,"strength":2},{"kind":"forward_warp","x":0.3,"y":0.4,"dx":0.1,"radius":@}]})",
     "6", "12"},
    {"refraction spacing", "distortion",
     R"({"effectType":"refraction","lineSpacing":@,"lineSpacingUnit":"#"})", "3", "6"},
};

// The photo and frame size are the same at every scale; only the scale argument and the parameter
// text vary between runs.
std::vector<uint8_t> warp_px_cpu(const char* type, const std::string& text, float scale) {
  return quorvane::testing::dispatch_at_scale(
      type, text, quorvane::testing::scale_test_photo(kWarpPxW, kWarpPxH), kWarpPxW, kWarpPxH,
      scale);
}

// The resident path, or nothing when the effect declines it (the CPU path then runs it).
std::optional<std::vector<uint8_t>> warp_px_resident(const char* type, const std::string& text,
                                                     float scale) {
  return quorvane::testing::resident_at_scale(
      type, text, quorvane::testing::scale_test_photo(kWarpPxW, kWarpPxH), kWarpPxW, kWarpPxH,
      scale);
}

// The per-pixel GPU program the application installs at start, for this test only.
struct WarpPxPerPixelPass {
  WarpPxPerPixelPass() { runtime::install_gpu_per_pixel_pass(); }
  // Clears the process-wide hook even when a failed ASSERT leaves the test early, so later tests
  // do not inherit it.
  ~WarpPxPerPixelPass() { runtime::install_per_pixel_gpu(nullptr); }
};

TEST(WarpLengthsRenderScale, CpuVisiblePath) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  // Declared after the skip check, so a run without a GPU context installs nothing; it stays in
  // place for the whole loop.
  const WarpPxPerPixelPass per_pixel;
  for (const auto& c : kWarpPxCases) {
    SCOPED_TRACE(c.name);
    const auto full = warp_px_cpu(c.type, warp_px_fill(c, c.length, "px"), 1.0f);
    // 48 x 32 x 4 = 6144 bytes. A wrong size ends the test here, before the frame is used as the
    // reference.
    ASSERT_EQ(full.size(), size_t{kWarpPxW} * kWarpPxH * 4);
    EXPECT_EQ(quorvane::testing::bytes_differing(
                  warp_px_cpu(c.type, warp_px_fill(c, c.doubled, "px"), 0.5f), full),
              0u);
    // The doubled length at full scale is another picture, so the equality above says
    // something.
    EXPECT_NE(quorvane::testing::bytes_differing(
                  warp_px_cpu(c.type, warp_px_fill(c, c.doubled, "px"), 1.0f), full),
              0u);
    // Without a unit placeholder the "%" would go nowhere: the length would still be in pixels and
    // would rightly change with the scale.
    if (std::string(c.parameters).find('#') == std::string::npos) continue;  // pixels only
    EXPECT_EQ(quorvane::testing::bytes_differing(
                  warp_px_cpu(c.type, warp_px_fill(c, c.length, "%"), 0.5f),
                  warp_px_cpu(c.type, warp_px_fill(c, c.length, "%"), 1.0f)),
              0u);
  }
}

TEST(WarpLengthsRenderScale, ResidentPath) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  int ran = 0;
  for (const auto& c : kWarpPxCases) {
    SCOPED_TRACE(c.name);
    const auto full = warp_px_resident(c.type, warp_px_fill(c, c.length, "px"), 1.0f);
    // A declined row is passed over before it is counted, so only rows that really ran reach the
    // final check.
    if (!full) continue;
    ++ran;
    const auto half = warp_px_resident(c.type, warp_px_fill(c, c.doubled, "px"), 0.5f);
    const auto other = warp_px_resident(c.type, warp_px_fill(c, c.doubled, "px"), 1.0f);
    // Once the reference was drawn, the other two runs must draw too: a scale or a doubled length
    // may not make the effect decline. The check also guards the dereferences below.
    ASSERT_TRUE(half && other);
    EXPECT_EQ(quorvane::testing::bytes_differing(*half, *full), 0u);
    EXPECT_NE(quorvane::testing::bytes_differing(*other, *full), 0u);
    if (std::string(c.parameters).find('#') == std::string::npos) continue;  // pixels only
    // Compares the optionals themselves, so one run declining while the other draws counts as a
    // mismatch.
    EXPECT_EQ(warp_px_resident(c.type, warp_px_fill(c, c.length, "%"), 0.5f),
              warp_px_resident(c.type, warp_px_fill(c, c.length, "%"), 1.0f));
  }
  // Keeps the test from passing on skipped rows alone: of the 20 rows, at most two may decline.
  // Adjust the number when rows are added or removed.
  EXPECT_GE(ran, 18);
}

}  // namespace
}  // namespace quorvane::effects
