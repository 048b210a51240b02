// The temporal effects on the CPU path (the GPU programs are checked against these kernels
// in tests/gpu), their history selection and packing, and the motion-trails resolution.
#include "effects/temporal/temporal_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

#include "effects/temporal/motion_trails.h"
#include "effects/temporal/temporal_history.h"
#include "effects/temporal/temporal_pixel_sort.h"
#include "json/record.h"

namespace {

using namespace quorvane::effects;

// These tests pin the CPU kernels: the GPU stays off in this binary.
const bool gpu_off = [] { return setenv("QUORVANE_DISABLE_GPU", "1", 1) == 0; }();

// The width is widened to size_t before the multiplication, so the byte count does not wrap in 32
// bits. A zero width or height gives an empty buffer and the fill loop does not run.
CpuFrame solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  CpuFrame f{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
  for (size_t i = 0; i < f.pixels.size(); i += 4) std::copy(c.begin(), c.end(), &f.pixels[i]);
  return f;
}

// A frame whose every pixel differs (and whose alpha varies).
CpuFrame pattern(uint32_t w, uint32_t h, uint32_t seed) {
  CpuFrame f{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
  for (size_t i = 0; i < f.pixels.size(); ++i) {
    // Bytes stay within 0 to 250, so a 255 in a result cannot have been copied from a pattern. For
    // seed 1, byte 0 is 101, byte 1 is 138 and byte 4 is (148 + 101 + 7) % 251 = 5. The seed
    // shifts each byte by 101 modulo 251, so two patterns whose small seeds differ disagree at
    // every shared byte index.
    f.pixels[i] = static_cast<uint8_t>((i * 37 + seed * 101 + (i / 4) * (i / 4) * 7) % 251);
  }
  return f;
}

// Reads row-major RGBA without a bounds check: the caller passes the width the frame was made with
// and keeps x and y inside it.
std::array<uint8_t, 4> px(const std::vector<uint8_t>& f, uint32_t w, uint32_t x, uint32_t y) {
  const size_t i = (size_t{y} * w + x) * 4;
  return {f[i], f[i + 1], f[i + 2], f[i + 3]};
}

using PreviousApply = std::function<TemporalResult(std::span<const uint8_t>, uint32_t, uint32_t,
                                                   const CpuFrame*)>;
using HistoryApply = std::function<TemporalResult(std::span<const uint8_t>, uint32_t, uint32_t,
                                                  std::span<const CpuFrame>)>;

// Pairs each effect that reads one previous frame with a call using its default parameters (the
// `{}`). The label is compared with the start of the error text, so it must match the kernel's
// wording exactly. The table is a function-local static, built on first use, so the returned
// reference stays valid between tests.
const std::vector<std::pair<std::string, PreviousApply>>& previous_effects() {
  static const std::vector<std::pair<std::string, PreviousApply>> all = {
      {"Temporal Difference", [](auto p, auto w, auto h, auto prev) { return apply_temporal_difference(p, w, h, {}, prev); }},
      {"Temporal Feedback Warp", [](auto p, auto w, auto h, auto prev) { return apply_temporal_feedback_warp(p, w, h, {}, prev); }},
      {"Temporal RGB Delay", [](auto p, auto w, auto h, auto prev) { return apply_temporal_rgb_delay(p, w, h, {}, prev); }},
      {"Temporal Pixel Smear", [](auto p, auto w, auto h, auto prev) { return apply_temporal_pixel_smear(p, w, h, {}, prev); }},
      {"Temporal Freeze/Holdout", [](auto p, auto w, auto h, auto prev) { return apply_temporal_freeze_holdout(p, w, h, {}, prev); }},
      {"Temporal Slit Scan", [](auto p, auto w, auto h, auto prev) { return apply_temporal_slit_scan(p, w, h, {}, prev); }},
  };
  return all;
}

// The same kind of table for the effects that take a list of older frames, newest first, instead
// of one pointer. An effect belongs in the table whose signature it fits; the shared loops below
// then cover it.
const std::vector<std::pair<std::string, HistoryApply>>& history_effects() {
  static const std::vector<std::pair<std::string, HistoryApply>> all = {
      {"Temporal Long Exposure", [](auto p, auto w, auto h, auto hist) { return apply_temporal_long_exposure(p, w, h, {}, hist); }},
      {"Temporal Frame Echo", [](auto p, auto w, auto h, auto hist) { return apply_temporal_frame_echo(p, w, h, {}, hist); }},
      {"Temporal Time Shear", [](auto p, auto w, auto h, auto hist) { return apply_temporal_time_shear(p, w, h, {}, hist); }},
      {"Temporal Phosphor Persistence", [](auto p, auto w, auto h, auto hist) { return apply_temporal_phosphor_persistence(p, w, h, {}, hist); }},
  };
  return all;
}

TEST(TemporalEffects, WrongLengthNamesTheEffectAndItsSizes) {
  // Twelve bytes are three pixels, while 2 x 2 needs 2 * 2 * 4 = 16. No previous frame is passed
  // either, so this also pins the order: the length is checked before a missing frame turns the
  // call into a pass-through.
  const std::vector<uint8_t> twelve(12, 0);
  for (const auto& [label, apply] : previous_effects()) {
    auto r = apply(twelve, 2, 2, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), label + ": image size mismatch (expected 16 bytes for 2x2 RGBA, got 12)");
  }
  for (const auto& [label, apply] : history_effects()) {
    auto r = apply(twelve, 2, 2, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), label + ": image size mismatch (expected 16 bytes for 2x2 RGBA, got 12)");
  }
}

TEST(TemporalEffects, WithoutUsablePreviousFramesTheInputComesBack) {
  const CpuFrame cur = pattern(6, 4, 1);
  // A 4 x 6 frame holds 96 bytes, as many as the 6 x 4 input. Comparing lengths alone would accept
  // it and read its rows at the wrong stride, so the dimensions themselves have to be compared.
  const CpuFrame other_size = pattern(4, 6, 2);
  for (const auto& [label, apply] : previous_effects()) {
    SCOPED_TRACE(label);
    EXPECT_EQ(apply(cur.pixels, 6, 4, nullptr).value(), cur.pixels);
    EXPECT_EQ(apply(cur.pixels, 6, 4, &other_size).value(), cur.pixels);
    // With width 0 the expected size is 0 bytes, so the empty input passes the length check and an
    // empty frame is a success, not an error.
    EXPECT_TRUE(apply({}, 0, 4, &other_size).value().empty());
  }
  // One entry has the right byte count in the wrong shape, the other is one row too tall. A
  // history with no matching entry must act like an empty one.
  const std::vector<CpuFrame> wrong_sizes{other_size, pattern(6, 5, 3)};
  for (const auto& [label, apply] : history_effects()) {
    SCOPED_TRACE(label);
    EXPECT_EQ(apply(cur.pixels, 6, 4, {}).value(), cur.pixels);
    EXPECT_EQ(apply(cur.pixels, 6, 4, wrong_sizes).value(), cur.pixels);
    EXPECT_TRUE(apply({}, 0, 4, wrong_sizes).value().empty());
  }
}

