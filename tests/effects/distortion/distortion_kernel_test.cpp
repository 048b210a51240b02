/*
 * Drives the image distortion at two depths: whole frames go through apply_distortion with
 * unresolved parameters, while single rows go straight to distortion_kernel with resolved values.
 * Between the two stands distortion_resident_params, which clamps, rounds and turns lengths into
 * pixels for a given frame size, and its result also feeds the block built by
 * resolve_distortion_params. Seeded noise is the usual input because a sample taken from the wrong
 * place then shows up as different bytes. A flat grey frame and a numbered row take its place
 * where added light or the column that was read has to be told from the output.
 */
#include "effects/distortion/distortion_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace quorvane::effects;

// Fills all four channels, alpha included, from a fixed seed, so the frame is the same on each run
// and a failed comparison can be repeated. The byte is taken from the top of the state because the
// low bits of such a multiply-and-add generator repeat after short periods.
std::vector<uint8_t> noise_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  uint32_t s = 12345;
  for (auto& b : f) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return f;
}

// Reports the error text on failure and returns an empty frame rather than stopping, since an
// ASSERT cannot be used in a function that returns a value. A caller that expects the output to
// differ from the source must therefore check its size first: an empty vector differs too.
std::vector<uint8_t> run(const std::vector<uint8_t>& src, uint32_t w, uint32_t h,
                         const DistortionParameters& p) {
  auto out = apply_distortion(src, w, h, p);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  return out ? *out : std::vector<uint8_t>{};
}

TEST(DistortionModes, TextsSelectTheirModesAndUnknownTextsFail) {
  struct Case {
    const char* type;
    const char* lens;
    int mode;
  };
  // The lens text decides among the dimension_lens modes: "spoon" gives 15 and "observer" 14,
  // while "Spoon" matches neither and gives 8 without an error. Two type names, starburst and
  // starburst_warp, share mode 9.
  const Case cases[] = {{"wave", "", 0},           {"kaleidoscope", "", 7},
                        {"starburst", "", 9},      {"starburst_warp", "", 9},
                        {"prism_refraction", "", 11}, {"atmospheric_shimmer", "", 12},
                        {"glitch_machine", "", 17}, {"dimension_lens", "spoon", 15},
                        {"dimension_lens", "observer", 14}, {"dimension_lens", "Spoon", 8}};
  for (const Case& c : cases) {
    auto m = distortion_mode_of(c.type, c.lens);
    ASSERT_TRUE(m.has_value()) << c.type;
    EXPECT_EQ(static_cast<int>(*m), c.mode) << c.type << " " << c.lens;
  }
  // Type names are matched by exact case as well, but here a miss is an error that quotes the
  // text, not a fallback as with the lens.
  DistortionParameters p;
  p.distortionType = "Wave";
  auto out = apply_distortion(noise_frame(2, 2), 2, 2, p);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Unknown distortion type: Wave");
}

TEST(DistortionResolve, ClampsRoundsAndFoldsTurns) {
  DistortionParameters p;
  // Each value lies outside its range or off its grid. One segment becomes 2, 100 rays become 64,
  // 1.4 facets end at 2, and the seeds are held to 0 and 9999. A zoom of 0 gives the inverse 100,
  // as a zoom of 0.01 would, so there is no division by zero. A phase counts in turns, and -0.25
  // folds to 0.75.
  p.kaleidoSegments = 1;
  p.kaleidoZoom = 0;
  p.starburstRays = 100;
  p.prismFacets = 1.4f;
  p.tearSeed = -5;
  p.smearSeed = 12345;
  p.phoenixPhase = -0.25f;
  auto r = distortion_resident_params(p, 100, 50);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kaleido_segments, 2.0f);
  EXPECT_FLOAT_EQ(r->kaleido_inverse_zoom, 100.0f);
  EXPECT_EQ(r->starburst_rays, 64.0f);
  EXPECT_EQ(r->prism_facets, 2.0f);
  EXPECT_EQ(r->tear_seed, 0.0f);
  EXPECT_EQ(r->smear_seed, 9999.0f);
  EXPECT_FLOAT_EQ(r->phoenix_phase, 0.75f);
  // Percent lengths are of the short side; the amplitude default is 3 %.
  EXPECT_FLOAT_EQ(r->amplitude, 1.5f);
}

