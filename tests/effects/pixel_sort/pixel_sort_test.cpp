/*
 * Checks the pixel sort from the value of a single key up to whole frames, against results worked
 * out by hand or by a slower reference computation. The lower tests build runs directly with
 * run_of and pass them to process_sort_run or the interval splitter. The path tests first give a
 * record its frame size with completed, then resolve it to pixel units and build paths from it,
 * while the effect tests hand a completed record and raw bytes to apply_pixel_sort. Path tests use
 * the pixel's own index as its colour, so a lost, repeated or misplaced pixel shows up at once.
 * Random input comes from fixed seeds, which makes each failure repeatable.
 */
#include "effects/pixel_sort/pixel_sort.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "effects/pixel_sort/antialias.h"
#include "effects/pixel_sort/intervals.h"
#include "effects/pixel_sort/path_generators.h"
#include "effects/pixel_sort/paths.h"
#include "effects/pixel_sort/sort_keys.h"
#include "effects/pixel_sort/sort_run.h"

namespace {

using namespace quorvane::effects;

// Red sits in the lowest byte and alpha in the highest, so rgba(1, 2, 3, 4) stands for the frame
// bytes 1, 2, 3, 4 in that order. Alpha defaults to opaque.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// Alpha bytes are 255 and do not advance the generator; the other bytes are the low eight bits of
// successive draws. The same size and seed give the same frame, which the tests rely on when they
// call this twice instead of keeping a copy.
std::vector<uint8_t> noise_frame(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < f.size(); ++i) f[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(gen());
  return f;
}

// A record as the dispatch leaves it.
PixelSortParameters completed(PixelSortParameters p, int32_t w, int32_t h) {
  // Works on the by-value copy, so a test can keep changing its own record and complete it again
  // for another case.
  complete_pixel_sort_parameters(p, w, h);
  return p;
}

// Pixel i gets position (i, 0), so the run is a horizontal line starting at the left edge, in the
// order of the given colours.
SortRun run_of(std::vector<uint32_t> colours) {
  SortRun r;
  for (size_t i = 0; i < colours.size(); ++i) push_sort_interval(r, colours[i], static_cast<int32_t>(i), 0, 1.0f);
  return r;
}

// Hue is in degrees, 0 to 360, and 0 for grey; saturation reaches 255; intensity is the sum of the
// three colour channels, at most 765. Key names are case-sensitive: "Hue" on (10, 200, 30) yields
// 200, where the real hue would be about 126.
TEST(SortKeys, KeyValues) {
  struct Case {
    const char* key;
    uint32_t colour;
    int32_t value;
  } cases[] = {
      {"hue", rgba(128, 128, 128), 0},   {"hue", rgba(0, 0, 255), 240},   {"hue", rgba(255, 0, 0), 0},
      {"hue", rgba(0, 255, 0), 120},     {"saturation", rgba(128, 128, 128), 0},
      {"saturation", rgba(255, 0, 0), 255}, {"intensity", rgba(255, 255, 255), 765},
      {"minimum", rgba(255, 255, 255), 255}, {"Hue", rgba(10, 200, 30), 200},
      {"", rgba(10, 200, 30), 200},      {"alpha", rgba(1, 2, 3, 77), 77},  {"random", rgba(9, 9, 9), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sort_key_value(static_cast<uint32_t>(parse_sort_key(c.key)), c.colour), c.value) << c.key;
  }
}

// Resolving turns relative settings into absolute ones. With "matchSort" the trigger becomes the
// sort key, and thresholds are percentages of that key's range: 25 % of hue's 360 is 90. A length
// in % is taken of the shorter side, so 10 % of 200 is 20 px. An unknown unit such as "em" keeps
// its number and is relabelled "px".
TEST(SortKeys, ResolvedCopy) {
  PixelSortParameters p;
  p.image_width = 300;
  p.image_height = 200;
  p.trigger = "matchSort";
  p.sortBy = "hue";
  p.thresholdLower = 25;
  p.wavelength = 10;
  p.wavelengthUnit = "%";
  p.amplitude = 10;
  p.amplitudeUnit = "em";
  PixelSortParameters r = resolve_pixel_sort_parameters(p);
  EXPECT_EQ(r.trigger, "hue");
  EXPECT_FLOAT_EQ(r.thresholdLower, 90.0f);
  EXPECT_FLOAT_EQ(r.wavelength, 20.0f);
  EXPECT_FLOAT_EQ(r.amplitude, 10.0f);
  EXPECT_EQ(r.wavelengthUnit, "px");
  EXPECT_EQ(r.amplitudeUnit, "px");

  // The source record still says "matchSort", since resolving returns a copy. A random order has
  // no value to compare with a threshold, so brightness stands in, and 50 % of 255 is 127.5.
  p.sortBy = "random";
  p.thresholdLower = 50;
  EXPECT_EQ(resolve_pixel_sort_parameters(p).trigger, "brightness");
  EXPECT_FLOAT_EQ(resolve_pixel_sort_parameters(p).thresholdLower, 127.5f);
  // The range follows the trigger: 100 % of intensity is 3 × 255 = 765.
  p.trigger = "intensity";
  p.thresholdUpper = 100;
  EXPECT_FLOAT_EQ(resolve_pixel_sort_parameters(p).thresholdUpper, 765.0f);
}

TEST(SortRuns, StableDescendingKeepsPathOrderOfEqualKeys) {
  PixelSortParameters p;
  p.quantity = 100;
  // The direction -1 asks for descending order.
  SortContext ctx{&p, 4, true, -1, std::nullopt};
  // Equal red, different green: the two reds of 50 keep their order.
  SortRun r = run_of({rgba(10, 0, 0), rgba(50, 1, 0), rgba(200, 0, 0), rgba(50, 2, 0)});
  process_sort_run(ctx, r);
  EXPECT_EQ(r.colours, (std::vector<uint32_t>{rgba(200, 0, 0), rgba(50, 1, 0), rgba(50, 2, 0), rgba(10, 0, 0)}));
  // Long runs take the counting sort; the result must be the stable sort's.
  std::vector<uint32_t> many;
  std::mt19937 gen(3);
  for (int i = 0; i < 500; ++i) many.push_back(gen());
  // Both directions are needed because reversing an ascending result would also reverse equal
  // keys. The reference multiplies the key by the direction instead, which leaves ties in input
  // order either way.
  for (int32_t dir : {1, -1}) {
    for (uint32_t key : {1u, 2u, 3u, 7u, 9u}) {
      std::vector<uint32_t> expected = many;
      std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
        return sort_key_value(key, a) * dir < sort_key_value(key, b) * dir;
      });
      std::vector<uint32_t> got = many;
      stable_sort_by_key(got, key, dir);
      EXPECT_EQ(got, expected) << key << " " << dir;
    }
  }
}

