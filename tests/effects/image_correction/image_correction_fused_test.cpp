// The one-pass image correction against the per-stage kernels run one after another: the
// same bytes for every record, every pixel and every vector width this processor runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "effects/image_correction/image_correction_fused.h"
#include "effects/image_correction/image_correction_kernels.h"
#include "effects/image_correction/image_correction_module.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;

// The stages the module reports, each through its own kernel, in order.
Bytes stage_by_stage(Bytes px, const ImageCorrectionParameters& p) {
  for (std::string_view s : image_correction_active_stages(p)) {
    if (s == "exposure") exposure_kernel(px, build_exposure_table(p.exposure));
    if (s == "levels") {
      levels_kernel(px, build_levels_table(p.levels), levels_selector(p.levels.channel));
    }
    if (s == "brightness_contrast") {
      brightness_contrast_kernel(px, build_brightness_contrast_table(p.brightnessContrast));
    }
    if (s == "curves") {
      curves_kernel(px, build_curves_table(p.curves), curves_selector(p.curves.channel));
    }
    if (s == "shadows_highlights") {
      shadows_highlights_kernel(px, prepare_shadows_highlights(p.shadowsHighlights));
    }
    if (s == "channel_mixer") channel_mixer_kernel(px, p.channelMixer);
    if (s == "black_and_white")
      black_and_white_kernel(px, prepare_black_and_white(p.blackAndWhite));
    if (s == "hue_saturation") hue_saturation_kernel(px, prepare_hue_saturation(p.hueSaturation));
    if (s == "color_balance") color_balance_kernel(px, prepare_color_balance(p.colorBalance));
    if (s == "selective_color") selective_color_kernel(px, p.selectiveColor);
    if (s == "vibrance") vibrance_kernel(px, prepare_vibrance(p.vibrance));
    if (s == "photo_filter") photo_filter_kernel(px, prepare_photo_filter(p.photoFilter));
  }
  return px;
}