TEST(TemporalEffects, EveryKernelKeepsTheCurrentAlpha) {
  const CpuFrame cur = pattern(9, 7, 4);
  // Half the pixels moved a lot, half hardly (what the freeze holds).
  CpuFrame prev = pattern(9, 7, 5);
  // Starts at pixel 1 and takes every second pixel, alpha included. With cur at most 250, cur / 2
  // + 60 is at most 185 and fits a byte, and it lies within 65 of cur. The other pixels keep the
  // unrelated pattern, so both small and large motion occur in one frame.
  for (size_t i = 4; i < prev.pixels.size(); i += 8) {
    for (size_t c = 0; c < 4; ++c) prev.pixels[i + c] = static_cast<uint8_t>(cur.pixels[i + c] / 2 + 60);
  }
  const std::vector<CpuFrame> hist{prev, pattern(9, 7, 6), pattern(9, 7, 7)};
  // Fails on the first alpha that differs from the current frame. The final comparison also
  // rejects an unchanged output, because a kernel that merely returned its input would otherwise
  // pass.
  auto alpha_kept = [&](const std::vector<uint8_t>& out) {
    for (size_t i = 3; i < out.size(); i += 4) {
      if (out[i] != cur.pixels[i]) return false;
    }
    return out != cur.pixels;  // the effect did something
  };
  for (const auto& [label, apply] : previous_effects()) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(alpha_kept(apply(cur.pixels, 9, 7, &prev).value()));
  }
  for (const auto& [label, apply] : history_effects()) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(alpha_kept(apply(cur.pixels, 9, 7, hist).value()));
  }
}

TEST(TemporalEffects, RgbDelayMixesEachChannelByItsLagAndShiftsInPercent) {
  const CpuFrame cur = solid(4, 2, {100, 100, 100, 7});
  const CpuFrame prev = solid(4, 2, {200, 200, 200, 9});
  auto out = apply_temporal_rgb_delay(cur.pixels, 4, 2, {}, &prev).value();
  // With the default lags red stays at 100, green goes 45 % of the way to 200 and blue 85 %. Alpha
  // is the current 7, not the previous 9.
  EXPECT_EQ(px(out, 4, 1, 1), (std::array<uint8_t, 4>{100, 145, 185, 7}));

  // 10 % of min(400, 200) is 20 px: the red of every pixel comes from 20 px to its left,
  // the left border repeating.
  CpuFrame ramp{std::vector<uint8_t>(400 * 200 * 4), 400, 200};
  for (uint32_t y = 0; y < 200; ++y) {
    // Halving x keeps 400 columns within a byte (0 to 199), so a red value tells which pair of
    // columns it was sampled from.
    for (uint32_t x = 0; x < 400; ++x) ramp.pixels[(y * 400 + x) * 4] = static_cast<uint8_t>(x / 2);
  }
  TemporalRgbDelayParameters p;
  p.redLag = 1;
  p.shiftX = 10;
  // The current frame has no red, so red in the output can only come from the ramp. The width is
  // twice the height, so a percentage taken from the width would shift by 40 px and give 30 at
  // column 100 instead of 40.
  const CpuFrame black = solid(400, 200, {0, 0, 0, 255});
  out = apply_temporal_rgb_delay(black.pixels, 400, 200, p, &ramp).value();
  EXPECT_EQ(px(out, 400, 100, 50)[0], 40);  // column 80
  EXPECT_EQ(px(out, 400, 5, 50)[0], 0);     // clamped to column 0
}