// Each case switches on one finishing step for a run that sorts to 10, 20, 30, 40, so the expected
// lists are to be read against that order, not against the input. A shift of 50 rotates by half
// the run, two places, giving 30, 40, 10, 20, and a shift of -100 is a full turn that changes
// nothing.
TEST(SortRuns, FinishingSteps) {
  // Given in descending order, so that a sort that did not take place would not pass for a correct
  // result.
  const std::vector<uint32_t> four = {rgba(40, 0, 0), rgba(30, 0, 0), rgba(20, 0, 0), rgba(10, 0, 0)};
  struct Case {
    const char* name;
    void (*set)(PixelSortParameters&);
    std::vector<uint32_t> expected;
  } cases[] = {
      {"mirror knee 100", [](PixelSortParameters& p) { p.mirror = true, p.mirrorKnee = 100; },
       {rgba(10, 0, 0), rgba(20, 0, 0), rgba(30, 0, 0), rgba(40, 0, 0)}},
      {"mirror knee 0", [](PixelSortParameters& p) { p.mirror = true, p.mirrorKnee = 0; },
       {rgba(10, 0, 0), rgba(10, 0, 0), rgba(10, 0, 0), rgba(10, 0, 0)}},
      {"shift 50", [](PixelSortParameters& p) { p.intervalShift = 50; },
       {rgba(30, 0, 0), rgba(40, 0, 0), rgba(10, 0, 0), rgba(20, 0, 0)}},
      {"shift -100", [](PixelSortParameters& p) { p.intervalShift = -100; },
       {rgba(10, 0, 0), rgba(20, 0, 0), rgba(30, 0, 0), rgba(40, 0, 0)}},
      {"feather full opacity", [](PixelSortParameters& p) { p.feather = true, p.featherKnee = 80, p.featherOpacity = 100; },
       {rgba(10, 0, 0), rgba(20, 0, 0), rgba(30, 0, 0), rgba(40, 0, 0)}},
      {"feather to 0", [](PixelSortParameters& p) { p.feather = true, p.featherKnee = 50, p.featherOpacity = 0; },
       {rgba(10, 0, 0, 0), rgba(20, 0, 0, 128), rgba(30, 0, 0, 128), rgba(40, 0, 0, 0)}},
      {"smoothing", [](PixelSortParameters& p) { p.smoothing = 100; },
       {rgba(10, 0, 0), rgba(20, 0, 0), rgba(30, 0, 0), rgba(40, 0, 0)}},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps the settings of one from leaking into the next.
    PixelSortParameters p;
    p.quantity = 100;
    c.set(p);
    SortContext ctx{&p, 4, false, 1, std::nullopt};
    SortRun r = run_of(four);
    process_sort_run(ctx, r);
    EXPECT_EQ(r.colours, c.expected) << c.name;
  }
}

