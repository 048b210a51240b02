// The mesh raster on the software driver, checked for structure: where a box's silhouette
// lies, which of two overlapping boxes is in front, what the depth and normal outputs hold,
// and how a directional light shades a lit scene.
//
// With QV_SCENE3D_SHOTS set to a folder, every rendered frame is also written there as raw
// RGBA ("<name>.<width>x<height>.rgba") to be looked at.
#include "effects/scene3d/mesh_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>

#include "effects/scene3d/mesh/primitive_shapes.h"
#include "effects/scene3d/scene3d_render.h"
#include "gpu/mesh/mesh_pipelines.h"
#include "gpu/context/gpu_context.h"
#include "renderer/stack/stack_items.h"

namespace {

namespace e = quorvane::effects;
namespace s3 = quorvane::effects::scene3d;
namespace qj = quorvane::json;
namespace gpu = quorvane::gpu;

using Pixel = std::array<int, 4>;

struct Frame {
  std::vector<uint8_t> bytes;
  uint32_t width = 0, height = 0;
  Pixel at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

void keep_shot(const std::string& name, const Frame& f) {
  const char* dir = std::getenv("QV_SCENE3D_SHOTS");
  if (!dir || !*dir) return;
  std::ofstream out(std::string(dir) + "/" + name + "." + std::to_string(f.width) + "x" +
                        std::to_string(f.height) + ".rgba",
                    std::ios::binary);
  out.write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
}

bool gpu_present() {
  const char* v = std::getenv("QUORVANE_DISABLE_GPU");
  return !(v && *v) && gpu::gpu_context_available();
}

// A box of `colour`; a glowing one shows exactly its colour in a scene without light.
s3::ResolvedMeshItem box(std::array<float, 4> colour, float x, float z, float size = 0.5f,
                         bool glowing = true) {
  auto mesh = std::make_shared<s3::SceneMesh>();
  s3::box_mesh(*mesh, {0, 0, 0}, {size, size, size});
  s3::finalize_scene_mesh(*mesh);
  s3::ResolvedMeshItem item;
  item.mesh = mesh;
  item.material.baseColor = colour;
  item.material.specular = 0.0f;
  if (glowing) {
    item.material.emissiveColor = {colour[0], colour[1], colour[2]};
    item.material.emissiveStrength = 1.0f;
  }
  item.transform.translate_x = x;
  item.transform.translate_z = z;
  return item;
}

// An orbit camera looking down -z from the default distance, no tone mapping; without a
// light of its own the scene's light is off, so glowing boxes show their colour exactly.
e::Scene3DScene flat_scene(std::string_view camera = "{}", std::string_view extra_light = "") {
  quorvane::renderer::Scene3DDescriptor d;
  d.id = "scene";
  d.cameraId = "cam";
  d.render.tonemap = "none";
  d.environment.background = "solid";
  d.environment.backgroundColor = "#00ff00";
  d.environment.ambientColor = "#ffffff";
  d.environment.ambientIntensity = 1.0f;
  d.environment.environmentIntensity = 0.0f;
  e::Scene3DNode cam;
  cam.id = "cam";
  cam.kind = "camera";
  cam.nodeType = "orbitCamera";
  cam.parameters = qj::Value::parse(camera);
  d.children.push_back(cam);
  e::Scene3DNode light;
  light.id = "sun";
  light.kind = "light";
  light.nodeType = "directionalLight";
  light.parameters = qj::Value::parse(extra_light.empty() ? R"({"intensity":0,"castShadows":false})"
                                                          : extra_light);
  d.children.push_back(light);
  return e::build_scene3d_scene(d, {0, 0, 0.0f, {}});
}

Frame render(const e::Scene3DScene& scene, const std::vector<s3::ResolvedMeshItem>& items,
             uint32_t w, uint32_t h, const std::string& shot) {
  auto context = gpu::shared_gpu_context();
  EXPECT_TRUE(context);
  const std::vector<uint8_t> input(size_t(w) * h * 4, 0);
  const gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, input);
  auto out = e::render_scene3d_meshes(**context, items, scene, in, w, h);
  EXPECT_TRUE(out) << out.error();
  if (!out) return {};
  auto bytes = gpu::read_back_layer_buffer(**context, *out, out->size(), w, h);
  EXPECT_TRUE(bytes) << bytes.error();
  Frame f{bytes ? std::move(*bytes) : std::vector<uint8_t>(), w, h};
  keep_shot(shot, f);
  return f;
}

constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};

TEST(Scene3DMeshRaster, BoxSilhouetteLiesWhereTheCameraProjectsIt) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 96, h = 64;
  const Frame f = render(flat_scene(), {box({1, 0, 0, 1}, 0.0f, 0.0f)}, w, h, "silhouette");
  ASSERT_EQ(f.bytes.size(), size_t(w) * h * 4);
  // The front face (z = 0.25) seen from 1.2071 along +z with a 45° field of view.
  const double half = 0.25 / ((1.2071068 - 0.25) * std::tan(M_PI / 8)) * (h / 2.0);
  uint32_t x0 = w, x1 = 0, y0 = h, y1 = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const Pixel p = f.at(x, y);
      if (p == kGreen) continue;
      EXPECT_EQ(p, kRed) << x << "," << y;  // nothing but the face and the background
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  EXPECT_NEAR((x1 + 1 - x0) / 2.0, half, 1.0);
  EXPECT_NEAR((y1 + 1 - y0) / 2.0, half, 1.0);
  EXPECT_NEAR((x0 + x1 + 1) / 2.0, w / 2.0, 0.6);
  EXPECT_NEAR((y0 + y1 + 1) / 2.0, h / 2.0, 0.6);
}

// Four samples a pixel: the silhouette's edge pixels mix the face with the background,
// the inside and the outside keep their colours; one sample has no mixed pixel.
TEST(Scene3DMeshRaster, FourSamplesSmoothTheSilhouette) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 96, h = 64;
  // A box turned about y and z, so its edges cross pixels at odd angles.
  auto item = box({1, 0, 0, 1}, 0.0f, 0.0f);
  item.transform.rotation_y = 0.5f;
  item.transform.rotation_z = 0.3f;
  for (const uint32_t samples : {1u, 4u}) {
    SCOPED_TRACE(samples);
    auto scene = flat_scene();
    scene.msaaSamples = samples;
    const Frame f = render(scene, {item}, w, h, "samples" + std::to_string(samples));
    ASSERT_EQ(f.bytes.size(), size_t(w) * h * 4);
    int mixed = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const Pixel p = f.at(x, y);
        if (p == kGreen || p == kRed) continue;
        ++mixed;
        EXPECT_GT(p[0], 0) << x << "," << y;
        EXPECT_GT(p[1], 0) << x << "," << y;
        EXPECT_EQ(p[2], 0) << x << "," << y;
        EXPECT_EQ(p[3], 255) << x << "," << y;
      }
    }
    EXPECT_EQ(f.at(w / 2, h / 2), kRed);
    EXPECT_EQ(f.at(1, 1), kGreen);
    if (samples == 1) {
      EXPECT_EQ(mixed, 0);
    } else {
      EXPECT_GT(mixed, 40);
    }
  }
}

