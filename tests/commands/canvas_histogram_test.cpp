/*
 * Drives the canvas histogram command through a real dispatcher and checks which picture it
 * counts: the source image before a render, the last rendered frame after one. The fixture
 * registers the render commands and the histogram command against one image manager and one set of
 * render states, so what render_effect_stack leaves in last_render is what the histogram reads.
 * Each test sets a blank canvas of one colour, which puts every pixel into one predictable bin per
 * channel, and then reads the bins or the raw answer text.
 */
#include "commands/histogram/canvas_histogram.h"

#include <array>
#include <future>

#include <gtest/gtest.h>

#include "commands/render_commands.h"

namespace quorvane::commands {
namespace {

using shell::CommandResult;

// The resolver shares ownership of the promise, and get() blocks until the command has answered,
// so the caller sees a plain synchronous result.
CommandResult invoke(shell::Dispatcher& d, std::string name, std::string args) {
  auto done = std::make_shared<std::promise<CommandResult>>();
  auto fut = done->get_future();
  shell::Invoke call{std::move(name), "main", std::move(args),
                     shell::Resolver([done](CommandResult r) { done->set_value(std::move(r)); })};
  EXPECT_TRUE(d.dispatch_command(call));
  return fut.get();
}

// A real stack walk over a 4 x 2 source, then the histogram of what it showed.
class CanvasHistogramCommand : public ::testing::Test {
protected:
  void SetUp() override {
    RenderCommandServices services;
    services.send_event = [](std::string_view, std::string_view) -> std::expected<void, std::string> {
      return {};
    };
    register_render_commands(dispatcher, images, states, std::move(services));
    register_canvas_histogram_command(dispatcher, images, states.last_render);
    // The setting is not part of the fixture's own state, so TearDown has to switch it back on for
    // tests that run later.
    renderer::set_gpu_residency(false);
  }
  void TearDown() override { renderer::set_gpu_residency(true); }

  // A refused command is recorded as a failure and the text null is parsed in its place, so no
  // error result is dereferenced.
  qj::Value histogram() {
    auto r = invoke(dispatcher, "compute_canvas_histogram", "{}");
    EXPECT_TRUE(r) << r.error();
    auto v = qj::parse(r ? r->json : std::string("null"));
    return v ? std::move(*v) : qj::Value();
  }
  // items is JSON array text and goes into the request as it stands. The ASSERT leaves only this
  // helper: after a failed render the calling test still goes on.
  void render(const std::string& items) {
    auto r = invoke(dispatcher, "render_effect_stack", R"({"items":)" + items + R"(,"scale":1})");
    ASSERT_TRUE(r) << r.error();
  }