TEST(DistortionResolve, EndlessAnglesCountAsZeroAndEndlessTearsAsTheFarthest) {
  // 1e39 reads as infinity: an angle without direction counts as 0, a tear or smear distance
  // acts as the farthest one (1e30 px) and a kaleidoscope segment count as the most (1e30
  // segments: every direction reads along the rotation ray); the warp block stays finite and the CPU frame is the
  // one of the finite form.
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* type;
    float DistortionParameters::*field;
    float endless, finite;
  };
  const Case cases[] = {
      {"wave", &DistortionParameters::angle, inf, 0},
      {"wave", &DistortionParameters::phase, -inf, 0},
      {"swirl", &DistortionParameters::swirlAngle, inf, 0},
      {"twirl", &DistortionParameters::twirlAngle, -inf, 0},
      {"kaleidoscope", &DistortionParameters::kaleidoRotation, inf, 0},
      {"starburst_warp", &DistortionParameters::starburstRotation, inf, 0},
      {"phoenix_flow", &DistortionParameters::phoenixRotation, inf, 0},
      {"prismatic_refraction", &DistortionParameters::prismAngle, -inf, 0},
      {"spectral_tear", &DistortionParameters::tearAngle, inf, 0},
      {"spectral_smear", &DistortionParameters::smearAngle, inf, 0},
      {"spectral_tear", &DistortionParameters::tearDistance, inf, 1e30f},
      {"spectral_smear", &DistortionParameters::smearDistance, inf, 1e30f},
      {"kaleidoscope", &DistortionParameters::kaleidoSegments, inf, 1e30f},
  };
  const auto src = noise_frame(12, 9);
  for (const Case& c : cases) {
    // Both sets start from the same defaults and differ in one field, so a difference in the block
    // or in the frame can come from that field alone.
    DistortionParameters endless, finite;
    endless.distortionType = finite.distortionType = c.type;
    // Pixel units keep the finite twin at exactly 1e30. As a percentage of the 9-pixel short side
    // it would come to 9e28 and no longer stand for the farthest distance.
    endless.tearDistanceUnit = finite.tearDistanceUnit = "px";
    endless.smearDistanceUnit = finite.smearDistanceUnit = "px";
    endless.*c.field = c.endless;
    finite.*c.field = c.finite;
    auto a = distortion_resident_params(endless, 12, 9);
    auto b = distortion_resident_params(finite, 12, 9);
    ASSERT_TRUE(a && b) << c.type;
    const auto block = resolve_distortion_params(*a, 12, 9);
    const auto want = resolve_distortion_params(*b, 12, 9);
    // The nine payload vectors after the four header words.
    float lanes[36], want_lanes[36];
    // Copying past the 16 header bytes reads the block as 36 plain floats, four for each of the
    // nine vectors, without naming its members. A member added to the payload changes this count.
    std::memcpy(lanes, reinterpret_cast<const char*>(&block) + 16, sizeof lanes);
    std::memcpy(want_lanes, reinterpret_cast<const char*>(&want) + 16, sizeof want_lanes);
    // Finiteness is tested apart from equality because two infinite lanes would compare equal and
    // hide the value that must not reach the block.
    for (int i = 0; i < 36; ++i) {
      EXPECT_TRUE(std::isfinite(lanes[i])) << c.type << " lane " << i;
      EXPECT_EQ(lanes[i], want_lanes[i]) << c.type << " lane " << i;
    }
    EXPECT_EQ(run(src, 12, 9, endless), run(src, 12, 9, finite)) << c.type;
  }
}