TEST(Scene3DMeshRaster, NearerBoxHidesTheFartherOne) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 80, h = 60;
  struct Case {
    float red_z, blue_z;
    Pixel front;
  };
  for (const Case c : {Case{0.3f, -0.3f, kRed}, Case{-0.3f, 0.3f, kBlue}}) {
    SCOPED_TRACE(c.red_z);
    // Item order must not matter: both orders give the same frame.
    const auto red = box({1, 0, 0, 1}, -0.1f, c.red_z, 0.4f);
    const auto blue = box({0, 0, 1, 1}, 0.1f, c.blue_z, 0.4f);
    const Frame a = render(flat_scene(), {red, blue}, w, h, c.red_z > 0 ? "red_front" : "blue_front");
    const Frame b = render(flat_scene(), {blue, red}, w, h, "reordered");
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.at(w / 2, h / 2), c.front);  // where the two overlap
    EXPECT_EQ(a.at(2, 2), kGreen);
  }
}

// A floor slab reaching behind the camera crosses the near plane: its faces are cut to the
// part in front and still cover the lower frame up to the slab's far edge; a box wholly
// behind the camera draws nothing.
TEST(Scene3DMeshRaster, TrianglesCrossingTheNearPlaneAreClipped) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 80, h = 60;
  auto floor = box({1, 0, 0, 1}, 0.0f, 0.0f);
  auto mesh = std::make_shared<s3::SceneMesh>();
  s3::box_mesh(*mesh, {0, -0.3f, 0}, {4, 0.02f, 4});
  s3::finalize_scene_mesh(*mesh);
  floor.mesh = mesh;
  const auto behind = box({0, 0, 1, 1}, 0.0f, 3.0f, 0.5f);
  const Frame f = render(flat_scene(), {floor, behind}, w, h, "near_plane");
  ASSERT_EQ(f.bytes.size(), size_t(w) * h * 4);
  // The far edge (z = -2, y = -0.29) projects to row h (0.5 + 0.5 y / (3.207 tan 22.5°)).
  const double edge_row = h * (0.5 + 0.5 * 0.29 / (3.2071068 * std::tan(M_PI / 8)));
  for (uint32_t x : {2u, w / 2, w - 3}) {
    for (uint32_t y = 0; y < h; ++y) {
      if (std::fabs(y + 0.5 - edge_row) < 1.5) continue;
      EXPECT_EQ(f.at(x, y), y + 0.5 > edge_row ? kRed : kGreen) << x << "," << y;
    }
  }
}

// A triangle with a corner that is not a number, or is infinite, is left out; the rest of
// its mesh is drawn as without it.
TEST(Scene3DMeshRaster, TrianglesWithNonFiniteCornersAreLeftOut) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 80, h = 60;
  const auto plain = box({1, 0, 0, 1}, 0.0f, 0.0f);
  auto broken = plain;
  auto mesh = std::make_shared<s3::SceneMesh>(*plain.mesh);
  for (const float bad : {NAN, INFINITY, -INFINITY}) {
    // Across the whole frame in front of the box, were it drawn.
    const uint32_t n = uint32_t(mesh->positions.size());
    for (const std::array<float, 3> q : {std::array<float, 3>{-5, -5, 0.5f}, {5, -5, 0.5f}, {0, bad, 0.5f}}) {
      mesh->positions.push_back(q);
      if (!mesh->normals.empty()) mesh->normals.push_back({0, 0, 1});
      if (!mesh->uvs.empty()) mesh->uvs.push_back({0, 0});
      if (!mesh->tangents.empty()) mesh->tangents.push_back({1, 0, 0, 1});
      if (!mesh->colors.empty()) mesh->colors.push_back({1, 1, 1, 1});
    }
    mesh->triangles.push_back({n, n + 1, n + 2});
  }
  broken.mesh = mesh;
  const Frame a = render(flat_scene(), {plain}, w, h, "finite");
  const Frame b = render(flat_scene(), {broken}, w, h, "non_finite");
  ASSERT_EQ(a.bytes.size(), size_t(w) * h * 4);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(b.at(w / 2, h / 2), kRed);
}

TEST(Scene3DMeshRaster, DepthAndNormalOutputs) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 64, h = 48;
  auto scene = flat_scene();
  scene.outputPass = "normals";
  Frame f = render(scene, {box({1, 0, 0, 1}, 0.0f, 0.0f)}, w, h, "normals");
  EXPECT_EQ(f.at(w / 2, h / 2), (Pixel{128, 128, 255, 255}));  // the front face faces +z
  EXPECT_EQ(f.at(1, 1), (Pixel{0, 0, 0, 0}));                  // no background

  scene.outputPass = "depth";
  f = render(scene, {box({1, 0, 0, 1}, -0.15f, 0.3f, 0.3f), box({1, 0, 0, 1}, 0.15f, -0.3f, 0.3f)},
             w, h, "depth");
  const Pixel near = f.at(w / 2 - 8, h / 2), far = f.at(w / 2 + 8, h / 2);
  EXPECT_EQ(near[3], 255);
  EXPECT_EQ(far[3], 255);
  EXPECT_LT(near[0], far[0]);  // nearer is darker
  EXPECT_EQ(f.at(1, 1), (Pixel{0, 0, 0, 0}));

  // The view depth from near (0) to far (1), in grey: a camera at distance 3 sees the front
  // face of a box of side 0.5 at the origin 2.75 away, (2.75 - 1) / (5 - 1) of the range.
  auto ranged = flat_scene(R"({"distance":3,"near":1,"far":5})");
  ranged.outputPass = "depth";
  f = render(ranged, {box({1, 0, 0, 1}, 0.0f, 0.0f)}, w, h, "depth_range");
  const Pixel mid = f.at(w / 2, h / 2);
  EXPECT_NEAR(mid[0], 112, 1);  // 0.4375 x 255
  EXPECT_EQ(mid[1], mid[0]);
  EXPECT_EQ(mid[2], mid[0]);
  EXPECT_EQ(mid[3], 255);
}