TEST(TemporalEffects, DifferenceShowsMotionAsWhiteAndStillnessAsBlack) {
  TemporalDifferenceParameters p;
  p.colorize = false;
  // A pixel that changed by 0.33 in the motion measure: all of green, 0.33 / 0.7152 of it.
  CpuFrame cur = solid(2, 1, {50, 10, 50, 255});
  CpuFrame prev = solid(2, 1, {50, 10, 50, 255});
  // Only the green of the second pixel changes: 0.33 / 0.7152 * 255 rounds to 118, giving 128.
  // Starting from 10 leaves room below 255. The first pixel stays equal in both frames and is the
  // still case.
  prev.pixels[4 + 1] = static_cast<uint8_t>(10 + std::lround(0.33 / 0.7152 * 255));
  auto out = apply_temporal_difference(cur.pixels, 2, 1, p, &prev).value();
  EXPECT_EQ(px(out, 2, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(px(out, 2, 1, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

TEST(TemporalEffects, SlitScanTakesThePreviousFrameInsideItsBandAroundTheWrap) {
  // A width of 101 makes t = x / 100, so column numbers read directly as hundredths of the frame.
  const CpuFrame cur = solid(101, 1, {0, 0, 0, 255});
  const CpuFrame prev = solid(101, 1, {200, 200, 200, 255});
  TemporalSlitScanParameters p;
  p.orientation = "vertical";
  auto out = apply_temporal_slit_scan(cur.pixels, 101, 1, p, &prev).value();
  EXPECT_EQ(px(out, 101, 50, 0)[0], 200);  // t = 0.5
  EXPECT_EQ(px(out, 101, 33, 0)[0], 200);  // d = 0.17, inside
  EXPECT_EQ(px(out, 101, 0, 0)[0], 0);     // d = 0.5
  const uint8_t fading = px(out, 101, 28, 0)[0];  // d = 0.22, in the soft edge
  EXPECT_GT(fading, 0);
  EXPECT_LT(fading, 200);
  // Positions one whole turn apart must scan alike. Both 1.25 and 0.25 are exact in binary, so the
  // frames can be compared byte for byte without a rounding allowance.
  p.position = 1.25f;
  const auto a = apply_temporal_slit_scan(cur.pixels, 101, 1, p, &prev).value();
  p.position = 0.25f;
  EXPECT_EQ(apply_temporal_slit_scan(cur.pixels, 101, 1, p, &prev).value(), a);
  // A centre at 0.95 with a wide band marks both ends of the frame.
  p.position = 0.95f;
  p.width = 0.1f;
  // Column 100 (t = 1) is 0.05 from the centre. Column 2 (t = 0.02) is 0.07 away through the wrap,
  // though 0.93 away in a straight line. Column 50 is 0.45 away and stays current.
  const auto ends = apply_temporal_slit_scan(cur.pixels, 101, 1, p, &prev).value();
  EXPECT_EQ(px(ends, 101, 100, 0)[0], 200);
  EXPECT_EQ(px(ends, 101, 2, 0)[0], 200);
  EXPECT_EQ(px(ends, 101, 50, 0)[0], 0);
}

TEST(TemporalEffects, FeedbackWarpAtIdentityMixesTowardTheDecayedPreviousPixel) {
  const CpuFrame cur = solid(5, 3, {100, 0, 40, 255});
  const CpuFrame prev = solid(5, 3, {200, 100, 40, 255});
  TemporalFeedbackWarpParameters p;
  // A zoom of 1 leaves each sample on its own pixel, so only decay and feedback act. The decay is
  // above 1 to show that it may brighten, but 200 * 1.2 = 240 stays below 255, so clamping does
  // not hide the arithmetic.
  p.zoom = 1;
  p.decay = 1.2f;
  p.feedback = 0.5f;
  auto out = apply_temporal_feedback_warp(cur.pixels, 5, 3, p, &prev).value();
  // 100 + (240 - 100) / 2, 0 + 120 / 2, 40 + (48 - 40) / 2
  EXPECT_EQ(px(out, 5, 2, 1), (std::array<uint8_t, 4>{170, 60, 44, 255}));
}

TEST(TemporalEffects, PixelSmearOfAnInfiniteDistanceLeavesStillPixelsAlone) {
  // No motion gives m = 0, so the smear moves 0 x infinity: no position; the mix weight is 0.
  const CpuFrame cur = solid(4, 3, {100, 50, 20, 255});
  TemporalPixelSmearParameters p;
  p.distance = std::numeric_limits<float>::infinity();
  p.distanceUnit = "px";
  // The current frame also serves as the previous one, so the motion is exactly zero. A zero
  // weight does not help by itself if the sampled colour is NaN, since 0 * NaN is still NaN.
  EXPECT_EQ(apply_temporal_pixel_smear(cur.pixels, 4, 3, p, &cur).value(), cur.pixels);
}

// 1e39 in a project reads as an infinite angle: the warp, the smear and the trails then turn
// nothing, as at 0, instead of sampling the frame's corner for every pixel.
TEST(TemporalEffects, AnglesBeyondTheFloatRangeTurnLikeZero) {
  const CpuFrame cur = pattern(7, 5, 1);
  const CpuFrame prev = pattern(7, 5, 2);
  // The effect's frame for its parameters `head` followed by `key`: `value`.
  using Render = std::function<std::vector<uint8_t>(const std::string&)>;
  // Builds a text-to-frame function for one effect. `record` supplies the parameter type through
  // decltype and the fallback if the text does not parse. It and `apply` are captured by value
  // because they end with this call; `cur` and `prev` are references and must outlive the returned
  // function.
  const auto render = [&](auto record, auto apply) -> Render {
    return [&cur, &prev, record, apply](const std::string& text) {
      auto r = quorvane::json::from_text<decltype(record)>(text);
      // A non-fatal check is needed here: GoogleTest's ASSERT macros return void, which a lambda
      // that returns a frame cannot do.
      EXPECT_TRUE(r) << text << ": " << r.error();
      return apply(cur.pixels, 7, 5, r.value_or(record), &prev).value();
    };
  };
  const Render warp = render(TemporalFeedbackWarpParameters{}, apply_temporal_feedback_warp);
  const Render smear = render(TemporalPixelSmearParameters{}, apply_temporal_pixel_smear);
  // Each head is an unfinished JSON object that `with` completes, for example
  // {"zoom":1.3,"feedback":0.8,"rotation":1e39}. The heads set a zoom or a distance that moves the
  // samples, so a wrong direction would show in the pixels.
  const struct {
    const char* name;
    Render frame;
    std::string head, key;
  } cases[] = {
      {"warp rotation", warp, R"({"zoom":1.3,"feedback":0.8)", "rotation"},
      {"linear warp angle", warp,
       R"({"warpMode":"linear","linearDistance":2,"linearDistanceUnit":"px","feedback":0.8)",
       "angle"},
      {"smear angle", smear, R"({"threshold":0,"distance":3,"distanceUnit":"px","strength":1)",
       "angle"},
  };
  // The largest float is about 3.4e38, so both texts overflow to an infinity, one of each sign.
  for (const std::string angle : {"1e39", "-1e39"}) {
    for (const auto& c : cases) {
      const auto with = [&](const std::string& v) {
        return c.frame(c.head + R"(,")" + c.key + R"(":)" + v + "}");
      };
      EXPECT_EQ(with(angle), with("0")) << c.name << " " << angle;
    }
    const auto trails =
        quorvane::json::from_text<MotionTrailsParameters>(R"({"angle":)" + angle + "}");
    // Confirms that the text really became an infinity. If the reader rejected or limited it, the
    // direction checks below would pass without testing anything.
    ASSERT_TRUE(trails && std::isinf(trails->angle)) << angle;
    const auto r = resolve_motion_trails_params(*trails, 100, 50);
    ASSERT_TRUE(r);
    // (1, 0) is the cosine and sine of angle 0. The cosine of an infinity is NaN, which would fail
    // both comparisons.
    EXPECT_EQ(r->dir_x, 1.0f) << "trails angle " << angle;
    EXPECT_EQ(r->dir_y, 0.0f) << "trails angle " << angle;
  }
}

// The parameters a project's `text` gives, as the project reader takes them.
template <class Params>
Params params_of(const std::string& text) {
  auto r = quorvane::json::from_text<Params>(text);
  EXPECT_TRUE(r) << text << ": " << r.error();
  return r.value_or(Params{});
}

// The time shear of a 7 x 9 `cur` over `hist` with the parameters a project's `text` gives.
std::vector<uint8_t> time_shear_of(const CpuFrame& cur, const std::vector<CpuFrame>& hist,
                                   const std::string& text) {
  // The size is fixed at 7 x 9, so `cur` and the history frames must be made with it. An error
  // result makes value() throw, which fails the calling test.
  return apply_temporal_time_shear(cur.pixels, 7, 9, params_of<TemporalTimeShearParameters>(text),
                                   hist)
      .value();
}

// A slit scan's position or phase, or a time shear's phase, of 1e39 in a project reads as an
// infinity, which has no fraction: it scans as 0 does, instead of drawing the frame black.
TEST(TemporalEffects, PositionsAndPhasesBeyondTheFloatRangeScanLikeZero) {
  const CpuFrame cur = pattern(7, 9, 1);
  const CpuFrame prev = pattern(7, 9, 2);
  std::vector<CpuFrame> hist;
  // Seeds 3 to 6 differ from those of `cur` and `prev`, so choosing another history frame changes
  // the output.
  for (uint32_t k = 0; k < 4; ++k) hist.push_back(pattern(7, 9, 3 + k));
  using Render = std::function<std::vector<uint8_t>(const std::string&)>;
  const Render slit = [&](const std::string& text) {
    return apply_temporal_slit_scan(cur.pixels, 7, 9, params_of<TemporalSlitScanParameters>(text),
                                    &prev)
        .value();
  };
  const Render shear = [&](const std::string& text) { return time_shear_of(cur, hist, text); };
  const struct {
    const char* name;
    Render frame;
    std::string key;
  } cases[] = {
      {"slit scan position", slit, "position"},
      {"slit scan phase", slit, "phase"},
      {"time shear phase", shear, "phase"},
  };
  for (const std::string turn : {"1e39", "-1e39"}) {
    for (const auto& c : cases) {
      const auto with = [&](const std::string& v) {
        // Completes a record such as {"blend":1,"position":1e39}. Full blend keeps the current
        // frame from diluting a difference between the two scans.
        return c.frame(R"({"blend":1,")" + c.key + R"(":)" + v + "}");
      };
      EXPECT_EQ(with(turn), with("0")) << c.name << " " << turn;
    }
  }
}

// A difference's gain or a time shear's amount of 1e39 in a project reads as an infinity: it
// renders as the largest finite one does (still pixels times the gain are no motion, the
// first row still takes the phase's band) instead of drawing those pixels black.
TEST(TemporalEffects, GainsAndAmountsBeyondTheFloatRangeRenderAsTheLargestFiniteOnes) {
  const CpuFrame cur = pattern(7, 9, 1);
  CpuFrame prev = cur;
  // The frame has 252 bytes and the first 126 are altered; XOR with a nonzero mask changes every
  // byte it touches. The top half therefore moves and the bottom half is identical, which puts an
  // infinite gain against both nonzero and zero motion. Infinity times zero is NaN, so the still
  // half is the delicate one.
  for (size_t i = 0; i < prev.pixels.size() / 2; ++i) prev.pixels[i] ^= 0x55;
  std::vector<CpuFrame> hist;
  for (uint32_t k = 0; k < 4; ++k) hist.push_back(pattern(7, 9, 3 + k));
  using Render = std::function<std::vector<uint8_t>(const std::string&)>;
  const Render difference = [&](const std::string& text) {
    return apply_temporal_difference(cur.pixels, 7, 9,
                                     params_of<TemporalDifferenceParameters>(text), &prev)
        .value();
  };
  const Render shear = [&](const std::string& text) { return time_shear_of(cur, hist, text); };
  // Each text stops after its last key, and `with` appends the value and the closing brace. In the
  // vertical case a phase of 3e38 is a finite float, yet added to an amount of 3.4e38 it passes
  // the float maximum, so overflow can arise from two finite parameters as well.
  const struct {
    const char* name;
    Render frame;
    std::string params;
  } cases[] = {
      {"difference colorized", difference, R"({"blend":0.5,"colorize":true,"gain":)"},
      {"difference inverted", difference,
       R"({"blend":1,"colorize":false,"invert":true,"threshold":0,"gain":)"},
      {"time shear", shear, R"({"blend":1,"depth":4,"phase":0.5,"amount":)"},
      {"time shear vertical", shear,
       R"({"blend":1,"depth":4,"phase":3e38,"orientation":"vertical","amount":)"},
  };
  for (const auto& c : cases) {
    const auto with = [&](const std::string& v) { return c.frame(c.params + v + "}"); };
    // 3.4e38 lies just below the float maximum, so this compares an infinity with a finite
    // neighbour. The next check compares that neighbour with 1e20, showing that the output has
    // already levelled off and does not depend on the exact limit.
    EXPECT_EQ(with("1e39"), with("3.4e38")) << c.name;
    EXPECT_EQ(with("3.4e38"), with("1e20")) << c.name;
  }
}

TEST(TemporalEffects, FreezeHoldoutHoldsStillAreasUnlessRefreshed) {
  const CpuFrame cur = solid(3, 3, {100, 100, 100, 255});
  TemporalFreezeHoldoutParameters p;
  // A decay of 1 keeps the held frame at full brightness, so the expected value comes from the mix
  // alone.
  p.decay = 1;
  auto out = apply_temporal_freeze_holdout(cur.pixels, 3, 3, p, &cur).value();
  EXPECT_EQ(out, cur.pixels);  // identical frames: held toward themselves
  const CpuFrame prev = solid(3, 3, {110, 100, 100, 255});  // motion 0.008: still
  out = apply_temporal_freeze_holdout(cur.pixels, 3, 3, p, &prev).value();
  // The exact mix is 108.5 and rounds up to 109. The red change of 10 gives motion 10 / 255 *
  // 0.2126, about 0.008, low enough to count as still.
  EXPECT_EQ(px(out, 3, 1, 1)[0], 109);  // 100 + 10 * 0.85
  // A full refresh gives the current frame back even where the area is still.
  p.refresh = 1;
  EXPECT_EQ(apply_temporal_freeze_holdout(cur.pixels, 3, 3, p, &prev).value(), cur.pixels);
  // Refresh goes back to 0 first, so the next result is due to `invert` alone: the hold then
  // applies to moving areas, and this frame has none.
  p.refresh = 0;
  p.invert = true;
  EXPECT_EQ(apply_temporal_freeze_holdout(cur.pixels, 3, 3, p, &prev).value(), cur.pixels);
}

TEST(TemporalHistory, SelectionLooksAtSixteenEntriesAndSkipsOtherSizes) {
  std::vector<CpuFrame> hist;
  // Red carries the index of the frame, so the kept list shows which entries were chosen.
  for (uint32_t i = 0; i < 20; ++i) hist.push_back(solid(2, 2, {static_cast<uint8_t>(i), 0, 0, 255}));
  hist[3] = solid(3, 2, {3, 0, 0, 255});
  // This entry still claims 2 x 2 but has 15 bytes, so the selection has to check the buffer
  // length as well as the stated size.
  hist[5].pixels.pop_back();
  const auto kept = select_history_frames(hist, 2, 2, 16);
  // Entries 0 to 15 are looked at, and 3 and 5 are dropped, leaving 14. The last one kept is 15:
  // rejected entries still use up their place and are not replaced by 16 and 17.
  ASSERT_EQ(kept.size(), 14u);
  EXPECT_EQ(kept[2][0], 2);
  EXPECT_EQ(kept[3][0], 4);
  EXPECT_EQ(kept[4][0], 6);
  EXPECT_EQ(kept.back()[0], 15);
}

TEST(TemporalHistory, FrameEchoTakesTheDelayedOrTheOldestKeptFrame) {
  const CpuFrame cur = solid(2, 2, {0, 0, 0, 255});
  const std::vector<CpuFrame> hist{solid(2, 2, {100, 0, 0, 255}), solid(2, 2, {200, 0, 0, 255})};
  TemporalFrameEchoParameters p;
  p.blend = 1;
  p.decay = 1;
  // Only two frames are kept, so a delay of 3 falls back to the oldest, 200.
  EXPECT_EQ(apply_temporal_frame_echo(cur.pixels, 2, 2, p, hist).value()[0], 200);  // delay 3
  // Delays count from 1, the newest frame. A delay of 0 has no frame of its own and gives the same
  // result as 1.
  p.delay = 0;
  EXPECT_EQ(apply_temporal_frame_echo(cur.pixels, 2, 2, p, hist).value()[0], 100);
  p.delay = 1;
  EXPECT_EQ(apply_temporal_frame_echo(cur.pixels, 2, 2, p, hist).value()[0], 100);
}

TEST(TemporalHistory, LongExposureModes) {
  const CpuFrame cur = pattern(4, 4, 9);
  const std::vector<CpuFrame> white(8, solid(4, 4, {255, 255, 255, 255}));
  TemporalLongExposureParameters p;
  p.exposure = 0;
  EXPECT_EQ(apply_temporal_long_exposure(cur.pixels, 4, 4, p, white).value(), cur.pixels);
  p.mode = "additive";
  p.decay = 1;
  p.exposure = 1;
  p.blend = 1;
  const auto out = apply_temporal_long_exposure(cur.pixels, 4, 4, p, white).value();
  // The pattern stays at or below 250, so a colour of 255 shows that the white history was added
  // and clamped. Alpha is left out of the sum.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i % 4 == 3 ? cur.pixels[i] : 255);
  // "Lighten" is not "lighten": the average mode runs.
  p.mode = "Lighten";
  // Exposure 0 is the case already shown above to return the input in the default mode, which
  // makes it the sign that the unknown name fell back to averaging.
  p.exposure = 0;
  EXPECT_EQ(apply_temporal_long_exposure(cur.pixels, 4, 4, p, white).value(), cur.pixels);
}

// An exposure far past the panel's range (3e38, or 1e39 read as an infinity) renders as a
// large one does instead of overflowing into a black frame, in every mode.
TEST(TemporalHistory, LongExposureFarPastThePanelSaturatesInsteadOfTurningBlack) {
  const CpuFrame cur = pattern(5, 4, 9);
  std::vector<CpuFrame> hist;
  for (uint32_t k = 0; k < 8; ++k) hist.push_back(pattern(5, 4, 20 + k));
  for (const std::string mode : {"average", "additive", "lighten"}) {
    const auto with = [&](const std::string& exposure) {
      const auto p = quorvane::json::from_text<TemporalLongExposureParameters>(
          R"({"blend":1,"decay":1.25,"mode":")" + mode + R"(","exposure":)" + exposure + "}");
      EXPECT_TRUE(p) << exposure << ": " << p.error();
      return apply_temporal_long_exposure(cur.pixels, 5, 4,
                                          p.value_or(TemporalLongExposureParameters{}), hist)
          .value();
    };
    // 1e10 is already far into saturation and serves as the reference. 3e38 is finite but
    // overflows when multiplied or summed further, while 1e39 is infinite from the start, so the
    // two reach the limit by different routes.
    const auto large = with("1e10");
    for (const std::string exposure : {"3e38", "1e39"}) {
      EXPECT_EQ(with(exposure), large) << mode << " " << exposure;
    }
  }
}

TEST(TemporalHistory, TimeShearCutsTheFrameIntoBandsOfOlderFrames) {
  const CpuFrame cur = solid(1, 9, {0, 0, 0, 255});
  std::vector<CpuFrame> hist;
  // Frame k has red 10 * (k + 1), so 10 to 40, and the current frame has 0. The mapping in `rows`
  // then gives k for a history frame and -1 for the current one.
  for (uint8_t k = 0; k < 4; ++k) hist.push_back(solid(1, 9, {static_cast<uint8_t>(10 * (k + 1)), 0, 0, 255}));
  TemporalTimeShearParameters p;
  p.orientation = "horizontal";
  p.depth = 4;
  p.blend = 1;
  auto rows = [&] {
    const auto out = apply_temporal_time_shear(cur.pixels, 1, 9, p, hist).value();
    std::vector<int> r;
    for (size_t y = 0; y < 9; ++y) r.push_back(out[y * 4] / 10 - 1);
    return r;
  };
  // y / 8: rows 0-1 quarter 0, 2-3 quarter 1, ...; the last row wraps to the newest frame.
  EXPECT_EQ(rows(), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 0}));
  // A quarter turn is one band of four: row 0 moves to frame 1, and row 6 reaches 0.75 + 0.25 = 1
  // and wraps to frame 0.
  p.phase = 0.25f;
  EXPECT_EQ(rows(), (std::vector<int>{1, 1, 2, 2, 3, 3, 0, 0, 1}));
  // With one frame of depth there is a single band, so the phase, still 0.25, has no visible
  // effect.
  p.depth = 1;
  EXPECT_EQ(rows(), (std::vector<int>(9, 0)));
}

TEST(TemporalHistory, PhosphorKeepsOnlyBrightHistoryAndFadesItWithAge) {
  const CpuFrame cur = solid(1, 1, {10, 10, 10, 255});
  const std::vector<CpuFrame> hist{solid(1, 1, {50, 50, 50, 255}), solid(1, 1, {255, 255, 255, 255})};
  TemporalPhosphorPersistenceParameters p;
  p.blend = 1;
  p.decay = 0.5f;
  p.intensity = 1;
  // Frame 0 is below the threshold; frame 1 glows fully at weight 0.25.
  EXPECT_EQ(apply_temporal_phosphor_persistence(cur.pixels, 1, 1, p, hist).value(),
            (std::vector<uint8_t>{64, 64, 64, 255}));
}

// A history frame's memory handed to the next frame (a new history after a playback restart
// or after the store dropped its oldest frames) keeps its address: the pack answers the bytes
// the frame holds now, not the ones packed from that address before.
// The frame echo's delay at the top of its u32 range reads as any delay beyond the kept
// frames: the oldest kept frame.
TEST(TemporalEffects, AHugeDelayEchoesTheOldestKeptFrame) {
  // Ties the test to the CPU path: the flag is set during static initialization, before a test
  // runs, and is true only if setenv succeeded.
  ASSERT_TRUE(gpu_off);
  const CpuFrame cur = solid(2, 2, {0, 0, 0, 255});
  const std::vector<CpuFrame> hist{solid(2, 2, {100, 0, 0, 255}), solid(2, 2, {200, 0, 0, 255})};
  // 4294967295 is the largest u32: adding 1 wraps to 0, and as a float it rounds to 4294967296,
  // which no longer fits. 4294967040 is the largest float below that bound. An index computed
  // carelessly from either could land on the newest frame, 100.
  for (uint32_t delay : {16u, 4294967040u, 4294967295u}) {
    TemporalFrameEchoParameters echo;
    echo.delay = delay;
    echo.blend = 1;
    echo.decay = 1;
    auto out = apply_temporal_frame_echo(cur.pixels, 2, 2, echo, hist);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)[0], 200) << "delay " << delay;
  }
}

TEST(TemporalHistory, MemoryReusedByAnotherFrameIsPackedAgain) {
  std::vector<uint8_t> frame(16, 7);
  const std::vector<std::span<const uint8_t>> frames{std::span<const uint8_t>(frame)};
  const PackedHistory first = pack_temporal_history(16, frames);
  EXPECT_EQ(*first, std::vector<uint8_t>(16, 7));
  // Rewrites the bytes in place, so address and length stay the same. A cache that compared only
  // those would answer the old sevens.
  std::fill(frame.begin(), frame.end(), 9);
  const PackedHistory second = pack_temporal_history(16, frames);
  EXPECT_EQ(*second, std::vector<uint8_t>(16, 9));
  // `first` still owns its buffer, so the second pack must write to a new one instead of reusing
  // that memory.
  EXPECT_EQ(*first, std::vector<uint8_t>(16, 7));  // an answered buffer never changes
  // Comparing pointers, not contents, shows that the unchanged frame was answered from the kept
  // pack without copying it again.
  EXPECT_EQ(pack_temporal_history(16, frames).get(), second.get());
}

TEST(TemporalHistory, PackingIsSharedPerThreadForTheSameBuffers) {
  const CpuFrame a = pattern(2, 2, 1), b = pattern(2, 2, 2);
  const std::vector<std::span<const uint8_t>> frames{a.pixels, b.pixels};
  const PackedHistory first = pack_temporal_history(16, frames);
  std::vector<uint8_t> joined = a.pixels;
  joined.insert(joined.end(), b.pixels.begin(), b.pixels.end());
  // The pack is the plain concatenation of the frames in the order given, 16 bytes each, with no
  // padding between them.
  EXPECT_EQ(*first, joined);
  EXPECT_EQ(pack_temporal_history(16, frames).get(), first.get());
  PackedHistory elsewhere;
  // The join comes before `elsewhere` is read, so there is no data race. The other thread gets its
  // own buffer with equal bytes, and the handle keeps that buffer alive after the thread has
  // ended.
  std::thread([&] { elsewhere = pack_temporal_history(16, frames); }).join();
  EXPECT_NE(elsewhere.get(), first.get());
  EXPECT_EQ(*elsewhere, joined);
  const CpuFrame a2 = a;  // same contents, another buffer
  const std::vector<std::span<const uint8_t>> copies{a2.pixels, b.pixels};
  // Equal bytes at another address count as a new history. Together with the reuse test above, a
  // pack is shared only when both the addresses and the contents match.
  EXPECT_NE(pack_temporal_history(16, copies).get(), first.get());
}

TEST(TemporalHistory, KindsAndPixelFunctions) {
  EXPECT_TRUE(is_temporal_effect_kind("temporal_frame_echo"));
  EXPECT_TRUE(is_temporal_effect_kind("temporal_data_mosh"));
  EXPECT_FALSE(is_temporal_effect_kind("temporal_echo_custom"));
  // The name must match exactly; the trailing space is enough to reject it.
  EXPECT_FALSE(is_temporal_effect_kind("temporal_frame_echo "));
  EXPECT_TRUE(is_temporal_history_kind("temporal_time_shear"));
  // RGB delay reads a single previous frame, so it is a temporal effect but not a history one.
  EXPECT_FALSE(is_temporal_history_kind("temporal_rgb_delay"));

  const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255}, green[3] = {0, 255, 0};
  EXPECT_FLOAT_EQ(temporal_pixel_difference(black, white), 1.0f);
  // Green alone contributes its luminance weight, and black to white gives the full 1, so the
  // measure runs from 0 to 1.
  EXPECT_FLOAT_EQ(temporal_pixel_difference(black, green), 0.7152f);

  const std::vector<uint8_t> row{0, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0};
  // Red is 0, 100, 200 across three pixels. Coordinates outside the row clamp to the border pixel:
  // -3 reads 0 and 2.5 reads 200. Whole coordinates fall on pixels with no half-pixel offset, so
  // 0.25 gives 0.75 * 0 + 0.25 * 100 = 25.
  EXPECT_FLOAT_EQ(temporal_sample_bilinear(row, 3, 1, -3, 0)[0], 0);
  EXPECT_FLOAT_EQ(temporal_sample_bilinear(row, 3, 1, 2.5f, 0)[0], 200);
  EXPECT_FLOAT_EQ(temporal_sample_bilinear(row, 3, 1, 0.25f, 0)[0], 25);
}

