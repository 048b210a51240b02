// The stylise effects on the GPU: the surface-holdouts vignette against the CPU kernel, the
// per-pixel noise kernel against the CPU noise kernel, film grain through its runner once
// the GPU pass is installed, and the halftone print pass in its three colour modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/film_grain/film_grain.h"
#include "effects/halftone/halftone.h"
#include "effects/noise/noise.h"
#include "effects/risograph/risograph.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "effects/screens/screens.h"
#include "effects/stipple/stipple.h"
#include "effects/toon/toon.h"
#include "effects/vignette/vignette.h"
#include "effects/watercolor/watercolor.h"
#include "effects/wax/wax.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace fx = effects;

// The destructor clears the per-pixel hook however a test ends, including an early return from a
// failed ASSERT. Declare it before installing the pass, or a failure in between would leave the
// hook set for later tests.
struct PassRemoved {
  ~PassRemoved() { effects::runtime::install_per_pixel_gpu(nullptr); }
};

// Counts channel values rather than pixels, so one pixel can add up to four. A step of 0 counts
// every difference, and the default of 1 forgives a single level. A size mismatch is reported,
// after which only the common length is compared.
size_t far_channels(const Bytes& a, const Bytes& b, int step = 1) {
  EXPECT_EQ(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += std::abs(int(a[i]) - int(b[i])) > step;
  return n;
}

TEST(StyliseTwin, VignetteResidentPassMatchesTheCpuKernel) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  const uint32_t w = 64, h = 48;
  const Bytes px = ramp_frame(w, h);
  LayerBuffer in = upload_layer_buffer(*g.ctx, px);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // one edits a default parameter record, so a case lists only what it changes.
    void (*edit)(fx::VignetteParameters&);
  };
  const Case cases[] = {
      {"default ellipse", [](fx::VignetteParameters&) {}},
      {"rectangle, hard edge, tinted", [](fx::VignetteParameters& p) {
         p.vignetteShape = "rect";
         p.softness = 0.0f;
         p.colour = {200, 40, 10, 128};
       }},
      {"off-centre, biased, pixel radius", [](fx::VignetteParameters& p) {
         p.centerX = 0.2f;
         p.centerY = 0.9f;
         p.aspectBias = -0.4f;
         p.radius = 20.0f;
         p.radiusUnit = "px";
         p.amount = 0.8f;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::VignetteParameters p;
    c.edit(p);
    const Bytes cpu = *fx::run_vignette(px, w, h, p);
    // The parameters are resolved for this width and height before encoding, and the pass reads
    // the one buffer uploaded above, which serves all the cases.
    auto gpu = read_back_layer_buffer(
        *g.ctx, encode_surface_holdouts(g.core->surface_holdouts, *g.ctx,
                                        fx::vignette_resident_params(p, w, h), in),
        size_t{w} * h * 4, w, h);
    ASSERT_TRUE(gpu) << gpu.error();
    // Step 0 makes this a byte-for-byte comparison, unlike the noise test, which forgives one
    // level.
    EXPECT_EQ(far_channels(*gpu, cpu, 0), 0u);
  }
}

TEST(StyliseTwin, NoiseKernelMatchesTheCpuFallback) {
  ASSERT_TRUE(require_gpu());
  PassRemoved removed;
  const uint32_t w = 64, h = 48;
  const Bytes px = ramp_frame(w, h);
  for (const char* type : {"uniform", "gaussian", "salt_pepper", "speckle"}) {
    for (float scale : {1.0f, 8.0f}) {
      for (bool mono : {false, true}) {
        SCOPED_TRACE(std::string(type) + " scale " + std::to_string(scale) + (mono ? " mono" : ""));
        fx::NoiseParameters p;
        p.noiseType = type;
        p.amount = 0.6f;
        p.noiseScale = scale;
        p.noiseScaleUnit = "px";
        p.monochrome = mono;
        p.seed = 1234;
        // The same run_noise call is used for both results; the installed hook decides the path.
        // Clearing it in each round matters because the previous round left the GPU pass
        // installed, which would make the comparison GPU against GPU.
        effects::runtime::install_per_pixel_gpu(nullptr);
        const Bytes cpu = *fx::run_noise(px, w, h, p);
        effects::runtime::install_gpu_per_pixel_pass();
        const Bytes gpu = *fx::run_noise(px, w, h, p);
        // Guards against an agreement that proves nothing, where both paths hand the input back
        // untouched.
        EXPECT_NE(gpu, px);
        // Float rounding may move a channel by one step; a salt-and-pepper threshold or a
        // logarithm right at an edge may flip a handful.
        EXPECT_LE(far_channels(gpu, cpu), px.size() / 500);
      }
    }
  }
}

TEST(StyliseTwin, FilmGrainRunsOnTheGpuAndKeepsAlpha) {
  ASSERT_TRUE(require_gpu());
  PassRemoved removed;
  effects::runtime::install_gpu_per_pixel_pass();
  const uint32_t w = 64, h = 48;
  const Bytes px = ramp_frame(w, h);
  fx::FilmGrainParameters p;
  p.intensity = 0.5f;
  p.weighting = "uniform";
  auto out = fx::run_film_grain(px, w, h, p);
  ASSERT_TRUE(out) << out.error();
  // At least a quarter of the channel values, 3072 of 12288, must be exceeded by the count of
  // those that moved by more than one level. Alpha is checked separately and exactly on the next
  // line.
  EXPECT_GT(far_channels(*out, px), px.size() / 4);
  for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ((*out)[i], px[i]);
  p.monochrome = true;
  auto mono = fx::run_film_grain(px, w, h, p);
  ASSERT_TRUE(mono);
  // Monochrome grain moves the three channels by the same amount (up to the clamp).
  size_t unequal = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    const int d0 = (*mono)[i] - px[i], d1 = (*mono)[i + 1] - px[i + 1];
    // Only pixels whose red and green both lie between 41 and 214 are compared, since grain near
    // either end may be cut off by the clamp in one channel and not in the other. A difference of
    // one level between the two shifts is put down to rounding.
    unequal += (px[i] > 40 && px[i] < 215 && px[i + 1] > 40 && px[i + 1] < 215 && std::abs(d0 - d1) > 1);
  }
  EXPECT_EQ(unequal, 0u);
}