TEST(Scene3DMeshRaster, LitSceneShadesTowardsTheLight) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 160, h = 120;
  auto sphere = s3::build_primitive_mesh(qj::Value::parse(R"({"primitive":"sphere"})"));
  ASSERT_TRUE(sphere) << sphere.error();
  s3::finalize_scene_mesh(*sphere);
  s3::ResolvedMeshItem ball;
  ball.mesh = std::make_shared<s3::SceneMesh>(std::move(*sphere));
  ball.material.baseColor = {0.9f, 0.9f, 0.9f, 1.0f};
  ball.material.specular = 0.0f;
  ball.transform.scale_x = ball.transform.scale_y = ball.transform.scale_z = 0.6f;
  ball.transform.translate_z = 0.2f;
  // A slab behind the ball, wider than it.
  auto slab = box({0.2f, 0.4f, 0.9f, 1.0f}, 0.0f, -0.4f, 0.9f, false);
  // A light from the viewer's right (yaw 90°), no ambient light.
  auto scene = flat_scene(R"({"yaw":0,"pitch":0})", R"({"yaw":90,"pitch":0,"intensity":3})");
  scene.environment.ambientIntensity = 0.0f;
  scene.environment.background = "transparent";
  const Frame f = render(scene, {slab, ball}, w, h, "lit_scene");
  const Pixel left = f.at(w / 2 - 18, h / 2), right = f.at(w / 2 + 18, h / 2);
  EXPECT_EQ(right[3], 255);
  EXPECT_GT(right[0], 90);
  EXPECT_EQ(right[0], right[2]);  // the grey ball, not the blue slab behind it
  EXPECT_LT(left[0], 10);          // the unlit side stays dark without ambient light
  EXPECT_EQ(f.at(0, 0)[3], 0);     // transparent around the scene
  // The lit side shades smoothly: the ball does not shadow itself in stripes.
  for (uint32_t y : {h / 2 - 20, h / 2, h / 2 + 20}) {
    for (uint32_t x = w / 2 + 4; x < w / 2 + 36; ++x) {
      ASSERT_LE(std::abs(f.at(x + 1, y)[0] - f.at(x, y)[0]), 8) << x << "," << y;
    }
  }
  // The slab shows beside the ball; its front face is lit edge-on only, so it is dark but
  // covered.
  EXPECT_EQ(f.at(w / 2, h / 2 - 40)[3], 255);

  // The same scene in the usual light (key light above left, ambient fill, ACES): the lit
  // upper left of the ball is brighter than its lower right.
  auto usual = flat_scene(R"({"yaw":20,"pitch":15})", R"({"yaw":-35,"pitch":35,"intensity":2})");
  usual.tonemap = "aces";
  usual.environment.ambientIntensity = 0.3f;
  usual.environment.background = "gradient";
  usual.environment.gradientColorA = "#10131a";
  usual.environment.gradientColorB = "#4b5870";
  usual.environment.gradientAngle = 90.0f;
  const Frame lit = render(usual, {slab, ball}, w, h, "lit_scene_usual");
  EXPECT_GT(lit.at(w / 2 - 12, h / 2 - 12)[0], lit.at(w / 2 + 12, h / 2 + 12)[0]);

  // The environment's light fills the side the key light misses, in the preset's colours.
  usual.environment.environmentIntensity = 1.0f;
  usual.environment.environmentPreset = "dramatic_split";
  const Frame filled = render(usual, {slab, ball}, w, h, "lit_scene_environment");
  const Pixel shade = lit.at(w / 2 + 20, h / 2 + 20), fill = filled.at(w / 2 + 20, h / 2 + 20);
  EXPECT_GT(fill[0] + fill[1] + fill[2], shade[0] + shade[1] + shade[2] + 30);
}

TEST(Scene3DMeshRaster, ShadowsFallOnTheGroundAndOnReceivers) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 128, h = 96;
  // A small box floating over a wide slab, seen from above the front, lit from straight up.
  auto scene = flat_scene(R"({"pitch":35,"distance":1.6})",
                          R"({"pitch":89,"yaw":0,"intensity":2,"shadowSoftness":0})");
  scene.environment.background = "solid";
  scene.environment.backgroundColor = "#ffffff";
  scene.environment.ambientIntensity = 0.2f;
  auto floater = box({0.9f, 0.9f, 0.9f, 1.0f}, 0.0f, 0.0f, 0.25f, false);
  floater.transform.translate_z = 0.0f;
  auto slab = box({0.9f, 0.9f, 0.9f, 1.0f}, 0.0f, 0.0f, 1.0f, false);
  slab.transform.scale_y = 0.05f;
  // Slab top at y = -0.35 + 0.025; the floater spans y -0.125..0.125 at the origin.
  auto lowered = [](s3::ResolvedMeshItem item, float dy) {
    auto mesh = std::make_shared<s3::SceneMesh>(*item.mesh);
    for (auto& q : mesh->positions) q[1] += dy / item.transform.scale_y;
    s3::finalize_scene_mesh(*mesh);
    item.mesh = mesh;
    return item;
  };
  slab = lowered(slab, -0.35f);
  auto count_dark = [&](const Frame& f) {
    int dark = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) dark += f.at(x, y)[0] < 160;
    }
    return dark;
  };
  const Frame shadowed = render(scene, {slab, floater}, w, h, "shadow_receiver");
  auto no_cast = floater;
  no_cast.cast_shadow = false;
  const Frame unshadowed = render(scene, {slab, no_cast}, w, h, "shadow_none");
  EXPECT_GT(count_dark(shadowed), count_dark(unshadowed) + 80);
  auto no_receive = slab;
  no_receive.receive_shadow = false;
  EXPECT_EQ(count_dark(render(scene, {no_receive, floater}, w, h, "shadow_not_received")),
            count_dark(unshadowed));

  // The ground catcher alone: no slab, the ground under the box darkens the white background.
  const int bare = count_dark(render(scene, {floater}, w, h, "shadow_bare"));
  scene.environment.groundShadowEnabled = true;
  scene.environment.groundShadowOpacity = 1.0f;
  scene.environment.groundShadowColor = "#000000";
  scene.environment.groundHeightMode = "manual";
  scene.environment.groundHeight = -0.4f;
  const Frame ground = render(scene, {floater}, w, h, "shadow_ground");
  EXPECT_GT(count_dark(ground), bare + 80);
  // The catcher darkens only what no item covers: seen from above, the box hides its own
  // shadow, and its pixels are as with a clear catcher (the same shadow fit).
  auto above = flat_scene(R"({"pitch":80,"distance":1.6})",
                          R"({"pitch":89,"yaw":0,"intensity":2,"shadowSoftness":0})");
  above.environment = scene.environment;
  auto clear = above;
  clear.environment.groundShadowOpacity = 0.0f;
  auto covering = above;
  covering.outputPass = "normals";
  const Frame from_above = render(above, {floater}, w, h, "shadow_ground_above");
  const Frame clear_ground = render(clear, {floater}, w, h, "shadow_ground_clear");
  const Frame box_pixels = render(covering, {floater}, w, h, "shadow_ground_cover");
  int covered = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (box_pixels.at(x, y)[3] != 255) continue;
      ++covered;
      EXPECT_EQ(from_above.at(x, y), clear_ground.at(x, y)) << x << "," << y;
    }
  }
  EXPECT_GT(covered, 100);
  EXPECT_GT(count_dark(from_above), count_dark(clear_ground));
  // At four samples the catcher's pass draws the same shadow (edges aside).
  scene.msaaSamples = 4;
  EXPECT_NEAR(count_dark(render(scene, {floater}, w, h, "shadow_ground_4x")), count_dark(ground), 40);
  scene.msaaSamples = 1;
  scene.lights.front().castShadows = false;
  EXPECT_EQ(count_dark(render(scene, {floater}, w, h, "shadow_ground_off")), bare);
}