TEST(TemporalPixelSort, RunsOnTheGpuOnly) {
  const CpuFrame cur = pattern(5, 3, 1), prev = pattern(5, 3, 2);
  EXPECT_EQ(run_temporal_pixel_sort(cur.pixels, 5, 3, {}, &prev).error(),
            "GPU disabled by QUORVANE_DISABLE_GPU");
  // Without a previous frame the input is returned before the GPU is needed, so this succeeds even
  // with the GPU off.
  EXPECT_EQ(run_temporal_pixel_sort(cur.pixels, 5, 3, {}, nullptr).value(), cur.pixels);
}

TEST(TemporalPixelSort, IntervalIsAtLeastTwoAndAtMostTheLine) {
  TemporalPixelSortParameters p;  // 8 % of min(50, 20)
  // 8 % of the shorter side, 20, is 1.6 px, and the interval comes out as 2.
  EXPECT_EQ(temporal_pixel_sort_params(p, 50, 20).interval, 2u);
  p.interval = 1;
  p.intervalUnit = "px";
  EXPECT_EQ(temporal_pixel_sort_params(p, 50, 20).interval, 2u);
  // A line of one pixel cannot hold an interval of two, so the line length wins over the minimum.
  EXPECT_EQ(temporal_pixel_sort_params(p, 1, 20).interval, 1u);
  // 1e12 does not fit a uint32_t, and converting such a float is undefined behaviour, so the limit
  // has to apply before the conversion. Vertical lines run along the height, hence 20 and not 50.
  p.interval = 1e12f;
  p.direction = "vertical";
  EXPECT_EQ(temporal_pixel_sort_params(p, 50, 20).interval, 20u);
  EXPECT_EQ(temporal_pixel_sort_params(p, 50, 20).vertical, 1u);
}