// A frame of one colour.
Bytes stylise_flat(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  Bytes px(size_t{w} * h * 4);
  // The step of four relies on the buffer length being a multiple of four, which the allocation
  // above guarantees.
  for (size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + i);
  return px;
}

// Alpha is left out of the mean. An empty frame, which the helpers below return after a failure,
// divides zero by zero, and the resulting not-a-number makes the threshold checks in the callers
// fail instead of pass.
std::array<double, 3> mean_rgb(const Bytes& px) {
  std::array<double, 3> m{};
  for (size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) m[c] += px[i + c];
  }
  for (double& v : m) v /= static_cast<double>(px.size() / 4);
  return m;
}

// The press model without paper texture, so that flat frames print flat where uncovered.
fx::HalftoneParameters plain_press(const char* mode) {
  // Everything not set here keeps the record's default, so callers copy the result and change only
  // the setting under test.
  fx::HalftoneParameters p;
  p.printColorMode = mode;
  p.printPaperAbsorption = 0.0f;
  p.printRegistrationDrift = 0.0f;
  p.dotSize = 6.0f;
  p.dotSizeUnit = "px";
  return p;
}

// Reports a failed run without ending the test, because a function with a return value cannot use
// ASSERT. Callers that index the result should bear in mind that it is empty after a failure.
Bytes halftone(const Bytes& px, uint32_t w, uint32_t h, const fx::HalftoneParameters& p) {
  auto out = fx::run_halftone(px, w, h, p, 4);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : Bytes{};
}

TEST(HalftonePass, MonochromePrintsAreaTrueDotsAndKeepsAlpha) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 96, h = 64;
  const fx::HalftoneParameters p = plain_press("mono");
  const Bytes white = halftone(stylise_flat(w, h, {255, 255, 255, 90}), w, h, p);
  EXPECT_GT(mean_rgb(white)[0], 250.0);  // at most faint specks at the cell centres
  // An alpha of 90, neither 0 nor 255, would show up both a pass that forces opaque output and one
  // that clears alpha.
  for (size_t i = 3; i < white.size(); i += 4) ASSERT_EQ(white[i], 90);
  const auto black = mean_rgb(halftone(stylise_flat(w, h, {0, 0, 0, 255}), w, h, p));
  EXPECT_LT(black[0], 12.0);
  // Mid grey: about half the paper covered, whichever mark draws it.
  for (const char* pattern : {"dot", "line", "square", "cross", "diamond", "ellipse", "euclidean"}) {
    SCOPED_TRACE(pattern);
    fx::HalftoneParameters q = p;
    q.pattern = pattern;
    q.printPlateCurve = 0.5f;
    // The input alpha is 0 here. The print must still lay down its colour, as the mean shows,
    // while every alpha byte stays 0.
    const Bytes out = halftone(stylise_flat(w, h, {128, 128, 128, 0}), w, h, q);
    // The tolerance is wide because the marks cover paper differently at the same tone; the check
    // accepts means from 88 to 168 and rules out frames that are nearly solid or nearly bare.
    EXPECT_NEAR(mean_rgb(out)[0], 128.0, 40.0);
    for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 0);
  }
}

TEST(HalftonePass, DuotonePrintsInkOnPaper) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 64, h = 64;
  fx::HalftoneParameters p = plain_press("duotone");
  p.printInkColor = "#102080";
  p.printPaperColor = "#f0e0c0";
  p.printOverprint = 0.7f;  // full ink density: the ink colour itself where covered
  const auto paper = mean_rgb(halftone(stylise_flat(w, h, {255, 255, 255, 255}), w, h, p));
  // White input leaves bare paper, so the mean must match the paper colour, 240 in red and 192 in
  // blue, within one level.
  EXPECT_NEAR(paper[0], 0xf0, 1.0);
  EXPECT_NEAR(paper[2], 0xc0, 1.0);
  const auto ink = mean_rgb(halftone(stylise_flat(w, h, {0, 0, 0, 255}), w, h, p));
  EXPECT_LT(ink[0], 40.0);
  // The ink #102080 has red 16 and blue 128, a ratio of 8. The paper's blue is lower than its red,
  // so a result still dominated by paper cannot meet the factor of 2.5.
  EXPECT_GT(ink[2], ink[0] * 2.5);
}

TEST(HalftonePass, CmykSeparatesColoursOnFourPlates) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 64, h = 64;
  const fx::HalftoneParameters p = plain_press("cmyk");
  const auto white = mean_rgb(halftone(stylise_flat(w, h, {255, 255, 255, 255}), w, h, p));
  EXPECT_GT(white[1], 250.0);
  const auto red = mean_rgb(halftone(stylise_flat(w, h, {230, 20, 20, 255}), w, h, p));
  // The margins compare channels with each other instead of with the input, since dots on white
  // paper raise all the channels of the mean.
  EXPECT_GT(red[0], red[1] + 60.0);
  EXPECT_GT(red[0], red[2] + 60.0);
  const auto blue = mean_rgb(halftone(stylise_flat(w, h, {20, 40, 220, 255}), w, h, p));
  EXPECT_GT(blue[2], blue[0] + 40.0);
  // A plate offset moves the cyan dots only: the result changes.
  fx::HalftoneParameters moved = p;
  // Only this one field differs between the two prints. The flat frame is rich in cyan, so there
  // are cyan dots for the offset to move.
  moved.cyanOffsetX = 3.0f;
  const Bytes cyan = stylise_flat(w, h, {40, 200, 220, 255});
  EXPECT_NE(halftone(cyan, w, h, moved), halftone(cyan, w, h, p));
}

TEST(HalftonePass, RegistrationMarksSitInTheCorners) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 80, h = 60;
  fx::HalftoneParameters p = plain_press("mono");
  p.registrationMarks = true;
  const Bytes out = halftone(stylise_flat(w, h, {255, 255, 255, 255}), w, h, p);
  // Reads the red channel alone, which is enough because the print is monochrome.
  auto at = [&](uint32_t x, uint32_t y) { return out[(size_t{y} * w + x) * 4]; };
  // On this 80x60 frame the targets are centred 22 pixels in from the edges. The samples fall at
  // (33, 22), which is 11 pixels right of the top-left centre, and at (43, 38), which is 15 pixels
  // left of the bottom-right centre at (58, 38).
  EXPECT_LT(at(22 + 11, 22), 40);          // on the ring of the top-left target
  EXPECT_LT(at(w - 22 - 15, h - 22), 40);  // on an arm of the bottom-right target
  EXPECT_EQ(at(w / 2, h / 2), 255);        // the middle stays paper
}