TEST(Scene3DMeshRaster, TranslucentItemsBlendOverWhatIsBehindThem) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 80, h = 60;
  const auto red = box({1, 0, 0, 1}, -0.1f, -0.3f, 0.4f);
  const auto glass = box({0, 0, 1, 0.5f}, 0.1f, 0.3f, 0.4f);  // in front, half covering
  const Frame front = render(flat_scene(), {glass, red}, w, h, "translucent_front");
  const Pixel mixed = front.at(w / 2, h / 2);
  EXPECT_NEAR(mixed[0], 188, 3);  // sRGB-encoded red at half coverage under blue
  EXPECT_NEAR(mixed[2], 188, 3);
  EXPECT_EQ(mixed[3], 255);
  // Over the background alone the glass mixes with green.
  const Pixel over_bg = front.at(w / 2 + 18, h / 2);
  EXPECT_EQ(over_bg[0], 0);
  EXPECT_GT(over_bg[1], 100);
  EXPECT_GT(over_bg[2], 100);
  // Behind the opaque box it does not show at all.
  auto hidden = glass;
  hidden.transform.translate_z = -0.6f;
  auto near_red = red;
  near_red.transform.translate_z = 0.3f;
  near_red.transform.translate_x = 0.0f;
  const Frame back = render(flat_scene(), {hidden, near_red}, w, h, "translucent_hidden");
  EXPECT_EQ(back.at(w / 2, h / 2), kRed);
  // Two translucent items: the nearer one is blended last, whatever the item order.
  auto far_glass = box({1, 0, 0, 0.5f}, 0.0f, -0.3f, 0.4f);
  const Frame a = render(flat_scene(), {glass, far_glass}, w, h, "translucent_two");
  const Frame b = render(flat_scene(), {far_glass, glass}, w, h, "translucent_two_reordered");
  EXPECT_EQ(a.bytes, b.bytes);
  const Pixel both = a.at(w / 2, h / 2);
  EXPECT_GT(both[2], both[0]);  // blue, in front, weighs more
}

TEST(Scene3DMeshRaster, EnvironmentBackgroundShowsTheSurrounding) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  auto scene = flat_scene(R"({"pitch":0})");
  scene.environment.background = "environment";
  scene.environment.environmentPreset = "soft_daylight";
  scene.environment.environmentIntensity = 1.0f;
  const Frame f = render(scene, {}, 32, 24, "environment_background");
  const Pixel top = f.at(16, 0), bottom = f.at(16, 23);
  EXPECT_EQ(top[3], 255);
  EXPECT_EQ(bottom[3], 255);
  EXPECT_GT(top[2], bottom[2]);  // blue sky above, green-brown ground below
  scene.outputPass = "depth";    // other outputs draw no background
  EXPECT_EQ(render(scene, {}, 32, 24, "environment_depth").at(16, 0), (Pixel{0, 0, 0, 0}));
}

// A black-to-white gradient at 90 degrees runs down the frame: t = 0.5 + (v - 0.5) x sqrt 2
// + offset / 2, clamped, so the ends saturate before the frame's edges.
TEST(Scene3DMeshRaster, GradientBackgroundFollowsItsSlopeAndOffset) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 8, h = 48;
  struct Case {
    float offset;
    uint32_t row;
    int grey;  // 255 x t at the row's centre v = (row + 0.5) / 48
  } cases[] = {{0.0f, 4, 0}, {0.0f, 12, 41}, {0.0f, 35, 214}, {0.0f, 44, 255}, {0.5f, 12, 105}};
  auto scene = flat_scene();
  scene.environment.background = "gradient";
  scene.environment.gradientColorA = "#000000";
  scene.environment.gradientColorB = "#ffffff";
  scene.environment.gradientAngle = 90.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " row " + std::to_string(c.row));
    scene.environment.gradientOffset = c.offset;
    const Pixel p = render(scene, {}, w, h, "gradient_background").at(w / 2, c.row);
    EXPECT_NEAR(p[0], c.grey, 1);
    EXPECT_EQ(p[1], p[0]);
    EXPECT_EQ(p[3], 255);
  }
}

TEST(Scene3DMeshRaster, VertexColoursMultiplyTheBaseColour) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  // A yellow box lit head-on brightly enough to saturate its diffuse colour.
  const auto scene = flat_scene("{}", R"({"yaw":0,"pitch":0,"intensity":10,"castShadows":false})");
  auto item = box({1, 1, 0, 1}, 0.0f, 0.0f, 0.5f, false);
  const Pixel yellow = render(scene, {item}, 32, 24, "vertex_colours_none").at(16, 12);
  EXPECT_EQ(yellow[0], 255);
  EXPECT_EQ(yellow[1], 255);
  auto mesh = std::make_shared<s3::SceneMesh>(*item.mesh);
  for (auto& c : mesh->colors) c = {0, 1, 1, 1};
  item.mesh = mesh;
  // Yellow times cyan: green; red keeps only the small white highlight, like blue.
  const Pixel green = render(scene, {item}, 32, 24, "vertex_colours").at(16, 12);
  EXPECT_EQ(green[1], 255);
  EXPECT_LT(green[0], 160);
  EXPECT_EQ(green[0], green[2]);
  // Emitted light adds to it.
  item.material.emissiveColor = {1, 0, 0};
  item.material.emissiveStrength = 1.0f;
  const Pixel glowing = render(scene, {item}, 32, 24, "emissive").at(16, 12);
  EXPECT_EQ(glowing[0], 255);
  EXPECT_EQ(glowing[1], 255);
}

TEST(Scene3DMeshRaster, NothingToDrawAndMissingCamera) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  auto scene = flat_scene();
  // No items: only the background.
  Frame f = render(scene, {}, 8, 6, "empty");
  EXPECT_EQ(f.at(3, 3), kGreen);
  scene.renderTransparent = true;
  f = render(scene, {box({1, 0, 0, 1}, 0, 0)}, 8, 6, "transparent");
  EXPECT_EQ(f.bytes, std::vector<uint8_t>(8 * 6 * 4, 0));
}


// Field operators on the vertices of one triangle, over 4 x 4 frames: the input a grey ramp
// across (columns 0, 85, 170, 255), the field frame the same ramp down.
std::vector<uint8_t> ramp(bool across) {
  std::vector<uint8_t> px(4 * 4 * 4, 255);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      for (int c = 0; c < 3; ++c) px[(y * 4 + x) * 4 + c] = uint8_t(85 * (across ? x : y));
    }
  }
  return px;
}

