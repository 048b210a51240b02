/*
 * Checks the GPU image-correction pass against the CPU kernels by running both over the same
 * pixels and comparing the bytes. A Chain holds the settings of one run: run_cpu feeds them
 * through the kernels stage by stage, and gpu_block turns the same settings into the factors the
 * pass takes. A test uploads a frame, encodes the pass into a new layer buffer and reads that
 * back. The two conversions must stay in step, since a rule changed in a kernel but not in
 * gpu_block ends in a mismatch here.
 */
#include "gpu/image_correction/image_correction_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core_test_frames.h"
#include "effects/image_correction/image_correction_kernels.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace fx = effects;

// The CPU stack's settings for one chain; `gpu_block` gives the pass the same values.
struct Chain {
  fx::ExposureParameters exposure;
  fx::LevelsParameters levels;
  fx::BrightnessContrastParameters brightness;
  fx::ShadowsHighlightsParameters shadows;
  fx::ChannelMixerParameters mixer;
  // Left empty, run_cpu skips the stage and gpu_block leaves the black and white fields at their
  // defaults. The other stages have no such switch.
  std::optional<fx::BlackAndWhiteParameters> black_white;
  fx::HueSaturationParameters hue;
  fx::ColorBalanceParameters balance;
  fx::SelectiveColorParameters selective;
  fx::VibranceParameters vibrance;
  fx::PhotoFilterParameters photo;
};

// Takes the pixels by value, so the kernels edit a copy and the caller's frame can be reused. The
// order of the calls matters: the output of one stage is the input of the next.
Bytes run_cpu(const Chain& c, Bytes px) {
  fx::exposure_kernel(px, fx::build_exposure_table(c.exposure));
  fx::levels_kernel(px, fx::build_levels_table(c.levels), fx::levels_selector(c.levels.channel));
  fx::brightness_contrast_kernel(px, fx::build_brightness_contrast_table(c.brightness));
  fx::shadows_highlights_kernel(px, fx::prepare_shadows_highlights(c.shadows));
  fx::channel_mixer_kernel(px, c.mixer);
  if (c.black_white) fx::black_and_white_kernel(px, fx::prepare_black_and_white(*c.black_white));
  fx::hue_saturation_kernel(px, fx::prepare_hue_saturation(c.hue));
  fx::color_balance_kernel(px, fx::prepare_color_balance(c.balance));
  fx::selective_color_kernel(px, c.selective);
  fx::vibrance_kernel(px, fx::prepare_vibrance(c.vibrance));
  fx::photo_filter_kernel(px, fx::prepare_photo_filter(c.photo));
  return px;
}

// Percentages become factors, but the constant becomes byte levels: red 80 gives 0.8, while
// constant 5 gives 5 * 2.55 = 12.75.
Vec4 mixer_row(const fx::ChannelMixerOutput& o) {
  return {o.red / 100.0f, o.green / 100.0f, o.blue / 100.0f, o.constant * 2.55f};
}
Vec4 selective_row(const fx::SelectiveBand& b) {
  return {b.cyan / 100.0f, b.magenta / 100.0f, b.yellow / 100.0f, b.black / 100.0f};
}

