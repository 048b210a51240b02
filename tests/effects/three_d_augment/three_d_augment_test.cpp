// The 3D augment effect: the scene it builds for a table of parameter sets (and what the 3D
// scene builder makes of it), its frame checks and edge height field, and on the software
// driver a rendered relief whose lit side follows the light.
#include "effects/three_d_augment/three_d_augment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/scene3d/scene3d_render.h"
#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

// The reference points into s, so s must outlive it. An unknown id records a failure without
// stopping the test and yields a static empty node, which lets the callers read on and fail at
// their own comparison as well.
const Scene3DNode& node_of(const ThreeDAugmentScene& s, std::string_view id) {
  for (const Scene3DNode& n : s.children) {
    if (n.id == id) return n;
  }
  ADD_FAILURE() << "no node " << id;
  static const Scene3DNode none;
  return none;
}

// A missing or non-numeric parameter gives NaN, which is neither near nor equal to any number, so
// the expectation fails instead of passing by accident on 0.
double num(const ThreeDAugmentScene& s, std::string_view id, const char* key) {
  const auto& v = node_of(s, id).parameters;
  if (!v.contains(key) || !v[key].is_number()) return std::nan("");
  return v[key].get<double>();
}

// A missing or non-string parameter gives a marker text that no expected value here equals.
std::string text(const ThreeDAugmentScene& s, std::string_view id, const char* key) {
  const auto& v = node_of(s, id).parameters;
  return v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : "<none>";
}

// Goes through the real parser, so a case relies on its defaults for each key it leaves out. On a
// parse error the failure is recorded and a default record is returned, so the caller can still go
// on.
ThreeDAugmentParameters params(std::string_view json) {
  auto p = parse_three_d_augment_parameters(quorvane::json::Value::parse(json));
  EXPECT_TRUE(p) << json;
  return p ? *p : ThreeDAugmentParameters{};
}

// These ids are both the lookup keys for node_of and the links inside the scene: cameraId,
// materialId, target and fieldId hold them as text, so a renamed node has to be renamed in its
// references too.
constexpr const char* kCam = "three-d-augment-camera";
constexpr const char* kLight = "three-d-augment-key-light";
constexpr const char* kMat = "three-d-augment-material";
constexpr const char* kPlane = "three-d-augment-plane";
constexpr const char* kField = "three-d-augment-field";
constexpr const char* kHook = "three-d-augment-relief-hook";