// Random pixels, then every grey, the primaries and secondaries at several levels and
// near-ties of the maximum channel.
Bytes test_frame() {
  std::mt19937 rng(7);
  Bytes f;
  for (int i = 0; i < 60000; ++i) {
    const uint32_t v = rng();
    f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  for (int v = 0; v < 256; ++v) {
    const uint8_t b = static_cast<uint8_t>(v);
    f.insert(f.end(), {b, b, b, uint8_t(255 - v)});
    f.insert(f.end(), {b, 0, 0, 1});
    f.insert(f.end(), {0, b, 0, 2});
    f.insert(f.end(), {0, 0, b, 3});
    f.insert(f.end(), {b, b, 0, 4});
    f.insert(f.end(), {0, b, b, 5});
    f.insert(f.end(), {b, 0, b, 6});
    f.insert(f.end(), {b, uint8_t(b / 2), uint8_t(b / 3), 7});
    f.insert(f.end(), {uint8_t(b / 3), b, uint8_t(b / 2), 8});
    f.insert(f.end(), {b, uint8_t(b ^ 1), uint8_t(255 - b), 9});
  }
  return f;
}

ImageCorrectionParameters all_twelve() {
  ImageCorrectionParameters p;
  p.exposure = {0.3f, 2.0f};
  p.levels = {LevelsChannel::rgb, 10, 245, 1.2f, 5, 250};
  p.brightnessContrast = {10.0f, 15.0f};
  p.curves.points = {{0, 0}, {64, 70}, {192, 200}, {255, 255}};
  p.shadowsHighlights = {20.0f, -15.0f};
  p.channelMixer.outputRed = {90, 10, 0, 0};
  p.blackAndWhite.reds = 45;
  p.blackAndWhite.tintStrength = 0.2f;
  p.blackAndWhite.tintRed = 200;
  p.hueSaturation = {HueSaturationBand::master, 10.0f, 15.0f, 5.0f};
  p.colorBalance.midtones = {10, 0, -5};
  p.selectiveColor.reds = {-10, 5, 0, 0};
  p.vibrance = {25.0f, 5.0f};
  p.photoFilter.density = 25.0f;
  return p;
}

// Records chosen to reach every branch of the vector code: each stage's options, hue
// shifts beyond the exact wrap, selective bands large enough that no band may be left out.
std::vector<std::pair<std::string, ImageCorrectionParameters>> fixed_records() {
  std::vector<std::pair<std::string, ImageCorrectionParameters>> out;
  out.emplace_back("all twelve", all_twelve());
  {
    ImageCorrectionParameters p;
    p.levels = {LevelsChannel::g, 20, 220, 2.0f, 10, 240};
    p.curves.channel = CurvesChannel::l;
    p.curves.points = {{0, 30}, {64, 100}, {192, 150}, {255, 240}};
    p.channelMixer.monochrome = true;
    p.channelMixer.outputMono = {30, 50, 30, 3};
    p.hueSaturation = {HueSaturationBand::reds, -170.0f, -40.0f, 30.0f};
    p.colorBalance.preserveLuminosity = false;
    p.colorBalance.shadows = {10, 0, -20};
    p.colorBalance.highlights = {0, 0, 30};
    p.vibrance = {-40.0f, 20.0f};
    p.photoFilter = {10, 200, 90, 60.0f, false};
    out.emplace_back("luminance curve, mono mixer", p);
  }
  {
    ImageCorrectionParameters p;
    p.curves.channel = CurvesChannel::b;
    p.curves.points = {{0, 0}, {100, 160}, {255, 255}};
    p.blackAndWhite.cyans = 90;
    p.hueSaturation.hue = 725.0f;  // beyond the exact wrap: the library's fmod
    p.selectiveColor.greens = {1e30f, 0, 0, 0};
    p.selectiveColor.neutrals = {0, 0, 0, -30};
    p.vibrance = {60.0f, 0.0f};
    out.emplace_back("large hue shift and inks", p);
  }
  {
    ImageCorrectionParameters p;
    p.hueSaturation = {HueSaturationBand::master, -359.0f, 100.0f, -100.0f};
    p.selectiveColor.blacks = {0, 0, 0, -50};
    p.selectiveColor.whites = {20, -20, 40, 10};
    p.selectiveColor.magentas = {-100, 100, 50, -25};
    out.emplace_back("negative hue shift, tonal inks", p);
  }
  {
    // Sums that overflow to infinity before their division, and ones far below a byte.
    ImageCorrectionParameters p;
    p.channelMixer.outputRed = {3e37f, 1e-40f, 0, 0};
    p.channelMixer.outputGreen = {-2e-39f, 100, 0, 0};
    p.blackAndWhite.reds = 3e38f;
    p.blackAndWhite.greens = -1e-36f;
    out.emplace_back("overflowing and tiny weights", p);
  }
  return out;
}

float pick(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

ImageCorrectionParameters random_record(std::mt19937& rng) {
  auto on = [&] { return rng() % 2 == 0; };
  auto byte = [&] { return static_cast<uint8_t>(rng()); };
  ImageCorrectionParameters p;
  if (on()) p.exposure = {pick(rng, -2, 2), pick(rng, -20, 20)};
  if (on()) {
    p.levels = {
        static_cast<LevelsChannel>(rng() % 4), byte(), byte(), pick(rng, 0.2f, 3), byte(), byte()};
  }
  if (on()) p.brightnessContrast = {pick(rng, -120, 120), pick(rng, -120, 120)};
  if (on()) {
    p.curves.channel = static_cast<CurvesChannel>(rng() % 5);
    p.curves.points = {{0, pick(rng, 0, 40)},
                       {pick(rng, 50, 120), pick(rng, 0, 255)},
                       {pick(rng, 130, 220), pick(rng, 0, 255)},
                       {255, pick(rng, 200, 255)}};
  }
  if (on()) p.shadowsHighlights = {pick(rng, -120, 120), pick(rng, -120, 120)};
  if (on()) {
    p.channelMixer.monochrome = on();
    for (ChannelMixerOutput* o : {&p.channelMixer.outputRed, &p.channelMixer.outputGreen,
                                  &p.channelMixer.outputBlue, &p.channelMixer.outputMono}) {
      *o = {pick(rng, -50, 150), pick(rng, -50, 150), pick(rng, -50, 150), pick(rng, -20, 20)};
    }
  }
  if (on()) {
    BlackAndWhiteParameters& b = p.blackAndWhite;
    b = {pick(rng, -50, 250),
         pick(rng, -50, 250),
         pick(rng, -50, 250),
         pick(rng, -50, 250),
         pick(rng, -50, 250),
         pick(rng, -50, 250),
         byte(),
         byte(),
         byte(),
         on() ? 0.0f : pick(rng, -0.5f, 1.5f)};
  }
  if (on()) {
    p.hueSaturation = {HueSaturationBand::master, pick(rng, -400, 400), pick(rng, -120, 120),
                       pick(rng, -120, 120)};
  }
  if (on()) {
    p.colorBalance.preserveLuminosity = on();
    for (ColorBalanceBand* b :
         {&p.colorBalance.shadows, &p.colorBalance.midtones, &p.colorBalance.highlights}) {
      if (on()) *b = {pick(rng, -100, 100), pick(rng, -100, 100), pick(rng, -100, 100)};
    }
  }
  if (on()) {
    SelectiveColorParameters& s = p.selectiveColor;
    for (SelectiveBand* b : {&s.reds, &s.yellows, &s.greens, &s.cyans, &s.blues, &s.magentas,
                             &s.whites, &s.neutrals, &s.blacks}) {
      if (on()) {
        *b = {pick(rng, -100, 100), pick(rng, -100, 100), pick(rng, -100, 100),
              pick(rng, -100, 100)};
      }
    }
  }
  if (on()) p.vibrance = {pick(rng, -120, 120), pick(rng, -120, 120)};
  if (on()) p.photoFilter = {byte(), byte(), byte(), pick(rng, 0, 120), on()};
  return p;
}

std::vector<SimdLevel> levels_here() {
  std::vector<SimdLevel> out{SimdLevel::baseline};
  if (best_simd_level() >= SimdLevel::avx2) out.push_back(SimdLevel::avx2);
  if (best_simd_level() >= SimdLevel::avx512) out.push_back(SimdLevel::avx512);
  return out;
}

// The first pixel where two frames differ, or "" when they are the same.
std::string first_difference(const Bytes& got, const Bytes& want, const Bytes& in) {
  std::ostringstream out;
  if (got.size() != want.size()) {
    out << "length " << got.size();
    return out.str();
  }
  auto px = [&](const Bytes& b, size_t i) {
    out << "(" << int(b[i]) << "," << int(b[i + 1]) << "," << int(b[i + 2]) << "," << int(b[i + 3])
        << ")";
  };
  for (size_t i = 0; i < got.size(); i += 4) {
    if (std::equal(got.begin() + i, got.begin() + i + 4, want.begin() + i)) continue;
    out << "pixel " << i / 4 << " ";
    px(in, i);
    out << ": got ";
    px(got, i);
    out << ", want ";
    px(want, i);
    return out.str();
  }
  return "";
}

void expect_same_as_stage_by_stage(const std::string& name, const ImageCorrectionParameters& p,
                                   const Bytes& frame) {
  const Bytes want = stage_by_stage(frame, p);
  auto got = apply_image_correction(frame, p);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(first_difference(*got, want, frame), "") << name;
  const FusedCorrection fused = prepare_fused_correction(p);
  for (SimdLevel level : levels_here()) {
    Bytes out(frame.size());
    run_fused_correction(fused, frame.data(), out.data(), frame.size() / 4, level);
    EXPECT_EQ(first_difference(out, want, frame), "")
        << name << " at vector level " << static_cast<int>(level);
  }
}

TEST(ImageCorrectionOnePass, MatchesTheStagesRunOneAfterAnother) {
  const Bytes frame = test_frame();
  for (const auto& [name, p] : fixed_records()) expect_same_as_stage_by_stage(name, p, frame);
  std::mt19937 rng(2024);
  for (int i = 0; i < 24; ++i) {
    std::ostringstream name;
    name << "random record " << i;
    expect_same_as_stage_by_stage(name.str(), random_record(rng), frame);
  }
}

TEST(ImageCorrectionOnePass, BlackAndWhiteWeighsTheTwoBandsAroundEachHue) {
  // Black and white weighs only the two bands around each hue. Every colour, through band
  // values of both signs and a tint, checks that the other bands weigh nothing; the test
  // frame covers all zero bands, one infinite band (a zero weight then counts: all six are
  // weighed), and a tone table before and a stage after the weighing.
  Bytes every_colour(size_t{1} << 26);
  for (uint32_t c = 0; c < (1u << 24); ++c) {
    every_colour[c * 4] = static_cast<uint8_t>(c);
    every_colour[c * 4 + 1] = static_cast<uint8_t>(c >> 8);
    every_colour[c * 4 + 2] = static_cast<uint8_t>(c >> 16);
    every_colour[c * 4 + 3] = static_cast<uint8_t>(c * 7);
  }
  const Bytes frame = test_frame();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    BlackAndWhiteParameters bw;
    bool tone_before, stage_after;
    const Bytes& pixels;
  };
  const Case cases[] = {
      {"bands of both signs, tinted",
       {-200, 300, 0, -50, 150, 1, 200, 40, 0, 0.3f},
       false,
       false,
       every_colour},
      {"zero bands after a tone table", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, false, frame},
      {"an infinite band", {40, 60, inf, 60, 20, 80, 0, 0, 0, 0}, false, false, frame},
      {"tinted, then hue and saturation",
       {45, 60, 40, 60, 20, 80, 200, 0, 0, 0.2f},
       true,
       true,
       frame},
  };
  for (const Case& c : cases) {
    ImageCorrectionParameters p;
    p.blackAndWhite = c.bw;
    if (c.tone_before) p.levels = {LevelsChannel::g, 20, 220, 2.0f, 10, 240};
    if (c.stage_after) p.hueSaturation = {HueSaturationBand::master, 10.0f, 15.0f, 5.0f};
    ASSERT_TRUE(prepare_fused_correction(p).black_and_white) << c.name;
    expect_same_as_stage_by_stage(c.name, p, c.pixels);
  }
}

TEST(ImageCorrectionOnePass, TheStagesAfterBlackAndWhiteAreTabledOncePerValues) {
  // A drag on an earlier stage finds the table of the later ones made; a change of a later
  // stage or of black and white makes it afresh, with that record's bytes.
  ImageCorrectionParameters p = all_twelve();
  const FusedCorrection first = prepare_fused_correction(p);
  ASSERT_NE(first.tail, nullptr);
  p.exposure.offset += 1.0f;
  p.shadowsHighlights.shadows += 3.0f;
  EXPECT_EQ(prepare_fused_correction(p).tail, first.tail);
  const Bytes frame = test_frame();
  auto later = [](ImageCorrectionParameters& q) { q.vibrance.saturation += 20.0f; };
  auto band = [](ImageCorrectionParameters& q) { q.blackAndWhite.tintGreen = 90; };
  for (auto change : {+later, +band}) {
    ImageCorrectionParameters q = p;
    change(q);
    EXPECT_NE(prepare_fused_correction(q).tail, first.tail);
    expect_same_as_stage_by_stage("after a change", q, frame);
  }
}

TEST(ImageCorrectionOnePass, TheTableOfTheLaterStagesAnswersEveryKey) {
  // The later stages' table is looked up by r + g + b (0..765) of black and white's colour,
  // at AVX-512 by byte permutes of 128-key parts of the range. Greys at full strength of a
  // white tint (and untinted) reach keys 3 * grey in every part; a red tint makes keys that
  // are not multiples of three. Each gives the stages' own bytes.
  Bytes frame = test_frame();
  for (int v = 0; v < 256; ++v) {
    for (int a = 0; a < 4; ++a) {
      const uint8_t b = static_cast<uint8_t>(v);
      frame.insert(frame.end(), {b, uint8_t(b / (a + 1)), uint8_t(255 - b), uint8_t(a * 80)});
    }
  }
  struct Case {
    const char* name;
    uint8_t tint_r, tint_g, tint_b;
    float strength;
    bool every_part;
  };
  const Case cases[] = {{"white tint", 255, 255, 255, 1.0f, true},
                        {"red tint", 255, 40, 0, 0.6f, false},
                        {"no tint", 0, 0, 0, 0.0f, true}};
  for (const Case& c : cases) {
    ImageCorrectionParameters p;
    p.blackAndWhite = {100, 100, 100, 100, 100, 100, c.tint_r, c.tint_g, c.tint_b, c.strength};
    p.photoFilter.density = 40.0f;
    const FusedCorrection fused = prepare_fused_correction(p);
    ASSERT_NE(fused.tail, nullptr) << c.name;
    Bytes grey = frame;
    black_and_white_kernel(grey, prepare_black_and_white(p.blackAndWhite));
    bool part_seen[6] = {};
    for (size_t i = 0; i < grey.size(); i += 4)
      part_seen[(grey[i] + grey[i + 1] + grey[i + 2]) >> 7] = true;
    for (int part = 0; part < 6; ++part) {
      EXPECT_TRUE(part_seen[part] || !c.every_part) << c.name << " part " << part;
    }
    expect_same_as_stage_by_stage(c.name, p, frame);
  }
}

TEST(ImageCorrectionOnePass, ToneTablesAloneAndBeforeFloatStages) {
  // The narrower vector levels apply the tone tables pixel by pixel before the float stages,
  // in place in the output: tables alone, tables before float stages, on runs that end in a
  // partial vector and in place.
  ImageCorrectionParameters tone;
  tone.exposure = {0.4f, -3.0f};
  tone.levels = {LevelsChannel::g, 20, 220, 2.0f, 10, 240};
  tone.curves.channel = CurvesChannel::b;
  tone.curves.points = {{0, 10}, {100, 160}, {255, 230}};
  ImageCorrectionParameters then_float = tone;
  then_float.shadowsHighlights = {30.0f, -20.0f};
  then_float.vibrance = {30.0f, 0.0f};
  const Bytes frame = test_frame();
  for (const auto& [name, p] :
       {std::pair{"tone alone", tone}, std::pair{"tone, then float stages", then_float}}) {
    const FusedCorrection fused = prepare_fused_correction(p);
    ASSERT_TRUE(fused.tone) << name;
    for (size_t n : {size_t{1}, size_t{17}, frame.size() / 4}) {
      const Bytes in(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n * 4));
      const Bytes want = stage_by_stage(in, p);
      for (SimdLevel level : levels_here()) {
        Bytes out(in.size());
        run_fused_correction(fused, in.data(), out.data(), n, level);
        EXPECT_EQ(first_difference(out, want, in), "")
            << name << ", " << n << " pixels, level " << int(level);
        Bytes buf = in;
        run_fused_correction(fused, buf.data(), buf.data(), n, level);
        EXPECT_EQ(first_difference(buf, want, in), "") << name << " in place, " << n << " pixels";
      }
    }
  }
}

