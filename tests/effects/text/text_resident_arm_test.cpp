// The text effect on GPU-resident frames (the GPU text pass on the software Vulkan driver)
// against the CPU-visible dispatch, and the text-bounds event on both paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effects/dispatch/app_handle.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/text/text_bounds.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "json/value.h"
#include "text_test_fonts.h"

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;
using Event = std::pair<std::string, std::string>;

// The size is small and odd on purpose of coverage: 97 x 53 pixels make 20564 bytes, and the
// allowance for differing bytes in the comparison below is taken from that total.
constexpr uint32_t kWidth = 97;
constexpr uint32_t kHeight = 53;

// Colour ramps under an alpha that varies, so the composite's alpha rule has work to do.
Bytes backdrop() {
  // The vector holds four bytes per pixel with no padding between rows, so pixel (x, y) starts at
  // (y * 97 + x) * 4.
  Bytes px(size_t{kWidth} * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &px[(size_t{y} * kWidth + x) * 4];
      // Dividing by kWidth - 1 lets the last column reach the full value: x = 96 gives 255 and x =
      // 48 gives 127.
      p[0] = static_cast<uint8_t>(x * 255 / (kWidth - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (kHeight - 1));
      p[2] = 120;
      // The first 20 columns are fully transparent while their colour bytes stay non-zero.
      // Elsewhere alpha runs from 96 to 255: (20, 0) gives 255 - 100 = 155, and (32, 0) wraps at
      // 160 back to 255.
      p[3] = static_cast<uint8_t>(x < 20 ? 0 : 255 - (x * 5 + y * 3) % 160);
    }
  }
  return px;
}

// Runs one set of parameters through both paths and collects what each sends to the app in a
// shared event list, so a test can compare the frames and the events.
class TextResidentArm : public ::testing::Test {
protected:
  // The fonts come first because the font cache is process-wide and both paths draw text from it.
  // Without an adapter the skip here keeps the test body from running, so the tests may
  // dereference ctx unchecked.
  void SetUp() override {
    testing::use_test_fonts();
    auto shared = gpu::shared_gpu_context();
    if (!shared) GTEST_SKIP() << "no GPU adapter: " << shared.error();
    ctx = *shared;
  }

  // Uploads the frame anew and keeps the buffer in the fixture, so that after the call a test can
  // tell by pointer whether the same buffer came back. The request holds only the address of
  // params, which must outlive the call.
  ResidentResult run_resident(const json::Value& params, const Bytes& frame) {
    input = std::make_shared<const gpu::LayerBuffer>(gpu::upload_layer_buffer(*ctx, frame));
    ResidentRequest req;
    req.effect_type = "text";
    req.input = resident_frame_of(input, kWidth, kHeight);
    req.parameters = &params;
    req.app = &app;
    req.effect_id = "text-3";
    return execute_effect_resident(req);
  }

  // Uses the same effect id, size and app handle as run_resident; a difference in one of them
  // could show up in the events and break their comparison.
  std::expected<CpuFrame, std::string> run_visible(const json::Value& params, const Bytes& frame) {
    DispatchRequest req;
    req.effect_type = "text";
    req.pixels = frame;
    req.width = kWidth;
    req.height = kHeight;
    req.parameters = &params;
    req.app = &app;
    req.effect_id = "text-3";
    return dispatch_effect(req);
  }

  std::shared_ptr<const gpu::GpuContext> ctx;
  std::shared_ptr<const gpu::LayerBuffer> input;
  std::vector<Event> events;
  // The callback receives string views, so it copies both texts before storing them; the list is
  // read after the dispatch has returned. It captures the fixture itself, whose events member is
  // declared earlier and so exists before the handle.
  AppHandle app{[this](std::string_view event, std::string_view payload) {
    events.emplace_back(std::string(event), std::string(payload));
  }};
};

