// The text effect through `dispatch_effect` with the editor's own tables: the frame it
// returns and the text-bounds event it sends through the application handle.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "effects/dispatch/app_handle.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/text/text_bounds.h"
#include "effects/text/text_layout.h"
#include "effects/text/text_parameters.h"
#include "json/value.h"
#include "text_test_fonts.h"

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;
using Event = std::pair<std::string, std::string>;

// Width and height differ, so a mix-up of the two would show in the size checks.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;

// Opaque mid grey, so that white text shows in every channel but alpha.
Bytes grey_frame(uint32_t w = kWidth, uint32_t h = kHeight) {
  // Widening `w` first makes the whole product a size_t, so it isn't computed in 32 bits. Every
  // byte starts at 90, and the loop then sets each fourth one, the alpha, to 255.
  Bytes px(size_t{w} * h * 4, 90);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

// Sends text requests through `dispatch_effect` with a handle that records what is emitted.
// GoogleTest builds a new fixture for each test, so `events` starts empty; a test that renders
// several times has to clear it between renders.
class TextArm : public ::testing::Test {
protected:
  void SetUp() override { testing::use_test_fonts(); }

  std::expected<CpuFrame, std::string> run(const json::Value& params, const Bytes& pixels,
                                           uint32_t w = kWidth, uint32_t h = kHeight,
                                           float scale = 1.0f) {
    // The request keeps only pointers to the parameters and the handle. Both outlive the call,
    // since the result is returned before this function ends.
    DispatchRequest req;
    req.effect_type = "text";
    req.pixels = pixels;
    req.width = w;
    req.height = h;
    req.parameters = &params;
    req.app = &app;
    req.effect_id = "text-7";
    req.render_scale = scale;
    return dispatch_effect(req);
  }

  // Declared before `app`, whose callback writes to it, so it is built first and destroyed last.
  std::vector<Event> events;
  AppHandle app{[this](std::string_view event, std::string_view payload) {
    // The callback receives views, so the text is copied to stay readable after the render
    // returns.
    events.emplace_back(std::string(event), std::string(payload));
  }};
};

const json::Value& hello() {
  // Static, so the reference stays valid and a request can hold its address.
  static const json::Value v = json::Value::parse(
      R"({"text":"Hi","fontFamily":"DejaVu Sans","fontSizePx":16,"color":"#ff0000"})");
  return v;
}

TEST_F(TextArm, DrawsTheTextAndSendsItsBoundsOnce) {
  const Bytes frame = grey_frame();
  auto out = run(hello(), frame);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->width, kWidth);
  EXPECT_EQ(out->height, kHeight);
  ASSERT_EQ(out->pixels.size(), frame.size());
  // Without this check, a render that drew nothing on both paths would pass the comparison below.
  EXPECT_NE(out->pixels, frame);

  const TextParameters params = *parse_text_parameters(hello());
  const auto direct = apply_text_effect(frame, kWidth, kHeight, params, 1.0f);
  // The measurement must be present, because the expected payload is built from it.
  ASSERT_TRUE(direct && direct->measurement);
  EXPECT_EQ(out->pixels, direct->frame);
  // Only the dispatched render can add an event; the direct call to `apply_text_effect` is given
  // no handle.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, kTextBoundsEvent);
  EXPECT_EQ(events[0].second,
            text_bounds_payload("text-7", kWidth, kHeight, params, direct->measurement));
  EXPECT_NE(events[0].second.find(R"("hasMeasurement":true)"), std::string::npos);
}

// A turn past the float range (a project's 1e39 reads as infinity) rotates the text by
// nothing; the text used to vanish, its position not a number.
TEST_F(TextArm, AnInfiniteTurnRotatesByNothing) {
  const Bytes frame = grey_frame();
  // The angle is spliced in as bare JSON text, so 1e39 reaches the parser as a number and not as a
  // string.
  auto turned = [&](const char* rotate) {
    return run(json::Value::parse(
                   std::string(R"({"text":"Hi","fontFamily":"DejaVu Sans","fontSizePx":16,)") +
                   R"("transform":{"translate":{"x":0.5,"y":0.5},"rotate":)" + rotate +
                   R"(,"scale":{"x":1,"y":1},"anchor":{"x":0.5,"y":0.5}}})"),
               frame);
  };
  auto upright = turned("0");
  ASSERT_TRUE(upright) << upright.error();
  // The upright text must be visible, or the equality below would also hold for frames without
  // text.
  ASSERT_NE(upright->pixels, frame);
  for (const char* rotate : {"1e39", "-1e39"}) {
    auto out = turned(rotate);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->pixels, upright->pixels) << "rotate " << rotate;
  }
}

