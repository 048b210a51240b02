// 3D scene items in the resident walk, on lavapipe: the scene's embedded field stack is drawn
// on the GPU and reaches the scene renderer as a GPU buffer, and the frame equals the CPU
// walk's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/resident/resident_walk.h"
#include "renderer/stack/stack_normalize.h"
#include "resident_test_effects.h"
#include "resident_test_scene.h"

namespace quorvane::renderer {
namespace {

using namespace resident_test;
std::string effect(const std::string& id, int order, const std::string& type,
                   const std::string& params) {
  return R"({"kind":"effect","id":")" + id + R"(","order":)" + std::to_string(order) +
         R"(,"type":")" + type + R"(","enabled":true,"parameters":)" + params + "}";
}
std::string invert(const std::string& id, int order) {
  return effect(id, order, "filter", R"({"effectType":"invert"})");
}
std::string photo(int order) {
  return effect("photo", order, "lut", "{}");
}
// The tests' tint: the frame multiplied by a colour, on the GPU in the resident walk.
std::string tint(int order) {
  return effect("t", order, "glow", R"({"r":250,"g":190,"b":120})");
}

std::vector<StackItem> stack(const std::string& json) {
  auto items = stack_items_from_value(qj::Value::parse(json));
  EXPECT_TRUE(items.has_value()) << items.error();
  return items ? normalize_stack_items(*items) : std::vector<StackItem>{};
}

class ResidentScene : public ::testing::Test {
protected:
  void SetUp() override {
    auto e = shared_resident_env();
    ASSERT_TRUE(e.has_value()) << e.error();
    env = *e;
    env.resident = &resident_services();
    env.eligible = [](std::string_view type, const qj::Value& params, uint32_t w, uint32_t h,
                      float scale) {
      return type == "glow" || editor_eligible(type, params, w, h, scale);
    };
    env.stats = &stats;
    reset_render_generations_for_tests();
  }

  StackRenderRequest request(const std::string& json) {
    StackRenderRequest r;
    r.items = stack(json);
    r.width = 48;
    r.height = 32;
    return r;
  }
  StackRenderOptions options() {
    StackRenderOptions o;
    o.services = &scene_services();
    return o;
  }
  std::expected<WalkFrame, std::string> cpu(const StackRenderRequest& r) {
    return cpu_walk_frame(r, options());
  }
  std::expected<WalkFrame, std::string> resident(const StackRenderRequest& r) {
    stats = {};
    probe.diagnostics = {};
    StackRenderOptions o = options();
    o.probe = &probe;
    auto out = render_stack_resident(r, o, env);
    if (!out) return std::unexpected(out.error());
    return out->frame;
  }

  ResidentEnv env;
  ResidentWalkStats stats;
  RenderPathProbe probe;
};

// The running frame is on the GPU when the scene comes (the photo tinted there). The field
// stack is drawn over it, over a transparent frame or, disabled, is the grey frame; in every
// case nothing is read back before the final frame and the frame is the CPU walk's (the tint
// is within a step of the CPU's).
TEST_F(ResidentScene, EmbeddedFieldStackStaysOnTheGpu) {
  struct Case {
    const char* name;
    std::string field_stack;
    uint32_t uploads;  // the photo, and the field stack's own CPU source or grey frame
  };
  const Case cases[] = {
      {"over the running frame", field_stack("image", tint(0)), 1},
      {"over a transparent frame", field_stack("transparent", photo(0) + "," + tint(1)), 2},
      {"disabled", field_stack("image", tint(0), true), 2},
  };
  std::vector<WalkFrame> frames;
  for (const Case& c : cases) {
    const auto r = request("[" + photo(0) + "," + tint(1) + "," + scene(2, c.field_stack) + "]");
    ASSERT_EQ(r.items.size(), 3u) << c.name;
    auto a = cpu(r);
    ASSERT_TRUE(a.has_value()) << c.name << ": " << a.error();
    auto b = resident(r);
    ASSERT_TRUE(b.has_value()) << c.name << ": " << b.error();
    EXPECT_LE(max_step(*a, *b), 1) << c.name;
    // One download, and that was the final frame's, read back from the GPU.
    EXPECT_EQ(stats.downloads, 1u) << c.name;
    EXPECT_EQ(probe.diagnostics.tailReadbacks, 1u) << c.name;
    EXPECT_EQ(stats.uploads, c.uploads) << c.name;
    frames.push_back(*b);
  }
  // The field shapes the relief: each field stack gives another picture.
  EXPECT_GT(max_step(frames[0], frames[2]), 8);
  EXPECT_GT(max_step(frames[1], frames[2]), 8);
  EXPECT_GT(max_step(frames[0], frames[1]), 8);
}

// The CPU walk draws a field stack whose source is the image over the running frame, as the
// resident walk does: over the photo it gives another frame than over a transparent canvas.
TEST_F(ResidentScene, CpuFieldStackOverTheImageReadsTheRunningFrame) {
  auto over_image =
      cpu(request("[" + photo(0) + "," + scene(1, field_stack("image", invert("fi", 0))) + "]"));
  ASSERT_TRUE(over_image.has_value()) << over_image.error();
  auto over_nothing = cpu(
      request("[" + photo(0) + "," + scene(1, field_stack("transparent", invert("fi", 0))) + "]"));
  ASSERT_TRUE(over_nothing.has_value()) << over_nothing.error();
  EXPECT_GT(max_step(*over_image, *over_nothing), 8);
}

// Errors of the field stack end the render in both walks with the same text.
TEST_F(ResidentScene, FieldStackErrorsComeThroughUnchanged) {
  const std::string bad =
      R"({"kind":"scene3d","id":"s","name":"S","enabled":true,"order":1,)"
      R"("cameraId":"cam","children":[)" +
      scene_node("p", 0, "object", "imagePlane", "{}") + "," +
      scene_node("f", 1, "field", "imageField", R"({"source":"embeddedStack"})") + "]}";
  const auto r = request("[" + photo(0) + "," + bad + "]");
  auto a = cpu(r);
  auto b = resident(r);
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(a.error(), "scene3d imageField `f` is missing embedded fieldStack");
  EXPECT_EQ(b.error(), a.error());
}

}  // namespace
}  // namespace quorvane::renderer
