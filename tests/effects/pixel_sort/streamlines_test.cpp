/*
 * Tests the walk through a vector field pixel by pixel, the fields themselves, the image gradient,
 * and the division of a frame into sort paths. A walker is reset to a seed and a direction and
 * then asked for pixels until it has none left; the tracer drives such a walker and returns
 * positions, with offsets that mark where each segment begins. Constant fields give results that
 * can be worked out by hand, while curved ones are checked by properties, chiefly that every pixel
 * lies in exactly one path. The later tests go through the mode dispatch and the whole effect,
 * with environment variables set that guard objects clear again.
 */
#include "effects/pixel_sort/streamlines.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "effects/pixel_sort/pixel_sort.h"
#include "effects/pixel_sort/sort_keys.h"

namespace {

using namespace quorvane::effects;

// The lambda captures both components by value and ignores position and frame size, so the field
// is the same everywhere and outlives this call.
VectorField constant(float vx, float vy) {
  return VectorField{CustomField{[vx, vy](float, float, uint32_t, uint32_t) { return FieldVector{vx, vy}; }}};
}

// The seed pixel is not part of the result. An empty result means either that reset refused the
// seed or that the walk ended at once.
std::vector<StreamlinePixel> walk(const VectorField& f, uint32_t w, uint32_t h, uint32_t x, uint32_t y, float sign) {
  auto walker = make_field_walker(f, w, h);
  std::vector<StreamlinePixel> out;
  if (!walker->reset(x, y, sign)) return out;
  while (auto p = walker->next()) out.push_back(*p);
  return out;
}

// Every pixel of the frame in exactly one segment.
void expect_partition(const SegmentList& s, uint32_t w, uint32_t h) {
  ASSERT_EQ(s.positions.size(), static_cast<size_t>(w) * h);
  // Offsets hold one entry more than there are segments; segment i spans offsets[i] to offsets[i +
  // 1], and the last entry is the total.
  ASSERT_EQ(s.offsets.back(), s.positions.size());
  std::vector<int> seen(s.positions.size(), 0);
  for (const PixelPosition& q : s.positions) {
    // Both bounds are asserted before the position is used as an index into seen.
    ASSERT_LT(q.x, w);
    ASSERT_LT(q.y, h);
    ++seen[static_cast<size_t>(q.y) * w + q.x];
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
}

TEST(FieldWalker, StraightRightEndsAtTheFrameEdge) {
  const auto got = walk(constant(1, 0), 10, 10, 5, 5, 1.0f);
  EXPECT_EQ(got, (std::vector<StreamlinePixel>{{6, 5}, {7, 5}, {8, 5}, {9, 5}}));
  // A negative sign walks against the field from the same seed.
  const auto back = walk(constant(1, 0), 10, 10, 5, 5, -1.0f);
  EXPECT_EQ(back, (std::vector<StreamlinePixel>{{4, 5}, {3, 5}, {2, 5}, {1, 5}, {0, 5}}));
}

TEST(FieldWalker, ZeroSeedLongStepsAndClosedOrbits) {
  EXPECT_TRUE(walk(constant(0, 0), 8, 8, 3, 3, 1.0f).empty());
  // A field of length 6 jumps three pixels a step: Bresenham fills the pixels between.
  const auto fast = walk(constant(6, 6), 40, 40, 2, 2, 1.0f);
  ASSERT_FALSE(fast.empty());
  // Starting from the seed makes the loop check the first pixel too: it must touch the seed just
  // as each later pixel touches the one before.
  StreamlinePixel prev{2, 2};
  for (const StreamlinePixel& p : fast) {
    EXPECT_EQ(p.x - prev.x, 1);
    EXPECT_EQ(p.y - prev.y, 1);
    prev = p;
  }
  EXPECT_EQ(fast.back(), (StreamlinePixel{39, 39}));
  // Circles never leave the frame: the budget of 4 × (w + h) half-pixel steps ends the walk.
  const VectorField rings{SpiralField{0.5f, 0.5f, 0.0f}};
  const auto orbit = walk(rings, 30, 30, 22, 15, 1.0f);
  // The orbit has radius 7 around (15, 15), about 44 pixels round, so more than 60 shows that the
  // walk goes on past a full lap.
  EXPECT_GT(orbit.size(), 60u);
  // The budget is 4 × 60 = 240 steps, and the bound allows two pixels for each, 480 in all.
  EXPECT_LE(orbit.size(), 2u * 4u * 60u);
}

TEST(VectorFields, KindsAtTheirEdgeCases) {
  const uint32_t w = 100, h = 50;
  // On pole A the distance is floored at 1; with "same" poles the midpoint is stagnant.
  const DipoleField same{0.3f, 0.5f, 0.7f, 0.5f, DipoleSign::Same};
  // Field positions are fractions of the frame while sample takes pixels: the poles lie at (30,
  // 25) and (70, 25), both 20 pixels from this point, so their pulls cancel.
  const FieldVector mid = sample(same, 50.0f, 25.0f, w, h);
  EXPECT_EQ(mid.x, 0.0f);
  EXPECT_EQ(mid.y, 0.0f);
  const FieldVector on_pole = sample(DipoleField{}, 30.0f, 25.0f, w, h);
  EXPECT_NEAR(on_pole.x, -1.0f, 1e-5f);  // B (opposite sign) at +x pushes the point away
  // Inside the obstacle: zero; far away: the free stream.
  const FlowObstacleField obstacle{0.0f, 0.5f, 0.5f, 0.1f};
  EXPECT_EQ(sample(obstacle, 50.0f, 25.0f, w, h).x, 0.0f);
  EXPECT_NEAR(sample(obstacle, 0.5f, 0.5f, 1000, 1000).x, 1.0f, 1e-3f);
  // No vortex strength: the uniform flow along the angle.
  const FieldVector k = sample(KarmanField{0.5f, 0.15f, 0.05f, 0.0f, 0.0f}, 40.0f, 20.0f, w, h);
  EXPECT_NEAR(k.x, std::cos(0.5f), 1e-6f);
  EXPECT_NEAR(k.y, std::sin(0.5f), 1e-6f);
  // A spiral within one pixel of its centre is stagnant; tightness 5 acts as 2 (outward).
  EXPECT_EQ(sample(SpiralField{0.5f, 0.5f, 0.0f}, 50.4f, 25.4f, w, h).x, 0.0f);
  // The point is ten pixels to the right of the centre (50, 25), so outward means +x.
  const FieldVector out = sample(SpiralField{0.5f, 0.5f, 5.0f}, 60.0f, 25.0f, w, h);
  EXPECT_NEAR(out.x, 1.0f, 1e-5f);
  // Snapping with fewer than three directions leaves 0 and π; zero passes unchanged.
  for (uint32_t n : {0u, 1u, 2u}) {
    // The input points about 77 degrees up, closer to y than to x, yet it lands on the x axis.
    // Taking abs accepts either end of it.
    const FieldVector s = sample(snapped(constant(0.2f, 0.9f), n), 0, 0, w, h);
    EXPECT_NEAR(std::abs(s.x), 1.0f, 1e-6f) << n;
    EXPECT_NEAR(s.y, 0.0f, 1e-6f) << n;
  }
  EXPECT_EQ(sample(snapped(constant(0, 0), 8), 0, 0, w, h).x, 0.0f);
  // Eight directions lie 45 degrees apart; (1, 0.9) is at about 42 degrees and snaps to 45, whose
  // x is √2 / 2.
  const FieldVector eight = sample(snapped(constant(1.0f, 0.9f), 8), 0, 0, w, h);
  EXPECT_NEAR(eight.x, std::numbers::sqrt2_v<float> / 2, 1e-6f);
  // The sampled grid holds its values at integer points and repeats its edges outside.
  const GridField grid{{{0, 0}, {2, 0}, {0, 2}, {2, 2}}, 2, 2};
  // Halfway between the values 0 and 2 in the top row.
  EXPECT_NEAR(sample(grid, 0.5f, 0.0f, w, h).x, 1.0f, 1e-6f);
  // x = 7 is held at column 1 and y = -3 at row 0, where the value is (2, 0).
  EXPECT_NEAR(sample(grid, 7.0f, -3.0f, w, h).x, 2.0f, 1e-6f);
  // Perlin directions are unit vectors everywhere.
  const PerlinField perlin{std::make_shared<const OctaveNoise>(5, 12), 20.0f};
  for (float x : {0.0f, 13.3f, 77.7f}) {
    const FieldVector v = sample(perlin, x, x * 0.5f, w, h);
    EXPECT_NEAR(v.x * v.x + v.y * v.y, 1.0f, 1e-5f);
  }
}

TEST(ImageGradient, StepEdgeUniformAndKernel) {
  const uint32_t w = 8, h = 3;
  std::vector<uint32_t> px(w * h);
  for (uint32_t i = 0; i < px.size(); ++i) px[i] = (i % w) < 4 ? 0xFF000000u : 0xFFFFFFFFu;
  const auto g = compute_image_gradient(px, w, h, 0.0f);
  ASSERT_EQ(g.size(), px.size());
  for (uint32_t x = 0; x < w; ++x) {
    // The step lies between columns 3 and 4. Half the difference of the left and right neighbours
    // is (255 - 0) / 2 = 127.5 at both, and 0 elsewhere.
    const float expected = (x == 3 || x == 4) ? 127.5f : 0.0f;
    EXPECT_NEAR(g[w + x].x, expected, 1e-3f) << x;
    // All rows are alike, so the vertical part is exactly zero.
    EXPECT_EQ(g[w + x].y, 0.0f);
  }
  EXPECT_EQ(build_gaussian_kernel(1, 0.1f).size(), 3u);
  // A single pixel has no differing neighbour, so the blur and the gradient must cope with the
  // frame edge on every side and give zero.
  const auto one = compute_image_gradient(std::vector<uint32_t>{0xFF123456u}, 1, 1, 2.0f);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].x, 0.0f);
  EXPECT_EQ(one[0].y, 0.0f);
  EXPECT_TRUE(compute_image_gradient({}, 0, 4, 1.0f).empty());
}