TEST(TemporalDataMosh, PassesThroughOrNeedsTheGpu) {
  const CpuFrame cur = pattern(6, 4, 1);
  // The length check comes first here too, ahead of the pass-through for a missing frame.
  EXPECT_EQ(apply_temporal_data_mosh(std::vector<uint8_t>(12), 2, 2, {}, nullptr).error(),
            "Temporal Data Mosh: image size mismatch (expected 16 bytes for 2x2 RGBA, got 12)");
  EXPECT_EQ(apply_temporal_data_mosh(cur.pixels, 6, 4, {}, nullptr).value(), cur.pixels);
  const CpuFrame other = pattern(4, 6, 2);
  EXPECT_EQ(apply_temporal_data_mosh(cur.pixels, 6, 4, {}, &other).value(), cur.pixels);
  // A fully transparent previous frame counts as nothing to mosh from when the current frame has
  // some opacity, so the input comes back without the GPU.
  const CpuFrame clear = solid(6, 4, {9, 9, 9, 0});
  EXPECT_EQ(apply_temporal_data_mosh(cur.pixels, 6, 4, {}, &clear).value(), cur.pixels);
  // Two fully transparent frames still mosh, which needs the GPU.
  EXPECT_EQ(apply_temporal_data_mosh(clear.pixels, 6, 4, {}, &clear).error(),
            "GPU disabled by QUORVANE_DISABLE_GPU");
}