TEST(ThreeDAugmentScene, StructureOfTheDefaults) {
  const auto s = build_three_d_augment_scene({}, 1920, 1080);
  EXPECT_EQ(s.id, "three-d-augment-scene");
  EXPECT_EQ(s.name, "3D Augment");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.cameraId, kCam);
  EXPECT_EQ(s.render.performanceTier, "strict60");
  EXPECT_EQ(s.render.pipelineVersion, 1u);
  EXPECT_EQ(s.render.tonemap, "aces");
  EXPECT_EQ(s.render.msaaSamples, 1u);
  EXPECT_EQ(s.render.outputPass, "beauty");
  // Only these four fields may differ from the default environment; comparing the whole record
  // catches a change in any other.
  auto env = quorvane::records::default_scene3d_environment();
  env.background = "input";
  env.backgroundColor = "#000000";
  env.ambientColor = "#ffffff";
  env.ambientIntensity = 0.38f;
  EXPECT_EQ(s.environment, env);
  // Each row is id, kind, nodeType and name. The row number is also the node's expected order, so
  // inserting a node shifts the order of those after it.
  const std::vector<std::array<std::string, 4>> want = {
      {kCam, "camera", "orbitCamera", "Camera"},
      {kLight, "light", "directionalLight", "Key Light"},
      {kMat, "material", "pbrMaterial", "Material"},
      {kPlane, "object", "imagePlane", "Image Plane"},
      {kField, "field", "imageField", "Height Field"},
      {kHook, "operator", "flowWarp", "Field Relief"}};
  ASSERT_EQ(s.children.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Scene3DNode& n = s.children[i];
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // array type and the braces.
    EXPECT_EQ((std::array<std::string, 4>{n.id, n.kind, n.nodeType, n.name}), want[i]);
    EXPECT_EQ(n.order, int32_t(i));
    EXPECT_TRUE(n.enabled);
  }
  EXPECT_EQ(node_of(s, kPlane).parameters["source"], quorvane::json::Value::parse(R"({"kind":"input"})"));
  EXPECT_EQ(text(s, kPlane, "materialId"), kMat);
  EXPECT_EQ(text(s, kHook, "target"), kPlane);
  EXPECT_EQ(text(s, kHook, "fieldId"), kField);
  EXPECT_EQ(text(s, kHook, "mode"), "normal");
  EXPECT_EQ(text(s, kField, "output"), "scalar");
  EXPECT_EQ(node_of(s, kField).parameters["invert"], false);
  // The parameter is a float widened to double, so it is compared with 0.01f widened the same way;
  // the double 0.01 differs from that by about 2e-10, too much for this check.
  EXPECT_DOUBLE_EQ(num(s, kCam, "near"), double(0.01f));
  EXPECT_DOUBLE_EQ(num(s, kCam, "far"), 100.0);

  // What the 3D scene builder makes of it: the camera, one light, the plane with its
  // material, the field and an enabled surface operator linking them; no diagnostics.
  const Scene3DScene scene = build_scene3d_scene(s, Scene3DBuildContext{1920, 1080, 0.0f, {}});
  // front() is evaluated only when the expectation fails, and then the list has an entry to show.
  EXPECT_TRUE(scene.diagnostics.empty()) << scene.diagnostics.front().message;
  ASSERT_TRUE(scene.camera);
  EXPECT_EQ(scene.lights.size(), 1u);
  ASSERT_EQ(scene.objects.size(), 1u);
  EXPECT_EQ(scene.objects[0].materialId, kMat);
  ASSERT_EQ(scene.fields.size(), 1u);
  EXPECT_EQ(scene.fields[0].source, Scene3DFieldSource::inputImage);
  ASSERT_EQ(scene.surfaceOperators.size(), 1u);
  EXPECT_TRUE(scene.surfaceOperators[0].enabled);
  // The default contrast 0.5 gives 0.72 + 0.86 * 0.5 = 1.15.
  EXPECT_FLOAT_EQ(scene.surfaceOperators[0].strength, 1.15f);
  EXPECT_TRUE(scene3d_needs_gpu(scene, s.children));
}

// One parameter set, a frame size, and the values it must give.
struct SceneCase {
  const char* name;
  const char* json;
  uint32_t width, height;
  // displacement is read from the plane and normal_strength from both the plane and the relief
  // hook; relief is the hook's strength and light is the key light's intensity.
  double displacement, normal_strength, relief, light;
  // specular and roughness must agree on the material and the plane; metallic is read from the
  // material alone.
  double specular, roughness, metallic;
  const char* base_color;
  double refraction;
  const char* channel;
};