TEST(Streamlines, BucketOrderIsTotalWithNaN) {
  // NaN compares false with everything under a plain <, which breaks the strict ordering a sort
  // needs. The arguments are two keys and an index for each side, and true means the left side
  // comes first.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(streamline_bucket_order(1, 0, 9, 2, 0, 1));
  EXPECT_TRUE(streamline_bucket_order(1, 0, 9, nan, 0, 1));   // numbers before NaN
  EXPECT_FALSE(streamline_bucket_order(nan, 0, 1, 1, 0, 9));
  EXPECT_TRUE(streamline_bucket_order(nan, 0, 1, nan, 0, 9)); // NaN ties fall to the index
  EXPECT_FALSE(streamline_bucket_order(nan, 0, 9, nan, 0, 9));
  // The second key decides before the index: 0.5 goes ahead of 1.0 although its index 9 is the
  // larger.
  EXPECT_TRUE(streamline_bucket_order(3, 0.5f, 9, 3, 1.0f, 1));
  EXPECT_TRUE(streamline_bucket_order(3, 1.0f, 1, 3, 1.0f, 9));
}

TEST(Streamlines, UniformFieldBandsAndZeroField) {
  const StreamlineParams params{false, 0.0f, 2.0f};
  const VectorField along_x = constant(1, 0), zero = constant(0, 0);
  auto right = make_field_walker(along_x, 64, 64);
  const SegmentList s = trace_streamlines(*right, 64, 64, params);
  expect_partition(s, 64, 64);
  ASSERT_GE(s.segment_count(), 2u);
  for (size_t i = 0; i < s.segment_count(); ++i) {
    ASSERT_GT(s.offsets[i + 1] - s.offsets[i], 1u) << "no one-pixel paths";
    for (uint32_t k = s.offsets[i] + 1; k < s.offsets[i + 1]; ++k) {
      // Equal x is allowed because a path may take in pixels from more than one row; going back
      // against the field is not.
      EXPECT_LE(s.positions[k - 1].x, s.positions[k].x);
    }
  }
  EXPECT_EQ(s.positions[0].y, 0u);
  auto still = make_field_walker(zero, 5, 4);
  const SegmentList z = trace_streamlines(*still, 5, 4, params);
  // No walk leaves a seed in a zero field, so each of the 5 × 4 pixels becomes its own segment, in
  // row order.
  ASSERT_EQ(z.segment_count(), 20u);
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(z.positions[i].x, i % 5);
    EXPECT_EQ(z.positions[i].y, i / 5);
  }
  // Even an empty frame answers with the single offset 0, so offsets.back() stays valid.
  EXPECT_EQ(trace_streamlines(*still, 0, 4, params).offsets, std::vector<uint32_t>{0});
}