// Exposure, levels and brightness are worked out from the raw settings, because the CPU side turns
// those into tables. Stages with a prepare function share its result with run_cpu, so for them the
// comparison covers the pixel work and not the preparation. The size must be that of the uploaded
// frame.
ImageCorrectionParams gpu_block(const Chain& c, uint32_t w, uint32_t h) {
  ImageCorrectionParams p;
  p.width = w;
  p.height = h;
  // Exposure counts in powers of two: 0.7 gives a gain of about 1.62, and 0 gives 1.
  p.exposure = {std::exp2(c.exposure.exposure), c.exposure.offset, 0, 0};
  p.levels_channel = fx::levels_selector(c.levels.channel);
  // A gamma of zero, below zero or next to zero counts as 1, which keeps the reciprocal below
  // finite. Gamma 1.6 is sent as 0.625.
  const float gamma = c.levels.gamma > 0.000001f ? c.levels.gamma : 1.0f;
  // White is held at least one level above black, so the input range cannot be zero or negative:
  // black 200 with white 100 is sent as 200 and 201.
  p.levels = {float(c.levels.inBlack), float(std::max<int>(c.levels.inBlack + 1, c.levels.inWhite)),
              1.0f / gamma, 0};
  p.levels_out = {float(c.levels.outBlack), float(c.levels.outWhite), 0, 0};
  // The clamp also guards the division below: contrast ends within -255 to 255, so 259 - contrast
  // is at least 4.
  const float contrast = std::clamp(c.brightness.contrast, -100.0f, 100.0f) * 2.55f;
  // Contrast 0 gives a factor of exactly 1 on paper, -100 gives 0, and 40 gives 357 * 259 / (157 *
  // 255), about 2.31. Brightness 25 becomes 31.75 levels.
  p.brightness = {(contrast + 255.0f) * 259.0f / ((259.0f - contrast) * 255.0f),
                  std::clamp(c.brightness.brightness, -100.0f, 100.0f) * 1.27f, 0, 0};
  const auto sh = fx::prepare_shadows_highlights(c.shadows);
  p.shadows = {sh.shadows, sh.highlights, 0, 0};
  // All four mixer rows are sent whatever the mode; this flag carries the choice between them.
  p.channel_mono = c.mixer.monochrome ? 1 : 0;
  p.mixer_r = mixer_row(c.mixer.outputRed);
  p.mixer_g = mixer_row(c.mixer.outputGreen);
  p.mixer_b = mixer_row(c.mixer.outputBlue);
  p.mixer_mono = mixer_row(c.mixer.outputMono);
  // The 1 in the third component of the second weight vector is written just here, and so tells a
  // requested black and white stage from an absent one.
  if (c.black_white) {
    const auto bw = fx::prepare_black_and_white(*c.black_white);
    p.black_white_weights_a = {bw.bands[0], bw.bands[1], bw.bands[2], bw.bands[3]};
    p.black_white_weights_b = {bw.bands[4], bw.bands[5], 1, 0};
    p.black_white_tint = {bw.tint[0], bw.tint[1], bw.tint[2], bw.tint_strength};
  }
  const auto hs = fx::prepare_hue_saturation(c.hue);
  p.hsl = {hs.hue_shift, hs.saturation_factor, hs.lightness, 0};
  const auto cb = fx::prepare_color_balance(c.balance);
  // Multiplies the common scale into the three axes of a band, so the block needs no separate
  // field for it.
  auto shift = [&](const fx::ColorBalanceBand& b) {
    return Vec4{cb.scale * b.cyanRed, cb.scale * b.magentaGreen, cb.scale * b.yellowBlue, 0};
  };
  p.cb_shadows = shift(cb.shadows);
  p.cb_midtones = shift(cb.midtones);
  p.cb_highlights = shift(cb.highlights);
  p.color_balance = {cb.preserve_luminosity ? 1.0f : 0.0f, 0, 0, 0};
  const auto& s = c.selective;
  p.selective_reds = selective_row(s.reds);
  p.selective_yellows = selective_row(s.yellows);
  p.selective_greens = selective_row(s.greens);
  p.selective_cyans = selective_row(s.cyans);
  p.selective_blues = selective_row(s.blues);
  p.selective_magentas = selective_row(s.magentas);
  p.selective_whites = selective_row(s.whites);
  p.selective_neutrals = selective_row(s.neutrals);
  p.selective_blacks = selective_row(s.blacks);
  const auto vb = fx::prepare_vibrance(c.vibrance);
  p.vibrance = {vb.vibrance, vb.saturation_factor, 0, 0};
  const auto pf = fx::prepare_photo_filter(c.photo);
  p.photo_filter = {pf.tint[0], pf.tint[1], pf.tint[2], pf.density};
  p.photo_filter_extra = {pf.preserve_luminosity ? 1.0f : 0.0f, 0, 0, 0};
  return p;
}

// The GPU's pow and a reordered weight division may move a value by one step before its
// rounding; every such step shows as a difference of at most 1.
constexpr int kByteTolerance = 1;