// The interval blur by its definition: three box passes whose widths come from the
// standard deviation, each value the mean of the 2r + 1 values around it with positions
// past the run taken from its nearer end, rounded half to even.
std::vector<uint32_t> blurred_by_definition(std::vector<uint32_t> c, double blur) {
  const int64_t n = static_cast<int64_t>(c.size());
  // The deviation is the blur percentage of a tenth of the run's length: blur 400 on five pixels
  // gives 4 × 5 / 10 = 2.
  const double sigma = blur / 100.0 * static_cast<double>(n) / 10.0;
  // For a deviation of 2 this is floor(sqrt(17)) = 4. The width must be odd for the box to have a
  // centre pixel, so it drops to 3.
  int64_t w = static_cast<int64_t>(std::floor(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0)));
  if (w % 2 == 0) --w;
  // Number of passes that use the narrower box; the remaining ones use a box two wider. With
  // deviation 2 and width 3 it is -24 / -16 = 1.5, rounded to 2, so the passes have widths 3, 3
  // and 5.
  double m = std::round((12.0 * sigma * sigma - 3.0 * w * w - 12.0 * w - 9.0) / (-4.0 * w - 4.0));
  for (int i = 0; i < 3; ++i) {
    const int64_t r = ((i < m ? w : w + 2) - 1) / 2;
    // Each pass reads only the finished previous pass and writes into this copy. Starting from a
    // copy also carries the alpha byte through, since the loop below touches just the lower three
    // bytes.
    std::vector<uint32_t> next = c;
    for (int64_t t = 0; t < n; ++t) {
      for (int k = 0; k < 3; ++k) {
        int64_t sum = 0;
        for (int64_t j = t - r; j <= t + r; ++j) {
          // Clamping the index repeats the end pixels, so the divisor stays 2r + 1 even where the
          // box hangs over the run.
          sum += (c[static_cast<size_t>(std::clamp<int64_t>(j, 0, n - 1))] >> (8 * k)) & 0xFF;
        }
        const auto v =
            static_cast<uint32_t>(std::nearbyint(static_cast<double>(sum) / (2.0 * r + 1.0)));
        next[static_cast<size_t>(t)] =
            (next[static_cast<size_t>(t)] & ~(0xFFu << (8 * k))) | (v << (8 * k));
      }
    }
    c = std::move(next);
  }
  return c;
}

TEST(SortRuns, IntervalBlurOfAnyWidth) {
  // Red rises along the run, so sorting leaves the order alone and any difference comes from the
  // blur. The alphas differ from pixel to pixel, which would reveal a blurred alpha.
  const std::vector<uint32_t> ramp = {rgba(0, 9, 255, 200), rgba(40, 0, 200), rgba(90, 77, 100, 10),
                                      rgba(160, 3, 30), rgba(255, 250, 0, 0)};
  PixelSortParameters p;
  p.quantity = 100;
  SortContext ctx{&p, 4, true, 1, std::nullopt};  // by red, already in order
  // Boxes narrower than the run, wider than it, and thousands of times wider.
  for (float blur : {30.0f, 400.0f, 1000.0f, 1.0e6f}) {
    // The context was built with the address of p, so it sees each new blur without being rebuilt.
    p.intervalBlur = blur;
    SortRun r = run_of(ramp);
    process_sort_run(ctx, r);
    EXPECT_EQ(r.colours, blurred_by_definition(ramp, blur)) << blur;
  }
  // Boxes far wider than any run settle every channel at the middle of the two end
  // values; alpha is never blurred.
  for (float blur : {1.0e12f, 1.0e30f, 3.4e38f, INFINITY}) {
    // The reference loop would visit every position of these boxes, so the result is compared with
    // its limit instead.
    p.intervalBlur = blur;
    SortRun r = run_of(ramp);
    process_sort_run(ctx, r);
    ASSERT_EQ(r.colours.size(), ramp.size()) << blur;
    for (size_t i = 0; i < ramp.size(); ++i) {
      const uint32_t c = r.colours[i];
      // With half the box past each end, red tends to (0 + 255) / 2 = 127.5 and green to (9 + 250)
      // / 2 = 129.5. The tolerance of 0.5 admits both neighbouring whole values.
      EXPECT_NEAR(double(c & 0xFF), 127.5, 0.5) << blur << " pixel " << i;
      EXPECT_NEAR(double((c >> 8) & 0xFF), 129.5, 0.5) << blur << " pixel " << i;
      EXPECT_NEAR(double((c >> 16) & 0xFF), 127.5, 0.5) << blur << " pixel " << i;
      EXPECT_EQ(c >> 24, ramp[i] >> 24) << blur << " pixel " << i;
    }
  }
}