TEST(Streamlines, DashesCutLinesIntoPieces) {
  const VectorField along_x = constant(1, 0);
  auto right = make_field_walker(along_x, 64, 16);
  const SegmentList whole = trace_streamlines(*right, 64, 16, {false, 8.0f, 2.0f});
  // The flag turns cutting on and the number after it is the piece length; the run above has the
  // same length with the flag off.
  const SegmentList cut = trace_streamlines(*right, 64, 16, {true, 8.0f, 2.0f});
  const SegmentList below_one = trace_streamlines(*right, 64, 16, {true, 0.5f, 2.0f});
  expect_partition(cut, 64, 16);
  // A full row of 64 cut every 8 pixels gives eight pieces; asking for more than four times as
  // many leaves room for uneven lines.
  EXPECT_GT(cut.segment_count(), whole.segment_count() * 4);
  // A piece length below one pixel leaves the lines whole.
  EXPECT_EQ(below_one.offsets, whole.offsets);
}

constexpr const char* field_modes[] = {"perlin",          "topographic",    "karman",        "flow_obstacle",
                                       "magnetic_dipole", "image_gradient", "image_isophote"};

// Fills in settings for several field modes at once, so that a loop can change the mode alone.
PixelSortParameters field_record(const char* mode, uint32_t w, uint32_t h, float smoothness, bool continuous) {
  PixelSortParameters p;
  p.pathMode = mode;
  p.fieldScale = 15;
  p.fieldOctaves = 3;
  p.fieldSeed = 4;
  p.karmanSpacing = 0.2f;
  p.karmanRadius = 0.06f;
  p.karmanStrength = 2;
  p.obstacleRadius = 0.2f;
  p.obstacleX = 0.4f;
  p.obstacleY = 0.5f;
  p.dipoleAX = 0.25f;
  p.dipoleAY = 0.4f;
  p.dipoleBX = 0.75f;
  p.dipoleBY = 0.6f;
  p.sourceBlur = 2;
  p.wavelength = 9;
  p.curveSmoothness = smoothness;
  p.continuousStreamlines = continuous;
  complete_pixel_sort_parameters(p, static_cast<int32_t>(w), static_cast<int32_t>(h));
  return resolve_pixel_sort_parameters(p);
}

