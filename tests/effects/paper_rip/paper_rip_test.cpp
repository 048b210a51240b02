#include "effects/paper_rip/paper_rip.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "effects/mosaic/relief_checks.h"
#include "effects/optics/gpu_or_skip.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;
using quorvane::effects::testing::dispatch_json;

TEST(PaperRip, ResolvedBlock) {
  PaperRipParameters p;
  p.position = 1.5f;
  p.angle = 90;
  p.keepSide = "below";
  p.jaggedness = 2;  // percent of the shorter side
  p.microJitter = 3;
  p.microJitterUnit = "px";
  p.fiberWidth = -4;
  p.fiberWidthUnit = "px";
  p.fiberDensity = 2;
  p.edgeDarkenStrength = -1;
  p.edgeDarkenWidth = 10;
  p.edgeDarkenWidthUnit = "Percent";  // pixels
  p.seed = 0xDEADBEEF;
  p.fiberColor = {1, 2, 3, 4};
  p.backingColor = {250, 0, 10, 255};
  p.foldRelief = 3;
  p.foldSpecular = 0.5f;
  const auto b = paper_rip_resident_params(p, 300, 200);
  EXPECT_EQ(b.kernel_id, kPaperRipKernel);
  EXPECT_FLOAT_EQ(b.params_a.x, 1.0f);
  EXPECT_FLOAT_EQ(b.params_a.y, 90 * 0.017453292f);
  EXPECT_FLOAT_EQ(b.params_a.z, 0.012f);
  EXPECT_EQ(b.params_a.w, 1.0f);
  EXPECT_FLOAT_EQ(b.params_b.x, 4.0f);
  EXPECT_FLOAT_EQ(b.params_b.y, 3.0f);
  EXPECT_EQ(b.params_b.z, 0.0f);
  EXPECT_EQ(b.params_b.w, 1.0f);
  EXPECT_EQ(b.params_c.y, 0.0f);
  EXPECT_FLOAT_EQ(b.params_c.z, 10.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(b.params_c.w), 0xDEADBEEFu);
  EXPECT_EQ(b.params_d.x, 1.0f);
  EXPECT_EQ(b.params_d.w, 4.0f);
  EXPECT_EQ(b.params_e.x, 250.0f);
  EXPECT_EQ(b.params_e.w, 255.0f);
  EXPECT_EQ(b.params_f.x, 1.0f);
  EXPECT_FLOAT_EQ(b.params_f.y, 135 * 0.017453292f);
  EXPECT_EQ(b.params_f.z, 0.5f);
  for (const char* side : {"Below", "above", ""}) {
    p.keepSide = side;
    EXPECT_EQ(paper_rip_resident_params(p, 300, 200).params_a.w, 0.0f) << side;
  }
}

TEST(PaperRip, FrameChecks) {
  auto bad = run_paper_rip(Bytes(15), 2, 2, PaperRipParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Paper Rip: image size mismatch (15 vs 16)");
  EXPECT_TRUE(run_paper_rip({}, 3, 0, PaperRipParameters{})->empty());
  quorvane::effects::testing::expect_gpu_adapter_text("Paper Rip", [](const Bytes& px, uint32_t w, uint32_t h) {
    return run_paper_rip(px, w, h, PaperRipParameters{});
  });
}

Bytes test_frame(uint32_t w, uint32_t h) {
  Bytes px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 5 + 40);
  return px;
}

PaperRipParameters straight_tear() {
  PaperRipParameters p;
  p.jaggedness = 0;
  p.microJitter = 0;
  p.fiberWidth = 0;
  p.edgeDarkenWidth = 0;
  p.foldRelief = 0;
  p.backingColor = {255, 0, 0, 255};
  return p;
}

// A straight tear through the middle row boundary keeps one half exactly and shows the
// backing colour on the other; "below" keeps the other half.
TEST(PaperRipGpu, AStraightTearKeepsOneSide) {
  const uint32_t w = 20, h = 14;
  const Bytes frame = test_frame(w, h);
  for (const char* side : {"above", "below"}) {
    PaperRipParameters p = straight_tear();
    p.keepSide = side;
    auto out = run_paper_rip(frame, w, h, p);
    QV_GPU_OR_SKIP(out);
    const bool keep_top = std::string(side) == "above";
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t i = (size_t{y} * w + x) * 4;
        const Bytes got(out->begin() + i, out->begin() + i + 4);
        const bool kept = (y < h / 2) == keep_top;
        const Bytes want = kept ? Bytes(frame.begin() + i, frame.begin() + i + 4)
                                : Bytes{255, 0, 0, 255};
        ASSERT_EQ(got, want) << side << " " << x << "," << y;
      }
    }
  }
}