TEST(Scene3DMeshFieldOperators, VerticesNormalsAndCoordinates) {
  auto mesh = std::make_shared<s3::SceneMesh>();
  mesh->positions = {{0, 0, 0}, {1, 0, 0}, {0.5f, 0.5f, 0}};
  mesh->normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  mesh->uvs = {{0, 0}, {1, 0}, {0.5f, 0.5f}};
  mesh->tangents = {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}};
  mesh->triangles = {{0, 1, 2}};
  const auto input = ramp(true), field = ramp(false);
  const e::Scene3DFieldFrames frames{input, field, 4, 4};
  const double g = (425.0 - 85.0) / 2 / 255;  // the gradient at the middle: 0.6667
  struct Case {
    const char* name;
    s3::MeshItemFieldBinding binding;
    std::array<float, 3> z;      // the vertices' depth after displacement
    float tilt;                  // the normal tilt the object carries to its fragments
    std::array<double, 2> uv2;   // its map coordinate
    bool no_input = false;
  };
  const Case cases[] = {
      {"no binding", {}, {0, 0, 0}, 0, {0.5, 0.5}},
      {"displacement from the input", {1, 2, 1, 0, 1, 0}, {-0.3f, 0.3f, 0.0f}, 8, {0.5, 0.5}},
      {"inverted", {1, 2, 0, 0, 1, 1}, {0.3f, -0.3f, 0.0f}, 0, {0.5, 0.5}},
      {"normal from the input", {2, 1, 1, 0, 1, 0}, {0, 0, 0}, 4, {0.5, 0.5}},
      {"normal from the field frame", {2, 1, 1, 0, 4, 0}, {0, 0, 0}, 4, {0.5, 0.5}},
      {"refraction bends normals", {3, 0.5f, 2, 0, 1, 0}, {0, 0, 0}, 4, {0.5, 0.5}},
      {"uvWarp moves the map coordinate", {4, 1, 1, 0, 1, 0}, {0, 0, 0}, 0, {0.5 + g * 0.08, 0.5}},
      {"other modes do nothing", {0, 1, 1, 0, 1, 0}, {0, 0, 0}, 0, {0.5, 0.5}},
      {"too weak", {2, 0.00005f, 1, 0, 1, 0}, {0, 0, 0}, 0, {0.5, 0.5}},
      {"another source", {2, 1, 1, 0, 2, 0}, {0, 0, 0}, 0, {0.5, 0.5}},
      {"no input frame", {1, 2, 1, 0, 1, 0}, {0, 0, 0}, 0, {0.5, 0.5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s3::ResolvedMeshItem item;
    item.mesh = mesh;
    item.field_binding = c.binding;
    const std::vector<s3::ResolvedMeshItem> items{item};
    const e::Scene3DFieldFrames used = c.no_input ? e::Scene3DFieldFrames{{}, field, 4, 4} : frames;
    const auto geo = e::scene3d_mesh_geometry(items, flat_scene(), 64, 64, used);
    ASSERT_EQ(geo.positions.size(), 3u);
    for (int v = 0; v < 3; ++v) {
      EXPECT_NEAR(geo.positions[v][2], c.z[v], 1e-5) << v;
      EXPECT_NEAR(geo.positions[v][0], mesh->positions[v][0], 1e-6) << v;
    }
    // Normals are bent per fragment: the vertices keep theirs; the object names the tilt,
    // the channel (+ 8 inverted) and the frame.
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(geo.normals[2][a], a == 2 ? 1.0 : 0.0, 1e-6) << a;
    ASSERT_EQ(geo.objects.size(), 1u);
    EXPECT_NEAR(geo.objects[0].finish[1], c.tilt, 1e-5);
    if (c.tilt > 0) {
      EXPECT_EQ(geo.objects[0].finish[2], c.binding.channel + (c.binding.invert ? 8.0f : 0.0f));
      EXPECT_EQ(geo.objects[0].finish[3], float(c.binding.field_kind));
    }
    EXPECT_NEAR(geo.uvs[2][0], c.uv2[0], 1e-5);
    EXPECT_NEAR(geo.uvs[2][1], c.uv2[1], 1e-5);
  }
  EXPECT_TRUE(e::scene3d_items_sample_input(std::vector<s3::ResolvedMeshItem>{
      s3::ResolvedMeshItem{.field_binding = {2, 1, 1, 0, 1, 0}}}));
  EXPECT_FALSE(e::scene3d_items_sample_input(std::vector<s3::ResolvedMeshItem>{
      s3::ResolvedMeshItem{.field_binding = {2, 1, 1, 0, 4, 0}}}));
}

// An item bound to an image field reads the frame the field names: the input frame, or the
// layer's field frame for an embedded stack; a procedural field binds nothing.
TEST(Scene3DMeshFieldOperators, BindingsNameTheFrameTheFieldSamples) {
  struct Case {
    const char* field;
    uint8_t frame;
  };
  for (const Case c : {Case{R"({"source":"input","channel":"red"})", 1},
                       Case{R"({"source":"embeddedStack"})", 4}, Case{"", 5}}) {
    SCOPED_TRACE(c.field);
    quorvane::renderer::Scene3DDescriptor d;
    d.id = "scene";
    d.cameraId = "cam";
    auto node = [](std::string id, std::string kind, std::string type, std::string_view params) {
      e::Scene3DNode n;
      n.id = std::move(id);
      n.kind = std::move(kind);
      n.nodeType = std::move(type);
      n.parameters = qj::Value::parse(params);
      return n;
    };
    d.children = {node("cam", "camera", "orbitCamera", "{}"),
                  node("box", "object", "primitiveMesh", "{}"),
                  *c.field ? node("f", "field", "imageField", c.field) : node("f", "field", "fbmField", "{}"),
                  node("op", "operator", "flowWarp",
                       R"({"target":"box","fieldId":"f","mode":"displacement","strength":0.5})")};
    const e::Scene3DScene scene = e::build_scene3d_scene(d, {8, 8, 0.0f, {}});
    const auto b = s3::read_mesh_item_field_binding(s3::mesh_item_scene_of(scene), "box");
    EXPECT_EQ(b.field_kind, c.frame);
    EXPECT_EQ(b.mode, c.frame == 5 ? 0.0f : 1.0f);
  }
}


// On the GPU path the input frame is read back for an operator that samples it: a box
// displaced by a bright input swells past its plain silhouette.
TEST(Scene3DMeshFieldOperators, DisplacementFromTheInputOnTheGpu) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 64, h = 64;
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  const std::vector<uint8_t> white(size_t(w) * h * 4, 255);
  const gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, white);
  auto covered = [&](const s3::ResolvedMeshItem& item) {
    const std::vector<s3::ResolvedMeshItem> items{item};
    auto out = e::render_scene3d_meshes(**context, items, flat_scene(), in, w, h);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    if (!out) return 0;
    auto bytes = gpu::read_back_layer_buffer(**context, *out, out->size(), w, h);
    EXPECT_TRUE(bytes);
    int n = 0;
    for (size_t i = 0; bytes && i < bytes->size(); i += 4) n += (*bytes)[i] > 128;
    return n;
  };
  auto plain = box({1, 0, 0, 1}, 0.0f, 0.0f, 0.4f);
  auto swollen = plain;
  swollen.field_binding = {1, 1.0f, 0.0f, 0, 1, 0};  // (1 - 0.5) x 1 x 0.3 outwards
  const int a = covered(plain), b = covered(swollen);
  EXPECT_GT(a, 100);
  EXPECT_GT(b, a * 2);
}


// The shadow view is fitted around where displacement can move a caster's vertices.
TEST(Scene3DMeshFieldOperators, ShadowFitAllowsForDisplacement) {
  const auto scene = flat_scene("{}", R"({"intensity":1,"yaw":0,"pitch":90})");
  auto plain = box({1, 0, 0, 1}, 0.0f, 0.0f, 0.4f, false);
  auto displaced = plain;
  displaced.field_binding = {1, 2.0f, 1.0f, 0, 1, 0};
  auto half_width = [&](const s3::ResolvedMeshItem& item) {
    gpu::SceneParams p{};
    gpu::GroundParams ground{};
    const std::vector<s3::ResolvedMeshItem> items{item};
    e::fit_scene3d_shadows(p, ground, scene, items, 64, 64, 1024);
    EXPECT_EQ(p.shadow_filter[0], 1.0f);
    return 1.0f / p.shadow_params[0];
  };
  // The box spans 0.4; displaced by up to 0.3 on each side it spans 1.0.
  EXPECT_NEAR(half_width(plain), 0.55f * 0.4f + 0.02f, 2e-3f);
  EXPECT_NEAR(half_width(displaced), 0.55f * 1.0f + 0.02f, 2e-3f);
}