TEST(FieldModes, EveryPixelInExactlyOnePath) {
  const uint32_t w = 41, h = 29;
  std::vector<uint32_t> px(w * h);
  // The fixed seed gives the same picture on every run.
  std::mt19937 gen(3);
  for (uint32_t& v : px) v = (gen() & 0x00FFFFFFu) | 0xFF000000u;
  // The CPU tracers, also where a GPU would take the streamline lane.
  setenv("TROSSENIK_DISABLE_GPU_TRACE", "1", 1);
  // The destructor clears the variable on every way out, including the early return of a failed
  // ASSERT.
  struct Restore {
    ~Restore() { unsetenv("TROSSENIK_DISABLE_GPU_TRACE"); }
  } restore;
  for (const char* mode : field_modes) {
    for (float smoothness : {0.0f, 60.0f, 100.0f}) {
      for (float thickness : {1.0f, 3.0f}) {
        PixelSortParameters p = field_record(mode, w, h, smoothness, smoothness > 50);
        p.intervalThickness = thickness;
        std::vector<int> seen(px.size(), 0);
        size_t longest = 0;
        for (const auto& entry : build_pixel_sort_paths(p, px)) {
          for (const SortRun& r : entry) {
            longest = std::max(longest, r.colours.size());
            for (size_t k = 0; k < r.colours.size(); ++k) {
              const size_t idx = static_cast<size_t>(r.positions[k].y) * w + r.positions[k].x;
              ASSERT_EQ(r.colours[k], px[idx]);
              ++seen[idx];
            }
          }
        }
        // Exactly one visit here, unlike a ribbon: a field mode has to divide up the whole frame.
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }))
            << mode << " " << smoothness << " " << thickness;
        // Single-pixel paths would also pass the check above; a run longer than 4 rules that out.
        EXPECT_GT(longest, 4u) << mode << " " << smoothness << ": paths follow the field";
      }
    }
  }
}