TEST(ThreeDAugmentScene, DerivedValuesByMode) {
  // Displacement is the shorter side over 64, at least 1, times the depth, at most 0.45, times a
  // factor for the mode, with 24 as the ceiling. A 1920 x 1080 frame gives 16.875 * 0.1 = 1.6875;
  // 32 x 32 gives 0.5, raised to 1, times 0.45. At 8192 x 8192 with depth 1, 128 * 0.45 = 57.6 is
  // already far over 24 before the terrain factor of 1.18.
  const SceneCase cases[] = {
      {"defaults: relief, luminance", "{}", 1920, 1080, 1080 / 64.0 * 0.1, 1.35 - 0.78 * 0.35,
       0.72 + 0.86 * 0.5, 1.15, 0.38, 0.56, 0, "#ffffff", 0.04, "luminance"},
      {"small frame: m/64 raised to 1", R"({"depth":1})", 32, 32, 0.45, 1.077, 1.15, 1.15, 0.38,
       0.56, 0, "#ffffff", 0.04, "luminance"},
      {"large frame: depth limited to 0.45", R"({"depth":1})", 4000, 2000, 0.45 * 2000 / 64.0,
       1.077, 1.15, 1.15, 0.38, 0.56, 0, "#ffffff", 0.04, "luminance"},
      {"never above 24", R"({"depth":1,"mode":"terrain"})", 8192, 8192, 24, 1.08 * 1.077,
       1.05 * 1.15, 1.12, 0.38, 0.56, 0, "#f3f0e7", 0.02, "luminance"},
      {"auto resolved to glass", R"({"mode":"auto","resolvedMode":"glass"})", 640, 640,
       10 * 0.1 * 0.72, 0.72 * 1.077, 0.66 * 1.15, 1.25, 0.82, 0.34, 0, "#ffffff", 0.09,
       "luminance"},
      {"names are case-sensitive", R"({"mode":"Glass"})", 640, 640, 1.0, 1.077, 1.15, 1.15, 0.38,
       0.56, 0, "#ffffff", 0.04, "luminance"},
      {"foil raises specular and light", R"({"mode":"foil","lightIntensity":10})", 64, 64, 0.09,
       1.25 * 1.077, 1.18 * 1.15, 5.4, 0.78, 0.38, 0.35, "#fff7d8", 0.035, "luminance"},
      {"impasto", R"({"mode":"impasto","specular":9,"roughness":0})", 64, 64, 0.065,
       1.45 * 1.077, 1.3 * 1.15, 1.18, 1.4, 0.03, 0, "#fffdf8", 0.02, "luminance"},
      {"terrain caps specular", R"({"mode":"terrain","specular":1,"roughness":0.1})", 64, 64,
       0.118, 1.08 * 1.077, 1.05 * 1.15, 1.12, 0.45, 0.5, 0, "#f3f0e7", 0.02, "luminance"},
      {"strength limits", R"({"smoothness":-1,"contrast":7,"mode":"impasto"})", 64, 64, 0.065,
       1.45 * 1.35, 1.58 * 1.3, 1.18, 0.52, 0.46, 0, "#fffdf8", 0.02, "luminance"},
      {"smooth and flat", R"({"smoothness":1,"contrast":-1})", 64, 64, 0.1, 0.57, 0.72, 1.15,
       0.38, 0.56, 0, "#ffffff", 0.04, "luminance"},
      {"edges read luminance", R"({"heightSource":"edges"})", 64, 64, 0.1, 1.077, 1.15, 1.15,
       0.38, 0.56, 0, "#ffffff", 0.04, "luminance"},
      {"a channel", R"({"heightSource":"alpha"})", 64, 64, 0.1, 1.077, 1.15, 1.15, 0.38, 0.56, 0,
       "#ffffff", 0.04, "alpha"},
      {"auto resolved to a channel", R"({"resolvedHeightSource":"green"})", 64, 64, 0.1, 1.077,
       1.15, 1.15, 0.38, 0.56, 0, "#ffffff", 0.04, "green"},
      {"channel names are case-sensitive", R"({"heightSource":"Red"})", 64, 64, 0.1, 1.077,
       1.15, 1.15, 0.38, 0.56, 0, "#ffffff", 0.04, "luminance"},
      {"zero-sized frame counts as 1", "{}", 0, 0, 0.1, 1.077, 1.15, 1.15, 0.38, 0.56, 0,
       "#ffffff", 0.04, "luminance"},
  };
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = build_three_d_augment_scene(params(c.json), c.width, c.height);
    EXPECT_NEAR(num(s, kPlane, "displacement"), c.displacement, 1e-5);
    // The base is 1.35 - 0.78 * smoothness, with smoothness held to 0..1: the default 0.35 gives
    // 1.077, 1 gives 0.57, and -1 counts as 0 and gives 1.35. The mode then scales it, as in 0.72
    // * 1.077 for glass.
    EXPECT_NEAR(num(s, kPlane, "normalStrength"), c.normal_strength, 1e-5);
    EXPECT_NEAR(num(s, kHook, "normalStrength"), c.normal_strength, 1e-5);
    // The base is 0.72 + 0.86 * contrast, with contrast held to 0..1: 7 counts as 1 and gives
    // 1.58, -1 counts as 0 and gives 0.72. Impasto then scales 1.58 by 1.3.
    EXPECT_NEAR(num(s, kHook, "strength"), c.relief, 1e-5);
    EXPECT_NEAR(num(s, kLight, "intensity"), c.light, 1e-5);
    for (const char* id : {kMat, kPlane}) {
      // The bounds depend on the mode: terrain brings a specular of 1 down to 0.45 and a roughness
      // of 0.1 up to 0.5, while impasto turns a specular of 9 into 1.4 and a roughness of 0 into
      // 0.03.
      EXPECT_NEAR(num(s, id, "specular"), c.specular, 1e-6);
      EXPECT_NEAR(num(s, id, "roughness"), c.roughness, 1e-6);
    }
    EXPECT_NEAR(num(s, kMat, "metallic"), c.metallic, 1e-6);
    EXPECT_EQ(text(s, kMat, "baseColor"), c.base_color);
    EXPECT_NEAR(num(s, kHook, "refraction"), c.refraction, 1e-6);
    // Edges are not a channel, so for them the field node still says luminance; the edge heights
    // are made separately by three_d_augment_edge_field.
    EXPECT_EQ(text(s, kField, "channel"), c.channel);
  }
}