// Follows the same contract as halftone above: a failure is recorded and an empty frame comes
// back.
Bytes risograph(const Bytes& px, uint32_t w, uint32_t h, const fx::RisographParameters& p) {
  auto out = fx::run_risograph(px, w, h, p, 4);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : Bytes{};
}

// Solid inks without texture, grain or press drift: flat frames print flat.
fx::RisographParameters solid_inks(uint32_t count) {
  fx::RisographParameters p;
  // Only the ink count varies between callers. The four custom stops below are the same for every
  // count, so a change in the print comes from the count and not from another palette.
  p.colorCount = count;
  p.halftone = false;
  p.paperGrain = 0.0f;
  p.risoInkTexture = 0.0f;
  p.printRegistrationDrift = 0.0f;
  p.printPaperAbsorption = 0.0f;
  p.palette = "custom";
  // Four stops are given even when fewer inks are asked for, which covers the largest count the
  // tests use.
  p.stops = {fx::ColorStop{0.0f, "#101010", {}, {}}, fx::ColorStop{0.33f, "#e02040", {}, {}},
             fx::ColorStop{0.66f, "#2060e0", {}, {}}, fx::ColorStop{1.0f, "#f0d020", {}, {}}};
  return p;
}

TEST(RisographPass, OneToFourInksPrintOnThePaper) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 64, h = 48;
  const Bytes photo = ramp_frame(w, h);
  Bytes last;
  for (uint32_t count = 1; count <= 4; ++count) {
    SCOPED_TRACE(count);
    const fx::RisographParameters p = solid_inks(count);
    // White paper is checked for each count, so an added ink that prints where there is no tone to
    // carry would lower the mean and show up here.
    const auto paper = mean_rgb(risograph(stylise_flat(w, h, {255, 255, 255, 255}), w, h, p));
    EXPECT_GT(paper[0], 250.0);
    EXPECT_GT(paper[2], 250.0);
    const Bytes out = risograph(photo, w, h, p);
    for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], photo[i]);
    EXPECT_LT(mean_rgb(out)[1], 235.0);  // ink went down
    // In the first round the previous print is still empty, so the comparison holds trivially; it
    // starts to carry weight with the second ink.
    EXPECT_NE(out, last);                // each added ink changes the print
    last = out;
  }
  // One dark ink on black prints dark.
  const auto black = mean_rgb(risograph(stylise_flat(w, h, {0, 0, 0, 255}), w, h, solid_inks(1)));
  EXPECT_LT(black[0], 60.0);
}

TEST(RisographPass, InksPastTheCountAreIgnoredAndDotsScreen) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  const uint32_t w = 64, h = 48;
  const Bytes photo = ramp_frame(w, h);
  auto pipelines = shared_risograph_pipelines();
  ASSERT_TRUE(pipelines) << pipelines.error();
  LayerBuffer in = upload_layer_buffer(*g.ctx, photo);
  // Skips the effect's runner and encodes the pass from a parameter block, so that the test can
  // alter fields which the packing step would otherwise fill in. All runs read the same uploaded
  // frame.
  auto run = [&](const RisographParams& b) {
    auto out = read_back_layer_buffer(*g.ctx, encode_risograph_pass(**pipelines, *g.ctx, b, in),
                                      size_t{w} * h * 4, w, h);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : Bytes{};
  };
  // The block is packed for a single ink, and the first run is kept as the reference. The edits
  // that follow touch slots 1 and 3, both past the count, so the bytes must not change.
  RisographParams b = fx::pack_risograph_print_params(solid_inks(1), w, h, 4);
  const Bytes one = run(b);
  b.inks[1] = {0.0f, 1.0f, 0.0f, 0.0f};
  b.inks[3] = {0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(run(b), one);
  b.enhanced_mode = 0;  // the plain entry point prints too, without the press model
  // The altered ink slots are still in the block, but the comparison above has shown that they
  // have no effect in the enhanced mode, so the reference remains valid.
  EXPECT_NE(run(b), one);
  // Halftone dots: a mid grey becomes a mix of inked and bare paper.
  fx::RisographParameters dots = solid_inks(1);
  dots.halftone = true;
  dots.dotSize = 8.0f;
  dots.dotSizeUnit = "px";
  const Bytes screened = risograph(stylise_flat(w, h, {128, 128, 128, 255}), w, h, dots);
  // Starting from the opposite ends of the range lets the first pixel set both values. If the
  // print came back empty, lo would stay at 255 and hi at 0, and both checks below would fail.
  uint8_t lo = 255, hi = 0;
  for (size_t i = 0; i < screened.size(); i += 4) {
    lo = std::min(lo, screened[i]);
    hi = std::max(hi, screened[i]);
  }
  // Both thresholds are needed: an even grey tint near 128 would fail each of them, while separate
  // inked dots and bare paper meet both.
  EXPECT_LT(lo, 90);
  EXPECT_GT(hi, 240);
}

// A failed run yields an empty frame after recording the error, so tests that index the output
// depend on the run having succeeded.
Bytes screens(const Bytes& px, uint32_t w, uint32_t h, const fx::ScreensParameters& p) {
  auto out = fx::run_screens(px, w, h, p);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : Bytes{};
}

TEST(ScreensChain, DryMixAndThePostStageAloneKeepTheFrame) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 48, h = 32;
  const Bytes px = ramp_frame(w, h);
  for (const char* device : {"crt", "ntsc", "vhs", "led_lcd", "scanlines"}) {
    SCOPED_TRACE(device);
    fx::ScreensParameters p;
    p.effectType = device;
    // Intensity is the mix with the source, so at 0 each device must return the input bytes
    // exactly, whatever its own stages compute.
    p.intensity = 0.0f;  // fully dry
    EXPECT_EQ(screens(px, w, h, p), px);
  }
  // A CRT with every stage off but the post stage, which has nothing to add.
  fx::ScreensParameters quiet;
  quiet.curvature = quiet.cornerRadius = quiet.vignette = quiet.scanlineIntensity = 0.0f;
  quiet.maskStrength = quiet.bloom = quiet.signalNoise = 0.0f;
  // The flag word is compared as a whole: 128 is a single bit, so any other stage left enabled
  // would fail here, before the frame comparison is reached.
  EXPECT_EQ(fx::screens_resident_params(0, quiet, w, h).stage_flags, 128u);
  EXPECT_EQ(screens(px, w, h, quiet), px);
}