// One strength field at a time is set to 0 and the others keep their defaults, among them the
// non-zero chromatic amounts of starburst, phoenix_flow and heat_mirage. The colour split
// therefore has to vanish along with the displacement. The comparison is byte for byte, so a
// sample with no offset must return its source pixel exactly, alpha included.
TEST(DistortionKernel, ZeroStrengthLeavesTheFrameUnchanged) {
  const uint32_t w = 37, h = 23;
  const auto src = noise_frame(w, h);
  struct Case {
    const char* type;
    void (*zero)(DistortionParameters&);
  };
  const Case cases[] = {
      {"wave", [](DistortionParameters& p) { p.amplitude = 0; }},
      {"ripple", [](DistortionParameters& p) { p.amplitude = 0; }},
      {"starburst", [](DistortionParameters& p) { p.starburstScale = 0; }},
      {"phoenix_flow", [](DistortionParameters& p) { p.phoenixPower = 0; }},
      {"heat_mirage", [](DistortionParameters& p) { p.mirageAmount = 0; }},
      {"spectral_tear", [](DistortionParameters& p) { p.tearDistance = 0; }},
      {"spectral_smear", [](DistortionParameters& p) { p.smearDensity = 0; }},
      {"prismatic_refraction", [](DistortionParameters& p) { p.prismStrength = 0; }},
  };
  for (const Case& c : cases) {
    DistortionParameters p;
    p.distortionType = c.type;
    c.zero(p);
    EXPECT_EQ(run(src, w, h, p), src) << c.type;
  }
}

TEST(DistortionKernel, EveryModeWarpsAPhotoWithoutLeavingTheFrame) {
  const uint32_t w = 48, h = 32;
  const auto src = noise_frame(w, h);
  for (const char* type :
       {"wave", "ripple", "bulge", "swirl", "pinch", "fisheye", "twirl", "kaleidoscope",
        "dimension_lens", "starburst", "phoenix_flow", "prismatic_refraction", "heat_mirage",
        "liquid_glass", "spectral_tear", "spectral_smear"}) {
    DistortionParameters p;
    p.distortionType = type;
    auto out = run(src, w, h, p);
    // The size is asserted first because run returns an empty frame on failure, which would
    // satisfy the inequality below.
    ASSERT_EQ(out.size(), src.size()) << type;
    EXPECT_NE(out, src) << type;
  }
}

