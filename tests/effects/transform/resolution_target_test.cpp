/*
 * Checks the arithmetic that picks an output size for a resize, then the decision built on it:
 * whether the resize can stay resident, and by which method. The first test covers the size alone,
 * the second adds the filter and the canvas setting, and the third starts from JSON text and asks
 * only for yes or no. Each layer depends on the one before, so a change to the size rule can move
 * rows in all three.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "effects/transform/resolution_target.h"

namespace {

using namespace quorvane::effects;
using Kind = ResolutionTargetKind;

// The filter defaults to lanczos3, so a row that leaves it out is resident only when the size does
// not change.
ResolutionParameters make(std::string mode, float percentage, std::string filter = "lanczos3") {
  ResolutionParameters p;
  p.mode = std::move(mode);
  p.percentage = percentage;
  p.filter = std::move(filter);
  return p;
}

// The filter stays lanczos3 here; callers that need another one set it afterwards.
ResolutionParameters fixed(uint32_t width, uint32_t height, bool lock) {
  ResolutionParameters p = make("fixed", 1.0f);
  p.width = width;
  p.height = height;
  p.lockAspect = lock;
  return p;
}

TEST(ResolutionTarget, TargetSizeRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    // The input size comes first, then the source size, which only the original mode reads.
    uint32_t w, h, sw, sh;
    ResolutionParameters params;
    float scale;
    uint32_t tw, th;
  };
  // Percentages are held between 0.01 and 3 before use. When a side exceeds 16384, both shrink by
  // one factor: 8000x4000 at 3 is 24000x12000, and 16384 / 24000 brings that to 16384x8192. A thin
  // 10000x10 frame becomes 30000x30 and then 16384x16. With the lock on, the fixed height follows
  // the input: 640 * 1080 / 1920 = 360. At a render scale of 1e30 both sides saturate first, which
  // loses their ratio and gives a square.
  const std::vector<Case> cases = {
      {"defaults keep the size", 640, 480, 10, 10, ResolutionParameters{}, 1.0f, 640, 480},
      {"halves round away from zero", 1001, 600, 0, 0, make("percentage", 0.5f), 1.0f, 501, 300},
      {"16384 limit keeps the aspect", 8000, 4000, 0, 0, make("percentage", 3.0f), 1.0f, 16384,
       8192},
      {"limit on a thin frame", 10000, 10, 0, 0, make("percentage", 3.0f), 1.0f, 16384, 16},
      {"percentage raised to 0.01", 1000, 500, 0, 0, make("percentage", 0.0001f), 1.0f, 10, 5},
      {"percentage lowered to 3", 100, 50, 0, 0, make("percentage", 7.0f), 1.0f, 300, 150},
      {"negative percentage is 0.01", 1000, 500, 0, 0, make("percentage", -2.0f), 1.0f, 10, 5},
      {"NaN percentage gives 1 x 1", 1000, 500, 0, 0, make("percentage", nan), 1.0f, 1, 1},
      {"unknown mode scales the input", 200, 100, 9, 9, make("Fixed", 0.5f), 1.0f, 100, 50},
      {"sides never below 1", 3, 3, 0, 0, make("percentage", 0.01f), 1.0f, 1, 1},
      {"original scales the source size", 1920, 1080, 300, 200, make("original", 2.0f), 1.0f, 600,
       400},
      {"original with an empty source", 1920, 1080, 0, 0, make("original", 1.0f), 1.0f, 1, 1},
      {"original ignores the render scale", 100, 100, 300, 200, make("original", 1.0f), 0.25f, 300,
       200},
      {"fixed follows the aspect", 1920, 1080, 0, 0, fixed(640, 0, true), 1.0f, 640, 360},
      {"fixed at half scale", 1920, 1080, 0, 0, fixed(640, 0, true), 0.5f, 320, 180},
      {"fixed without the lock", 1920, 1080, 0, 0, fixed(640, 100, false), 1.0f, 640, 100},
      {"fixed zeros read as 1", 1920, 1080, 0, 0, fixed(0, 0, false), 1.0f, 1, 1},
      {"lock on an empty input uses height", 0, 0, 0, 0, fixed(64, 48, true), 1.0f, 64, 48},
      {"fixed with a NaN scale", 1920, 1080, 0, 0, fixed(640, 0, true), nan, 1, 1},
      {"fixed with a negative scale", 1920, 1080, 0, 0, fixed(640, 0, true), -1.0f, 1, 1},
      {"fixed above the limit", 100, 100, 0, 0, fixed(40000, 20000, false), 1.0f, 16384, 8192},
      {"both sides saturate", 100, 100, 0, 0, fixed(4000000000u, 10, false), 1e30f, 16384, 16384},
      {"a huge width", 100, 100, 0, 0, fixed(4000000000u, 10, false), 1.0f, 16384, 1},
  };
  for (const Case& c : cases) {
    // The render scale is passed for every mode, but only fixed uses it: original at 0.25 still
    // gives the full 300x200.
    const auto [tw, th] = compute_resolution_target(c.w, c.h, c.sw, c.sh, c.params, c.scale);
    EXPECT_EQ(tw, c.tw) << c.what;
    EXPECT_EQ(th, c.th) << c.what;
  }
}

TEST(ResolutionTarget, ResidentDecision) {
  // Nearest at double size would be resident, so the canvas setting alone decides this row.
  ResolutionParameters no_fit = make("percentage", 2.0f, "nearest");
  no_fit.fitToSize = false;
  ResolutionParameters wide = fixed(200, 50, false);  // wider but lower than 100 x 100
  wide.filter = "bilinear";
  struct Case {
    const char* what;
    ResolutionParameters params;
    // Empty braces build a default target, which stands for a resize that cannot stay resident.
    ResolutionTarget expected;
  };
  // An unchanged size wins before the filter is looked at, so the defaults pass although lanczos3
  // is otherwise refused. Nearest works in both directions. Bilinear and triangle need both sides
  // to grow or hold: 200x50 on a 100x100 input is refused because the height shrinks. Filter names
  // are compared by exact case.
  const std::vector<Case> cases = {
      {"canvas change is never resident", no_fit, {}},
      {"original is never resident", make("original", 1.0f, "nearest"), {}},
      {"unchanged size passes the buffer on", ResolutionParameters{}, {Kind::identity, 100, 100}},
      {"nearest downscale", make("percentage", 0.5f, "nearest"), {Kind::nearest, 50, 50}},
      {"nearest upscale", make("percentage", 2.0f, "nearest"), {Kind::nearest, 200, 200}},
      {"bilinear upscale", make("percentage", 2.0f, "bilinear"), {Kind::bilinear, 200, 200}},
      {"triangle upscale uses bilinear",
       make("percentage", 1.5f, "triangle"),
       {Kind::bilinear, 150, 150}},
      {"bilinear downscale", make("percentage", 0.5f, "bilinear"), {}},
      {"one side shrinking", wide, {}},
      {"lanczos upscale", make("percentage", 2.0f, "lanczos3"), {}},
      {"filter names are exact", make("percentage", 2.0f, "Nearest"), {}},
      {"Bilinear in capitals", make("percentage", 2.0f, "Bilinear"), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_resolution_target(100, 100, c.params, 1.0f), c.expected) << c.what;
  }
  // "fixed" reads the render scale: 100 px wide at scale 2 on a 100 x 100 input doubles it.
  ResolutionParameters up = fixed(100, 0, true);
  up.filter = "bilinear";
  // The width becomes 100 * 2 = 200, and the locked height follows the square input to 200.
  EXPECT_EQ(resolve_resolution_target(100, 100, up, 2.0f),
            (ResolutionTarget{Kind::bilinear, 200, 200}));
  EXPECT_EQ(resolve_resolution_target(100, 100, up, 1.0f),
            (ResolutionTarget{Kind::identity, 100, 100}));
}

TEST(ResolutionTarget, ResidencyAnswerReadsTheRecord) {
  auto answer = [](const char* text, uint32_t w = 64, uint32_t h = 48, float scale = 1.0f) {
    // A record that cannot be read answers no instead of raising an error, so a caller cannot tell
    // it from a resize that is merely not resident.
    return resolution_can_run_resident(quorvane::json::Value::parse(text), w, h, scale);
  };
  EXPECT_TRUE(answer("{}"));  // defaults: pass-through
  EXPECT_TRUE(answer(R"({"percentage": 0.5, "filter": "nearest"})"));
  EXPECT_TRUE(answer(R"({"percentage": 2, "filter": "triangle"})"));
  EXPECT_FALSE(answer(R"({"percentage": 0.5})"));  // Lanczos-3 downscale
  // The size is unchanged here, yet the canvas setting is enough to refuse.
  EXPECT_FALSE(answer(R"({"fitToSize": false})"));
  EXPECT_FALSE(answer(R"({"mode": "original"})"));
  EXPECT_FALSE(answer(R"({"percentage": "half"})"));  // does not read
  EXPECT_FALSE(answer("5"));
  // The render scale reaches the "fixed" size.
  const char* fixed_up = R"({"mode": "fixed", "width": 128, "filter": "bilinear"})";
  // 128 wide on a 64x48 input gives 128x96, a bilinear enlargement.
  EXPECT_TRUE(answer(fixed_up, 64, 48, 1.0f));
  // At a quarter scale the target is 32x24, a bilinear reduction, which is refused.
  EXPECT_FALSE(answer(fixed_up, 64, 48, 0.25f));
}

}  // namespace