TEST(ScreensChain, EveryDeviceChangesThePictureAndKeepsItsSize) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 96, h = 64;
  const Bytes px = ramp_frame(w, h);
  for (const char* device : {"crt", "ntsc", "vhs", "led_lcd", "scanlines"}) {
    SCOPED_TRACE(device);
    fx::ScreensParameters p;
    p.effectType = device;
    const Bytes out = screens(px, w, h, p);
    ASSERT_EQ(out.size(), px.size());
    // A value counts when it moves by more than 8 levels, and over 1228 of the 24576 channel
    // values must do so. Rounding alone could not reach that.
    EXPECT_GT(far_channels(out, px, 8), px.size() / 20);
    EXPECT_EQ(out, screens(px, w, h, p));  // the same frame again: the kept scratch changes nothing
  }
  // A CRT's rounded tube corner is transparent; curvature fills the frame elsewhere.
  fx::ScreensParameters crt;
  const Bytes tube = screens(stylise_flat(w, h, {200, 200, 200, 255}), w, h, crt);
  // Index 3 is the alpha of the very first pixel, the top-left corner. The next line reads the
  // alpha of the centre pixel, which must stay nearly opaque.
  EXPECT_EQ(tube[3], 0);
  EXPECT_GT(tube[(size_t{h / 2} * w + w / 2) * 4 + 3], 250);
  // Another size rebuilds the scratch.
  EXPECT_EQ(screens(ramp_frame(40, 30), 40, 30, crt).size(), size_t{40} * 30 * 4);
}

// The composite signal of a flat colour decodes back to that colour: bleed only blurs the
// chroma. Frames up to 720 pixels on the short side get the smallest automatic period.
TEST(ScreensChain, NtscCompositeDecodeKeepsTheColourOfAFlatFrame) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 64, h = 48;
  fx::ScreensParameters p;
  p.effectType = "ntsc";
  p.compositeBleed = 1.0f;
  // The settings cleared on these two lines would each disturb a flat colour. What remains to be
  // tested is the encoding, the decoding and the bleed.
  p.dotCrawl = p.chromaCrosstalk = p.ringing = p.ghosting = p.signalNoise = 0.0f;
  p.maskStrength = p.scanlineIntensity = p.chromaMoireStrength = p.bloom = 0.0f;
  // Fixes the carrier period that the frame size leads to, so that the colour checks below are
  // known to run at that period.
  ASSERT_EQ(fx::screens_resident_params(1, p, w, h).ntsc_period, 2.0f);
  const std::array<uint8_t, 4> colours[] = {
      {105, 131, 61, 255},   // grass green: mostly the Q axis
      {190, 60, 160, 255},   // magenta: the other side of the Q axis
      {63, 39, 23, 255},     // dark brown: mostly the I axis
      {164, 183, 196, 255},  // pale sky blue
  };
  for (const auto& c : colours) {
    SCOPED_TRACE(::testing::Message() << int(c[0]) << "," << int(c[1]) << "," << int(c[2]));
    const Bytes out = screens(stylise_flat(w, h, c), w, h, p);
    ASSERT_EQ(out.size(), size_t{w} * h * 4);
    // The mean of the inner block, away from the clamped edge taps.
    for (int k = 0; k < 3; ++k) {
      double sum = 0;
      int n = 0;
      // The block spans rows 8 to 39 and columns 16 to 47, 1024 pixels in all. Averaging lets
      // single pixels ripple as long as the colour as a whole comes back within 6 levels.
      for (uint32_t y = 8; y < h - 8; ++y) {
        for (uint32_t x = 16; x < w - 16; ++x, ++n) sum += out[(size_t{y} * w + x) * 4 + k];
      }
      EXPECT_NEAR(sum / n, c[k], 6.0) << "channel " << k;
    }
  }
}

TEST(WatercolorChain, PaintsOpaquePixelsAndCopiesTransparentOnes) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 64, h = 48;
  Bytes px = ramp_frame(w, h);
  // Every seventh pixel is transparent. A row of 64 leaves a remainder of 1 when divided by 7, so
  // the holes shift by one column per row and form diagonals, which gives painted pixels
  // transparent neighbours on many sides.
  for (size_t i = 0; i < px.size(); i += 4) px[i + 3] = (i / 4) % 7 == 0 ? 0 : 255;
  for (float bleed : {0.0f, 3.0f}) {
    SCOPED_TRACE(bleed);
    fx::WatercolorParameters p;
    p.watercolorBleed = bleed;
    p.watercolorBleedUnit = "px";
    auto out = fx::run_watercolor(px, w, h, p, 4);
    ASSERT_TRUE(out) << out.error();
    for (size_t i = 0; i < px.size(); i += 4) {
      ASSERT_EQ((*out)[i + 3], px[i + 3]);
      // All four bytes are compared, so the hidden colour of a transparent pixel must survive as
      // well and not only its alpha.
      if (px[i + 3] == 0) ASSERT_EQ(std::memcmp(&(*out)[i], &px[i], 4), 0);
    }
    EXPECT_GT(far_channels(*out, px, 4), px.size() / 10);
    // A second run with the same input must give the same bytes, so nothing may carry over from
    // the first.
    EXPECT_EQ(*fx::run_watercolor(px, w, h, p, 4), *out);
  }
  // With no power, brightness, edges, pooling, paper or bloom the wash leaves the picture.
  fx::WatercolorParameters still;
  still.watercolorPower = still.watercolorBrightness = still.watercolorEdgeStrength = 0.0f;
  still.watercolorPaperGrain = still.watercolorGranulation = still.watercolorPigmentPooling = 0.0f;
  still.watercolorWetEdge = still.watercolorBloom = 0.0f;
  const Bytes opaque = ramp_frame(w, h);
  auto same = fx::run_watercolor(opaque, w, h, still, 4);
  ASSERT_TRUE(same) << same.error();
  // One level of rounding is allowed for, since the picture still passes through the chain
  // although every visible stage is set to zero.
  EXPECT_EQ(far_channels(*same, opaque, 1), 0u);
}

