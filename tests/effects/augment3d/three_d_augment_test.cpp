// The 3D augment effect's CPU-visible entry: its frame checks, the edge height field it hands
// to the 3D renderer, and the texts without a renderer. The renderer registered here stands
// in for the 3D renderer, which is not part of this test's build.
#include "effects/augment3d/three_d_augment.h"

#include <gtest/gtest.h>

#include "effects/dispatch/effect_dispatch.h"
#include "json/record.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

// Left half black, right half white, 4 x 3.
Bytes step_frame() {
  Bytes px(4 * 3 * 4, 255);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 2; ++x) {
      for (int c = 0; c < 3; ++c) px[(y * 4 + x) * 4 + c] = 0;
    }
  }
  return px;
}

std::expected<CpuFrame, std::string> dispatch(const char* params, const Bytes& frame) {
  const auto value = quorvane::json::Value::parse(params);
  DispatchRequest req;
  req.effect_type = "three_d_augment";
  req.pixels = frame;
  req.width = 4;
  req.height = 3;
  req.parameters = &value;
  return dispatch_effect(req);
}

TEST(ThreeDAugment, FrameChecksAndTextsWithoutARenderer) {
  register_three_d_augment_renderers({});
  const Bytes frame = step_frame();
  EXPECT_EQ(dispatch("{}", frame).error(), "3D scene rendering is unavailable");
  const auto bad = dispatch(R"({"depth":"x"})", frame);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Invalid 3D augment parameters: ", 0), 0u) << bad.error();
  EXPECT_EQ(apply_three_d_augment(Bytes(20), 3, 2, {}, 1.0f).error(),
            "3D augment input 20 bytes does not match 3x2 RGBA (24 bytes)");
}

TEST(ThreeDAugment, TheRendererGetsTheEdgeFieldOnlyForEdges) {
  std::optional<Bytes> seen;
  bool called = false;
  ThreeDAugmentRenderers r;
  r.cpu = [&](std::span<const uint8_t> frame, uint32_t, uint32_t, const ThreeDAugmentParameters&,
              float, std::optional<std::span<const uint8_t>> field)
      -> std::expected<Bytes, std::string> {
    called = true;
    seen.reset();
    if (field) seen = Bytes(field->begin(), field->end());
    return Bytes(frame.begin(), frame.end());
  };
  register_three_d_augment_renderers(std::move(r));
  const Bytes frame = step_frame();
  auto out = dispatch(R"({"heightSource":"auto","resolvedHeightSource":"edges"})", frame);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->pixels, frame);
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), frame.size());
  // Columns 1 and 2 border the step (full magnitude); columns 0 and 3 see none.
  for (uint32_t x = 0; x < 4; ++x) {
    const uint8_t want = (x == 1 || x == 2) ? 255 : 0;
    EXPECT_EQ((*seen)[(4 + x) * 4], want) << x;
    EXPECT_EQ((*seen)[(4 + x) * 4 + 3], 255) << x;
  }
  ASSERT_TRUE(dispatch(R"({"heightSource":"edges","invert":true})", frame));
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)[0], 255);
  EXPECT_EQ((*seen)[4], 0);
  called = false;
  ASSERT_TRUE(dispatch(R"({"heightSource":"luminance"})", frame));
  EXPECT_TRUE(called);
  EXPECT_FALSE(seen);
  register_three_d_augment_renderers({});
}

}  // namespace