// A jagged tear with fibres, a darkened band and a fold changes pixels only near the line:
// kept pixels farther than the jaggedness, micro jitter, fibre width and twice the darken
// width are the source, removed pixels that far are the backing colour; the line wanders.
TEST(PaperRipGpu, TheTornBorderStaysNearTheLine) {
  const uint32_t w = 64, h = 48;
  const Bytes frame = test_frame(w, h);
  PaperRipParameters p = straight_tear();
  p.jaggedness = 4;
  p.jaggednessUnit = "px";
  p.microJitter = 1;
  p.microJitterUnit = "px";
  p.frequency = 0.08f;
  p.fiberWidth = 2;
  p.fiberWidthUnit = "px";
  p.edgeDarkenWidth = 2;
  p.edgeDarkenWidthUnit = "px";
  p.edgeDarkenStrength = 0.6f;
  p.foldRelief = 0.8f;
  p.seed = 7;
  auto out = run_paper_rip(frame, w, h, p);
  QV_GPU_OR_SKIP(out);
  const float reach = 4 + 1 + 2 + 2 * 2 + 1;
  std::vector<int> first_removed(w, -1);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = (size_t{y} * w + x) * 4;
      const Bytes got(out->begin() + i, out->begin() + i + 4);
      const float across = y + 0.5f - h / 2.0f;
      if (across < -reach) ASSERT_EQ(got, Bytes(frame.begin() + i, frame.begin() + i + 4)) << x << "," << y;
      if (across > reach) ASSERT_EQ(got, (Bytes{255, 0, 0, 255})) << x << "," << y;
      if (first_removed[x] < 0 && got == Bytes{255, 0, 0, 255}) first_removed[x] = int(y);
    }
  }
  EXPECT_NE(*std::min_element(first_removed.begin(), first_removed.end()),
            *std::max_element(first_removed.begin(), first_removed.end()));
  p.seed = 8;
  EXPECT_NE(*run_paper_rip(frame, w, h, p), *out);
}

// Endless values (1e39 in a project reads as infinity) draw as their held ones. An angle has no
// direction: the tear and the fold light fall as at angle 0, where they tore the whole frame
// away or unlit the fold. A frequency of the tear line or of the fibres tears as the farthest
// one, 2^24 cycles a pixel, where it tore the whole frame away or drew a row of fibres of no
// colour.
TEST(PaperRipGpu, EndlessAnglesAndFrequenciesDrawAsTheirHeldValues) {
  const uint32_t w = 32, h = 24;
  const Bytes frame = test_frame(w, h);
  const float inf = std::numeric_limits<float>::infinity(), farthest = 16777216.0f;
  PaperRipParameters flat = straight_tear();
  flat.foldRelief = 0.8f;
  flat.fiberWidth = 3;
  flat.fiberWidthUnit = "px";
  PaperRipParameters fibrous;
  fibrous.fiberWidth = 3;
  fibrous.fiberWidthUnit = "px";
  struct Case {
    const char* name;
    const PaperRipParameters* base;
    float PaperRipParameters::*member;
    float value, held;
  };
  using P = PaperRipParameters;
  for (const Case c : {Case{"angle", &flat, &P::angle, inf, 0},
                       Case{"angle", &flat, &P::angle, -inf, 0},
                       Case{"foldLightAngle", &flat, &P::foldLightAngle, inf, 0},
                       Case{"foldLightAngle", &flat, &P::foldLightAngle, -inf, 0},
                       Case{"frequency", &fibrous, &P::frequency, inf, farthest},
                       Case{"frequency", &fibrous, &P::frequency, -inf, -farthest},
                       Case{"fiberFreq", &fibrous, &P::fiberFreq, inf, farthest},
                       Case{"fiberFreq", &fibrous, &P::fiberFreq, -inf, -farthest}}) {
    PaperRipParameters held = *c.base, endless = *c.base;
    held.*c.member = c.held;
    endless.*c.member = c.value;
    auto want = run_paper_rip(frame, w, h, held);
    QV_GPU_OR_SKIP(want);
    auto got = run_paper_rip(frame, w, h, endless);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *want) << c.name << " " << c.value;
  }
}

TEST(PaperRipGpu, TheSurfaceArmRunsThePaperRip) {
  const uint32_t w = 16, h = 12;
  const Bytes frame = test_frame(w, h);
  auto got = dispatch_json("surface", R"({"effectType":"paper_rip","seed":3})", frame, w, h);
  QV_GPU_OR_SKIP(got);
  PaperRipParameters p;
  p.seed = 3;
  EXPECT_EQ(got->pixels, *run_paper_rip(frame, w, h, p));
  auto err = dispatch_json("surface", R"({"effectType":"paper_rip","position":"x"})", frame, w, h);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().rfind("Invalid paper rip parameters: ", 0), 0u) << err.error();
}

}  // namespace
