// The 3D scene layer entry: size checks, the transparent frame that needs no GPU, the GPU
// requirement, and the image plane rendered on the software driver.
#include "effects/scene3d/scene3d_render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/asset_store.h"
#include "effects/scene3d/image_plane.h"
#include "gpu/context/gpu_context.h"
#include "renderer/stack/stack_items.h"

namespace {

namespace e = quorvane::effects;
namespace qj = quorvane::json;

// The parameters arrive as JSON text and are parsed here, so the default gives an empty object. A
// disabled node has to spell out its parameters too, since the flag comes last.
e::Scene3DNode node(std::string id, std::string kind, std::string type,
                    std::string_view params = "{}", bool enabled = true) {
  e::Scene3DNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.nodeType = std::move(type);
  n.enabled = enabled;
  n.parameters = qj::Value::parse(params);
  return n;
}

// The camera is looked up under the fixed id "cam", so a test that wants a view must add a camera
// node with that id.
quorvane::renderer::Scene3DDescriptor scene_with(std::vector<e::Scene3DNode> nodes) {
  quorvane::renderer::Scene3DDescriptor d;
  d.id = "scene";
  d.cameraId = "cam";
  d.children = std::move(nodes);
  return d;
}

// The value fills all four channels, alpha included, so the default frame is partly transparent
// (alpha 200), not opaque. Widening to size_t before multiplying keeps the byte count from
// wrapping at 32 bits.
std::vector<uint8_t> frame(uint32_t w, uint32_t h, uint8_t v = 200) {
  return std::vector<uint8_t>(size_t(w) * h * 4, v);
}

// Only a non-empty value disables the GPU: "0" counts as disabled, an empty string does not.
bool gpu_disabled() {
  const char* v = std::getenv("QUORVANE_DISABLE_GPU");
  return v && *v;
}

TEST(Scene3DRender, SizeChecksComeFirst) {
  const auto d = scene_with({node("cam", "camera", "orbitCamera"), node("p", "object", "imagePlane")});
  const auto input = frame(4, 3);
  const auto short_input = frame(4, 2);
  const auto short_field = frame(1, 1);
  // Both buffers have the wrong size here, so the message also pins the order: the input (4 x 2 x
  // 4 = 32 bytes) is reported before the field.
  auto out = e::render_scene3d(d, short_input, 4, 3, 0.0f, nullptr, std::span(short_field));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "scene3d input 32 bytes does not match 4x3 RGBA (48 bytes)");
  // With a correct input the field's single pixel is what gets reported. The scene has a camera
  // and an enabled plane, so it is not the nothing-to-draw case that lets the call through.
  out = e::render_scene3d(d, input, 4, 3, 0.0f, nullptr, std::span(short_field));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "scene3d field 4 bytes does not match 4x3 RGBA (48 bytes)");
}

TEST(Scene3DRender, NothingToDrawIsTransparentWithoutTheGpu) {
  const std::vector<quorvane::renderer::Scene3DDescriptor> scenes = {
      scene_with({}),
      scene_with({node("p", "object", "imagePlane")}),  // no camera
      scene_with({node("cam", "camera", "orbitCamera"), node("p", "object", "imagePlane", "{}", false)}),
      scene_with({node("cam", "camera", "orbitCamera"), node("l", "light", "directionalLight")}),
  };
  // The counter covers the whole process and earlier tests may have raised it, so the test
  // compares before and after instead of expecting zero.
  const uint64_t instances = quorvane::gpu::gpu_instances_created();
  for (size_t i = 0; i < scenes.size(); ++i) {
    SCOPED_TRACE(i);
    const auto input = frame(5, 4);
    auto out = e::render_scene3d(scenes[i], input, 5, 4, 0.0f, nullptr, std::nullopt);
    ASSERT_TRUE(out) << out.error();
    // 5 x 4 x 4 = 80 zero bytes: the input, filled with 200, must not show through when nothing is
    // drawn.
    EXPECT_EQ(*out, std::vector<uint8_t>(80, 0));
  }
  EXPECT_EQ(quorvane::gpu::gpu_instances_created(), instances);
}