TEST(ThreeDAugmentScene, CameraLightAndEnvironmentLimits) {
  // A value set past a limit comes back as the limit, such as tiltX 120 as pitch 85; panX 0.5 lies
  // inside and must pass unchanged.
  const auto s = build_three_d_augment_scene(
      params(R"({"tiltX":120,"tiltY":-200,"roll":190,"distance":10,"fov":5,"panX":0.5,"panY":4,
                 "panZ":-7,"lightAngle":400,"lightElevation":120,"lightColor":"#ff0000",
                 "ambient":5,"ambientColor":"#00ff00","background":"solid",
                 "backgroundColor":"#123456","invert":true})"),
      100, 100);
  // tiltX becomes the pitch, tiltY the yaw, and the pan values the camera target.
  const std::pair<const char*, double> camera[] = {
      {"pitch", 85},  {"yaw", -180},    {"roll", 180},   {"distance", 6},
      {"fov", 10},    {"targetX", 0.5}, {"targetY", 3},  {"targetZ", -3}};
  for (auto [key, want] : camera) EXPECT_NEAR(num(s, kCam, key), want, 1e-6) << key;
  // The light angle is passed on without limit or wrapping, so 400 stays 400, while the elevation
  // stops at 90.
  EXPECT_EQ(num(s, kLight, "yaw"), 400);
  EXPECT_EQ(num(s, kLight, "pitch"), 90);
  EXPECT_EQ(text(s, kLight, "color"), "#ff0000");
  EXPECT_EQ(s.environment.ambientIntensity, 2.0f);
  EXPECT_EQ(s.environment.ambientColor, "#00ff00");
  EXPECT_EQ(s.environment.background, "solid");
  EXPECT_EQ(s.environment.backgroundColor, "#123456");
  EXPECT_EQ(node_of(s, kField).parameters["invert"], true);
  // The other direction of the camera limits.
  const auto t = build_three_d_augment_scene(params(R"({"tiltX":-90,"distance":0,"fov":500})"), 8, 8);
  // The pitch limit is the same both ways; distance runs from 0.25 to 6 and fov from 10 to 120.
  EXPECT_EQ(num(t, kCam, "pitch"), -85);
  EXPECT_EQ(num(t, kCam, "distance"), 0.25);
  EXPECT_EQ(num(t, kCam, "fov"), 120);
}