TEST(SortRuns, QuantitySlotsShuffleAndGradient) {
  PixelSortParameters p;
  p.quantity = 0;
  SortContext ctx{&p, 3, false, 1, std::nullopt};
  // At quantity 0 the run is dropped, and its colours and positions must both go, since they are
  // parallel lists.
  SortRun dropped = run_of({rgba(1, 1, 1), rgba(2, 2, 2)});
  process_sort_run(ctx, dropped);
  EXPECT_TRUE(dropped.colours.empty());
  EXPECT_TRUE(dropped.positions.empty());

  // Takes effect in ctx as well, which refers to p by address.
  p.quantity = 100;
  std::optional<std::vector<uint32_t>> slot_a = std::vector<uint32_t>{7, 8, 9};
  std::optional<std::vector<uint32_t>> slot_b = std::vector<uint32_t>{1};
  SortRun r = run_of({rgba(1, 1, 1), rgba(2, 2, 2)});
  // A filled first slot replaces the run's colours, even with a different length: three values for
  // a run of two. Both slots are emptied by the call.
  process_sort_run(ctx, r, &slot_a, &slot_b);
  EXPECT_EQ(r.colours, (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_FALSE(slot_a.has_value());
  EXPECT_FALSE(slot_b.has_value());

  // This key shuffles instead of sorting. Two equal runs must come out in the same order, so the
  // shuffle may depend only on its input and settings.
  SortContext shuffle{&p, 11, false, 1, std::nullopt};
  std::vector<uint32_t> colours;
  for (uint32_t i = 0; i < 64; ++i) colours.push_back(rgba(i, i, i));
  SortRun s1 = run_of(colours), s2 = run_of(colours);
  process_sort_run(shuffle, s1);
  process_sort_run(shuffle, s2);
  EXPECT_EQ(s1.colours, s2.colours);
  EXPECT_NE(s1.colours, colours);
  // The input rises as packed numbers, so sorting the shuffled colours must give back exactly the
  // input; nothing was lost or repeated.
  std::vector<uint32_t> sorted = s1.colours;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, colours);

  std::array<uint32_t, 256> lut;
  // Entry i has red i, so an output's red tells which table entry it was taken from.
  for (uint32_t i = 0; i < 256; ++i) lut[i] = rgba(i, 0, 0);
  SortContext grad{&p, 3, false, 1, lut};
  SortRun one = run_of({rgba(9, 9, 9)}), two = run_of({rgba(9, 9, 9), rgba(1, 1, 1)});
  process_sort_run(grad, one);
  process_sort_run(grad, two);
  // The entry follows the position in the run, not the pixel's colour: the first pixel takes 0 and
  // the last 255, and a run of one takes 0.
  EXPECT_EQ(one.colours, (std::vector<uint32_t>{rgba(0, 0, 0)}));
  EXPECT_EQ(two.colours, (std::vector<uint32_t>{rgba(0, 0, 0), rgba(255, 0, 0)}));
}

TEST(SortRuns, GradientTableChoice) {
  PixelSortParameters p;
  EXPECT_FALSE(pixel_sort_gradient_table(p).has_value());
  p.gradient = true;
  p.palette = "";
  const auto grey = pixel_sort_gradient_table(p);
  ASSERT_TRUE(grey.has_value());
  EXPECT_EQ((*grey)[0], rgba(0, 0, 0));
  EXPECT_EQ((*grey)[255], rgba(255, 255, 255));
  // The default palette names a preset, which wins over the record's own stops.
  p.stops = {ColorStop{0.0f, "#ff0000", std::nullopt, std::nullopt}, ColorStop{1.0f, "#ff0000", std::nullopt, std::nullopt}};
  // Both stops are the same red, so every entry should be red and the middle one is as good a
  // probe as any.
  const auto own = pixel_sort_gradient_table(p);
  EXPECT_EQ((*own)[128], rgba(255, 0, 0));
  // The stops stay set, so a table different from the one above can only come from the palette.
  p.palette = PixelSortParameters{}.palette;
  EXPECT_NE(*pixel_sort_gradient_table(p), *own);
}

// Interval lengths of splitting one run.
std::vector<size_t> interval_lengths(const IntervalSettings& s, const std::vector<uint32_t>& colours) {
  std::vector<size_t> out;
  for (const SortRun& r : split_run_into_intervals(s, 0, {run_of(colours)})) out.push_back(r.colours.size());
  return out;
}

TEST(Intervals, Modes) {
  PixelSortParameters p;
  const std::vector<uint32_t> grey(12, rgba(100, 100, 100));
  IntervalSettings random;
  random.parameters = &p;
  random.mode = 2;
  random.interval_length = 4;
  // Intervals of 5 with one untouched pixel after each.
  EXPECT_EQ(interval_lengths(random, grey), (std::vector<size_t>{5, 5}));
  // Twelve pixels are 5 + 1 + 5 + 1, so the thirteenth opens a third interval of length 1.
  EXPECT_EQ(interval_lengths(random, std::vector<uint32_t>(13, rgba(100, 100, 100))),
            (std::vector<size_t>{5, 5, 1}));

  IntervalSettings all;
  all.parameters = &p;
  all.mode = 0;
  all.max_length = 0;
  // A maximum length of 0 still leaves one pixel in each interval, so splitting always moves
  // forward here.
  EXPECT_EQ(interval_lengths(all, std::vector<uint32_t>(3, rgba(5, 5, 5))), (std::vector<size_t>{1, 1, 1}));

  // Thresholds truncate: 10.9 .. 20.9 takes red 10 to 20.
  PixelSortParameters t;
  t.thresholdLower = 10.9f;
  t.thresholdUpper = 20.9f;
  IntervalSettings threshold;
  threshold.parameters = &t;
  threshold.mode = 1;
  threshold.max_length = 100;
  threshold.trigger_key = 4;
  threshold.target = 1;
  // Red 9 and 21 fall outside. 10 and 20 form the first interval, 21 ends it, and 15 stands alone
  // before the last pixel.
  EXPECT_EQ(interval_lengths(threshold, {rgba(9, 0, 0), rgba(10, 0, 0), rgba(20, 0, 0), rgba(21, 0, 0),
                                         rgba(15, 0, 0), rgba(0, 0, 0, 0)}),
            (std::vector<size_t>{2, 1}));
  EXPECT_FALSE(pixel_in_interval(0, 0, 1000, 0, 0, 3, 0));
  EXPECT_TRUE(pixel_in_interval(0, 0, 1000, 2, 3, 3, 0));
}

// Thickness is rounded to whole pixels and kept within 1 to 500. 1.4 gives 1, 1.5 gives 2, and 10
// % of the shorter side, 200, gives 20.
TEST(Paths, Thickness) {
  struct Case {
    float value;
    const char* unit;
    uint32_t expected;
  } cases[] = {{1.4f, "px", 1}, {1.5f, "px", 2}, {900.0f, "px", 500}, {10.0f, "%", 20}, {-3.0f, "px", 1}};
  for (const Case& c : cases) {
    PixelSortParameters p;
    p.image_width = 300;
    p.image_height = 200;
    p.intervalThickness = c.value;
    p.intervalThicknessUnit = c.unit;
    EXPECT_EQ(path_thickness(p), c.expected) << c.value << c.unit;
  }
}

TEST(Paths, EveryPixelInExactlyOnePath) {
  const uint32_t w = 37, h = 23;
  std::vector<uint32_t> px(w * h);
  // The colour is the pixel's index, so a run's colour can be checked against its position.
  for (uint32_t i = 0; i < px.size(); ++i) px[i] = i;
  for (const char* mode : {"linear", "wave", "zigzag", "curve", "sweep", "blast", "radial", "circular", "spiral", "rain"}) {
  for (float degrees : {0.0f, 30.0f, 90.01f, 200.0f}) {
    for (float thickness : {1.0f, 2.0f, 5.0f}) {
      PixelSortParameters p;
      p.angle = degrees;
      p.intervalThickness = thickness;
      p.pathMode = mode;
      p.amplitude = 4;
      p.wavelength = 5;
      p.pathScale = 30;
      p.sweepExponent = 1.5f;
      p.xOrigin = 30;
      p.yOrigin = 60;
      p.randomOffset = 0.5f;
      p.blastOriginX = 0.2f;
      p.blastOriginY = 0.7f;
      // Only 200 degrees gets the negative tightness, and only 90.01 and 200 get the lower
      // smoothness below, so the angle list also varies these two settings.
      p.fieldTightness = degrees > 100 ? -1.0f : 1.3f;
      p.rainAngle = degrees;
      p.rainNoiseScale = 6;
      p.rainNoiseAmplitude = 5;
      p.curveSmoothness = degrees > 50 ? 40.0f : 100.0f;
      // Completing must come first: resolving needs the frame size to turn percentages into
      // pixels.
      p = resolve_pixel_sort_parameters(completed(p, w, h));
      std::vector<int> seen(px.size(), 0);
      for (const auto& entry : build_pixel_sort_paths(p, px)) {
        for (const SortRun& r : entry) {
          for (size_t k = 0; k < r.colours.size(); ++k) {
            const size_t idx = static_cast<size_t>(r.positions[k].y) * w + r.positions[k].x;
            ASSERT_EQ(r.colours[k], idx);
            ++seen[idx];
          }
        }
      }
      // A count of 0 means the pixel would be lost from the sorted frame, and 2 means two paths
      // would write it.
      EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }))
          << mode << " " << degrees << " " << thickness;
    }
  }
  }
}