TEST(Scene3DRender, BuildContextCopiesTheStoreIds) {
  auto store = quorvane::assets::new_asset_store();
  {
    // The inner scope gives the map back before the context is built, so the test does not hold
    // the lock while the store is being read.
    auto map = store.lock_map("poisoned");
    ASSERT_TRUE(map);
    (**map)["env"] = {};
  }
  const auto ctx = e::build_scene3d_build_context(8, 6, 1.0f, &store);
  EXPECT_EQ(ctx.assetIds, (std::unordered_set<std::string>{"env"}));
  EXPECT_EQ(ctx.width, 8u);
  // A null store is a valid argument and gives an empty id set.
  EXPECT_TRUE(e::build_scene3d_build_context(8, 6, 1.0f, nullptr).assetIds.empty());
}

// Without a GPU, in a process of its own: the process-wide GPU context remembers the failed
// start, and later GPU tests of this process must still find the device.
int drawing_without_gpu_child() {
  // This must come before the first render of the process, because the outcome of the first GPU
  // start is remembered.
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  const auto input = frame(4, 4);
  // A plane and a mesh are both tried, so neither kind of object can get past the GPU requirement.
  for (std::string_view type : {"imagePlane", "primitiveMesh"}) {
    const auto d = scene_with({node("cam", "camera", "orbitCamera"),
                               node("o", "object", std::string(type))});
    auto out = e::render_scene3d(d, input, 4, 4, 0.0f, nullptr, std::nullopt);
    // Success and failure are folded into one text, so an unexpected frame fails the same
    // comparison as a wrong message.
    const std::string got = out ? std::string("a frame") : out.error();
    if (got != "SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU") {
      // A string_view need not end in a null byte, so its length is passed along with the pointer.
      std::fprintf(stderr, "%.*s: %s\n", int(type.size()), type.data(), got.c_str());
      return 1;
    }
  }
  return 0;
}

TEST(Scene3DRender, DrawingNeedsTheGpu) {
  const bool disabled_before = std::getenv("QUORVANE_DISABLE_GPU") != nullptr;
  // The threadsafe style starts the test binary afresh for the child. A plain fork would inherit a
  // GPU context that earlier tests may already have started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code carries the verdict: 0 only if both object types gave the expected error. The
  // empty pattern accepts any text on stderr.
  EXPECT_EXIT(std::exit(drawing_without_gpu_child()), ::testing::ExitedWithCode(0), "");
  // The variable is set in the child only; if it leaked into this process, gpu_disabled() would
  // make the later GPU tests skip.
  EXPECT_EQ(std::getenv("QUORVANE_DISABLE_GPU") != nullptr, disabled_before);
}

TEST(Scene3DImagePlane, ColourTexts) {
  using C = std::array<float, 4>;
  // Eight digits carry alpha last: 80 is 128, so 128/255. With six digits, as in the next check,
  // alpha is 1, and surrounding spaces and the # are ignored.
  EXPECT_EQ(e::parse_scene3d_color("ff000080"), (C{1, 0, 0, 128 / 255.0f}));
  EXPECT_EQ(e::parse_scene3d_color(" #00ff00 "), (C{0, 1, 0, 1}));
  // A wrong number of digits turns the whole colour into opaque white, while an unreadable pair
  // costs only its own channel: "zz" becomes 1 and the zeros after it are kept.
  EXPECT_EQ(e::parse_scene3d_color("#12345"), (C{1, 1, 1, 1}));
  EXPECT_EQ(e::parse_scene3d_color("zz0000"), (C{1, 0, 0, 1}));
}

