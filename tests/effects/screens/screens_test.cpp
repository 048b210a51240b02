/*
 * Checks the steps that turn screen parameters into the values handed to the GPU, and the frame
 * checks made before a GPU is needed. A device name becomes a code, and screens_resident_params
 * combines that code with the record and the frame size into stage flags, pixel lengths, wrapped
 * phases and mask codes. These are plain calculations that run without an adapter. The last test
 * calls run_screens itself and expects its errors, so it relies on the GPU being disabled.
 */
#include "effects/screens/screens.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;

// Names match exactly, including case, and anything unrecognised falls back to code 0, the same as
// "crt".
TEST(Screens, DeviceCodes) {
  EXPECT_EQ(screens_device_code("crt"), 0u);
  EXPECT_EQ(screens_device_code("CRT"), 0u);
  EXPECT_EQ(screens_device_code(""), 0u);
  EXPECT_EQ(screens_device_code("ntsc"), 1u);
  EXPECT_EQ(screens_device_code("NTSC"), 0u);
  EXPECT_EQ(screens_device_code("vhs"), 2u);
  EXPECT_EQ(screens_device_code("led_lcd"), 3u);
  EXPECT_EQ(screens_device_code("scanlines"), 4u);
}

// Zeroes the settings that would switch on a stage for device 0, so a test can turn chosen ones
// back on. With this record the flags are just 128, the bit present in every case below.
ScreensParameters quiet_crt() {
  ScreensParameters p;
  p.curvature = 0, p.overscan = 0, p.convergence = 0, p.scanlineIntensity = 0;
  p.maskStrength = 0, p.maskMoireDepth = 0, p.chromaMoireStrength = 0, p.bloom = 0;
  return p;
}

TEST(Screens, StageFlagsPerDevice) {
  EXPECT_EQ(screens_resident_params(0, quiet_crt(), 64, 64).stage_flags, 128u);
  ScreensParameters p = quiet_crt();
  p.centerX = 0.6f;
  p.convergence = 1.0f;
  p.maskStrength = 0.5f;
  p.bloom = 0.2f;
  EXPECT_EQ(screens_resident_params(0, p, 64, 64).stage_flags, 128u + 1 + 16 + 32 + 64);
  ScreensParameters n;
  EXPECT_EQ(screens_resident_params(1, n, 64, 64).stage_flags, 128u + 2 + 8);
  // With these five effects at zero, device 1 loses both the 2 and the 8 and keeps 128. Device 2
  // still sets 4 from the same record.
  n.compositeBleed = n.dotCrawl = n.chromaCrosstalk = 0;
  n.ringing = n.ghosting = 0;
  EXPECT_EQ(screens_resident_params(1, n, 64, 64).stage_flags, 128u);
  EXPECT_EQ(screens_resident_params(2, n, 64, 64).stage_flags, 128u + 4);
  n.bloom = 0;
  EXPECT_EQ(screens_resident_params(3, n, 64, 64).stage_flags, 128u + 32);
  n.bloom = 1;
  EXPECT_EQ(screens_resident_params(4, n, 64, 64).stage_flags, 128u + 32 + 64);
}

TEST(Screens, ResolvedLengthsAndRanges) {
  // The expected value solves s + s^3 = 1. A first argument of 0 must give exactly 1, hence the
  // exact comparison on the next line.
  EXPECT_NEAR(screens_geometry_scale(0.5f, 0.5f, 0.5f), 0.6823278f, 1e-5f);
  EXPECT_EQ(screens_geometry_scale(0.0f, 0.2f, 0.5f), 1.0f);
  ScreensParameters p;
  p.bloomRadius = 10.0f;
  p.bloomRadiusUnit = "%";
  // Ten percent of either side would be 300 or 400 pixels, so the result of 64 is the upper limit
  // on the radius.
  EXPECT_EQ(screens_resident_params(0, p, 3000, 4000).bloom_radius_px, 64.0f);
  p.ghostDelay = 1.0f;
  p.ghostDelayUnit = "%";
  p.headSwitchHeight = 2.0f;
  p.headSwitchHeightUnit = "%";
  p.tapePhase = -0.25f;
  p.dropoutPhase = 2.5f;
  // The delay is a share of the width, 1% of 1920 = 19.2, and the head switch height a share of
  // the height, 2% of 1080 = 21.6. Phases wrap into 0 to 1, so -0.25 becomes 0.75 and 2.5 becomes
  // 0.5.
  const auto b = screens_resident_params(2, p, 1920, 1080);
  EXPECT_FLOAT_EQ(b.ghost_delay_px, 19.2f);
  EXPECT_FLOAT_EQ(b.head_switch_height_px, 21.6f);
  EXPECT_FLOAT_EQ(b.tape_phase, 0.75f);
  EXPECT_FLOAT_EQ(b.dropout_phase, 0.5f);
  EXPECT_FLOAT_EQ(b.ntsc_period, 3.0f);
  EXPECT_FLOAT_EQ(screens_resident_params(0, p, 1280, 720).scanline_period, 2.0f);
  EXPECT_FLOAT_EQ(screens_resident_params(0, p, 3840, 2160).ntsc_period, 6.0f);

  p.pixelPitch = 1.0f;
  p.pixelPitchUnit = "px";
  // A pitch of 1 pixel is raised to a minimum of 2, or 3 for the striped panel below.
  EXPECT_EQ(screens_resident_params(3, p, 100, 100).pixel_pitch_px, 2.0f);
  p.panelType = "lcd_rgb_stripe";
  EXPECT_EQ(screens_resident_params(3, p, 100, 100).pixel_pitch_px, 3.0f);
  for (auto [name, code] : {std::pair{"shadow", 1u}, {"shadow_mask", 1u}, {"Shadow", 0u},
                            {"slot_mask", 2u}, {"quad_pills", 4u}, {"neutral_matrix", 6u}}) {
    p.maskType = name;
    EXPECT_EQ(screens_resident_params(0, p, 10, 10).mask_type, code) << name;
  }
  p.scanlineSpacing = 1.0f;
  EXPECT_EQ(screens_resident_params(4, p, 10, 10).scanline_period, 2.0f);
  p.bloomTint = "#ff8000";
  EXPECT_EQ(screens_resident_params(0, p, 10, 10).bloom_tint,
            (std::array<float, 4>{1.0f, 128.0f / 255.0f, 0.0f, 1.0f}));
}

TEST(Screens, FrameChecksAndNoGpu) {
  // A 2 x 2 frame needs 2 x 2 x 4 = 16 bytes. The size error and the empty result for zero width
  // both come before the adapter is asked for, so they hold without a GPU.
  auto bad = run_screens(std::vector<uint8_t>(15), 2, 2, ScreensParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Screens: image size mismatch (15 vs 16)");
  EXPECT_TRUE(run_screens({}, 0, 2, ScreensParameters{})->empty());
  // CTest runs this binary with the GPU disabled.
  auto none = run_screens(std::vector<uint8_t>(16), 2, 2, ScreensParameters{});
  ASSERT_FALSE(none);
  const std::string prefix = "Screens requires a GPU adapter (";
  EXPECT_EQ(none.error().substr(0, prefix.size()), prefix);
  EXPECT_EQ(none.error().back(), ')');
  // The reason in brackets depends on the machine, so the full text is compared only when the
  // variable is set.
  if (std::getenv("QUORVANE_DISABLE_GPU") != nullptr) {
    EXPECT_EQ(none.error(), prefix + "GPU disabled by QUORVANE_DISABLE_GPU)");
  }
}

}  // namespace