// A "normal" field bends the shading per fragment: a face lit from the side, its field frame
// dark on the left and bright on the right with a short ramp between, changes brightness
// only along the ramp in its middle (where the field's slope is; the face's corners see a
// flat field), and the inverted field turns the change the other way.
TEST(Scene3DMeshFieldOperators, NormalFieldsBendTheShadingPerFragment) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 64, h = 64;
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  // Black up to column 28, rising to white at column 36.
  std::vector<uint8_t> step(size_t(w) * h * 4, 255);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < 36; ++x) {
      std::fill_n(&step[(size_t(y) * w + x) * 4], 3, uint8_t(x < 28 ? 0 : (x - 28) * 255 / 8));
    }
  }
  const std::vector<uint8_t> black(size_t(w) * h * 4, 0);
  const gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, black);
  // The front face of a box 0.8 across fills the frame; its uvs run 0..1 across it.
  auto face = box({0.8f, 0.8f, 0.8f, 1}, 0.0f, 0.0f, 0.8f, false);
  const auto scene = flat_scene("{}", R"({"yaw":70,"pitch":0,"intensity":2,"castShadows":false})");
  auto luma_at = [&](const s3::ResolvedMeshItem& item) {
    const std::vector<s3::ResolvedMeshItem> items{item};
    auto out = e::render_scene3d_meshes(**context, items, scene, in, w, h, nullptr, step);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    std::vector<uint8_t> bytes(size_t(w) * h * 4, 0);
    if (out) {
      auto got = gpu::read_back_layer_buffer(**context, *out, out->size(), w, h);
      if (got) bytes = std::move(*got);
    }
    keep_shot(item.field_binding.mode > 0 ? "field_normal" : "field_normal_plain", Frame{bytes, w, h});
    return [bytes, w](uint32_t x, uint32_t y) {
      const uint8_t* p = &bytes[(size_t(y) * w + x) * 4];
      return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    };
  };
  auto bent = face;
  bent.field_binding = {2, 1.0f, 1.0f, 0, 4, 0};
  auto inverted = bent;
  inverted.field_binding.invert = 1;
  const auto plain = luma_at(face), up = luma_at(bent), down = luma_at(inverted);
  const uint32_t cx = w / 2, cy = h / 2;
  EXPECT_GT(plain(cx, cy), 20.0);
  // Along the step the two bends move the shading in opposite directions.
  const double a = up(cx, cy) - plain(cx, cy), b = down(cx, cy) - plain(cx, cy);
  EXPECT_GT(std::fabs(a), 15.0);
  EXPECT_GT(std::fabs(b), 15.0);
  EXPECT_LT(a * b, 0.0);
  // Away from the step the field is flat: the shading is as without it.
  for (const uint32_t x : {cx - 10, cx + 10}) {
    EXPECT_NEAR(up(x, cy), plain(x, cy), 1.0) << x;
    EXPECT_NEAR(down(x, cy), plain(x, cy), 1.0) << x;
  }
}

// On the GPU the vertex program displaces the mesh as the CPU placement does: a box
// displaced by a ramp in the input frame covers the same pixels as the box whose vertices
// were moved on the CPU and drawn without a field.
TEST(Scene3DMeshFieldOperators, GpuDisplacementMatchesTheCpuPlacement) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 64, h = 64;
  std::vector<uint8_t> input(size_t(w) * h * 4, 255);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) std::fill_n(&input[(size_t(y) * w + x) * 4], 3, uint8_t(x * 4));
  }
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  const gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, input);
  const auto scene = flat_scene(R"({"yaw":30,"pitch":20})");
  auto frame_of = [&](const s3::ResolvedMeshItem& item) {
    auto out = e::render_scene3d_meshes(**context, std::span(&item, 1), scene, in, w, h);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    if (!out) return Frame{};
    auto bytes = gpu::read_back_layer_buffer(**context, *out, out->size(), w, h);
    return Frame{bytes ? std::move(*bytes) : std::vector<uint8_t>(), w, h};
  };
  auto plain = box({1, 0, 0, 1}, 0.0f, 0.0f, 0.6f);
  auto displaced = plain;
  displaced.field_binding = {1, 1.0f, 0.0f, 0, 1, 0};
  auto moved = plain;
  auto mesh = std::make_shared<s3::SceneMesh>(*plain.mesh);
  const auto geo = e::scene3d_mesh_geometry(std::span(&displaced, 1), scene, w, h, {input, {}, w, h});
  ASSERT_EQ(geo.positions.size(), mesh->positions.size());
  for (size_t i = 0; i < geo.positions.size(); ++i) mesh->positions[i] = {geo.positions[i][0], geo.positions[i][1], geo.positions[i][2]};
  moved.mesh = mesh;
  const Frame gpu_moved = frame_of(displaced), cpu_moved = frame_of(moved), unmoved = frame_of(plain);
  ASSERT_EQ(gpu_moved.bytes.size(), size_t(w) * h * 4);
  keep_shot("displaced_gpu", gpu_moved);
  keep_shot("displaced_cpu", cpu_moved);
  int differ = 0, changed = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const bool a = gpu_moved.at(x, y)[0] > 128, b = cpu_moved.at(x, y)[0] > 128, c = unmoved.at(x, y)[0] > 128;
      differ += a != b;
      changed += a != c;
    }
  }
  EXPECT_GT(changed, 100);
  EXPECT_LE(differ, 8);  // at most a few pixels along the silhouette
}

// A mesh goes up once: two items of one mesh with different placements draw from one buffer
// set, and the next frame uploads nothing; the frame is the same as from buffers made for it
// alone (items without a mesh key).
TEST(Scene3DMeshBuffers, OneUploadPerMeshAcrossItemsAndFrames) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 80, h = 40;
  auto left = box({1, 0, 0, 1}, -0.3f, 0.0f, 0.4f);
  auto right = box({1, 0, 0, 1}, 0.3f, 0.0f, 0.4f);
  right.mesh = left.mesh;
  right.transform.rotation_y = 0.5f;
  const std::vector<s3::ResolvedMeshItem> unkeyed{left, right};
  left.mesh_key = right.mesh_key = 0x6d65736862756666ull;
  const std::vector<s3::ResolvedMeshItem> keyed{left, right};
  gpu::MeshBufferCache& cache = gpu::shared_mesh_buffer_cache();
  const uint64_t before = cache.uploads();
  const Frame first = render(flat_scene(), keyed, w, h, "shared_mesh");
  EXPECT_EQ(cache.uploads(), before + 1);
  EXPECT_TRUE(cache.holds(left.mesh_key));
  // Each item's placement is its own pooled object block; the next frame rewrites them.
  const size_t pooled = gpu::mesh_object_uniform_pool().size();
  EXPECT_GE(pooled, 2u);
  const Frame second = render(flat_scene(), keyed, w, h, "shared_mesh_again");
  EXPECT_EQ(cache.uploads(), before + 1);
  EXPECT_EQ(gpu::mesh_object_uniform_pool().size(), pooled);
  EXPECT_EQ(first.bytes, second.bytes);
  const Frame fresh = render(flat_scene(), unkeyed, w, h, "unshared_mesh");
  EXPECT_EQ(cache.uploads(), before + 1);
  EXPECT_EQ(first.bytes, fresh.bytes);
  ASSERT_EQ(first.bytes.size(), size_t(w) * h * 4);
  EXPECT_EQ(first.at(w / 5, h / 2), kRed);
  EXPECT_EQ(first.at(w * 4 / 5, h / 2), kRed);
  EXPECT_EQ(first.at(w / 2, h / 2), kGreen);
}