TEST(EnhancedToon, PosterisesFlatFramesAndInksEdges) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 48, h = 32;
  fx::ToonParameters p;
  // Two levels are the coarsest setting used here, so a flat colour lands clearly on the lower or
  // the upper step.
  p.toonLevels = 2;
  auto first = fx::run_toon(stylise_flat(w, h, {60, 40, 30, 255}), w, h, p, 4);
  ASSERT_TRUE(first) << first.error();
  // Flat: no edges; two levels give black or full luminance, hue kept.
  const Bytes dim = *first;  // a dark flat colour drops to the lower step: near black
  EXPECT_LT(dim[0], 40);
  EXPECT_GE(dim[0], dim[1]);
  // Comparing each pixel with the first catches stray ink, since a flat frame has no edges to
  // draw.
  for (size_t i = 0; i < dim.size(); i += 4) ASSERT_EQ(std::memcmp(&dim[i], &dim[0], 4), 0);
  const Bytes bright = *fx::run_toon(stylise_flat(w, h, {250, 200, 120, 255}), w, h, p, 4);
  EXPECT_GT(bright[0], bright[2]);
  EXPECT_GT(bright[2], 100);
  for (size_t i = 0; i < bright.size(); i += 4) ASSERT_EQ(std::memcmp(&bright[i], &bright[0], 4), 0);
  // Transparent pixels pack to zero.
  EXPECT_EQ(*fx::run_toon(stylise_flat(w, h, {200, 90, 10, 0}), w, h, p, 1), Bytes(size_t{w} * h * 4, 0));
  // A hard vertical edge between white and mid grey gets dark ink along it.
  Bytes step = stylise_flat(w, h, {255, 255, 255, 255});
  for (uint32_t y = 0; y < h; ++y) {
    // Three bytes are filled per pixel, so the alpha set by stylise_flat stays at 255 and the edge
    // is one of colour alone.
    for (uint32_t x = w / 2; x < w; ++x) std::fill_n(&step[(size_t{y} * w + x) * 4], 3, 140);
  }
  p.toonLevels = 8;
  p.toonEdgeStrength = 1.5f;
  const Bytes inked = *fx::run_toon(step, w, h, p, 4);
  // Samples the red channel on the middle row, away from the top and bottom borders.
  const auto at = [&](uint32_t x) { return inked[(size_t{h / 2} * w + x) * 4]; };
  // Column 24 is the first grey one, right at the edge. Columns 4 and 44 lie well inside the two
  // halves, so they show that the ink stays near the edge and that each side keeps its tone.
  EXPECT_LT(at(w / 2), 40);
  EXPECT_GT(at(4), 200);
  EXPECT_GT(at(w - 4), 100);
}

// Wraps one trip through the effect dispatcher and hands back only the pixels or the error. The
// request refers to the caller's parameters and plan by pointer, so both must live until the call
// returns; a braced literal as an argument does. Leaving the plan null exercises the path on which
// the dispatcher has to find one itself.
std::expected<Bytes, std::string> dispatched(std::string_view type, const json::Value& params,
                                             const Bytes& frame, uint32_t w, uint32_t h,
                                             const effects::ResolvedEffectFields* plan = nullptr) {
  effects::DispatchRequest req;
  req.effect_type = type;
  req.pixels = frame;
  req.width = w;
  req.height = h;
  req.parameters = &params;
  req.resolved_fields = plan;
  auto out = effects::dispatch_effect(req);
  if (!out) return std::unexpected(out.error());
  return out->pixels;
}