  image::ImageStateManager images;
  RenderStates states;
  // Declared last and so destroyed first, while the images and states given to its commands still
  // exist.
  shell::Dispatcher dispatcher;
};

uint64_t bin(const qj::Value& h, const char* table, size_t v) {
  return h.at(table).at(v).get<uint64_t>();
}

TEST_F(CanvasHistogramCommand, CountsTheRenderedFrameNotTheSource) {
  EXPECT_EQ(invoke(dispatcher, "compute_canvas_histogram", "{}").error(), "No image loaded");
  ASSERT_TRUE(
      images.set_blank_canvas(4, 2, image::ColorSpace::Srgb, image::RgbaColor{10, 20, 30, 255}));
  auto before = histogram();
  EXPECT_EQ(before.at("sourceFallback").get<bool>(), true);
  // 4 x 2 pixels of one colour: all 8 fall into red bin 10.
  EXPECT_EQ(bin(before, "red", 10), 8u);

  render(R"([{"kind":"effect","id":"inv","type":"filter","enabled":true,)"
         R"("parameters":{"effectType":"invert"},"order":0}])");
  auto after = histogram();
  EXPECT_EQ(after.at("sourceFallback").get<bool>(), false);
  // Inverting gives 255 - 10 = 245, 255 - 20 = 235 and 255 - 30 = 225. The empty bin 10 shows that
  // the source is no longer counted.
  EXPECT_EQ(bin(after, "red", 10), 0u);
  EXPECT_EQ(bin(after, "red", 245), 8u);
  EXPECT_EQ(bin(after, "green", 235), 8u);
  EXPECT_EQ(bin(after, "blue", 225), 8u);
  EXPECT_EQ(after.at("width").get<uint64_t>(), 4u);
  EXPECT_EQ(after.at("height").get<uint64_t>(), 2u);
  EXPECT_EQ(after.at("pixelCount").get<uint64_t>(), 8u);
}

// A built-in gradient named with an empty stop list colours by that gradient's own stops.
TEST_F(CanvasHistogramCommand, ABuiltInGradientNameWithoutStopsRendersThatGradient) {
  struct Case {
    const char* preset;
    uint8_t grey;
    std::array<uint8_t, 3> expected;
  };
  // Grey 0 lands on a gradient's first colour and grey 255 on its last, so the expected bytes are
  // end stops and need no interpolation. Each of the 2 x 2 pixels gets that colour, hence 4 per
  // bin.
  for (const Case& c : {Case{"viridis", 0, {0x44, 0x01, 0x54}}, Case{"viridis", 255, {0xfd, 0xe7, 0x25}},
                        Case{"sunset", 255, {0xff, 0xc5, 0x29}}, Case{"gameboy", 0, {0x0f, 0x38, 0x0f}}}) {
    ASSERT_TRUE(images.set_blank_canvas(2, 2, image::ColorSpace::Srgb,
                                        image::RgbaColor{c.grey, c.grey, c.grey, 255}));
    render(std::string(R"([{"kind":"effect","id":"g","type":"gradient_map","enabled":true,)"
                       R"("parameters":{"preset":")") +
           c.preset + R"(","stops":[]},"order":0}])");
    auto h = histogram();
    EXPECT_EQ(bin(h, "red", c.expected[0]), 4u) << c.preset << " " << int(c.grey);
    EXPECT_EQ(bin(h, "green", c.expected[1]), 4u) << c.preset << " " << int(c.grey);
    EXPECT_EQ(bin(h, "blue", c.expected[2]), 4u) << c.preset << " " << int(c.grey);
  }
}

// The answer lists its members in the order of the histogram record.
TEST_F(CanvasHistogramCommand, TheAnswerKeepsTheMemberOrder) {
  ASSERT_TRUE(
      images.set_blank_canvas(1, 1, image::ColorSpace::Srgb, image::RgbaColor{0, 0, 0, 255}));
  auto r = invoke(dispatcher, "compute_canvas_histogram", "{}");
  ASSERT_TRUE(r) << r.error();
  size_t at = 0;
  for (const char* key :
       {"red", "green", "blue", "luminance", "width", "height", "pixelCount", "sourceFallback"}) {
    // The search resumes at the previous hit, so a key that stands earlier than its predecessor is
    // not found and the order is proved.
    const size_t found = r->json.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(found, std::string::npos)
        << key << " after offset " << at << " in " << r->json.substr(0, 40);
    at = found;
  }
  EXPECT_EQ(r->json.rfind("{\"red\":[", 0), 0u);
}

TEST_F(CanvasHistogramCommand, APoisonedLastRenderIsReported) {
  ASSERT_TRUE(images.set_blank_canvas(1, 1, image::ColorSpace::Srgb, image::RgbaColor{0, 0, 0, 255}));
  try {
    // The exception unwinds through the held guard, which is what poisons the value. The command
    // must then answer with an error, not with a histogram.
    auto guard = states.last_render.data.lock();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(invoke(dispatcher, "compute_canvas_histogram", "{}").error(),
            "LastRenderState poisoned");
}

}  // namespace
}  // namespace quorvane::commands