// Pinch with strength -1 and falloff 0 doubles every offset from the centre, so column x of
// an 8 x 1 frame reads column 2x - 7 (centre at column 7).
TEST(DistortionKernel, EdgeModesFoldCoordinatesOutsideTheFrame) {
  const uint32_t w = 8;
  std::vector<uint8_t> src(w * 4);
  for (uint32_t x = 0; x < w; ++x) {
    // Red holds 10 * column + 1, so a value names the column it came from: 31 is column 3. The
    // added 1 keeps column 0 apart from a dropped pixel, whose red is 0.
    src[x * 4] = static_cast<uint8_t>(10 * x + 1);
    src[x * 4 + 3] = 200;
  }
  // Resolved values are set by hand, which skips the clamping of the parameter stage. The radius
  // of 1000 puts the whole row well inside the effect, so the doubling holds at each column.
  ResolvedDistortion r;
  r.mode = DistortionMode::pinch;
  r.cx = 7;
  r.cy = 0;
  r.pinch_strength = -1;
  r.pinch_radius = 1000;
  r.pinch_falloff = 0;
  struct Case {
    EdgeMode edge;
    uint32_t x;
    int column;  // -1: dropped
  };
  // Pixel 3 reads column -1: clamp and mirror give 0, wrap gives 7, transparent drops it. Pixel 2
  // reads -3, where mirror (-1 to 0, -2 to 1, -3 to 2) and wrap (-3 + 8 = 5) part ways. Pixel 0
  // reads -7, which mirrors to 6. Pixel 5 reads 3, inside the frame, so transparent leaves it
  // alone.
  const Case cases[] = {{EdgeMode::clamp, 3, 0},       {EdgeMode::wrap, 3, 7},
                        {EdgeMode::mirror, 3, 0},      {EdgeMode::transparent, 3, -1},
                        {EdgeMode::wrap, 2, 5},        {EdgeMode::mirror, 2, 2},
                        {EdgeMode::transparent, 5, 3}, {EdgeMode::mirror, 0, 6}};
  for (const Case& c : cases) {
    r.edge = c.edge;
    std::vector<uint8_t> row(w * 4);
    distortion_kernel(0, row, src, w, 1, r);
    const uint8_t* px = &row[c.x * 4];
    if (c.column < 0) {
      EXPECT_EQ(px[0], 0) << c.x;
      EXPECT_EQ(px[3], 0) << c.x;
    } else {
      EXPECT_EQ(px[0], 10 * c.column + 1) << static_cast<int>(c.edge) << " x " << c.x;
      EXPECT_EQ(px[3], 200);
    }
  }
  // The classic modes 0 to 3 clamp whatever the edge mode says.
  r.mode = DistortionMode::bulge;
  r.bulge_radius = 1000;
  r.bulge_strength = -1;
  r.edge = EdgeMode::transparent;
  std::vector<uint8_t> row(w * 4);
  distortion_kernel(0, row, src, w, 1, r);
  // Red 1 with alpha 200 is column 0 of the source. Had the transparent mode been obeyed for a
  // position left of the frame, both bytes would be 0.
  EXPECT_EQ(row[0], 1);
  EXPECT_EQ(row[3], 200);
}

TEST(DistortionKernel, FisheyeTransparentEdgeClearsPixelsBeyondTheAperture) {
  const uint32_t w = 64, h = 64;
  const auto src = noise_frame(w, h);
  DistortionParameters p;
  p.distortionType = "fisheye";
  p.fisheyeStrength = 100;
  p.edgeMode = "transparent";
  auto out = run(src, w, h, p);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0);  // corner: d 45.25 >= aperture 44.1
  // The default centre 0.5 of a 64-pixel side is pixel 32, whose offset from the centre is zero,
  // so even full strength has nothing to move there.
  const size_t centre = (32 * w + 32) * 4;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[centre + i], src[centre + i]);
  p.edgeMode = "clamp";
  out = run(src, w, h, p);
  // Alpha is the byte to look at, since the transparent mode clears it. With clamp the corner
  // takes the alpha of a source pixel, which is not 0 in this noise.
  EXPECT_NE(out[3], 0);
}

TEST(DistortionKernel, LensesKeepTheCentreAndTheOutsideAndOnlyBrighten) {
  const uint32_t w = 64, h = 64;
  const auto src = noise_frame(w, h);
  // On one flat colour a moved sample reads the same 128, so a change in the output can come from
  // specular and rim light alone. Specular and rim are set to 1 below to make that light show.
  const std::vector<uint8_t> grey(static_cast<size_t>(w) * h * 4, 128);
  const char* lenses[][2] = {{"dimension_lens", "dimension"},
                             {"dimension_lens", "observer"},
                             {"dimension_lens", "spoon"},
                             {"liquid_glass", ""}};
  for (auto& lens : lenses) {
    DistortionParameters p;
    p.distortionType = lens[0];
    p.dimensionLensMode = lens[1];
    p.dimensionSpecular = 1;
    p.dimensionRim = 1;
    auto out = run(src, w, h, p);
    const size_t centre = (32 * w + 32) * 4;
    // The four bytes of the centre pixel come first, then three bytes of the corner pixel at 0,
    // which lies outside the lens.
    for (size_t i : {centre, centre + 1, centre + 2, centre + 3, size_t{0}, size_t{1}, size_t{3}}) {
      // Liquid glass moves its centre pixel with the glass field (the test below).
      if (i >= centre && std::string(lens[0]) == "liquid_glass") continue;
      EXPECT_EQ(out[i], src[i]) << lens[0] << " " << lens[1] << " byte " << i;
    }
    auto lit = run(grey, w, h, p);
    bool brighter = false;
    for (size_t i = 0; i < lit.size(); ++i) {
      // Alpha takes no part in the brightness check.
      if (i % 4 == 3) continue;
      ASSERT_GE(lit[i], 128) << lens[1];
      brighter |= lit[i] > 128;
    }
    EXPECT_TRUE(brighter) << lens[0] << " " << lens[1];
  }
}