TEST(MotionTrails, ResolutionClampsSamplesAndSkipsIneffectiveTrails) {
  MotionTrailsParameters p;
  p.samples = 0;
  EXPECT_EQ(resolve_motion_trails_params(p, 100, 50)->samples, 1u);
  p.samples = 1000;
  // Blend names are matched exactly: "ADD" falls back to the non-additive blend, and only
  // "additive" among the two turns it on.
  p.blend = "ADD";
  auto r = resolve_motion_trails_params(p, 100, 50);
  EXPECT_EQ(r->samples, 256u);
  EXPECT_FALSE(r->additive);
  EXPECT_FLOAT_EQ(r->length_px, 4.0f);  // 8 % of 50
  p.blend = "additive";
  EXPECT_TRUE(resolve_motion_trails_params(p, 100, 50)->additive);
  p.lengthUnit = "px";
  // A trail this short has no visible effect, so the resolution returns no parameters at all, as
  // it does for zero intensity below.
  p.length = 0.0005f;
  EXPECT_FALSE(resolve_motion_trails_params(p, 100, 50));
  p.length = 3;
  p.intensity = 0;
  EXPECT_FALSE(resolve_motion_trails_params(p, 100, 50));

  TemporalMotionTrailsParameters t;
  t.decay = 0.5f;
  DirGatherParams g = prepare_motion_trails(t, 64, 32);
  EXPECT_EQ(g.mode, 5u);
  EXPECT_EQ(g.samples, 24u);
  // Both expected p5 values fit the decay raised to 8 / samples: 8 / 24 = 1 / 3 here, and 8 in the
  // case below, where zero samples count as one.
  EXPECT_FLOAT_EQ(g.p5, std::pow(0.5f, 1.0f / 3.0f));
  EXPECT_FLOAT_EQ(g.p8, 0.5f);
  t.intensity = 0;
  g = prepare_motion_trails(t, 64, 32);
  EXPECT_EQ(g.mode, 5u);
  // Unlike the resolution above, this function has no empty result. Trails with no effect are
  // expressed as zero samples and zero length, with the mode still set.
  EXPECT_EQ(g.samples, 0u);
  EXPECT_EQ(g.length_px, 0.0f);
  EXPECT_FLOAT_EQ(g.p5, 0.5f * 0.5f * 0.5f * 0.5f * 0.5f * 0.5f * 0.5f * 0.5f);
}