TEST(ThreeDAugmentScene, NonFiniteNumbersBecomeNull) {
  ThreeDAugmentParameters p;
  // JSON has no notation for infinity, so the value has to turn into null in the node's
  // parameters. The test looks at the node directly because num would report null and a missing
  // key alike as NaN.
  p.lightAngle = std::numeric_limits<float>::infinity();
  const auto s = build_three_d_augment_scene(p, 8, 8);
  EXPECT_TRUE(node_of(s, kLight).parameters["yaw"].is_null());
}

TEST(ThreeDAugment, FrameChecks) {
  // 3 x 2 pixels need 24 bytes, one more than given. This test does not ask for a GPU, so the size
  // and parameter checks have to answer before any rendering starts.
  EXPECT_EQ(apply_three_d_augment(Bytes(23), 3, 2, {}, 1.0f).error(),
            "3D augment input 23 bytes does not match 3x2 RGBA (24 bytes)");
  const auto value = quorvane::json::Value::parse(R"({"depth":"x"})");
  // The frame has the right size for 4 x 3, which leaves the parameters as the one thing wrong.
  const Bytes frame(4 * 3 * 4, 9);
  DispatchRequest req;
  req.effect_type = "three_d_augment";
  req.pixels = frame;
  req.width = 4;
  req.height = 3;
  // The request holds only a pointer, so value must live until dispatch_effect returns.
  req.parameters = &value;
  const auto bad = dispatch_effect(req);
  ASSERT_FALSE(bad);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(bad.error().rfind("Invalid 3D augment parameters: ", 0), 0u) << bad.error();
}

TEST(ThreeDAugment, EdgeField) {
  // Left half black, right half white, 4 x 3: columns 1 and 2 border the step (full
  // magnitude), columns 0 and 3 see none.
  Bytes step(4 * 3 * 4, 255);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 2; ++x) {
      for (int c = 0; c < 3; ++c) step[(y * 4 + x) * 4 + c] = 0;
    }
  }
  const Bytes e = three_d_augment_edge_field(step, 4, 3, {});
  ASSERT_EQ(e.size(), step.size());
  // The middle row is read. Column 3 is white with nothing beyond it and must still come out 0, so
  // the frame border must not count as a step to black.
  for (uint32_t x = 0; x < 4; ++x) {
    const uint8_t want = (x == 1 || x == 2) ? 255 : 0;
    EXPECT_EQ((std::array<uint8_t, 4>{e[(4 + x) * 4], e[(4 + x) * 4 + 1], e[(4 + x) * 4 + 2],
                                      e[(4 + x) * 4 + 3]}),
              (std::array<uint8_t, 4>{want, want, want, 255}))
        << x;
  }
  // A frame of one colour: all black, or all white inverted; alpha is not read.
  Bytes flat(5 * 5 * 4, 77);
  for (size_t i = 3; i < flat.size(); i += 4) flat[i] = uint8_t(i);
  ThreeDAugmentParameters inv;
  inv.invert = true;
  const Bytes black = three_d_augment_edge_field(flat, 5, 5, {});
  const Bytes white = three_d_augment_edge_field(flat, 5, 5, inv);
  for (size_t i = 0; i < black.size(); ++i) {
    // Alpha comes out as 255 either way; inversion shows in the three colour bytes only.
    EXPECT_EQ(black[i], i % 4 == 3 ? 255 : 0) << i;
    EXPECT_EQ(white[i], 255) << i;
  }
  // A weak step at contrast 0 (gain 0.75): 4 x 10/255 x 0.75 = 0.1176..., 30 as a byte.
  Bytes weak(3 * 1 * 4, 0);
  for (int c = 0; c < 3; ++c) weak[2 * 4 + c] = 10;
  ThreeDAugmentParameters low;
  // Contrast is held at 0 from below, so -3 gives the gain of 0.75. Index 4 below is the red byte
  // of the middle pixel, which lies between 0 and 10.
  low.contrast = -3;
  EXPECT_EQ(three_d_augment_edge_field(weak, 3, 1, low)[4], 30);
}

