// The events the warp and geometry effects log while they render: level, target, message
// and the telling field of each.
#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "gpu_test_support.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using logging::Level;

// Each row of a case table goes through dispatch_effect on one shared 20x10 ramp frame while a
// LogCapture listens, and the captured events are then searched by message. Exactly one event must
// carry that message; its level and target are compared, and one named field where the row gives
// one.
TEST(WarpLogEvents, EachEffectLogsItsResolvedValues) {
  ASSERT_TRUE(testing::require_context());
  const uint32_t w = 20, h = 10;
  const auto frame = testing::ramp_frame(w, h);
  struct Case {
    const char* type;
    const char* params;
    Level level;
    const char* target;
    const char* message;
    // A null field skips the field check, as in the swirl row. Otherwise the logged value is
    // compared as text, so numbers are written as strings.
    const char* field;
    const char* value;
  };
  // The crop row scales 20x10 by 0.5 to 10x5 and then turns it by cw90, which swaps the sides, so
  // out_width is 5. The two directional stretch rows share their parameters because a row can
  // check one field.
  const Case cases[] = {
      {"distortion", R"({"effectType":"swirl","swirlAngle":90})", Level::trace, "trossenik::distortion",
       "resolved distortion amplitude in px", nullptr, nullptr},
      {"distortion", R"({"effectType":"directional_stretch","stretchSamples":500,"stretchMode":"bidirectional","stretchDistance":4,"stretchDistanceUnit":"px"})",
       Level::trace, "trossenik::directional_stretch", "resolved directional stretch parameters", "samples", "500"},
      {"distortion", R"({"effectType":"directional_stretch","stretchSamples":500,"stretchMode":"bidirectional","stretchDistance":4,"stretchDistanceUnit":"px"})",
       Level::trace, "trossenik::directional_stretch", "resolved directional stretch parameters", "mode", "2"},
      {"crop", R"({"transform":{"translate":{"x":0.5,"y":0.5},"rotate":0,"scale":{"x":1,"y":1},"anchor":{"x":0.5,"y":0.5}}})",
       Level::debug, "quorvane::effects::crop", "identity Crop — pass-through", "in_width", "20"},
      {"crop", R"({"transform":{"translate":{"x":0.5,"y":0.5},"rotate":0,"scale":{"x":0.5,"y":0.5},"anchor":{"x":0.5,"y":0.5}},"canvasRotate":"cw90"})",
       Level::debug, "quorvane::effects::crop", "rendering Crop effect", "out_width", "5"},
      {"resolution", R"({"percentage":1,"filter":"nearest"})", Level::debug, "quorvane::effects::resolution",
       "Resolution pass-through (target == input)", "in_height", "10"},
      {"resolution", R"({"percentage":0.5,"filter":"nearest"})", Level::info, "quorvane::effects::resolution",
       "Resolution dim change", "out_width", "10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const json::Value params = json::parse(c.params).value();
    // A fresh capture per case keeps the counts apart: both directional stretch rows log the same
    // message, so one shared capture would hold two events at the second row.
    testing::LogCapture log;
    effects::DispatchRequest req;
    req.effect_type = c.type;
    req.pixels = frame;
    req.width = w;
    req.height = h;
    req.parameters = &params;
    auto out = effects::dispatch_effect(req);
    ASSERT_TRUE(out) << out.error();
    const auto events = log.with_message(c.message);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, c.level);
    EXPECT_EQ(events[0].target, c.target);
    if (c.field != nullptr) EXPECT_EQ(events[0].field(c.field), c.value);
  }
}

}  // namespace
}  // namespace quorvane::gpu