TEST(Scene3DImagePlane, NumbersByPathAndAlias) {
  const auto p = qj::Value::parse(
      R"({"scale":{"x":2},"translateX":"0.5","translateY":"left","positionY":2,
          "transform":{"scale":3},"rotation":{"y":"-inf"}})");
  // Here "scale" is an object, which is not a number and is not searched for one.
  EXPECT_EQ(e::read_scene3d_number(p, {"scale"}), std::nullopt);
  // The names are tried in order until one yields a number: the first two are absent, and the
  // dotted path reaches x inside scale.
  EXPECT_EQ(e::read_scene3d_number(p, {"scaleX", "transform.scaleX", "scale.x"}), 2.0f);
  EXPECT_EQ(e::read_scene3d_number(p, {"scale", "transform.scale"}), 3.0f);
  EXPECT_EQ(e::read_scene3d_number(p, {"translateX"}), 0.5f);
  // A text that is no number does not end the search: "left" is passed over and the alias supplies
  // 2.
  EXPECT_EQ(e::read_scene3d_number(p, {"translateY", "positionY"}), 2.0f);
  // Infinity is accepted from text, so callers can receive values that are not finite.
  EXPECT_EQ(e::read_scene3d_number(p, {"rotation.y"}), -INFINITY);
  // A dot always separates path steps, so a key that itself contains a dot is not found.
  EXPECT_EQ(e::read_scene3d_number(qj::Value::parse(R"({"transform.scale":4})"), {"transform.scale"}),
            std::nullopt);
}

TEST(Scene3DImagePlane, Params) {
  const auto d = scene_with(
      {node("cam", "camera", "orbitCamera", R"({"distance":0,"pitch":90})"),
       node("mat", "material", "pbrMaterial", R"({"opacity":0.5,"baseColor":"#ff0000"})"),
       node("p", "object", "imagePlane",
            R"({"materialId":"mat","opacity":1,"scale":2,"scaleX":3,"specular":5})")});
  const auto scene = e::build_scene3d_scene(d, {200, 100, 0.0f, {}});
  const e::Scene3DNode* plane = e::scene3d_image_plane_node(d.children, scene);
  ASSERT_TRUE(plane);
  const auto p = e::scene3d_image_plane_params(d.children, scene, *plane, 200, 100);
  EXPECT_FLOAT_EQ(p.material[2], 0.5f);                   // the material's opacity wins
  EXPECT_FLOAT_EQ(p.material[3], 2.0f);                   // specular limited to 2
  EXPECT_EQ(p.material_tint, (std::array<float, 4>{1, 0, 0, 1}));
  // scaleX multiplies scale instead of replacing it: 2 x 3 = 6, and the aspect is 200/100 = 2,
  // giving 12 in all. The vertical axis below has scale alone, hence 2.
  EXPECT_FLOAT_EQ(p.plane_u[0], 1.0f * 2.0f * 6.0f);      // width x aspect x sx
  EXPECT_FLOAT_EQ(p.plane_v[1], 2.0f);
  // Distance 0.01 straight down, pitch limited to 89 degrees: a valid right axis.
  EXPECT_NEAR(p.camera_right[0] * p.camera_right[0] + p.camera_right[2] * p.camera_right[2], 1.0f,
              1e-5f);
  EXPECT_FLOAT_EQ(p.lighting[1], 0.0f);  // no light: ambient only
  EXPECT_EQ(p.field, (std::array<float, 4>{0, 0, 0, 1}));
}

}  // namespace

namespace {

// A frame of 8-pixel squares of two colours, opaque.
std::vector<uint8_t> checker(uint32_t w, uint32_t h) {
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The parity of the square's column plus row picks the colour: x 8, y 0 gives 1 (off), x 8,
      // y 8 gives 2 (on).
      const bool on = ((x / 8) + (y / 8)) % 2 == 0;
      uint8_t* px = &out[(size_t(y) * w + x) * 4];
      // Neither colour equals the solid blue 0, 0, 255 of plane_scene, which lets a test tell
      // plane pixels from background pixels.
      px[0] = on ? 220 : 30;
      px[1] = on ? 180 : 60;
      px[2] = on ? 40 : 200;
      px[3] = 255;
    }
  }
  return out;
}

// The variable is tested first, so a disabled run never asks for a GPU context.
bool gpu_present() { return !gpu_disabled() && quorvane::gpu::gpu_context_available(); }