TEST(MotionTrails, DataMoshBlocksAreAtLeastTwoPixelsUnlessTheFrameIsSmaller) {
  TemporalDataMoshParameters p;
  p.moshBlockSize = 1;
  p.moshBlockSizeUnit = "px";
  EXPECT_EQ(resolve_temporal_data_mosh_params(p, 64, 48).block_size, 2u);
  // 64 px divided into blocks of 2 gives 32 across. For the 1 x 1 frame below, the frame size
  // overrides the minimum of two.
  EXPECT_EQ(resolve_temporal_data_mosh_params(p, 64, 48).blocks_across, 32u);
  EXPECT_EQ(resolve_temporal_data_mosh_params(p, 1, 1).block_size, 1u);
  p.searchRadius = 500;
  p.motionScale = 9;
  const auto r = resolve_temporal_data_mosh_params(p, 64, 48);
  // Values beyond the range are limited, not rejected: the radius 500 becomes 64 and the scale 9
  // becomes 4.
  EXPECT_EQ(r.search_radius, 64);
  EXPECT_EQ(r.motion_scale, 4.0f);
}

}  // namespace

namespace quorvane::effects {
// Both arms are declared outside the unnamed namespace, in the namespace of their definitions.
// Inside it they would be different functions with internal linkage, and the calls below would not
// link. The signatures must stay in step with the definitions.
std::expected<CpuArmResult, std::string> run_motion_trails_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_temporal_motion_trails_arm(const CpuArmCall& call);
}  // namespace quorvane::effects