TEST(StyliseArms, DispatchReachesEveryKind) {
  ASSERT_TRUE(require_gpu());
  // Declared ahead of the install on the next line, so the hook is cleared even if one of the
  // assertions in the loop ends the test.
  PassRemoved removed;
  fx::runtime::install_gpu_per_pixel_pass();
  const uint32_t w = 24, h = 16;
  const Bytes px = ramp_frame(w, h);
  struct Case {
    const char* type;
    json::Value params;
  };
  const Case cases[] = {
      {"surface", {{"effectType", "vignette"}}},
      {"surface", {{"effectType", "film_grain"}, {"intensity", 0.4}}},
      {"data_corruption", {{"effectType", "noise"}}},
      {"distortion", {{"effectType", "noise"}}},
      {"data_corruption", {{"effectType", "compression"}, {"preset", "floppy_disk"}}},
      {"texture", {{"effectType", "halftone"}}},
      {"texture", {{"effectType", "risograph"}}},
      {"texture", {{"effectType", "pixel_art"}, {"pixelSize", 4}, {"pixelSizeUnit", "px"}}},
      {"screens", {{"effectType", "vhs"}}},
      {"filter", {{"effectType", "watercolor"}}},
      {"filter", {{"effectType", "toon"}}},
      {"texture", {{"effectType", "stipple"}}},
      {"filter", {{"effectType", "wireframe"}, {"threshold", 0.05}}},
      {"texture", {{"effectType", "cross_hatching"}}},
      {"surface", {{"effectType", "wax"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const std::string kind = c.params["effectType"].get<std::string>();
    // These four kinds are run twice, first without a plan and then with one given by the caller.
    // For the others the plan pointer stays null in the single run.
    const bool planned = kind == "halftone" || kind == "risograph" || kind == "watercolor" ||
                         kind == "toon";
    if (planned) {
      // These kinds need the execution plan; without the caller's, the editor's plan builder
      // gives it (its quality level or anti-aliasing samples of the render's tier).
      auto built = dispatched(c.type, c.params, px, w, h);
      ASSERT_TRUE(built) << built.error();
      EXPECT_NE(*built, px);
    }
    effects::ResolvedEffectFields plan;
    plan.plan.kind = kind;
    plan.plan.quality_level = 4;
    plan.plan.aa_samples = 4;
    auto out = dispatched(c.type, c.params, px, w, h, planned ? &plan : nullptr);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size(), px.size());
    // With the size check above, this shows that the request reached an effect that draws. The
    // picture itself is judged by the tests for the separate passes.
    EXPECT_NE(*out, px);
  }
  // A record error names the kind.
  auto bad = dispatched("surface", {{"effectType", "vignette"}, {"amount", "lots"}}, px, w, h);
  ASSERT_FALSE(bad);
  // Searching backwards from position 0 can only match at the start, so a result of 0 means that
  // the message begins with this prefix. The rest of the text is left open.
  EXPECT_EQ(bad.error().rfind("Invalid vignette parameters: ", 0), 0u) << bad.error();
}

TEST(StyliseArms, ResidentArmsMatchTheCpuVisiblePath) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  PassRemoved removed;
  fx::runtime::install_gpu_per_pixel_pass();
  const uint32_t w = 40, h = 30;
  const Bytes px = ramp_frame(w, h);
  struct Case {
    const char* type;
    json::Value params;
    // The expected outcome is part of each case, because a resident arm may also report that
    // nothing changes or that it does not take the work. Film grain shows all three: a frame at
    // intensity 0.3, unchanged at 0 and not_resident for the weighting Midtone.
    effects::ResidentOutcomeKind kind;
  };
  using K = effects::ResidentOutcomeKind;
  const Case cases[] = {
      {"screens", {{"effectType", "vhs"}, {"seed", 7}}, K::frame},
      {"data_corruption", {{"effectType", "noise"}, {"noiseType", "speckle"}}, K::frame},
      {"surface", {{"effectType", "film_grain"}, {"intensity", 0.3}}, K::frame},
      {"surface", {{"effectType", "film_grain"}, {"intensity", 0}}, K::unchanged},
      {"surface", {{"effectType", "film_grain"}, {"weighting", "Midtone"}}, K::not_resident},
      {"texture", {{"effectType", "stipple"}}, K::frame},
      {"texture", {{"effectType", "cross_hatching"}}, K::frame},
      {"texture", {{"effectType", "halftone"}, {"printColorMode", "cmyk"}}, K::frame},
      {"texture", {{"effectType", "risograph"}, {"colorCount", 3}}, K::frame},
      {"filter", {{"effectType", "toon"}}, K::frame},
      {"filter", {{"effectType", "watercolor"}}, K::frame},
      {"surface", {{"effectType", "wax"}}, K::frame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const std::string kind = c.params["effectType"].get<std::string>();
    effects::ResolvedResidentEffectFields resident_plan;
    resident_plan.plan.kind = kind;
    resident_plan.plan.quality_level = 4;
    resident_plan.plan.aa_samples = 2;
    effects::ResolvedEffectFields cpu_plan;
    // Both paths get the same plan values, so a difference in the bytes cannot come from different
    // quality or sampling settings.
    cpu_plan.plan = resident_plan.plan;
    effects::ResidentRequest req;
    req.effect_type = c.type;
    // The frame is uploaded anew for each case, so no case can see what an earlier one did to its
    // input.
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, px)), w, h);
    req.parameters = &c.params;
    req.resolved_fields = &resident_plan;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->kind, c.kind);
    // The other outcomes carry no frame to read back, so for them the check of the kind above is
    // the whole test.
    if (c.kind != K::frame) continue;
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    auto bytes = read_back_layer_buffer(*ctx, *b, b->size(), w, h);
    ASSERT_TRUE(bytes) << bytes.error();
    // Exact equality is asked for, without the tolerance of the noise test, because the per-pixel
    // pass is installed for the CPU-visible path too.
    EXPECT_EQ(*bytes, *dispatched(c.type, c.params, px, w, h, &cpu_plan));
  }
  // The plan kinds need their plan on this path too: the editor's builder gives it, and
  // without a builder the arm says so.
  const json::Value toon = {{"effectType", "toon"}};
  // This request leaves resolved_fields unset, so the plan has to come from the services. The same
  // request is used twice, and only the services differ between the calls.
  effects::ResidentRequest bare;
  bare.effect_type = "filter";
  bare.input = effects::resident_frame_of(
      std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, px)), w, h);
  bare.parameters = &toon;
  auto built = effects::execute_effect_resident(bare);
  ASSERT_TRUE(built) << built.error();
  effects::ResidentServices no_builder = effects::default_resident_services();
  // Starting from the default services and clearing a single member ties the error below to the
  // absent plan builder.
  no_builder.build_plan = nullptr;
  auto missing = effects::execute_effect_resident(bare, no_builder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Toon execution plan missing");
}

TEST(StyliseArms, ResidentVignetteMatchesTheCpuKernel) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 33, h = 21;
  const Bytes px = ramp_frame(w, h);
  // An amount of 0 tests the shortcut, which must report the frame as unchanged instead of drawing
  // a copy. The amount of 0.8 goes on to the comparison of bytes.
  for (double amount : {0.0, 0.8}) {
    SCOPED_TRACE(amount);
    const json::Value params = {{"effectType", "vignette"}, {"amount", amount},
                                {"vignetteShape", "rect"}, {"softness", 0.4}};
    effects::ResidentRequest req;
    req.effect_type = "surface";
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, px)), w, h);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    if (amount == 0.0) {
      EXPECT_EQ(out->kind, effects::ResidentOutcomeKind::unchanged);
      continue;
    }
    ASSERT_EQ(out->kind, effects::ResidentOutcomeKind::frame);
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    auto bytes = read_back_layer_buffer(*ctx, *b, b->size(), w, h);
    ASSERT_TRUE(bytes) << bytes.error();
    // Here the reference comes from the dispatcher, with the same JSON parameters, so the reading
    // of the parameters is compared along with the drawing.
    EXPECT_EQ(*bytes, *dispatched("surface", params, px, w, h));
  }
}