// A non-empty QUORVANE_DISABLE_GPU turns the GPU tests off, and an empty one counts as unset. The
// variable is looked at first, so no context is probed when it is set.
bool gpu_present() {
  const char* v = std::getenv("QUORVANE_DISABLE_GPU");
  return !(v && *v) && quorvane::gpu::gpu_context_available();
}

// Mid grey with a bright round bump in the middle.
Bytes bump_frame(uint32_t w, uint32_t h) {
  // Filling with 255 first leaves alpha opaque, as the loop writes just the three colour bytes.
  Bytes px(size_t(w) * h * 4, 255);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float dx = (x + 0.5f - w / 2.0f) / (w / 4.0f), dy = (y + 0.5f - h / 2.0f) / (h / 4.0f);
      // The peak is about 90 + 140 = 230, and a quarter of the frame away from the centre 90 + 140
      // / e is about 141, so the value fits a byte everywhere.
      const auto v = uint8_t(std::lround(90 + 140 * std::exp(-(dx * dx + dy * dy))));
      for (int c = 0; c < 3; ++c) px[(size_t(y) * w + x) * 4 + c] = v;
    }
  }
  return px;
}

// Mean red of a column band (the bump's left or right flank), rows around the middle.
double band(const Bytes& px, uint32_t w, uint32_t h, uint32_t x0, uint32_t x1) {
  // h must be at least 8, or h / 2 - 4 wraps round in unsigned arithmetic, and x1 must be above
  // x0, or n stays 0 and there is nothing to average.
  double sum = 0;
  int n = 0;
  for (uint32_t y = h / 2 - 4; y < h / 2 + 4; ++y) {
    for (uint32_t x = x0; x < x1; ++x, ++n) sum += px[(size_t(y) * w + x) * 4];
  }
  return sum / n;
}

TEST(ThreeDAugmentGpu, TheLitSideFollowsTheLight) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 96, h = 64;
  const Bytes input = bump_frame(w, h);
  struct Case {
    const char* json;
    // Which flank must come out brighter; false means the left one.
    bool right_lit;
  };
  // Angle 90 lights the right flank and -90 the left. Inverting the heights turns the bump into a
  // hollow, which swaps the lit flank; foil and terrain must not change the side.
  const Case cases[] = {
      {R"({"lightAngle":90,"lightElevation":20})", true},
      {R"({"lightAngle":-90,"lightElevation":20})", false},
      {R"({"lightAngle":-90,"lightElevation":20,"invert":true})", true},
      {R"({"lightAngle":90,"lightElevation":20,"mode":"foil"})", true},
      {R"({"lightAngle":-90,"lightElevation":20,"mode":"terrain"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto out = apply_three_d_augment(input, w, h, params(c.json), 1.0f);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), input.size());
    // The bands cover columns 30 to 41 and 54 to 65, mirror images about the centre at 48. The
    // bump is symmetric, so both bands have the same mean in the input and a difference comes from
    // the rendering.
    const double left = band(*out, w, h, w / 2 - 18, w / 2 - 6);
    const double right = band(*out, w, h, w / 2 + 6, w / 2 + 18);
    if (c.right_lit) {
      // The margin of 4 levels keeps rounding from deciding the result.
      EXPECT_GT(right, left + 4) << left << " " << right;
    } else {
      EXPECT_GT(left, right + 4) << left << " " << right;
    }
  }
  // The edge height source renders through its field frame: a different relief.
  auto lum = apply_three_d_augment(input, w, h, params(R"({"lightAngle":90})"), 1.0f);
  auto edges = apply_three_d_augment(input, w, h,
                                     params(R"({"lightAngle":90,"heightSource":"edges"})"), 1.0f);
  ASSERT_TRUE(lum && edges);
  EXPECT_NE(*lum, *edges);
  // Names are whole and case-sensitive: "Edges" passes no field and reads luminance, "Glass"
  // draws the plain relief.
  for (const char* same : {R"({"lightAngle":90,"heightSource":"Edges"})",
                           R"({"lightAngle":90,"mode":"Glass"})",
                           R"({"lightAngle":90,"mode":"auto","resolvedMode":"relief"})"}) {
    // Byte equality also relies on the same scene giving the same bytes each time it is drawn.
    auto out = apply_three_d_augment(input, w, h, params(same), 1.0f);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, *lum) << same;
  }
  auto glass = apply_three_d_augment(
      input, w, h, params(R"({"lightAngle":90,"mode":"auto","resolvedMode":"glass"})"), 1.0f);
  ASSERT_TRUE(glass);
  EXPECT_NE(*glass, *lum);
  // Through the dispatch arm.
  const auto value = quorvane::json::Value::parse(R"({"lightAngle":90})");
  DispatchRequest req;
  req.effect_type = "three_d_augment";
  req.pixels = input;
  req.width = w;
  req.height = h;
  req.parameters = &value;
  const auto via_arm = dispatch_effect(req);
  ASSERT_TRUE(via_arm) << via_arm.error();
  EXPECT_EQ(via_arm->pixels, *lum);
}