// The frame's block for a known camera and light, read back as the programs read it: twenty
// four-float vectors in the order of their table.
TEST(Scene3DSceneParams, BlockOfAKnownCameraAndLight) {
  const auto scene = flat_scene(R"({"yaw":0,"pitch":0,"distance":4,"fov":90,"near":0.5,"far":20})",
                                R"({"yaw":0,"pitch":90,"intensity":12,"color":"#ff8000","castShadows":false})");
  const gpu::SceneParams p = e::scene3d_scene_params(scene, 64, 32, nullptr);
  static_assert(sizeof(p) == 320);
  float f[80];
  std::memcpy(f, &p, sizeof(f));
  struct Row {
    const char* field;
    std::array<float, 4> value;
  };
  const Row rows[] = {
      {"view", {2.0f, 1.0f, 0.5f, 20.0f}},
      {"camera_pos", {0, 0, 4, 0}},
      {"camera_right", {1, 0, 0, 0}},
      {"camera_up", {0, 1, 0, 0}},
      {"camera_forward", {0, 0, -1, 0}},
      {"light_dir", {0, 1, 0, 0}},
      {"light_color", {1, 128 / 255.0f, 0, 1}},
      {"ambient_color", {1, 1, 1, 1}},
      {"lighting", {1, 10, 2, 0}},  // the intensity held at 10
      {"environment_params", {0, 0, 0, 0}},
      {"background_color_a", {0, 1, 0, 1}},
      {"background_color_b", {0x4b / 255.0f, 0x58 / 255.0f, 0x70 / 255.0f, 1}},
      {"background_params", {2, 1.5707963f, 0, 0}},  // solid; the default gradient angle 90 degrees
      {"background_view", {64, 32, 1 / 64.0f, 1 / 32.0f}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(f[4 * i + k], rows[i].value[k], 1e-5) << rows[i].field << " " << k;
  }
  // The shadow vectors are the fit's; without shadows the filter is off.
  gpu::SceneParams fitted = p;
  gpu::GroundParams ground{};
  const std::vector<s3::ResolvedMeshItem> items{box({1, 0, 0, 1}, 0, 0)};
  e::fit_scene3d_shadows(fitted, ground, scene, items, 64, 32, 1024);
  std::memcpy(f, &fitted, sizeof(f));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(f[4 * 18 + k], 0.0f) << k;
  EXPECT_EQ(ground.extent[0], 0.0f);
  // A light that casts shadows fills them in: map size and filter in the last rows.
  const auto lit = flat_scene("{}", R"({"yaw":0,"pitch":60,"castShadows":true})");
  e::fit_scene3d_shadows(fitted, ground, lit, items, 64, 32, 1024);
  std::memcpy(f, &fitted, sizeof(f));
  EXPECT_EQ(f[4 * 18], 1.0f);
  EXPECT_EQ(f[4 * 19 + 2], 1024.0f);
  EXPECT_NEAR(f[4 * 17 + 3], 1 / 1024.0f, 1e-9);
}

// Frames of one size and configuration share their render targets: a cache of at most 128
// sets and 512 MiB, the least recently used evicted first.
// Which pipeline each kind of item is shaded with (the raster adds the preset flag when the
// item's material block asks for a procedural preset).
TEST(Scene3DMeshPipelines, EachItemTakesItsVariant) {
  struct Case {
    const char* what;
    float opacity;
    bool base_map;
    float alpha_code;
    float transmission;
    bool preset;
    std::string_view variant;
  };
  const Case cases[] = {
      {"plain", 1.0f, false, -3.0f, 0.0f, false, "custom_opaque_replace"},
      {"preset", 1.0f, false, -3.0f, 0.0f, true, "opaque_replace"},
      {"base map without alpha mode", 1.0f, true, -3.0f, 0.0f, false, "custom_opaque"},
      {"preset, base map", 1.0f, true, -3.0f, 0.0f, true, "opaque"},
      {"base map, opaque alpha mode", 1.0f, true, -2.0f, 0.0f, false, "custom_opaque_replace"},
      {"opacity 0.9995", 0.9995f, false, -3.0f, 0.0f, false, "custom_opaque"},
      {"opacity 0.998", 0.998f, false, -3.0f, 0.0f, false, "alpha"},
      {"mask cutoff", 1.0f, true, 0.5f, 0.0f, true, "masked"},
      {"mask cutoff 0", 1.0f, true, 0.0f, 0.0f, false, "masked"},
      {"blend alpha mode", 1.0f, true, -1.0f, 0.0f, false, "alpha"},
      {"translucent mask", 0.5f, true, 0.5f, 0.0f, false, "alpha"},
      {"transmission", 1.0f, false, -3.0f, 0.5f, false, "transmissive"},
      {"transmission 0.001", 1.0f, false, -3.0f, 0.001f, false, "custom_opaque_replace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto item = box({1, 1, 1, c.opacity}, 0, 0, 0.5f, false);
    if (c.base_map) item.material_maps.baseColorMapAssetId = "map";
    item.material.alphaModeCutoff = c.alpha_code;
    item.material.transmission = c.transmission;
    const uint32_t flags = e::scene3d_mesh_item_flags(item) | (c.preset ? gpu::kMeshPreset : 0u);
    EXPECT_EQ(gpu::mesh_pipeline_name(gpu::mesh_pipeline_variant(flags)), c.variant);
  }
  // Shadow casting and receiving are flags of their own.
  auto item = box({1, 1, 1, 0.02f}, 0, 0);
  item.cast_shadow = true;
  item.receive_shadow = true;
  EXPECT_EQ(e::scene3d_mesh_item_flags(item) & (gpu::kMeshCastsShadow | gpu::kMeshReceivesShadow),
            gpu::kMeshCastsShadow | gpu::kMeshReceivesShadow);
  item.material.baseColor[3] = 0.01f;
  EXPECT_EQ(e::scene3d_mesh_item_flags(item) & gpu::kMeshCastsShadow, 0u);
}

TEST(Scene3DMeshTargets, CacheKeepsTheRecentlyUsedWithinItsBudget) {
  EXPECT_EQ(gpu::mesh_target_bytes({4, 2, 1, 0, false}), 8u * 12);
  // Four samples add the resolved colour; translucent items the copy; the shadow map its texels.
  EXPECT_EQ(gpu::mesh_target_bytes({4, 2, 4, 16, true}), 32u * 12 + 64 + 64 + 16 * 16 * 4);
  EXPECT_EQ(gpu::mesh_target_bytes({0xFFFFFFFFu, 0xFFFFFFFFu, 4, 0xFFFFFFFFu, true}), UINT64_MAX);
  // The ground catcher's copy is a target of its own: the key with it is another key.
  EXPECT_EQ(gpu::mesh_target_bytes({4, 2, 1, 0, false, true}), 8u * 12 + 64);
  EXPECT_EQ(gpu::mesh_target_bytes({4, 2, 4, 16, true, true}), 32u * 12 + 64 + 64 + 64 + 16 * 16 * 4);
  EXPECT_NE((gpu::MeshTargetKey{4, 2, 1, 0, false, true}), (gpu::MeshTargetKey{4, 2, 1, 0, false, false}));

  gpu::MeshTargetCache<int> cache;
  int made = 0;
  auto get = [&](uint32_t w, uint32_t h = 1, uint32_t samples = 1) {
    auto got = cache.get({w, h, samples, 0, false}, [&]() -> std::expected<std::shared_ptr<const int>, std::string> {
      ++made;
      return std::make_shared<const int>(int(w));
    });
    EXPECT_TRUE(got);
    return got ? **got : -1;
  };
  for (uint32_t w = 1; w <= 128; ++w) EXPECT_EQ(get(w), int(w));
  EXPECT_EQ(cache.size(), 128u);
  EXPECT_EQ(get(1), 1);  // a hit: made once, and now the most recently used
  EXPECT_EQ(made, 128);
  get(129);  // the 129th key evicts the least recently used, 2
  EXPECT_EQ(cache.size(), 128u);
  EXPECT_TRUE(cache.holds({1, 1, 1, 0, false}));
  EXPECT_FALSE(cache.holds({2, 1, 1, 0, false}));
  EXPECT_TRUE(cache.holds({129, 1, 1, 0, false}));
  // A set beyond the budget empties the cache and is kept alone.
  get(16384, 16384, 4);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.holds({16384, 16384, 4, 0, false}));
  EXPECT_EQ(cache.bytes(), gpu::mesh_target_bytes({16384, 16384, 4, 0, false}));
  // A set that cannot be made is an error and is not kept.
  auto failed = cache.get({7, 7, 1, 0, false}, []() -> std::expected<std::shared_ptr<const int>, std::string> {
    return std::unexpected(std::string("no targets"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no targets");
  EXPECT_FALSE(cache.holds({7, 7, 1, 0, false}));
}

// The pipeline sets belong to the registry's mesh section and are built once per device:
// after the first frames of each sample count, frames of other items, variants and sizes
// create no pipeline.
TEST(Scene3DMeshPipelines, SetsAreBuiltOncePerDevice) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  auto scene = flat_scene();
  for (const uint32_t samples : {1u, 4u}) {
    scene.msaaSamples = samples;
    render(scene, {box({1, 0, 0, 1}, 0, 0)}, 16, 16, "sets_first");
  }
  const uint64_t built = gpu::mesh_pipeline_builds();
  auto translucent = box({0, 0, 1, 0.5f}, 0.2f, 0.3f);
  for (const uint32_t samples : {1u, 4u, 1u}) {
    scene.msaaSamples = samples;
    render(scene, {box({1, 0, 0, 1}, 0, 0, 0.3f, false), translucent}, 24, 20, "sets_again");
  }
  EXPECT_EQ(gpu::mesh_pipeline_builds(), built);
  auto pipelines = gpu::shared_mesh_pipelines(**context);
  ASSERT_TRUE(pipelines) << pipelines.error();
  ASSERT_TRUE((*pipelines)->single);
  EXPECT_EQ((*pipelines)->msaa.has_value(), (*context)->supports_hdr_msaa4);
  auto set = gpu::select_mesh_pipeline_set(**pipelines, 1);
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)->samples, 1u);
  for (int v = 0; v <= int(gpu::MeshPipelineVariant::background); ++v) {
    EXPECT_NE((*set)->pipeline(gpu::MeshPipelineVariant(v)), nullptr) << v;
  }
}

// A section whose device gives no 4-sample set fails a 4x request with the text the front end
// knows, and a set not built fails likewise.
TEST(Scene3DMeshPipelines, MissingSetsFailWithTheirTexts) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  auto section = gpu::build_mesh_pipelines(**context, false);
  ASSERT_TRUE(section) << section.error();
  (*section)->prepare(**context, 4);
  EXPECT_FALSE((*section)->msaa);
  for (const uint32_t samples : {2u, 4u}) {
    auto set = gpu::select_mesh_pipeline_set(**section, samples);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "SCENE3D_HDR_MSAA_UNAVAILABLE: HDR 4x pipeline was not created");
  }
  for (const uint32_t samples : {0u, 1u}) {
    auto set = gpu::select_mesh_pipeline_set(**section, samples);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "SCENE3D_HDR_UNAVAILABLE: HDR pipeline was not created");
  }
}