TEST(StipplePass, MarksFollowTheToneOnPaper) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 64, h = 48;
  for (const char* distribution : {"grid", "blue_noise"}) {
    SCOPED_TRACE(distribution);
    fx::StippleParameters p;
    p.distribution = distribution;
    p.spacing = 6.0f;
    p.spacingUnit = "px";
    p.paperGrain = 0.0f;
    // Letting marks shrink to nothing is what keeps white areas white; with a larger minimum, even
    // the lightest tone would carry visible dots.
    p.minDotScale = 0.0f;
    const Bytes white = *fx::run_stipple(stylise_flat(w, h, {255, 255, 255, 77}), w, h, p);
    EXPECT_GT(mean_rgb(white)[0], 250.0);  // paper, at most specks of zero-size marks
    for (size_t i = 3; i < white.size(); i += 4) ASSERT_EQ(white[i], 77);
    const auto dark = mean_rgb(*fx::run_stipple(stylise_flat(w, h, {30, 30, 30, 255}), w, h, p));
    const auto mid = mean_rgb(*fx::run_stipple(stylise_flat(w, h, {150, 150, 150, 255}), w, h, p));
    // The test fixes the order of the tones, not their values: a dark frame must print darker than
    // a mid grey one, and the mid grey one must still carry some marks.
    EXPECT_LT(dark[0], mid[0]);
    EXPECT_LT(mid[0], 250.0);
    // With no marks at all the output is the bare paper, and it must be exactly white. The
    // distribution must make no difference, as this runs for both.
    p.density = 0.0f;
    EXPECT_EQ(*fx::run_stipple(stylise_flat(w, h, {30, 30, 30, 255}), w, h, p),
              stylise_flat(w, h, {255, 255, 255, 255}));
  }
}

TEST(WaxChain, GlazesBrightPartsAndKeepsDarkAndTransparentOnes) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 64, h = 48;
  Bytes px = ramp_frame(w, h);
  for (size_t i = 0; i < px.size(); i += 4) px[i + 3] = 255;
  // The bound 4 * 64 is the byte length of one row, as the frame is 64 pixels wide. Alpha was set
  // to 255 everywhere just before, so the order of the two loops matters.
  for (size_t i = 0; i < 4 * 64; i += 4) px[i + 3] = 0;  // a transparent top row
  for (float blur : {0.0f, 0.2f}) {
    SCOPED_TRACE(blur);
    fx::WaxParameters p;
    p.waxBlur = blur;
    auto out = fx::apply_wax(px, w, h, p);
    ASSERT_TRUE(out) << out.error();
    // Transparent pixels must come out as zero in all four bytes, so unlike in the watercolour
    // chain their hidden colour is not kept.
    for (size_t i = 0; i < 4 * 64; ++i) ASSERT_EQ((*out)[i], 0);
    EXPECT_GT(far_channels(*out, px, 4), px.size() / 20);
    // The darkest corner below the top row keeps the source exactly.
    const size_t dark = size_t{w} * 4;
    EXPECT_EQ(std::memcmp(&(*out)[dark], &px[dark], 4), 0);
    for (size_t i = dark + 3; i < px.size(); i += 4) ASSERT_EQ((*out)[i], 255);
  }
}

// Chains whose working buffers hold four floats a pixel, on a frame whose bytes fit one
// storage binding but whose float buffers do not: both paths fail with the size instead of
// handing back a frame the GPU never drew.
TEST(WideWorkingBuffers, ChainsBeyondOneStorageBindingFailInsteadOfDrawingNothing) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint64_t limit = gpu::largest_storage_binding(*ctx);
  const uint32_t w = 4096;
  // Picks the smallest height at which sixteen bytes a pixel no longer fit. With a limit of
  // 134217728 bytes, a row of 4096 pixels takes 65536, so 2048 rows fit and the height becomes
  // 2049. The same frame at four bytes a pixel takes 33570816 bytes and still fits.
  const auto h = static_cast<uint32_t>(limit / (uint64_t{16} * w) + 1);
  // The first condition makes sure that the byte frame itself can be bound, since otherwise a
  // different limit would be tested. The second keeps the test from allocating a frame of more
  // than 268435456 bytes.
  if (uint64_t{w} * h * 4 > limit || uint64_t{w} * h * 4 > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's storage binding of " << limit << " bytes is too large";
  }
  const Bytes px = stylise_flat(w, h, {200, 120, 60, 255});
  // The message is searched for this fragment only, so the runners may word the rest of the error
  // in their own way.
  const std::string size_text = "working buffer of " + std::to_string(w) + "x" + std::to_string(h);
  struct Case {
    const char* type;
    json::Value params;
    bool declines_resident;  // the CPU-visible runner reports the size
  };
  const Case cases[] = {
      {"screens", {{"effectType", "crt"}}, false},
      {"screens", {{"effectType", "scanlines"}}, false},
      {"filter", {{"effectType", "toon"}}, false},
      {"surface", {{"effectType", "diffusion_glow"}}, true},
      {"glow", json::Value::object(), true},
      {"surface", {{"effectType", "glow"}}, true},
  };
  const LayerBuffer input = upload_layer_buffer(*ctx, px);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    auto out = dispatched(c.type, c.params, px, w, h);
    // A frame is the failure here. The message gives its length, and the error text is read only
    // on the other branch, where there is one.
    if (out) {
      ADD_FAILURE() << "the CPU-visible path gave a frame of " << out->size() << " bytes";
    } else {
      EXPECT_NE(out.error().find(size_text), std::string::npos) << out.error();
    }

    effects::ResolvedResidentEffectFields plan;
    // The glow case with an empty object has no effectType, so its plan takes the effect's own
    // type as the kind.
    plan.plan.kind = c.params.value("effectType", std::string(c.type));
    plan.plan.quality_level = 4;
    plan.plan.aa_samples = 2;
    effects::ResidentRequest req;
    req.effect_type = c.type;
    req.input = effects::resident_frame_of(std::make_shared<const LayerBuffer>(input), w, h);
    req.parameters = &c.params;
    req.resolved_fields = &plan;
    auto resident = effects::execute_effect_resident(req);
    // Two answers are acceptable, depending on the effect. One that declines must succeed with
    // not_resident, which leaves the work to the CPU-visible path; the others must fail with the
    // size. Giving a frame is wrong for both.
    if (c.declines_resident) {
      ASSERT_TRUE(resident) << resident.error();
      EXPECT_EQ(resident->kind, effects::ResidentOutcomeKind::not_resident);
    } else if (resident) {
      ADD_FAILURE() << "the resident path gave an outcome of kind " << int(resident->kind);
    } else {
      EXPECT_NE(resident.error().find(size_text), std::string::npos) << resident.error();
    }
  }
}