// On the resident path the scene is drawn from the resident input: the same frame as the
// CPU-visible path; an edge height source declines.
TEST(ThreeDAugmentGpu, ResidentArmDrawsTheSameFrame) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  // The input is uploaded to the shared context and the result read back through the same one,
  // because a GPU buffer belongs to the device that made it.
  auto context = quorvane::gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  const uint32_t w = 48, h = 32;
  const Bytes input = bump_frame(w, h);
  struct Case {
    const char* json;
    // false means the arm must decline, so no frame is expected.
    bool resident;
  };
  for (const Case c : {Case{R"({"lightAngle":120,"mode":"foil"})", true},
                       Case{R"({"heightSource":"auto","resolvedHeightSource":"edges"})", false}}) {
    SCOPED_TRACE(c.json);
    const auto value = quorvane::json::Value::parse(c.json);
    ResidentRequest req;
    req.effect_type = "three_d_augment";
    req.input = resident_frame_of(std::make_shared<const quorvane::gpu::LayerBuffer>(
                                      quorvane::gpu::upload_layer_buffer(**context, input)),
                                  w, h);
    req.parameters = &value;
    auto out = execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    // Declining is a successful outcome of its own kind, not an error, so it is looked at after
    // the check on out.
    if (!c.resident) {
      EXPECT_EQ(out->kind, ResidentOutcomeKind::not_resident);
      continue;
    }
    ASSERT_EQ(out->kind, ResidentOutcomeKind::frame);
    const auto* buffer = layer_buffer_of(out->frame);
    ASSERT_NE(buffer, nullptr);
    auto bytes = quorvane::gpu::read_back_layer_buffer(**context, *buffer, buffer->size(), w, h);
    ASSERT_TRUE(bytes) << bytes.error();
    auto cpu = apply_three_d_augment(input, w, h, params(c.json), 1.0f);
    ASSERT_TRUE(cpu) << cpu.error();
    EXPECT_EQ(*bytes, *cpu);
  }
}

TEST(ThreeDAugmentWithoutGpu, TheRendererSaysSo) {
  // The variable has to be set before the first context is made, so the test is skipped in a
  // process that already holds one. It stays set afterwards, which makes gpu_present false for
  // tests that run later in the same process.
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  if (quorvane::gpu::shared_gpu_context()) GTEST_SKIP() << "the process already holds a GPU context";
  const Bytes input(8 * 8 * 4, 100);
  auto out = apply_three_d_augment(input, 8, 8, {}, 1.0f);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU");
}

}  // namespace