TEST_F(TextArm, RendersAtTheRequestScale) {
  const Bytes frame = grey_frame();
  const TextParameters params = *parse_text_parameters(hello());
  const auto half = apply_text_effect(frame, kWidth, kHeight, params, 0.5f);
  const auto full = apply_text_effect(frame, kWidth, kHeight, params, 1.0f);
  ASSERT_TRUE(half && full);
  ASSERT_NE(half->frame, full->frame);  // the scale shapes the text
  auto out = run(hello(), frame, kWidth, kHeight, 0.5f);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->pixels, half->frame);
  ASSERT_EQ(events.size(), 1u);
  // The payload is built with the full frame size and the measurement taken at half scale, so the
  // two renders can't be confused.
  EXPECT_EQ(events[0].second,
            text_bounds_payload("text-7", kWidth, kHeight, params, half->measurement));
}

// A render that draws nothing still succeeds: the frame passes through and the event says
// that nothing was measured.
TEST_F(TextArm, NothingToDrawPassesTheFrameThroughAndStillSendsTheEvent) {
  // Three ways to draw nothing: an empty text, a family that isn't found, and no parameters at
  // all.
  const char* cases[] = {
      R"({"text":"","fontFamily":"DejaVu Sans"})",
      R"({"text":"Hi","fontFamily":"No Such Family"})",
      R"({})",
  };
  const Bytes frame = grey_frame();
  for (const char* text : cases) {
    events.clear();
    const json::Value params = json::Value::parse(text);
    auto out = run(params, frame);
    ASSERT_TRUE(out) << text << ": " << out.error();
    EXPECT_EQ(out->pixels, frame) << text;
    ASSERT_EQ(events.size(), 1u) << text;
    EXPECT_EQ(events[0].first, kTextBoundsEvent);
    // The expected payload is built without a measurement, for which the fingerprint is empty too,
    // as the next check spells out.
    EXPECT_EQ(events[0].second, text_bounds_payload("text-7", kWidth, kHeight,
                                                    *parse_text_parameters(params), std::nullopt))
        << text;
    EXPECT_NE(events[0].second.find(R"("hasMeasurement":false,"paramsFingerprint":"")"),
              std::string::npos)
        << events[0].second;
  }
}

TEST_F(TextArm, FailuresSendNoEvent) {
  // The frame is 4x4 RGBA, so 4 * 4 * 4 = 64 bytes is the right size. The first three rows have it
  // and can fail only on their parameters; the last is one pixel short with valid parameters.
  struct Case {
    const char* params;
    size_t bytes;
    const char* error;  // the whole message, or its start when it ends in ": "
  } cases[] = {
      {R"({"text":5})", 64, "Invalid text effect parameters: "},
      {R"({"fontSizePx":"big","text":"Hi"})", 64, "Invalid text effect parameters: "},
      {R"([1,2])", 64, "Invalid text effect parameters: "},
      {R"({"text":"Hi","fontFamily":"DejaVu Sans"})", 60,
       "Text effect: input is 60 bytes, expected 64 for 4x4 RGBA"},
  };
  for (const auto& c : cases) {
    events.clear();
    const json::Value params = json::Value::parse(c.params);
    auto out = run(params, Bytes(c.bytes, 255), 4, 4);
    ASSERT_FALSE(out) << c.params;
    const std::string_view expected = c.error;
    // A message ending in ": " is only a prefix. The size check then demands that some detail
    // follows it, without fixing the parser's wording.
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(out.error().starts_with(expected)) << out.error();
      EXPECT_GT(out.error().size(), expected.size()) << out.error();
    } else {
      EXPECT_EQ(out.error(), expected);
    }
    // A failed render must leave the front end's last bounds alone.
    EXPECT_TRUE(events.empty()) << c.params;
  }
}

// The front end never stops a render: without a handle, with an empty one, or with a
// sender that throws, the frame is the same.
TEST_F(TextArm, TheRenderDoesNotDependOnTheFrontEnd) {
  const Bytes frame = grey_frame();
  auto expected = run(hello(), frame);
  ASSERT_TRUE(expected) << expected.error();

  AppHandle empty;
  AppHandle throwing{
      [](std::string_view, std::string_view) { throw std::runtime_error("web view gone"); }};
  // The cast gives the list one element type; a bare nullptr beside two AppHandle pointers would
  // not compile.
  for (AppHandle* handle : {static_cast<AppHandle*>(nullptr), &empty, &throwing}) {
    // Built by hand because `run` always attaches the fixture's recording handle.
    DispatchRequest req;
    req.effect_type = "text";
    req.pixels = frame;
    req.width = kWidth;
    req.height = kHeight;
    req.parameters = &hello();
    req.app = handle;
    req.effect_id = "text-7";
    auto out = dispatch_effect(req);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->pixels, expected->pixels);
  }
}

}  // namespace
}  // namespace quorvane::effects