// A frame whose own bytes exceed one storage binding stays off the resident path, which
// could bind it in no pass; the CPU-visible runners then report its size, or draw it with
// their CPU kernel where they have one.
TEST(WideWorkingBuffers, FramesBeyondOneStorageBindingStayOffTheResidentPath) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint64_t limit = ctx->limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  // At four bytes a pixel a row takes 16384 bytes. A limit of 134217728 holds 8192 such rows, so
  // 8193 rows are used and the frame is one row too large to bind.
  const auto h = static_cast<uint32_t>(limit / (uint64_t{4} * w) + 1);
  // The frame must still fit in a buffer, or the upload below could not be made and the test would
  // say nothing about binding. Large limits are skipped because the frame grows with them.
  if (uint64_t{w} * h * 4 > ctx->limits().maxBufferSize || limit > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's storage binding of " << limit << " bytes is too large";
  }
  const Bytes px = stylise_flat(w, h, {90, 160, 220, 255});
  const LayerBuffer input = upload_layer_buffer(*ctx, px);
  const std::string size_text = "frame of " + std::to_string(w) + "x" + std::to_string(h);
  struct Case {
    json::Value params;
    bool cpu_kernel;
  };
  const Case cases[] = {{{{"effectType", "stipple"}}, false},
                        {{{"effectType", "halftone"}}, false},
                        {{{"effectType", "cross_hatching"}}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    effects::ResolvedResidentEffectFields plan;
    plan.plan.kind = c.params["effectType"].get<std::string>();
    plan.plan.quality_level = 4;
    plan.plan.aa_samples = 2;
    effects::ResidentRequest req;
    req.effect_type = "texture";
    req.input = effects::resident_frame_of(std::make_shared<const LayerBuffer>(input), w, h);
    req.parameters = &c.params;
    req.resolved_fields = &plan;
    auto resident = effects::execute_effect_resident(req);
    ASSERT_TRUE(resident) << resident.error();
    // Declining is reported as a successful outcome and not as an error, which is why the result
    // is asserted first.
    EXPECT_EQ(resident->kind, effects::ResidentOutcomeKind::not_resident);

    effects::ResolvedEffectFields cpu_plan;
    // The plan of the resident request is reused, so both paths are asked for the same kind and
    // quality.
    cpu_plan.plan = plan.plan;
    auto out = dispatched("texture", c.params, px, w, h, &cpu_plan);
    if (c.cpu_kernel) {
      ASSERT_TRUE(out) << out.error();
      // The count of zero bytes must differ from the frame's length, so at least one byte was
      // written. This tells a frame that was drawn from a buffer left blank.
      EXPECT_NE(std::count(out->begin(), out->end(), uint8_t{0}), std::ssize(*out));
    } else if (out) {
      ADD_FAILURE() << "the CPU-visible path gave a frame of " << out->size() << " bytes";
    } else {
      EXPECT_NE(out.error().find(size_text), std::string::npos) << out.error();
    }
  }
}

// Screen, mark, line and moire angles past the float range (a project's 1e39 reads as
// infinity) have no direction: they rotate by nothing, as 0 degrees does. Their cosine used to
// reach the programs as not-a-number and turn the whole frame into one colour (solid ink for
// halftone and stipple, the line colour for modulation, black for the screens moire).
TEST(StyliseArms, InfiniteAnglesRotateByNothing) {
  ASSERT_TRUE(require_gpu());
  const uint32_t w = 64, h = 48;
  const Bytes px = ramp_frame(w, h);
  struct AngleCase {
    const char* type;
    // The word ANGLE stands without quotes, so the text is valid JSON only after the replacement,
    // and the angle then arrives as a number and not as a string.
    const char* params;  // ANGLE stands for the angle's JSON number
  };
  const AngleCase cases[] = {
      {"texture", R"({"effectType":"halftone","angle":ANGLE})"},
      {"texture",
       R"({"effectType":"halftone","printColorMode":"cmyk","cyanAngle":ANGLE,"magentaAngle":ANGLE,"yellowAngle":ANGLE,"blackAngle":ANGLE})"},
      {"texture",
       R"({"effectType":"risograph","halftone":true,"colorCount":2,"risoInk1Angle":ANGLE,"risoInk2Angle":ANGLE})"},
      {"texture", R"({"effectType":"stipple","dotShape":"square","dotRotation":ANGLE})"},
      {"modulation", R"({"lineAngle":ANGLE})"},
      {"screens",
       R"({"maskMoireDepth":1,"chromaMoireStrength":1,"maskMoireAngle":ANGLE,"chromaMoireAngle":ANGLE})"},
  };
  auto with_angle = [](std::string text, std::string_view angle) {
    // Every occurrence is replaced, as the cmyk case has four. The search restarts at the
    // beginning each time and ends because none of the inserted numbers contains the word.
    for (size_t at = text.find("ANGLE"); at != std::string::npos; at = text.find("ANGLE")) {
      text.replace(at, 5, angle);
    }
    return json::parse(text).value();
  };
  effects::ResolvedEffectFields plan;
  plan.plan.quality_level = 4;
  for (const AngleCase& c : cases) {
    SCOPED_TRACE(c.params);
    const json::Value level = with_angle(c.params, "0");
    // The modulation and screens cases name no effectType, so the effect's own type fills in as
    // the kind. The plan is set once per case and shared by the upright and the turned prints.
    plan.plan.kind = level.value("effectType", std::string(c.type));
    auto upright = dispatched(c.type, level, px, w, h, &plan);
    ASSERT_TRUE(upright) << upright.error();
    // Counts the pixels whose colour differs from the first one. Without this check, an upright
    // print that was itself one solid colour would match an equally solid turned print, and the
    // comparison below would prove nothing.
    size_t colours = 0;
    for (size_t i = 4; i < upright->size(); i += 4) {
      colours += std::memcmp(upright->data() + i, upright->data(), 3) != 0;
    }
    ASSERT_GT(colours, 0u) << "the upright print is one colour";
    // Both signs are tried, since 1e39 lies past the largest float, about 3.4e38, in either
    // direction and becomes positive or negative infinity.
    for (const char* angle : {"1e39", "-1e39"}) {
      auto turned = dispatched(c.type, with_angle(c.params, angle), px, w, h, &plan);
      ASSERT_TRUE(turned) << turned.error();
      EXPECT_EQ(*turned, *upright) << "angle " << angle;
    }
  }
}

}  // namespace
}  // namespace quorvane::gpu
