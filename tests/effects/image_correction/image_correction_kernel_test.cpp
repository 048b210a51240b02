/*
 * Checks image correction on interleaved 8-bit RGBA pixels at four levels: the whole stack, single
 * kernels, 256-entry tone tables and the parameter block resolved for the GPU. One shared map of
 * stage settings drives three of the tests: the formula rows look a setting up by name, another
 * test runs each entry alone, and a third combines them in one record. Neutral parameters must
 * leave the pixels untouched, and alpha must survive the stages. The stack, the parameter readers
 * and the block resolver return a result that can hold an error, so it is tested before use; the
 * kernels edit their buffer in place.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "effects/image_correction/image_correction_kernels.h"
#include "effects/image_correction/image_correction_module.h"
#include "json/value.h"

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;

// One stage set away from neutral; every other stage stays at its defaults.
const std::map<std::string, std::function<void(ImageCorrectionParameters&)>>& stage_settings() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  // Keys are stage names, optionally with a suffix; OnlyTheChangedStageRuns relies on the reported
  // stage name being a prefix of the key.
  static const std::map<std::string, std::function<void(ImageCorrectionParameters&)>> m = {
      {"exposure",
       [](auto& p) {
         // The offset is added before the gain of 2^0.5: 128 gives (128 - 5) * 1.4142 = 173.95, so
         // 174. Adding it afterwards would give 176.
         p.exposure = {0.5f, -5.0f};
       }},
      {"levels", [](auto& p) { p.levels = {LevelsChannel::rgb, 20, 220, 2.0f, 10, 240}; }},
      {"brightness_contrast",
       [](auto& p) {
         p.brightnessContrast = {20.0f, 10.0f};
       }},
      {"curves",
       [](auto& p) {
         // 128 lies midway between 64 and 192 and comes out as 125, midway between 100 and 150. 40
         // gives 66 where a straight segment would give 62.5, so the rows also pin the smooth
         // shape between points.
         p.curves.points = {{0, 0}, {64, 100}, {192, 150}, {255, 255}};
       }},
      {"curves_luminance",
       [](auto& p) {
         // Same points as the entry above, but one ratio taken from the pixel's luminance scales
         // the three channels together. (200, 40, 30) becomes (255, 58, 43): green and blue both
         // grow by about 1.44 and red clips.
         p.curves.channel = CurvesChannel::l;
         p.curves.points = {{0, 0}, {64, 100}, {192, 150}, {255, 255}};
       }},
      {"shadows_highlights",
       [](auto& p) {
         // Dark pixels are lifted and bright ones lowered by one factor per pixel: (12, 60, 220)
         // grows by about 1.15 to (14, 69, 253), while (250, 240, 10) shrinks by about 0.86 to
         // (215, 206, 9).
         p.shadowsHighlights = {50.0f, -30.0f};
       }},
      {"channel_mixer",
       [](auto& p) {
         // Weights are percentages, and the fourth number is a constant in percent of 255. For
         // (200, 40, 30) red is 100 + 12 + 6 + 10.2 = 128.2, so 128, and blue is 20 + 4 + 24 -
         // 12.75 = 35.25, so 35. Green is left unset and passes through.
         p.channelMixer.outputRed = {50, 30, 20, 4};
         p.channelMixer.outputBlue = {10, 10, 80, -5};
       }},
      {"black_and_white",
       [](auto& p) {
         // One above the neutral weight of 40. Grey 128 turns into 128 * 41 / 50 = 104.96; the
         // tint then multiplies green by 0.75 + 0.25 * 128 / 255, giving 92, and blue by 0.75,
         // giving 79, while red stays at 105.
         p.blackAndWhite.reds = 41;
         p.blackAndWhite.tintRed = 255;
         p.blackAndWhite.tintGreen = 128;
         p.blackAndWhite.tintStrength = 0.25f;
       }},
      {"hue_saturation",
       [](auto& p) {
         // Grey has no hue or saturation to change, so its row isolates lightness: 128 * 0.8 =
         // 102.4, so 102.
         p.hueSaturation.hue = 30;
         p.hueSaturation.saturation = 50;
         p.hueSaturation.lightness = -20;
       }},
      {"color_balance",
       [](auto& p) {
         p.colorBalance.shadows = {10, 0, -20};
         p.colorBalance.midtones = {40, -10, 0};
         p.colorBalance.highlights = {0, 0, 30};
       }},
      {"selective_color",
       [](auto& p) {
         // The grey row isolates neutrals: black -30 moves 128 by 30% of its distance to white,
         // 128 + 127 * 0.3 = 166.1, so 166.
         p.selectiveColor.reds = {-50, 20, 0, 10};
         p.selectiveColor.neutrals = {0, 0, 0, -30};
         p.selectiveColor.blacks = {0, 0, 0, -50};
       }},
      {"vibrance",
       [](auto& p) {
         // The two values pull in opposite directions. The muted (160, 120, 100) spreads to (174,
         // 115, 86), while the already strong (250, 240, 10) loses saturation and becomes (240,
         // 231, 20).
         p.vibrance = {40.0f, -10.0f};
       }},
      {"photo_filter", [](auto& p) { p.photoFilter.density = 60.0f; }},
  };
  return m;
}

// One expected pixel. The stage must be a key of stage_settings(), and alpha is left out because
// the test supplies it.
struct Row {
  const char* stage;
  std::array<uint8_t, 3> in;
  std::array<uint8_t, 3> out;
};

// Expected pixels evaluated from the stage formulas independently of this code base (a
// double-precision script; no case lies within 0.003 of a rounding boundary).
const Row kRows[] = {
    {"shadows_highlights", {200, 40, 30}, {223, 45, 34}},
    {"shadows_highlights", {30, 180, 90}, {30, 178, 89}},
    {"shadows_highlights", {12, 60, 220}, {14, 69, 253}},
    {"shadows_highlights", {128, 128, 128}, {129, 129, 129}},
    {"shadows_highlights", {250, 240, 10}, {215, 206, 9}},
    {"shadows_highlights", {90, 20, 160}, {109, 24, 193}},
    {"channel_mixer", {200, 40, 30}, {128, 40, 35}},
    {"channel_mixer", {30, 180, 90}, {97, 180, 80}},
    {"channel_mixer", {12, 60, 220}, {78, 60, 170}},
    {"channel_mixer", {128, 128, 128}, {138, 128, 115}},
    {"channel_mixer", {250, 240, 10}, {209, 240, 44}},
    {"channel_mixer", {90, 20, 160}, {93, 20, 126}},
    {"black_and_white", {200, 40, 30}, {97, 85, 73}},
    {"black_and_white", {30, 180, 90}, {101, 88, 76}},
    {"black_and_white", {12, 60, 220}, {68, 59, 51}},
    {"black_and_white", {128, 128, 128}, {105, 92, 79}},
    {"black_and_white", {250, 240, 10}, {154, 135, 115}},
    {"black_and_white", {90, 20, 160}, {90, 79, 68}},
    {"hue_saturation", {200, 40, 30}, {184, 103, 0}},
    {"hue_saturation", {30, 180, 90}, {0, 168, 151}},
    {"hue_saturation", {12, 60, 220}, {50, 0, 186}},
    {"hue_saturation", {128, 128, 128}, {102, 102, 102}},
    {"hue_saturation", {250, 240, 10}, {113, 208, 0}},
    {"hue_saturation", {90, 20, 160}, {144, 0, 144}},
    {"color_balance", {200, 40, 30}, {226, 34, 13}},
    {"color_balance", {30, 180, 90}, {79, 166, 88}},
    {"color_balance", {12, 60, 220}, {24, 59, 194}},
    {"color_balance", {128, 128, 128}, {177, 114, 126}},
    {"color_balance", {250, 240, 10}, {247, 237, 45}},
    {"color_balance", {90, 20, 160}, {102, 19, 134}},
    {"selective_color", {200, 40, 30}, {205, 20, 31}},
    {"selective_color", {30, 180, 90}, {32, 189, 95}},
    {"selective_color", {12, 60, 220}, {12, 62, 227}},
    {"selective_color", {128, 128, 128}, {166, 166, 166}},
    {"selective_color", {250, 240, 10}, {250, 240, 10}},
    {"selective_color", {90, 20, 160}, {110, 24, 196}},
    {"vibrance", {200, 40, 30}, {202, 38, 28}},
    {"vibrance", {30, 180, 90}, {27, 183, 89}},
    {"vibrance", {12, 60, 220}, {18, 63, 214}},
    {"vibrance", {128, 128, 128}, {128, 128, 128}},
    {"vibrance", {250, 240, 10}, {240, 231, 20}},
    {"vibrance", {90, 20, 160}, {90, 20, 160}},
    {"vibrance", {160, 120, 100}, {174, 115, 86}},
    {"vibrance", {160, 150, 100}, {174, 159, 86}},
    {"photo_filter", {200, 40, 30}, {200, 41, 26}},
    {"photo_filter", {30, 180, 90}, {61, 172, 81}},
    {"photo_filter", {12, 60, 220}, {28, 63, 137}},
    {"photo_filter", {128, 128, 128}, {148, 125, 96}},
    {"photo_filter", {250, 240, 10}, {255, 228, 47}},
    {"photo_filter", {90, 20, 160}, {95, 25, 97}},
    {"levels", {200, 40, 30}, {228, 83, 61}},
    {"levels", {30, 180, 90}, {61, 216, 146}},
    {"levels", {12, 60, 220}, {10, 113, 240}},
    {"levels", {128, 128, 128}, {179, 179, 179}},
    {"levels", {250, 240, 10}, {240, 240, 10}},
    {"levels", {90, 20, 160}, {146, 10, 202}},
    {"brightness_contrast", {200, 40, 30}, {241, 46, 34}},
    {"brightness_contrast", {30, 180, 90}, {34, 217, 107}},
    {"brightness_contrast", {12, 60, 220}, {12, 70, 255}},
    {"brightness_contrast", {128, 128, 128}, {153, 153, 153}},
    {"brightness_contrast", {250, 240, 10}, {255, 255, 9}},
    {"brightness_contrast", {90, 20, 160}, {107, 22, 192}},
    {"exposure", {200, 40, 30}, {255, 49, 35}},
    {"exposure", {30, 180, 90}, {35, 247, 120}},
    {"exposure", {12, 60, 220}, {10, 78, 255}},
    {"exposure", {128, 128, 128}, {174, 174, 174}},
    {"exposure", {250, 240, 10}, {255, 255, 7}},
    {"exposure", {90, 20, 160}, {120, 21, 219}},
    {"curves", {200, 40, 30}, {161, 66, 50}},
    {"curves", {30, 180, 90}, {50, 143, 112}},
    {"curves", {12, 60, 220}, {19, 95, 193}},
    {"curves", {128, 128, 128}, {125, 125, 125}},
    {"curves", {250, 240, 10}, {247, 229, 16}},
    {"curves", {90, 20, 160}, {112, 33, 135}},
    {"curves_luminance", {200, 40, 30}, {255, 58, 43}},
    {"curves_luminance", {30, 180, 90}, {27, 164, 82}},
    {"curves_luminance", {12, 60, 220}, {19, 94, 255}},
    {"curves_luminance", {128, 128, 128}, {125, 125, 125}},
    {"curves_luminance", {250, 240, 10}, {226, 217, 9}},
    {"curves_luminance", {90, 20, 160}, {148, 33, 255}},
};

// Runs the full stack rather than a kernel, so a row also depends on the other stages being
// skipped at their defaults.
TEST(ImageCorrectionKernels, EachStageMatchesItsFormula) {
  for (const Row& row : kRows) {
    ImageCorrectionParameters p;
    // at() throws for an unknown key, so a misspelled stage in a row fails the test instead of
    // silently checking neutral parameters.
    stage_settings().at(row.stage)(p);
    // Alpha 77 goes in and is expected back, so a stage that writes the fourth byte fails here
    // too.
    const Bytes in{row.in[0], row.in[1], row.in[2], 77};
    auto out = apply_image_correction(in, p);
    ASSERT_TRUE(out) << out.error();
    const Bytes expected{row.out[0], row.out[1], row.out[2], 77};
    EXPECT_EQ(*out, expected) << row.stage << " (" << int(row.in[0]) << "," << int(row.in[1]) << ","
                              << int(row.in[2]) << ")";
  }
}

TEST(ImageCorrectionKernels, OnlyTheChangedStageRuns) {
  for (const auto& [name, set] : stage_settings()) {
    ImageCorrectionParameters p;
    set(p);
    // Asserting the size first keeps stages[0] valid. The prefix comparison is what lets
    // curves_luminance match the stage reported as curves.
    const auto stages = image_correction_active_stages(p);
    ASSERT_EQ(stages.size(), 1u) << name;
    EXPECT_EQ(name.starts_with(stages[0]), true) << name << " ran " << stages[0];
  }
}

// Builds 256 pixels, 1024 bytes. The casts wrap modulo 256, and since 7 and 13 are odd, i * 7 and
// i * 13 still hit each byte value exactly once.
Bytes all_bytes_frame() {
  // Every value in every channel, with varied alpha (0 included).
  Bytes f;
  for (int i = 0; i < 256; ++i) {
    f.insert(f.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), uint8_t(i * 13)});
  }
  return f;
}

TEST(ImageCorrectionModule, NeutralRecordReturnsInputAndAlphaNeverChanges) {
  const Bytes frame = all_bytes_frame();
  ImageCorrectionParameters neutral;
  EXPECT_TRUE(image_correction_active_stages(neutral).empty());
  auto same = apply_image_correction(frame, neutral);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, frame);
  // Also when read from an empty parameters object.
  auto read = parse_image_correction_parameters(json::Value::object());
  ASSERT_TRUE(read);
  EXPECT_TRUE(image_correction_active_stages(*read).empty());

  ImageCorrectionParameters all;
  for (const auto& [name, set] : stage_settings()) {
    // This entry writes the same curves record as the curves entry, so it would only switch the
    // channel, not add a stage. The 13 entries therefore make 12 stages.
    if (name != "curves_luminance") set(all);
  }
  EXPECT_EQ(image_correction_active_stages(all).size(), 12u);
  auto changed = apply_image_correction(frame, all);
  ASSERT_TRUE(changed);
  // The size must match before the loop below indexes the result with offsets taken from the input
  // frame.
  ASSERT_EQ(changed->size(), frame.size());
  EXPECT_NE(*changed, frame);
  for (size_t i = 3; i < frame.size(); i += 4) ASSERT_EQ((*changed)[i], frame[i]);
}

// 10 bytes are two pixels and two stray bytes, which is an error even though neutral parameters
// would change nothing. Zero bytes is a valid length and gives an empty result, not an error.
TEST(ImageCorrectionModule, LengthRule) {
  const Bytes ten(10, 1);
  auto bad = apply_image_correction(ten, ImageCorrectionParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Image Correction: buffer length 10 is not a multiple of 4");
  auto empty = apply_image_correction({}, ImageCorrectionParameters{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ImageCorrectionTables, ToneTables) {
  // One stop doubles the value: 100 gives 200, while 200 gives 400 and clamps to 255.
  const ToneTable up = build_exposure_table({1.0f, 0.0f});
  EXPECT_EQ(up[100], 200);
  EXPECT_EQ(up[200], 255);
  EXPECT_EQ(build_exposure_table({0.0f, 10.0f})[0], 10);

  // With white at or below black, white is taken as black + 1, here 101. The table becomes a step:
  // up to 100 it holds the output black 30, from 101 on the output white 220.
  LevelsParameters inverted{LevelsChannel::rgb, 100, 50, 1.0f, 30, 220};
  const ToneTable lv = build_levels_table(inverted);
  EXPECT_EQ(lv[0], 30);
  EXPECT_EQ(lv[100], 30);
  EXPECT_EQ(lv[101], 220);
  EXPECT_EQ(lv[255], 220);
  // Gamma 0 acts as 1, so with full input and output ranges the table is the identity.
  LevelsParameters gamma0{LevelsChannel::rgb, 0, 255, 0.0f, 0, 255};
  for (int v = 0; v < 256; ++v) ASSERT_EQ(build_levels_table(gamma0)[v], v);

  // Contrast is capped at 100, where the slope around the pivot 128 is 129.5. One step below gives
  // 128 - 129.5 = -1.5, clamped to 0, and one step above gives 257.5, clamped to 255.
  const ToneTable hard = build_brightness_contrast_table({0.0f, 100.0f});
  EXPECT_EQ(hard[127], 0);
  EXPECT_EQ(hard[128], 128);
  EXPECT_EQ(hard[129], 255);
  EXPECT_EQ(build_brightness_contrast_table({0.0f, 150.0f}), hard);
}

TEST(ImageCorrectionTables, CurveTables) {
  auto table = [](std::vector<CurvePoint> pts) {
    CurvesParameters c;
    c.points = std::move(pts);
    return build_curves_table(c);
  };
  ToneTable identity{};
  for (int v = 0; v < 256; ++v) identity[v] = static_cast<uint8_t>(v);
  EXPECT_EQ(table({}), identity);
  EXPECT_EQ(table({{255, 255}, {0, 0}}), identity);  // reversed: not skipped, still identity
  // A single point gives a flat table at its y, whatever its x.
  const ToneTable single = table({{10, 200}});
  for (uint8_t v : single) ASSERT_EQ(v, 200);
  // Points whose x nearly coincide collapse into one and the first is kept, so the y of 10 at
  // 100.3 has no effect.
  EXPECT_EQ(table({{0, 0}, {100, 120}, {100.3f, 10}, {255, 255}}),
            table({{0, 0}, {100, 120}, {255, 255}}));
  // Points are ordered by x while the table is built, so the order they are given in does not
  // matter.
  EXPECT_EQ(table({{255, 255}, {100, 120}, {0, 0}}), table({{0, 0}, {100, 120}, {255, 255}}));
  // Below the first point the table holds that point's y instead of extrapolating.
  const ToneTable late = table({{30, 90}, {255, 255}});
  for (int v = 0; v <= 30; ++v) ASSERT_EQ(late[v], 90);

  // Skip test: the two reversed points are not the identity curve and run.
  ImageCorrectionParameters reversed;
  reversed.curves.points = {{255, 255}, {0, 0}};
  EXPECT_EQ(image_correction_active_stages(reversed).size(), 1u);
  const Bytes px{10, 20, 30, 40};
  EXPECT_EQ(*apply_image_correction(px, reversed), px);
}

TEST(ImageCorrectionKernels, EdgeCasesOfTheKernels) {
  // Curves in luminance mode on black: all three take the table's entry 0.
  ToneTable lifted{};
  lifted.fill(50);
  Bytes black{0, 0, 0, 9};
  // Black has luminance 0, so there is no ratio to scale by; the table entry is written directly
  // instead.
  curves_kernel(black, lifted, 4);
  EXPECT_EQ(black, (Bytes{50, 50, 50, 9}));

  // Black & white of a grey: the reds weight alone.
  BlackAndWhiteParameters bw;
  bw.reds = 60;
  Bytes grey{100, 100, 100, 1};
  // The result is 100 * 60 / 50 = 120. A grey has no chroma, so the other colour weights add
  // nothing.
  black_and_white_kernel(grey, prepare_black_and_white(bw));
  EXPECT_EQ(grey, (Bytes{120, 120, 120, 1}));

  // Selective colour on pure black with blacks.black -50: grey 128.
  SelectiveColorParameters sc;
  sc.blacks.black = -50;
  sc.reds = {100, 100, 100, 100};  // no chroma: hue bands do nothing
  Bytes dark{0, 0, 0, 0};
  // Black -50 covers half the distance from 0 to white: 255 * 0.5 = 127.5, which rounds up to 128.
  selective_color_kernel(dark, sc);
  EXPECT_EQ(dark, (Bytes{128, 128, 128, 0}));

  // Vibrance of a fully saturated colour keeps it (s stays 1); the skin-tone factor of
  // hues 20 and 50 is in the formula table above.
  Bytes saturated{170, 255, 0, 255};
  vibrance_kernel(saturated, {0.5f, 1.0f});
  EXPECT_EQ(saturated, (Bytes{170, 255, 0, 255}));

  // Vibrance leaves greys (saturation 0, no hue) grey: the kernel and the whole stack, for
  // black, white and greys between, at full and partial strength with a saturation change.
  const VibranceParameters vibrances[] = {{100.0f, 0.0f}, {40.0f, -10.0f}, {100.0f, 100.0f}};
  for (const VibranceParameters& vp : vibrances) {
    Bytes greys;
    for (int g : {0, 1, 64, 128, 200, 254, 255}) {
      greys.insert(greys.end(), {uint8_t(g), uint8_t(g), uint8_t(g), uint8_t(255 - g)});
    }
    // The kernel overwrites its buffer, so it works on a copy and greys stays intact as both the
    // expected value and the input of the stack.
    Bytes kernel = greys;
    vibrance_kernel(kernel, prepare_vibrance(vp));
    EXPECT_EQ(kernel, greys) << "vibrance " << vp.vibrance << ", saturation " << vp.saturation;
    ImageCorrectionParameters p;
    p.vibrance = vp;
    auto stack = apply_image_correction(greys, p);
    ASSERT_TRUE(stack) << stack.error();
    EXPECT_EQ(*stack, greys) << "vibrance " << vp.vibrance << ", saturation " << vp.saturation;
  }

  // Shadows/highlights at luma 95 has no highlight weight; at 160 no shadow weight.
  Bytes l95{95, 95, 95, 3};
  // Only the highlights amount is set here and only the shadows amount below, both at full
  // strength, so any weight left at these lumas would change the pixel.
  shadows_highlights_kernel(l95, {0.0f, 1.0f});
  EXPECT_EQ(l95, (Bytes{95, 95, 95, 3}));
  Bytes l160{160, 160, 160, 3};
  shadows_highlights_kernel(l160, {1.0f, 0.0f});
  EXPECT_EQ(l160, (Bytes{160, 160, 160, 3}));

  // Photo filter density 150 acts as 100; density 0 with any tint is skipped.
  PhotoFilterParameters full;
  full.density = 150;
  PhotoFilterParameters hundred;
  hundred.density = 100;
  Bytes a{100, 150, 200, 5}, b = a;
  photo_filter_kernel(a, prepare_photo_filter(full));
  photo_filter_kernel(b, prepare_photo_filter(hundred));
  EXPECT_EQ(a, b);
  ImageCorrectionParameters off;
  off.photoFilter = {1, 2, 3, 0.0f, false};
  EXPECT_TRUE(image_correction_active_stages(off).empty());

  // Hue/saturation with only the band changed is skipped.
  ImageCorrectionParameters band;
  band.hueSaturation.band = HueSaturationBand::reds;
  EXPECT_TRUE(image_correction_active_stages(band).empty());
  // Black & white weight 40.0005 stays neutral; 40.01 runs.
  ImageCorrectionParameters w;
  // Together the two values show that neutrality is compared with a tolerance: a difference of
  // 0.0005 is ignored and one of 0.01 is not.
  w.blackAndWhite.reds = 40.0005f;
  EXPECT_TRUE(image_correction_active_stages(w).empty());
  w.blackAndWhite.reds = 40.01f;
  EXPECT_EQ(image_correction_active_stages(w).size(), 1u);
}

// A hue beyond the f32 range reads as an infinity: it shifts no hue (as 0) on the CPU lanes and
// in the GPU block, instead of giving every pixel the hue NaN.
TEST(ImageCorrectionModule, AHueBeyondTheFloatRangeShiftsLikeZero) {
  Bytes px(17 * 13 * 4);
  for (size_t i = 0; i < px.size(); ++i)
    px[i] = static_cast<uint8_t>((i * 53 + (i / 4) * 11) % 256);
  // Goes through the JSON reader because the infinity arises there: 1e39 exceeds the largest
  // float, about 3.4e38. The saturation of 20 keeps the stage active even when hue is 0.
  const auto read = [](const std::string& hue) {
    auto r = json::from_text<ImageCorrectionParameters>(
        R"({"hueSaturation":{"saturation":20,"hue":)" + hue + "}}");
    EXPECT_TRUE(r) << hue << ": " << r.error();
    // ASSERT macros return without a value and cannot be used in a lambda that returns one, so a
    // failed read is recorded above and defaults are returned.
    return r.value_or(ImageCorrectionParameters{});
  };
  const ImageCorrectionParameters zero = read("0");
  const auto expected = apply_image_correction(px, zero);
  ASSERT_TRUE(expected) << expected.error();
  // Guards the comparisons below: if the stage were skipped, they would hold without testing the
  // hue at all.
  ASSERT_NE(*expected, px);
  for (const std::string hue : {"1e39", "-1e39"}) {
    const ImageCorrectionParameters p = read(hue);
    ASSERT_TRUE(std::isinf(p.hueSaturation.hue)) << hue;
    EXPECT_EQ(apply_image_correction(px, p).value(), *expected) << hue;
    EXPECT_EQ(resolve_image_correction_params(p, 17, 13)->hsl,
              resolve_image_correction_params(zero, 17, 13)->hsl)
        << hue;
  }
}

// The same record p is changed step by step, so later checks see the earlier settings as well.
TEST(ImageCorrectionBlock, ResolvesTheGpuBlock) {
  ImageCorrectionParameters p;
  auto b = resolve_image_correction_params(p, 64, 48);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 64u);
  EXPECT_EQ(b->height, 48u);
  EXPECT_EQ(b->brightness[0], 1.0f);             // contrast 0: slope exactly 1
  EXPECT_EQ(b->black_white_weights_b[2], 0.0f);  // defaults: black & white inactive
  EXPECT_EQ(b->exposure[0], 1.0f);
  EXPECT_EQ(b->mixer_r, (std::array<float, 4>{1, 0, 0, 0}));
  // Pins the byte layout of the block. Inserting or resizing a field ahead of one of these moves
  // its offset, and the code that reads the block has to change with it.
  EXPECT_EQ(offsetof(ImageCorrectionParams, hsl), 160u);
  EXPECT_EQ(offsetof(ImageCorrectionParams, black_white_tint), 320u);
  EXPECT_EQ(offsetof(ImageCorrectionParams, selective), 336u);

  // The active flag follows the same tolerance as the CPU skip test, so both paths agree on
  // whether black and white runs.
  p.blackAndWhite.reds = 40.0005f;
  EXPECT_EQ(resolve_image_correction_params(p, 1, 1)->black_white_weights_b[2], 0.0f);
  p.blackAndWhite.reds = 40.01f;
  EXPECT_EQ(resolve_image_correction_params(p, 1, 1)->black_white_weights_b[2], 1.0f);
  // Capped at 100 as in the tone table, which gives the slope 129.5.
  p.brightnessContrast.contrast = 150;
  EXPECT_FLOAT_EQ(resolve_image_correction_params(p, 1, 1)->brightness[0], 129.5f);
  p.exposure.exposure = -1;
  EXPECT_EQ(resolve_image_correction_params(p, 1, 1)->exposure[0], 0.5f);
  // The block applies the same repairs as build_levels_table: white becomes 200 + 1 = 201 and
  // gamma 0 becomes 1.
  p.levels.inBlack = 200;
  p.levels.inWhite = 100;
  p.levels.gamma = 0;
  const auto lv = resolve_image_correction_params(p, 1, 1);
  EXPECT_EQ(lv->levels[1], 201.0f);
  EXPECT_EQ(lv->levels[2], 1.0f);
  // Setting these points makes resolving fail, although they all lie on the diagonal. Callers must
  // check the result before reading the block.
  p.curves.points = {{0, 0}, {128, 128}, {255, 255}};
  EXPECT_FALSE(resolve_image_correction_params(p, 1, 1));
}

}  // namespace
}  // namespace quorvane::effects