TEST(PathGenerators, Shapes) {
  // Columns walked bottom to top at θ = −π/2.
  const GeneratedPaths cols = generate(LinearField{-std::numbers::pi_v<float> / 2}, 3, 2);
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0][0].y, 1u);
  EXPECT_EQ(cols[2][1].x, 2u);
  // A wave without amplitude is the straight bands.
  const auto same = [](const GeneratedPaths& a, const GeneratedPaths& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].size() != b[i].size()) return false;
      for (size_t k = 0; k < a[i].size(); ++k) {
        if (a[i][k].x != b[i][k].x || a[i][k].y != b[i][k].y) return false;
      }
    }
    return true;
  };
  // Exact comparison, including the order of paths and of pixels within them.
  EXPECT_TRUE(same(generate(WaveField{0.4f, 0.0f, 9.0f, 0.0f, 1.0f}, 20, 15), generate(LinearField{0.4f}, 20, 15)));
  EXPECT_TRUE(same(generate(CurveField{0.4f, 0.0f, 1.0f}, 20, 15), generate(LinearField{0.4f}, 20, 15)));
  // One sector a pixel of the largest circle inside the frame: 315 rays on 200 × 100.
  EXPECT_EQ(generate(RadialField{0.5f, 0.5f, 0.0f}, 200, 100).size(), 315u);
  // Blast from the middle of the left edge: row H/2 is one straight path from left to right.
  const GeneratedPaths blast = generate(BlastField{0.0f, 0.5f}, 16, 8);
  const auto row = std::find_if(blast.begin(), blast.end(), [](const auto& p) { return p.front().y == 4 && p.back().y == 4; });
  // Stops the test before the iterator is dereferenced if no such path exists.
  ASSERT_NE(row, blast.end());
  EXPECT_EQ(row->size(), 16u);
  EXPECT_EQ(row->front().x, 0u);
  // Rain without amplitude is the straight bands; the same seed gives the same paths.
  EXPECT_TRUE(same(generate(RainField{0.4f, 8.0f, 0.0f, 3}, 20, 15), generate(LinearField{0.4f}, 20, 15)));
  EXPECT_TRUE(same(generate(RainField{0.4f, 8.0f, 6.0f, 3}, 20, 15), generate(RainField{0.4f, 8.0f, 6.0f, 3}, 20, 15)));
  EXPECT_FALSE(same(generate(RainField{0.4f, 8.0f, 6.0f, 3}, 20, 15), generate(LinearField{0.4f}, 20, 15)));
  // Spiral steps from the curve smoothness; tightness 0 gives the centre pixels and rings.
  struct Steps {
    float smoothness;
    uint32_t steps;
  } steps[] = {{0, 8}, {-5, 8}, {50, 70}, {99, 360}, {99.5f, 0}};
  // Negative smoothness behaves like 0, and past 99 the count drops to 0 instead of growing beyond
  // 360.
  for (const Steps& c : steps) EXPECT_EQ(spiral_curve_steps(c.smoothness), c.steps) << c.smoothness;
  const GeneratedPaths rings = generate(SpiralPathField{0.5f, 0.5f, 0.0f, 0}, 9, 9);
  EXPECT_EQ(rings.front().size(), 1u);
  // The first ring around the centre pixel is its eight neighbours.
  EXPECT_EQ(rings[1].size(), 8u);
  // Negative tightness walks each arm the other way.
  const GeneratedPaths out = generate(SpiralPathField{0.5f, 0.5f, 1.0f, 0}, 24, 24);
  const GeneratedPaths in = generate(SpiralPathField{0.5f, 0.5f, -1.0f, 0}, 24, 24);
  ASSERT_GT(out.size(), 2u);
  // Measured between pixel centres and the middle of the 24 × 24 frame, which lies on a pixel
  // corner at (12, 12).
  const auto dist = [](const PixelPosition& q) { return std::hypot(q.x + 0.5 - 12.0, q.y + 0.5 - 12.0); };
  EXPECT_LT(dist(out[1].front()), dist(out[1].back()));
  EXPECT_GT(dist(in[1].front()), dist(in[1].back()));
  // Rings: the centre pixel of an odd frame is ring 0, alone.
  EXPECT_EQ(generate(CircularField{0.5f, 0.5f, 0.0f, 0.0f}, 5, 5).front().size(), 1u);
}