TEST(ImageCorrectionOnePass, ShortRunsAndInPlace) {
  // Runs shorter than a vector and with a partial last vector; the output may be the input.
  const ImageCorrectionParameters p = all_twelve();
  const FusedCorrection fused = prepare_fused_correction(p);
  Bytes frame = test_frame();
  for (size_t n : {size_t{1}, size_t{3}, size_t{17}, size_t{33}}) {
    const Bytes in(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n * 4));
    const Bytes want = stage_by_stage(in, p);
    for (SimdLevel level : levels_here()) {
      Bytes buf = in;
      run_fused_correction(fused, buf.data(), buf.data(), n, level);
      EXPECT_EQ(first_difference(buf, want, in), "") << n << " pixels";
    }
  }
}

float float_of(uint32_t bits) {
  return std::bit_cast<float>(bits);
}
uint32_t bits_of(float f) {
  return std::bit_cast<uint32_t>(f);
}

// The floats with bits [first, last], in runs of a whole number of vectors, to `check`.
template <class Check>
void for_float_runs(uint32_t first, uint32_t last, Check check) {
  constexpr size_t kRun = size_t{1} << 16;
  std::vector<float> in(kRun);
  for (uint64_t at = first; at <= last; at += kRun) {
    for (size_t i = 0; i < kRun; ++i) {
      in[i] = float_of(static_cast<uint32_t>(std::min<uint64_t>(at + i, last)));
    }
    if (!check(in)) return;
  }
}