// With the lens centre exactly on a pixel (the default centre of an even frame) that pixel
// reads the glass field like its neighbours: it shows what it shows when the centre lies a
// thousandth of a pixel beside it, not the source pixel as a dot of its own.
TEST(DistortionKernel, LiquidGlassMovesItsCentrePixelWithTheGlassField) {
  const uint32_t w = 64, h = 48;
  const auto src = noise_frame(w, h);
  DistortionParameters on;
  on.distortionType = "liquid_glass";
  // Dispersion is off in both sets so that the two rows differ through the centre position alone.
  on.dimensionDispersion = 0;
  DistortionParameters beside = on;
  beside.centerX = (32.0f + 0.001f) / 64.0f;
  const auto a = distortion_resident_params(on, w, h).value();
  const auto b = distortion_resident_params(beside, w, h).value();
  // These two checks guard the premise: one centre falls exactly on a pixel, and the thousandth of
  // a pixel beside it has survived float rounding.
  ASSERT_EQ(a.cx, 32.0f);
  ASSERT_NE(b.cx, 32.0f);
  std::vector<uint8_t> row_on(w * 4), row_beside(w * 4);
  distortion_kernel(24, row_on, src, w, h, a);
  distortion_kernel(24, row_beside, src, w, h, b);
  const size_t c = 32 * 4;
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(int{row_on[c + k]}, int{row_beside[c + k]}) << "byte " << k;
  // The field moves the centre by whole pixels here, so the pixel is not its own source.
  const size_t s = (size_t{24} * w + 32) * 4;
  // Three bytes are compared, the colour without the alpha.
  EXPECT_FALSE(std::equal(src.begin() + s, src.begin() + s + 3, row_on.begin() + c));
}

TEST(DistortionKernel, PrismKeepsAlphaAndMixesTowardsWhite) {
  const uint32_t w = 40, h = 40;
  auto src = noise_frame(w, h);
  DistortionParameters p;
  p.distortionType = "prismatic_refraction";
  p.prismBevel = 1;
  auto out = run(src, w, h, p);
  // Alpha must be that of the same pixel in the source, not of the place the colour was read from,
  // even with the bevel at full.
  for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], src[i]);
  p.prismBevel = 0;
  p.prismDispersion = 0;
  out = run(src, w, h, p);
  // Without bevel there is no seam light: every pixel's colour is some source pixel's.
  for (size_t i = 0; i < out.size(); i += 4) {
    bool found = false;
    // The search compares colour only, because an output pixel pairs the colour of another place
    // with its own alpha. An exact match also means that a sample is one source pixel and not a
    // blend of neighbours.
    for (size_t j = 0; j < src.size() && !found; j += 4) {
      found = out[i] == src[j] && out[i + 1] == src[j + 1] && out[i + 2] == src[j + 2];
    }
    ASSERT_TRUE(found) << i;
  }
}

TEST(DistortionModule, RejectsAFrameOfTheWrongSize) {
  DistortionParameters p;
  // A 2 x 2 frame needs 2 * 2 * 4 = 16 bytes. The default type is a known one, so the size is the
  // sole thing wrong with this call.
  auto out = apply_distortion(std::vector<uint8_t>(10), 2, 2, p);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Distortion: image size mismatch (10 vs 16)");
}

}  // namespace