TEST(PathGenerators, HugeDisplacementsKeepEveryPixelOnce) {
  // Displacements far beyond the frame push the band numbers to the ends of their range;
  // the bands still hold every pixel once, walked in increasing t.
  const uint32_t w = 9, h = 7;
  const std::vector<GeneratedPaths> cases = {
      generate(WaveField{0.3f, 1e12f, 2.0f, 0.0f, 1.0f}, w, h),
      generate(ZigzagField{{0.3f, -3e20f, 1.0f, 0.0f, 1.0f}}, w, h),
      generate(CurveField{0.2f, 1e15f, 1.0f}, w, h),
      generate(SweepField{0.0f, 9.0f, 1e6f, 40.0f, 0}, w, h),
      generate(RainField{0.5f, 1.0f, 1e30f, 7}, w, h),
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<int> seen(size_t{w} * h, 0);
    for (const auto& path : cases[c]) {
      // The counts below would not notice an empty path, so it is ruled out separately.
      ASSERT_FALSE(path.empty()) << c;
      for (const PixelPosition& q : path) ++seen[size_t{q.y} * w + q.x];
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; })) << c;
  }
}

// The shortcut applies when the angle is a multiple of 90 degrees within a small tolerance, which
// admits 90.001 but not 90.01, and the rounded thickness is 1. Thickness 1.4 still qualifies,
// while 1.5 rounds to 2.
TEST(Paths, FastCardinalAngles) {
  const uint32_t w = 4, h = 3;
  std::vector<uint32_t> px(w * h);
  for (uint32_t i = 0; i < px.size(); ++i) px[i] = i;
  struct Case {
    float degrees;
    float thickness;
    bool fast;
  } cases[] = {{90.0f, 1.0f, true}, {90.001f, 1.0f, true}, {90.01f, 1.0f, false},
               {0.0f, 1.4f, true},  {0.0f, 1.5f, false},   {270.0f, 1.0f, true}};
  for (const Case& c : cases) {
    PixelSortParameters p;
    p.pathMode = "linear";
    p.angle = c.degrees;
    p.intervalThickness = c.thickness;
    const auto fast = fast_cardinal_paths(resolve_pixel_sort_parameters(completed(p, w, h)), px);
    EXPECT_EQ(fast.has_value(), c.fast) << c.degrees << " " << c.thickness;
  }
  PixelSortParameters p;
  p.pathMode = "linear";
  p.angle = 90.0f;
  const auto cols = fast_cardinal_paths(resolve_pixel_sort_parameters(completed(p, w, h)), px);
  ASSERT_EQ(cols->size(), w);
  // At 90 degrees the columns run from top to bottom: column 1 of a frame four wide holds the
  // indices 1, 1 + 4 and 1 + 8.
  EXPECT_EQ((*cols)[1][0].colours, (std::vector<uint32_t>{1, 5, 9}));
  // The spiral buffer's rows: the same list as the straight paths at angle 0.
  PixelSortParameters spiral;
  spiral.pathMode = "linearSpiral";
  PixelSortParameters rs = resolve_pixel_sort_parameters(completed(spiral, w, h));
  // Set on the resolved copy, so both builders below receive the same angle.
  rs.angle = 0.0f;
  const auto rows = fast_cardinal_paths(rs, px);
  const SortPathList built = build_pixel_sort_paths(rs, px);
  ASSERT_TRUE(rows.has_value());
  // Must hold before the loop indexes both lists with the same counter.
  ASSERT_EQ(rows->size(), built.size());
  for (size_t i = 0; i < built.size(); ++i) EXPECT_EQ((*rows)[i][0].colours, built[i][0].colours);
  // The variable is read on every call, as the same call succeeded earlier in this test. It
  // belongs to the whole process, so it has to be removed again before later tests run.
  setenv("TROSSENIK_DISABLE_FAST_CARDINAL_PIXEL_SORT", "", 1);
  EXPECT_FALSE(fast_cardinal_paths(resolve_pixel_sort_parameters(completed(p, w, h)), px).has_value());
  unsetenv("TROSSENIK_DISABLE_FAST_CARDINAL_PIXEL_SORT");
}