// Both frames reach the field operators as bridged textures: one frame bends the shading and
// displaces the vertices byte for byte alike whether it is the input or the layer's field
// frame, and each operator changes the frame.
TEST(Scene3DMeshFieldOperators, InputAndFieldFramesActAlike) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 48, h = 48;
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  std::vector<uint8_t> ramp(size_t(w) * h * 4, 255);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) std::fill_n(&ramp[(size_t(y) * w + x) * 4], 3, uint8_t(x < 20 ? 0 : std::min(255u, (x - 20) * 32)));
  }
  const std::vector<uint8_t> black(size_t(w) * h * 4, 0);
  const gpu::LayerBuffer ramp_in = gpu::upload_layer_buffer(**context, ramp);
  const gpu::LayerBuffer black_in = gpu::upload_layer_buffer(**context, black);
  const auto scene = flat_scene(R"({"yaw":20,"pitch":10})", R"({"yaw":70,"pitch":0,"intensity":2,"castShadows":false})");
  auto frame_of = [&](const s3::ResolvedMeshItem& item, const gpu::LayerBuffer& in,
                      std::optional<std::span<const uint8_t>> field) {
    auto out = e::render_scene3d_meshes(**context, std::span(&item, 1), scene, in, w, h, nullptr, field);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    if (!out) return std::vector<uint8_t>();
    auto bytes = gpu::read_back_layer_buffer(**context, *out, out->size(), w, h);
    return bytes ? std::move(*bytes) : std::vector<uint8_t>();
  };
  const auto face = box({0.8f, 0.8f, 0.8f, 1}, 0.0f, 0.0f, 0.6f, false);
  const std::vector<uint8_t> plain = frame_of(face, black_in, std::nullopt);
  struct Case {
    const char* what;
    float mode, strength, normal_strength;
  };
  for (const Case& c : {Case{"normal", 2, 1.0f, 1.0f}, Case{"displacement", 1, 0.5f, 0.0f}}) {
    SCOPED_TRACE(c.what);
    auto from_input = face;
    from_input.field_binding = {c.mode, c.strength, c.normal_strength, 0, 1, 0};
    auto from_field = face;
    from_field.field_binding = {c.mode, c.strength, c.normal_strength, 0, 4, 0};
    const std::vector<uint8_t> a = frame_of(from_input, ramp_in, std::nullopt);
    const std::vector<uint8_t> b = frame_of(from_field, black_in, std::span<const uint8_t>(ramp));
    keep_shot(std::string("field_alike_") + c.what, Frame{b, w, h});
    ASSERT_EQ(a.size(), plain.size());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, plain);
  }
}

}  // namespace