TEST(FieldModes, PieceLengthAndRecordClamps) {
  // The sign is dropped and the fraction cut off: -7.9 gives 7. NaN gives 2.
  EXPECT_EQ(streamline_piece_length(-7.9f), 7u);
  EXPECT_EQ(streamline_piece_length(2.9f), 2u);
  EXPECT_EQ(streamline_piece_length(std::numeric_limits<float>::quiet_NaN()), 2u);
  PixelSortParameters p = field_record("magnetic_dipole", 20, 20, 100, false);
  // Set after the record was resolved, so the field builder itself has to deal with it: the
  // capital letter makes it unknown, and the sign falls back to opposite.
  p.dipoleSign = "Same";
  const auto opposite = analytic_field_for_mode(p);
  ASSERT_TRUE(opposite);
  EXPECT_EQ(std::get<DipoleField>(opposite->kind).sign, DipoleSign::Opposite);
  p.pathMode = "flow_obstacle";
  // A zero radius is raised to 0.001 and a NaN centre becomes 0, so neither reaches the field's
  // arithmetic.
  p.obstacleRadius = 0;
  p.obstacleX = std::numeric_limits<float>::quiet_NaN();
  const auto flow = analytic_field_for_mode(p);
  EXPECT_EQ(std::get<FlowObstacleField>(flow->kind).radius, 0.001f);
  EXPECT_EQ(std::get<FlowObstacleField>(flow->kind).centre_x, 0.0f);
  p.pathMode = "karman";
  p.karmanSpacing = 0;
  EXPECT_EQ(std::get<KarmanField>(analytic_field_for_mode(p)->kind).spacing, 0.01f);
  // Mode names are matched with their case, so this one yields no field.
  p.pathMode = "Perlin";
  EXPECT_FALSE(analytic_field_for_mode(p));
}

TEST(FieldModes, SameOutputOnOneAndEightThreads) {
  // The CPU tracers, whose work the pool spreads; no GPU device at all, since LeakSanitizer's
  // exit scan crashes while eight pool threads and the software driver's threads end together.
  setenv("TROSSENIK_DISABLE_GPU_TRACE", "1", 1);
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  struct Restore {
    ~Restore() {
      unsetenv("TROSSENIK_DISABLE_GPU_TRACE");
      unsetenv("QUORVANE_DISABLE_GPU");
    }
  } restore;
  const uint32_t w = 90, h = 60;
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  std::mt19937 gen(11);
  // Every fourth byte is alpha and stays at 255; the others take the low eight bits of the
  // generator.
  for (size_t i = 0; i < f.size(); ++i) f[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(gen());
  for (const char* mode : {"perlin", "image_isophote", "karman"}) {
    PixelSortParameters p;
    p.pathMode = mode;
    p.fieldScale = 20;
    p.karmanStrength = 1;
    p.sourceBlur = 3;
    p.wavelength = 12;
    p.curveSmoothness = 40;
    p.maxLength = 100;
    p.intervalMode = "all";
    p.quantity = 100;
    complete_pixel_sort_parameters(p, static_cast<int32_t>(w), static_cast<int32_t>(h));
    std::vector<uint8_t> one, eight;
    {
      // The limit lasts as long as the object, hence the separate blocks: TBB applies the smallest
      // limit alive, so this one would otherwise also hold the second run to one thread.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      one = apply_pixel_sort(f, p);
    }
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
      eight = apply_pixel_sort(f, p);
    }
    EXPECT_EQ(one, eight) << mode;
    // Without this, an effect that changed nothing would pass the comparison above.
    EXPECT_NE(one, f) << mode;
  }
}

}  // namespace