TEST(Paths, ThickBrushClaimsAndLeftovers) {
  SegmentList segs;
  segs.positions = {{0, 1}, {0, 1}};
  // Segment i covers the positions from offsets[i] up to offsets[i + 1], so the list has one entry
  // more than there are segments.
  segs.offsets = {0, 1, 2};
  std::vector<uint32_t> px(1 * 4);
  for (uint32_t i = 0; i < 4; ++i) px[i] = i;
  // One pixel wide: the brush is clipped to column 0; the second segment sits on a taken
  // pixel and gets an empty run; the last row is left over.
  const SortPathList list = build_path_intervals(segs, 1, 2, px);
  // Two segments plus one path for the leftover pixel. The emptied segment keeps its place, so
  // list indices still match segment indices.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0][0].colours, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(list[1][0].colours.empty());
  EXPECT_EQ(list[2][0].colours, (std::vector<uint32_t>{3}));
}

TEST(Spiral, OrderAndRoundTrip) {
  const std::vector<uint8_t> f = noise_frame(3, 2, 1);
  const SpiralPixels s = linearize_spiral(f, 3, 2);
  const size_t order[] = {0, 1, 2, 5, 4, 3};  // (0,0) (1,0) (2,0) (2,1) (1,1) (0,1)
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(s.pixels[k * 4], f[order[k] * 4]) << k;
  // The loop above compares red bytes only; the round trip covers every channel.
  EXPECT_EQ(unspiral_pixels(3, 2, s.pixels, s.index_map), f);
}