// Every placement the pass maps: plain, turned and scaled, mirrored, scrolled both ways,
// decorated, larger than the frame.
TEST_F(TextResidentArm, PassMatchesTheCpuKernelWithinAStepAndSendsTheSameEvent) {
  const char* cases[] = {
      R"({"text":"Hi there","fontFamily":"DejaVu Sans","fontSizePx":18,"color":"#ff2040"})",
      R"({"text":"Turn\nme","fontFamily":"DejaVu Sans","fontSizePx":14,"color":"#20ff40",)"
      R"("transform":{"translate":{"x":0.4,"y":0.6},"rotate":33,"scale":{"x":1.7,"y":0.8},"anchor":{"x":0.5,"y":0.5}}})",
      R"({"text":"Mirror","fontFamily":"DejaVu Sans","fontSizePx":16,"anchor":"top-left",)"
      R"("transform":{"translate":{"x":0.5,"y":0.3},"rotate":0,"scale":{"x":-1,"y":1},"anchor":{"x":0.5,"y":0.5}}})",
      R"({"text":"Scroll","fontFamily":"DejaVu Sans Mono","fontSizePx":20,"scrollAxis":"horizontal",)"
      R"("scrollPhase":0.37,"underline":true})",
      R"({"text":"Up","fontFamily":"DejaVu Sans","fontSizePx":24,"weight":700,"scrollAxis":"vertical",)"
      R"("scrollPhase":-0.8,"strikethrough":true,"color":"#abc"})",
      R"({"text":"Huge","fontFamily":"DejaVu Sans","fontSizePx":90,"transform":{"translate":{"x":0.5,"y":0.5},"rotate":-12,"scale":{"x":1,"y":1},"anchor":{"x":0.5,"y":0.5}}})",
  };
  const Bytes frame = backdrop();
  for (const char* text : cases) {
    const json::Value params = json::Value::parse(text);
    // Emptied per case, so the later count of two means one event from each path.
    events.clear();
    auto visible = run_visible(params, frame);
    ASSERT_TRUE(visible) << visible.error();
    // Guards against an empty comparison: if the text drew nothing, both paths could agree simply
    // by returning the backdrop.
    ASSERT_NE(visible->pixels, frame) << text;
    auto out = run_resident(params, frame);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->kind, ResidentOutcomeKind::frame) << text;
    const gpu::LayerBuffer* b = layer_buffer_of(out->frame);
    ASSERT_NE(b, nullptr);
    auto resident = gpu::read_back_layer_buffer(*ctx, *b, b->size(), kWidth, kHeight);
    ASSERT_TRUE(resident) << resident.error();
    ASSERT_EQ(resident->size(), frame.size());
    int worst = 0;
    // Counts differing bytes, not pixels; a pixel that is off in all four channels adds four.
    size_t off = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
      const int d = std::abs(int((*resident)[i]) - int(visible->pixels[i]));
      worst = std::max(worst, d);
      off += d > 0;
    }
    // Two limits work together: no byte may differ by more than one step, and at most 20564 / 200
    // = 102 bytes may differ at all. A uniform shift of one step would pass the first and fail the
    // second.
    EXPECT_LE(worst, 1) << text;
    EXPECT_LE(off, frame.size() / 200) << text;
    ASSERT_EQ(events.size(), 2u) << text;
    // The CPU-visible path ran first, so entry 0 is its event and entry 1 the resident one; name
    // and payload must both agree.
    EXPECT_EQ(events[0], events[1]) << text;
  }
}

// Three ways to have nothing to draw: no text, a family the test fonts lack, and a horizontal
// scale of zero. None of them is an error, and each still reports an event.
TEST_F(TextResidentArm, NothingToDrawHandsTheInputBackAndStillSendsTheEvent) {
  const char* cases[] = {
      R"({"text":"","fontFamily":"DejaVu Sans"})",
      R"({"text":"Hi","fontFamily":"No Such Family"})",
      R"({"text":"Hi","fontFamily":"DejaVu Sans","transform":{"translate":{"x":0.5,"y":0.5},"rotate":0,"scale":{"x":0,"y":1},"anchor":{"x":0.5,"y":0.5}}})",
  };
  const Bytes frame = backdrop();
  for (const char* text : cases) {
    const json::Value params = json::Value::parse(text);
    events.clear();
    auto visible = run_visible(params, frame);
    ASSERT_TRUE(visible) << visible.error();
    auto out = run_resident(params, frame);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->kind, ResidentOutcomeKind::unchanged) << text;
    // Compares addresses, not contents: the outcome must carry the very buffer that was uploaded,
    // not a copy of it.
    EXPECT_EQ(layer_buffer_of(out->frame), input.get()) << text;
    ASSERT_EQ(events.size(), 2u) << text;
    EXPECT_EQ(events[0], events[1]) << text;
  }
}

// A number in place of the text must fail while the parameters are read, before an event goes out;
// otherwise the app would hear of an effect that never ran.
TEST_F(TextResidentArm, ParameterErrorEndsTheEffectWithoutAnEvent) {
  const json::Value params = json::Value::parse(R"({"text":5})");
  auto out = run_resident(params, backdrop());
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("Invalid text effect parameters: ")) << out.error();
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace quorvane::effects