// Changes one stage per case and leaves the others at their defaults, so a failure points to a
// single stage by name.
TEST(ImageCorrectionPass, ChainMatchesTheCpuKernels) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  struct Case {
    const char* name;
    std::function<void(Chain&)> set;
  };
  const Case cases[] = {
      {"neutral", [](Chain&) {}},
      {"exposure", [](Chain& c) { c.exposure = {0.7f, 12.0f}; }},
      {"levels", [](Chain& c) { c.levels = {fx::LevelsChannel::rgb, 20, 230, 1.6f, 10, 240}; }},
      {"levels green", [](Chain& c) { c.levels = {fx::LevelsChannel::g, 40, 200, 0.8f, 0, 255}; }},
      {"brightness", [](Chain& c) { c.brightness = {25.0f, 40.0f}; }},
      {"shadows", [](Chain& c) { c.shadows.shadows = 60; c.shadows.highlights = -40; }},
      {"mixer", [](Chain& c) { c.mixer.outputRed = {80, 30, -10, 5}; }},
      {"mono mixer", [](Chain& c) { c.mixer.monochrome = true; }},
      {"black and white", [](Chain& c) { c.black_white = fx::BlackAndWhiteParameters{}; }},
      {"hue", [](Chain& c) { c.hue.hue = 40; c.hue.saturation = 30; c.hue.lightness = -20; }},
      {"balance", [](Chain& c) { c.balance.midtones = {30, -20, 10}; }},
      {"selective", [](Chain& c) { c.selective.reds = {-40, 20, 10, 5}; c.selective.neutrals = {10, 0, -10, 0}; }},
      {"vibrance", [](Chain& c) { c.vibrance.vibrance = 60; }},
      {"photo filter", [](Chain& c) { c.photo.density = 50; }},
  };
  for (FrameSize s : kTwinSizes) {
    const Bytes px = ramp_frame(s.width, s.height);
    // One upload serves all cases of this size, so the pass must leave its input buffer as it was.
    LayerBuffer in = upload_layer_buffer(*g.ctx, px);
    for (const Case& c : cases) {
      Chain chain;
      c.set(chain);
      const Bytes cpu = run_cpu(chain, px);
      LayerBuffer out = encode_image_correction(g.core->image_correction, *g.ctx,
                                                gpu_block(chain, s.width, s.height), in);
      auto gpu = read_back_layer_buffer(*g.ctx, out, out.size(), s.width, s.height);
      ASSERT_TRUE(gpu.has_value()) << gpu.error();
      // Keeps the largest difference and reports it once, instead of one failure per byte.
      int worst = 0;
      for (size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(int((*gpu)[i]) - cpu[i]));
      EXPECT_LE(worst, kByteTolerance) << c.name << " at " << s.width << "x" << s.height;
      // Alpha is every fourth byte and must be exact; the tolerance above would let a change of
      // one step through.
      for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ((*gpu)[i], px[i]) << "alpha";
    }
  }
}

TEST(ImageCorrectionPass, VibranceLeavesGreysGrey) {
  // Every grey (saturation 0, no hue) with varied alpha: vibrance, also at full strength
  // and with a saturation change, keeps each of them as it is, on both paths.
  auto g = require_gpu();
  ASSERT_TRUE(g);
  Bytes greys;
  // One pixel per grey level makes 256 pixels, the 16x16 frame passed below. Alpha wraps at 256:
  // level 37 gets 259 - 256 = 3.
  for (int v = 0; v < 256; ++v) {
    greys.insert(greys.end(), {uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(v * 7)});
  }
  const fx::VibranceParameters vibrances[] = {{100.0f, 0.0f}, {60.0f, 0.0f}, {100.0f, 100.0f}};
  for (const fx::VibranceParameters& vp : vibrances) {
    Chain chain;
    chain.vibrance = vp;
    // Compared without tolerance, so the stages left at their defaults must also return greys
    // exactly.
    EXPECT_EQ(run_cpu(chain, greys), greys) << "cpu, vibrance " << vp.vibrance;
    LayerBuffer out =
        encode_image_correction(g.core->image_correction, *g.ctx, gpu_block(chain, 16, 16),
                                upload_layer_buffer(*g.ctx, greys));
    auto gpu = read_back_layer_buffer(*g.ctx, out, out.size(), 16, 16);
    ASSERT_TRUE(gpu.has_value()) << gpu.error();
    EXPECT_EQ(*gpu, greys) << "gpu, vibrance " << vp.vibrance;
  }
}

TEST(ImageCorrectionPass, LevelsOnGreenTouchesOnlyGreen) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  const Bytes px = ramp_frame(17, 13);
  Chain chain;
  ImageCorrectionParams p = gpu_block(chain, 17, 13);
  // Set straight in the block, past the levels conversion: channel selector 2, black 60, white 180
  // and a reciprocal gamma of 1.
  p.levels_channel = 2;
  p.levels = {60, 180, 1, 0};
  LayerBuffer out = encode_image_correction(g.core->image_correction, *g.ctx, p,
                                            upload_layer_buffer(*g.ctx, px));
  // The baseline is a neutral run of the pass and not the source bytes. Whatever the other stages
  // do is then in both results, and red and blue can be compared exactly.
  ImageCorrectionParams neutral = gpu_block(chain, 17, 13);
  LayerBuffer base = encode_image_correction(g.core->image_correction, *g.ctx, neutral,
                                             upload_layer_buffer(*g.ctx, px));
  auto a = *read_back_layer_buffer(*g.ctx, out, out.size(), 17, 13);
  auto b = *read_back_layer_buffer(*g.ctx, base, base.size(), 17, 13);
  // Without this check the test would also pass if the levels settings had no effect at all.
  bool green_changed = false;
  for (size_t i = 0; i < a.size(); i += 4) {
    EXPECT_EQ(a[i], b[i]);
    EXPECT_EQ(a[i + 2], b[i + 2]);
    green_changed |= a[i + 1] != b[i + 1];
  }
  EXPECT_TRUE(green_changed);
}

}  // namespace
}  // namespace quorvane::gpu