namespace {

TEST(MotionTrailsPaths, SizeAndEmptyFramesOnEveryPath) {
  // One byte short of 10 * 10 * 4 = 400. The wording differs between the single-frame and temporal
  // paths, so the messages also show which path ran.
  const std::vector<uint8_t> short_frame(399);
  MotionTrailsParameters m;
  TemporalMotionTrailsParameters single, temporal;
  temporal.usesTemporalFrames = true;
  EXPECT_EQ(apply_motion_trails(short_frame, 10, 10, m).error(),
            "Motion Trails: image size mismatch (399 vs 400)");
  // A temporal record that does not ask for temporal frames is the single-frame trails.
  EXPECT_EQ(apply_temporal_motion_trails(short_frame, 10, 10, single, nullptr).error(),
            "Motion Trails: image size mismatch (399 vs 400)");
  EXPECT_EQ(apply_temporal_motion_trails(short_frame, 10, 10, temporal, nullptr).error(),
            "Temporal Motion Trails: image size mismatch");
  EXPECT_EQ(apply_motion_trails_temporal(short_frame, 10, 10, m, nullptr).error(),
            "Temporal Motion Trails: image size mismatch");
  EXPECT_TRUE(apply_motion_trails({}, 0, 0, m).value().empty());
  EXPECT_TRUE(apply_temporal_motion_trails({}, 0, 0, single, nullptr).value().empty());
  EXPECT_TRUE(apply_temporal_motion_trails({}, 0, 0, temporal, nullptr).value().empty());
  EXPECT_TRUE(apply_motion_trails_temporal({}, 0, 0, m, nullptr).value().empty());
}

TEST(MotionTrailsPaths, NothingToDrawIsACopyAndTheGpuIsRequiredOtherwise) {
  const CpuFrame f = pattern(6, 5, 3);
  MotionTrailsParameters m;
  // With zero intensity there is nothing to draw, so the copy is returned before a GPU is asked
  // for.
  m.intensity = 0;
  EXPECT_EQ(apply_motion_trails(f.pixels, 6, 5, m).value(), f.pixels);
  m.intensity = 1;
  EXPECT_EQ(apply_motion_trails(f.pixels, 6, 5, m).error(),
            "Motion Trails requires a GPU adapter: GPU disabled by QUORVANE_DISABLE_GPU");
  m.usesTemporalFrames = true;
  EXPECT_EQ(apply_motion_trails_temporal(f.pixels, 6, 5, m, &f).error(),
            "Motion Trails requires a GPU adapter: GPU disabled by QUORVANE_DISABLE_GPU");
  TemporalMotionTrailsParameters t;
  t.usesTemporalFrames = true;
  // This path passes on the bare GPU error, without the "requires a GPU adapter" prefix of the two
  // calls above.
  EXPECT_EQ(apply_temporal_motion_trails(f.pixels, 6, 5, t, &f).error(),
            "GPU disabled by QUORVANE_DISABLE_GPU");
}

TEST(MotionTrailsPaths, ArmsReadTheRecordThePlanAndTheTier) {
  const CpuFrame f = pattern(6, 5, 4);
  // Calls an arm as the dispatcher would, with parameters parsed from JSON text. The same frame is
  // both input and previous output, so the temporal paths have a usable previous frame. The
  // request and the parsed value live until the arm returns.
  auto run = [&](auto arm, const char* text, const EffectExecutionPlan* plan) {
    const auto params = quorvane::json::Value::parse(text);
    DispatchRequest req;
    req.pixels = f.pixels;
    req.width = 6;
    req.height = 5;
    req.previous_output = &f;
    return arm(CpuArmCall{req, params, "motion_trails", plan});
  };
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // reader's own detail after it open.
  EXPECT_EQ(run(run_motion_trails_arm, R"({"intensity":"x"})", nullptr).error().rfind(
                "Invalid motion trails parameters: ", 0),
            0u);
  // The single-frame trails need a plan and fail without one before the GPU is considered. With
  // temporal frames the next call, also without a plan, gets as far as the GPU error.
  EXPECT_EQ(run(run_motion_trails_arm, R"({})", nullptr).error(),
            "Motion Trails execution plan missing");
  EXPECT_EQ(run(run_motion_trails_arm, R"({"usesTemporalFrames":true})", nullptr).error(),
            "Motion Trails requires a GPU adapter: GPU disabled by QUORVANE_DISABLE_GPU");
  EffectExecutionPlan plan;
  // A default plan is enough here, since zero intensity returns the input without drawing.
  EXPECT_EQ(run(run_motion_trails_arm, R"({"intensity":0})", &plan).value().frame.pixels, f.pixels);
  EXPECT_EQ(run(run_temporal_motion_trails_arm, R"({"angle":"x"})", nullptr).error().rfind(
                "Invalid temporal motion trails parameters: ", 0),
            0u);
  EXPECT_EQ(run(run_temporal_motion_trails_arm, R"({"usesTemporalFrames":true})", nullptr).error(),
            "GPU disabled by QUORVANE_DISABLE_GPU");
  // Indexed by tier, 0 to 5. The last two share 256, the same ceiling the resolution applies to
  // the sample count.
  const uint32_t by_tier[] = {16, 32, 128, 192, 256, 256};
  for (uint8_t tier = 0; tier < 6; ++tier) EXPECT_EQ(motion_trails_samples_for_tier(tier), by_tier[tier]);
}

}  // namespace