TEST(ImageCorrectionOnePass, VectorRoundingIsTheBytesRounding) {
  // Floats 0..255, as the stages hand them to the rounding once clamped: the 2^15 floats on
  // either side of every half and whole number (where the rounding changes), and the
  // smallest ones.
  std::vector<float> out(size_t{1} << 16);
  std::vector<std::pair<uint32_t, uint32_t>> runs = {{0, 1u << 16}};
  for (int half = 1; half <= 510; ++half) {
    const uint32_t at = bits_of(static_cast<float>(half) / 2.0f);
    runs.emplace_back(at - (1u << 15), std::min(at + (1u << 15) - 1, bits_of(255.0f)));
  }
  for (SimdLevel level : levels_here()) {
    for (const auto& [first, last] : runs)
      for_float_runs(first, last, [&](const std::vector<float>& in) {
        vector_to_bytes(in.data(), out.data(), in.size(), level);
        for (size_t i = 0; i < in.size(); ++i) {
          if (out[i] != static_cast<float>(runtime::to_byte(in[i]))) {
            ADD_FAILURE() << "level " << static_cast<int>(level) << ": " << in[i] << " gives "
                          << out[i];
            return false;
          }
        }
        return true;
      });
  }
}

TEST(ImageCorrectionOnePass, VectorDivisionByConstantsIsTheDivision) {
  // The quotient of every float of a binade scales with it, so every float of [1, 2) and of
  // -[1, 2), of the smallest binade the stages divide (2^-100) and of the largest stand for
  // all of them; below 2^-100 the results may differ.
  const std::pair<float, float> binades[] = {
      {1.0f, 2.0f}, {-1.0f, -2.0f}, {0x1p-100f, 0x1p-99f}, {0x1p127f, 3.4028235e38f}};
  std::vector<float> out(size_t{1} << 16);
  for (SimdLevel level : levels_here()) {
    for (int c : {50, 100, 160, 255}) {
      for (const auto& [low, high] : binades) {
        for_float_runs(bits_of(low), bits_of(high), [&](const std::vector<float>& in) {
          vector_divide(c, in.data(), out.data(), in.size(), level);
          for (size_t i = 0; i < in.size(); ++i) {
            if (bits_of(out[i]) != bits_of(in[i] / static_cast<float>(c))) {
              ADD_FAILURE() << "level " << static_cast<int>(level) << ": " << in[i] << " / " << c
                            << " gives " << out[i];
              return false;
            }
          }
          return true;
        });
      }
    }
  }
  // A zero gives a zero.
  std::vector<float> zeros(16, 0.0f);
  for (SimdLevel level : levels_here()) {
    vector_divide(50, zeros.data(), out.data(), zeros.size(), level);
    EXPECT_EQ(out[0], 0.0f);
  }
}

TEST(ImageCorrectionOnePass, ToneStagesFoldIntoTables) {
  // Tone stages that cancel out leave nothing to run; the copy is exact.
  ImageCorrectionParameters p;
  p.exposure = {1.0f, 0.0f};
  EXPECT_FALSE(prepare_fused_correction(p).empty());
  p.levels = {LevelsChannel::rgb, 0, 255, 1.0f, 0, 0};
  const FusedCorrection f = prepare_fused_correction(p);
  EXPECT_TRUE(f.tone);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(f.tone_tables[c][200], 0);
  const Bytes frame = test_frame();
  auto out = apply_image_correction(frame, p);
  ASSERT_TRUE(out);
  EXPECT_EQ(first_difference(*out, stage_by_stage(frame, p), frame), "");
}

}  // namespace
}  // namespace quorvane::effects