quorvane::renderer::Scene3DDescriptor plane_scene(std::string_view plane_params) {
  auto d = scene_with({node("cam", "camera", "orbitCamera"),
                       node("p", "object", "imagePlane", plane_params)});
  d.render.tonemap = "none";
  d.environment.background = "solid";
  d.environment.backgroundColor = "#0000ff";
  d.environment.ambientIntensity = 1.0f;
  d.environment.ambientColor = "#ffffff";
  return d;
}

TEST(Scene3DImagePlaneGpu, UnlitFullPlaneShowsTheInput) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  // The default camera sees exactly the default plane: under white ambient light of
  // intensity 1 without tone mapping the frame comes back as it went in.
  const uint32_t w = 48, h = 32;
  const auto input = checker(w, h);
  auto out = e::render_scene3d(plane_scene(R"({"normalStrength":0})"), input, w, h, 0.0f, nullptr,
                               std::nullopt);
  ASSERT_TRUE(out) << out.error();
  int worst = 0;
  // The largest difference over all bytes, alpha included, is kept, so a single wrong pixel fails
  // the test while rounding by up to 2 steps passes.
  for (size_t i = 0; i < input.size(); ++i) worst = std::max(worst, std::abs(int(input[i]) - (*out)[i]));
  EXPECT_LE(worst, 2);
}

TEST(Scene3DImagePlaneGpu, SmallerPlaneOverTheBackground) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 64, h = 48;
  const auto input = checker(w, h);
  auto out = e::render_scene3d(plane_scene(R"({"scale":0.5,"normalStrength":0})"), input, w, h,
                               0.0f, nullptr, std::nullopt);
  ASSERT_TRUE(out) << out.error();
  auto px = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &(*out)[(size_t(y) * w + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Outside the middle half: the solid background; inside: the (shrunk) input, opaque.
  for (auto [x, y] : {std::pair{2u, 2u}, {61u, 45u}, {10u, 24u}, {32u, 4u}}) {
    // The plane should cover about x 16 to 48 and y 12 to 36. Two points lie near corners, one
    // only left of it and one only above it, so each axis is checked by itself.
    EXPECT_EQ(px(x, y), (std::array<int, 4>{0, 0, 255, 255})) << x << "," << y;
  }
  const auto centre = px(32, 24);
  EXPECT_EQ(centre[3], 255);
  EXPECT_LT(centre[2], 250);
  // Coverage: the plane spans the middle half in both directions.
  int covered = 0;
  for (uint32_t y = 0; y < h; ++y) {
    // Anything that differs from the exact background counts as covered, blended edge pixels
    // included.
    for (uint32_t x = 0; x < w; ++x) covered += px(x, y) != std::array<int, 4>{0, 0, 255, 255};
  }
  // A quarter of the frame is 768 pixels. The allowance of 112 equals the outline of a 32 x 24
  // plane, so about one pixel of error along the edge is accepted.
  EXPECT_NEAR(covered, int(w * h / 4), int(w + h));
}

TEST(Scene3DImagePlaneGpu, LightShadesAndTransparentBackgroundKeepsAlpha) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 32, h = 32;
  const auto input = frame(w, h, 128);
  auto dark = plane_scene(R"({"scale":0.5})");
  dark.environment.background = "transparent";
  dark.environment.ambientIntensity = 0.0f;
  // The copy is taken after the changes above, so the two scenes differ only in the light added
  // next.
  auto lit = dark;
  lit.children.push_back(node("sun", "light", "directionalLight", R"({"yaw":0,"pitch":0,"intensity":1})"));
  auto a = e::render_scene3d(dark, input, w, h, 0.0f, nullptr, std::nullopt);
  auto b = e::render_scene3d(lit, input, w, h, 0.0f, nullptr, std::nullopt);
  ASSERT_TRUE(a && b);
  const size_t centre = (16 * w + 16) * 4, corner = 0;
  EXPECT_EQ((*a)[centre], 0);          // no light at all: black
  EXPECT_EQ((*a)[centre + 3], 128);    // with the input's coverage
  EXPECT_GT((*b)[centre], 100);        // a head-on light brightens it
  EXPECT_EQ((*b)[corner + 3], 0);      // transparent background
}

}  // namespace