TEST(PixelSortEffect, RowSortAndOnlySorted) {
  // One row of four pixels sorted by brightness, ascending.
  const std::vector<uint8_t> f = {200, 0, 0, 255, 10, 0, 0, 255, 90, 0, 0, 255, 50, 0, 0, 255};
  PixelSortParameters p;
  p.maxLength = 100;
  p.intervalMode = "all";
  // Blending would alter the sorted values, so it is off for the exact comparisons.
  p.pathAntialias = 0;
  p.quantity = 100;
  p.pathMode = "linear";
  const auto out = apply_pixel_sort(f, completed(p, 4, 1));
  EXPECT_EQ(out, (std::vector<uint8_t>{10, 0, 0, 255, 50, 0, 0, 255, 90, 0, 0, 255, 200, 0, 0, 255}));

  // Only the pixels inside the red threshold are sorted; onlySorted clears the rest.
  const std::vector<uint8_t> g = {10, 0, 0, 255, 200, 0, 0, 255, 90, 0, 0, 255, 50, 0, 0, 255};
  p.onlySorted = true;
  p.intervalMode = "";
  p.target = "inclusive";
  p.trigger = "red";
  // Percentages of red's range: 30 becomes 76.5, cut to 76, and 100 becomes 255. So 200 and 90 are
  // sorted, while 10 and 50 fall below and are cleared, alpha included.
  p.thresholdLower = 30;
  p.thresholdUpper = 100;
  const auto only = apply_pixel_sort(g, completed(p, 4, 1));
  EXPECT_EQ(only, (std::vector<uint8_t>{0, 0, 0, 0, 90, 0, 0, 255, 200, 0, 0, 255, 0, 0, 0, 0}));
  EXPECT_TRUE(apply_pixel_sort({}, completed(p, 0, 0)).empty());
}

TEST(PixelSortEffect, SameOutputOnOneAndEightThreads) {
  const uint32_t w = 160, h = 120;
  const std::vector<uint8_t> f = noise_frame(w, h, 7);
  PixelSortParameters p;
  p.pathMode = "linear";
  p.angle = 33;
  p.intervalThickness = 3;
  p.maxLength = 40;
  p.thresholdLower = 20;
  p.thresholdUpper = 80;
  p.target = "inclusive";
  p.intervalLength = 30;
  p.randomOffset = 0.5f;
  p.quantity = 70;
  p.feather = true;
  p.intervalBlur = 30;
  p.pathAntialias = 60;
  for (const char* mode : {"linear", "linearSpiral"}) {
    p.pathMode = mode;
    const PixelSortParameters c = completed(p, w, h);
    std::vector<uint8_t> one, eight;
    {
      // The limit lasts as long as this object, and TBB applies the smallest active one. The block
      // must therefore end before the run with eight threads starts.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      one = apply_pixel_sort(f, c);
    }
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
      eight = apply_pixel_sort(f, c);
    }
    EXPECT_EQ(one, eight) << mode;
    // Two untouched frames would also be equal, so the effect must be shown to have changed
    // something.
    EXPECT_NE(one, f) << mode;
  }
}

TEST(Antialias, WeightsAndPassThrough) {
  const std::vector<uint8_t> black = {0, 0, 0, 255}, white = {255, 255, 255, 255};
  const std::vector<uint8_t> red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
  EXPECT_FLOAT_EQ(change_mask_weight(black, black, 0), 0.0f);
  EXPECT_FLOAT_EQ(change_mask_weight(black, white, 0), 1.0f);
  // The colour differences add up to 255 + 0 + 255 = 510 of a possible 765, and the factor 0.7
  // brings the weight to about 0.467.
  EXPECT_NEAR(change_mask_weight(red, blue, 0), 510.0f / 765.0f * 0.7f, 1e-5);
  const std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Coordinates outside the frame are moved to the nearest edge pixel: (-1, -1) reads (0, 0) and
  // (2, 2) reads (1, 1).
  EXPECT_EQ(sample_rgba_clamped(frame, 2, 2, -1, -1), rgba(1, 2, 3, 4));
  EXPECT_EQ(sample_rgba_clamped(frame, 2, 2, 2, 2), rgba(13, 14, 15, 16));

  const uint32_t w = 24, h = 16;
  const std::vector<uint8_t> src = noise_frame(w, h, 2);
  std::vector<uint8_t> sorted = noise_frame(w, h, 3);
  // The source has alpha 255, so a 10 in the output can only have been kept from the sorted frame.
  for (size_t i = 3; i < sorted.size(); i += 4) sorted[i] = 10;
  // Strength 0 returns the sorted frame, and identical inputs have no change to soften even at
  // 100.
  EXPECT_EQ(antialias_sorted_paths_cpu(src, sorted, w, h, 0), sorted);
  EXPECT_EQ(antialias_sorted_paths_cpu(src, src, w, h, 100), src);
  const auto out = antialias_sorted_paths_cpu(src, sorted, w, h, 250);
  EXPECT_NE(out, sorted);
  for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 10);
  // In a frame one pixel wide the side neighbours lie outside; the output must still have 1 × 5 ×
  // 4 = 20 bytes.
  EXPECT_EQ(antialias_sorted_paths_cpu(noise_frame(1, 5, 4), noise_frame(1, 5, 5), 1, 5, 100).size(), 20u);
}

}  // namespace