namespace {

TEST(Scene3DRenderGpu, PrimitiveMeshLayerEndToEnd) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 64, h = 48;
  auto d = scene_with({node("cam", "camera", "orbitCamera"),
                       node("ball", "object", "primitiveMesh", R"({"primitive":"sphere","scale":0.5})"),
                       node("sun", "light", "directionalLight")});
  // With a transparent background, alpha alone tells whether the sphere covers a pixel.
  d.environment.background = "transparent";
  const auto input = frame(w, h);
  auto out = e::render_scene3d(d, input, w, h, 0.0f, nullptr, std::nullopt);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)[((h / 2) * w + w / 2) * 4 + 3], 255);  // the sphere in the middle
  EXPECT_EQ((*out)[3], 0);                                // transparent corner
  // An empty input matches 0 x 0, so the size check passes and the result is an empty frame, not
  // an error.
  auto empty = e::render_scene3d(d, {}, 0, 0, 0.0f, nullptr, std::nullopt);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());  // a 0 x 0 scene with mesh items
  // Index 1 is the sphere, so this relies on the order of the nodes in the list above.
  d.children[1].parameters = qj::Value::parse(R"({"primitive":"no_such_shape"})");
  out = e::render_scene3d(d, input, w, h, 0.0f, nullptr, std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("SCENE3D_UNKNOWN_PRIMITIVE: ")) << out.error();
}

}  // namespace

namespace {

// The width and height of the box of the pixels a render covers (alpha above half).
std::array<int, 2> scene3d_covered_box(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  // The bounds start inverted so that the first covered pixel sets all four. If none is covered
  // the sizes come out negative, the width as -w.
  int x0 = int(w), x1 = -1, y0 = int(h), y1 = -1;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (rgba[(size_t(y) * w + x) * 4 + 3] <= 127) continue;
      x0 = std::min(x0, int(x)), x1 = std::max(x1, int(x));
      y0 = std::min(y0, int(y)), y1 = std::max(y1, int(y));
    }
  }
  // Both ends are inclusive, hence the 1: columns 10 to 19 are 10 wide.
  return {x1 - x0 + 1, y1 - y0 + 1};
}

// A reduced render (half the size at render scale 0.5) shows 3D text as large, in proportion,
// as the full render: a size in pixels and a size in percent of the canvas alike.
TEST(Scene3DRenderGpu, TextKeepsItsSizeInAReducedRender) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  for (std::string_view text : {R"({"text":"Hi","fontSizePx":32})",
                                R"({"text":"Hi","fontSizePx":40,"fontSizeUnit":"%"})"}) {
    SCOPED_TRACE(text);
    auto d = scene_with({node("cam", "camera", "orbitCamera", R"({"distance":2})"),
                         node("t", "object", "textMesh", text)});
    d.environment.background = "transparent";
    std::array<int, 2> boxes[2];
    for (uint32_t k : {1u, 2u}) {
      // k divides the canvas and its inverse is passed as the render scale: 96 x 64 at 1, then 48
      // x 32 at 0.5.
      const uint32_t w = 96 / k, h = 64 / k;
      auto out =
          e::render_scene3d(d, frame(w, h, 0), w, h, 0.0f, nullptr, std::nullopt, 1.0f / float(k));
      ASSERT_TRUE(out) << out.error();
      boxes[k - 1] = scene3d_covered_box(*out, w, h);
    }
    // This guards the two checks below, which a render without any text would pass: the widths
    // would be -96 and -48, and doubling the second matches the first.
    EXPECT_GT(boxes[0][0], 8);
    // One pixel of the reduced render stands for two of the full one, so a tolerance of 3 leaves
    // room for rounding at the edges.
    EXPECT_NEAR(boxes[1][0] * 2, boxes[0][0], 3);
    EXPECT_NEAR(boxes[1][1] * 2, boxes[0][1], 3);
  }
}

}  // namespace
