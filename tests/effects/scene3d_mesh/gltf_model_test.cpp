#include "effects/scene3d/mesh/gltf_model.h"

#include <cmath>

#include <gtest/gtest.h>

#include "gltf_fixture.h"

namespace quorvane::effects::scene3d {
namespace {

using testing::GltfFixture;

const std::vector<float> kTriangle{0, 0, 0, 4, 0, 0, 0, 1, 1};

TEST(GltfModel, NodeHierarchyCycleIsAnError) {
  GltfFixture f;
  f.triangle_mesh(kTriangle);
  f.json["nodes"].push_back({{"children", {0}}});
  f.json["nodes"][0]["children"] = {1};  // 0 -> 1 -> 0
  f.json["scenes"] = {{{"nodes", {0}}}};
  auto model = build_gltf_scene_meshes(f.json, f.bin, std::nullopt);
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error(), "GLTF node hierarchy contains a cycle");
}

TEST(GltfModel, FitTraversalAndNodeRecords) {
  GltfFixture f;
  f.triangle_mesh(kTriangle);  // node 0
  f.triangle_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0});  // node 1
  f.json["nodes"].push_back({{"children", {1}}, {"rotation", {0, 0, 0, 0}}, {"translation", {1, 2}},
                             {"matrix", std::vector<int>(15, 1)}});
  f.json["nodes"].push_back({{"children", {1}}});  // node 3 lists 1 as well: the later parent wins
  // No "scenes": every node is a root; node 1 is visited once.
  auto model = build_gltf_scene_meshes(f.json, f.bin, std::nullopt);
  ASSERT_TRUE(model.has_value()) << model.error();
  ASSERT_EQ(model->primitives.size(), 2u);
  // Roots 0..3 popped from the end: node 3's subtree (node 1) comes first.
  EXPECT_EQ(model->primitives[0].node, 1u);
  EXPECT_EQ(model->parents[1], 3u);
  const GltfNode& n2 = model->nodes[2];
  EXPECT_EQ(n2.rotation, (Vec4{0, 0, 0, 0}));
  EXPECT_EQ(n2.translation, (Vec3{0, 0, 0}));
  EXPECT_FALSE(n2.has_matrix);
  // Rest-pose box 0..4 x 0..1 x 0..1.
  EXPECT_EQ(model->normalisation.centre, (Vec3{2, 0.5f, 0.5f}));
  EXPECT_FLOAT_EQ(model->normalisation.factor, 0.3125f);
  // No indices: 0, 1, 2; computed normals; no material gives slot all ones.
  const SceneMesh& mesh = model->primitives[1].mesh;
  EXPECT_EQ(mesh.triangles, (std::vector<Triangle>{{0, 1, 2}}));
  ASSERT_EQ(mesh.normals.size(), 3u);
  EXPECT_EQ(model->primitives[1].material_slot, 0xFFFFFFFFu);
}

TEST(GltfModel, PrimitiveErrors) {
  struct Case {
    void (*edit)(GltfFixture&);
    const char* error;
  } cases[] = {
      {[](GltfFixture& f) { f.json.erase("meshes"); }, "GLTF has no meshes"},
      {[](GltfFixture& f) { f.json["nodes"][0]["mesh"] = 5; }, "GLTF node references missing mesh 5"},
      {[](GltfFixture& f) { f.json["meshes"][0]["primitives"][0]["mode"] = 0; },
       "GLTF primitive mode 0 is not a triangle, triangle-strip, or triangle-fan"},
      {[](GltfFixture& f) { f.json["nodes"][0]["skin"] = 3; }, "GLTF skin 3 is missing"},
      {[](GltfFixture& f) { f.json["meshes"][0]["primitives"][0]["attributes"]["COLOR_0"] = f.floats({1, 1, 1, 1, 1, 1}, "VEC2", 3); },
       "GLTF COLOR_0 must be VEC3 or VEC4"},
      {[](GltfFixture& f) { f.json["meshes"][0]["primitives"][0]["attributes"]["TANGENT"] = 0; }, "GLTF TANGENT must be VEC4"},
      {[](GltfFixture& f) { f.json["nodes"][0].erase("mesh"); }, "GLTF has no renderable triangle primitives"},
  };
  for (const Case& c : cases) {
    GltfFixture f;
    f.triangle_mesh(kTriangle);
    c.edit(f);
    auto model = build_gltf_scene_meshes(f.json, f.bin, std::nullopt);
    ASSERT_FALSE(model.has_value()) << c.error;
    EXPECT_EQ(model.error(), c.error);
  }
}

// An accessor without a buffer view: `count` elements of zeros.
uint64_t gltf_model_zero_accessor(GltfFixture& f, const char* type, uint64_t count,
                                  uint64_t component_type = 5126) {
  return f.accessor({{"componentType", component_type}, {"type", type}, {"count", count}});
}

TEST(GltfModel, PrimitivesSharingLargeAccessorsAreRefusedBeforeDecoding) {
  // Accessors without a buffer view are zeros of their count: a few hundred bytes of JSON
  // name millions of elements (within one accessor's limit) for each of three primitives,
  // morph targets or skinned primitives that list them. Each copy is kept, so together they
  // pass what one accessor may hold; they used to be built one after the other into
  // gigabytes.
  struct Case {
    const char* what;
    // Fills the one primitive that the mesh lists three times.
    void (*edit)(GltfFixture&, qj::Value& prim);
    const char* error;  // nullptr: the model is built
  } cases[] = {
      {"positions",
       [](GltfFixture& f, qj::Value& prim) {
         prim["attributes"]["POSITION"] = gltf_model_zero_accessor(f, "VEC3", 8000000);
       },
       "GLTF model POSITION data exceeds the 256 MiB decoded accessor limit"},
      {"indices",
       [](GltfFixture& f, qj::Value& prim) {
         prim["indices"] = gltf_model_zero_accessor(f, "SCALAR", 30000000, 5125);
       },
       "GLTF model index data exceeds the 256 MiB decoded accessor limit"},
      {"morph targets",
       [](GltfFixture& f, qj::Value& prim) {
         prim["targets"] =
             qj::Value::array({{{"POSITION", gltf_model_zero_accessor(f, "VEC3", 8000000)}}});
       },
       "GLTF model morph target data exceeds the 256 MiB decoded accessor limit"},
      {"joints",
       [](GltfFixture& f, qj::Value& prim) {
         prim["attributes"]["JOINTS_0"] = gltf_model_zero_accessor(f, "VEC4", 6000000);
         f.json["nodes"][0]["skin"] = 0;
         f.json["skins"] = qj::Value::array({{{"joints", {0}}}});
       },
       "GLTF model JOINTS_0 data exceeds the 256 MiB decoded accessor limit"},
      {"small shared accessors", [](GltfFixture&, qj::Value&) {}, nullptr},
  };
  for (const Case& c : cases) {
    GltfFixture f;
    f.json["nodes"].push_back({{"mesh", 0}});
    qj::Value prim{{"attributes", {{"POSITION", gltf_model_zero_accessor(f, "VEC3", 3)}}}};
    c.edit(f, prim);
    f.json["meshes"].push_back({{"primitives", qj::Value::array({prim, prim, prim})}});
    auto model = build_gltf_scene_meshes(f.json, f.bin, std::nullopt);
    if (c.error == nullptr) {
      ASSERT_TRUE(model.has_value()) << model.error();
      EXPECT_EQ(model->primitives.size(), 3u);
    } else {
      ASSERT_FALSE(model.has_value()) << c.what;
      EXPECT_EQ(model.error(), c.error) << c.what;
    }
  }

  // The mesh's morph weights are copied into each of its primitives: 70,000 weights for a
  // thousand primitives pass what one accessor of weights may hold.
  GltfFixture f;
  f.json["nodes"].push_back({{"mesh", 0}});
  const qj::Value prim{{"attributes", {{"POSITION", gltf_model_zero_accessor(f, "VEC3", 3)}}}};
  f.json["meshes"].push_back(
      {{"primitives", qj::Value::array()}, {"weights", std::vector<float>(70000, 0.5f)}});
  for (int i = 0; i < 1000; ++i) f.json["meshes"][0]["primitives"].push_back(prim);
  auto model = build_gltf_scene_meshes(f.json, f.bin, std::nullopt);
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error(),
            "GLTF model morph weight data exceeds the 256 MiB decoded accessor limit");
}

// One node moved along x by a two-key LINEAR translation channel (0 s: 0, 2 s: 2).
GltfFixture animated(const char* interpolation = "LINEAR") {
  GltfFixture f;
  f.triangle_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const uint64_t times = f.floats({0, 2}, "SCALAR", 2);
  const uint64_t values = f.floats({0, 0, 0, 2, 0, 0}, "VEC3", 2);
  qj::Value sampler{{"input", times}, {"output", values}, {"interpolation", interpolation}};
  qj::Value channel{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}};
  qj::Value clip{{"samplers", qj::Value::array({sampler})}, {"channels", qj::Value::array({channel})}};
  f.json["animations"] = qj::Value::array({clip});
  return f;
}

float posed_x(const GltfFixture& f, const qj::Value& params) {
  auto model = build_gltf_scene_meshes(f.json, f.bin, std::nullopt);
  EXPECT_TRUE(model.has_value());
  auto meshes = pose_gltf_template(*model, f.json, f.bin, params);
  EXPECT_TRUE(meshes.has_value()) << meshes.error();
  return (*meshes)[0].mesh->positions[0][0];
}

TEST(GltfPose, AnimationTimeLoopingAndInterpolation) {
  const GltfFixture f = animated();
  struct Case {
    qj::Value params;
    float x;
  } cases[] = {
      {{{"animationTime", 1}}, 1.0f},
      {{{"animationTime", 5}}, 1.0f},  // looped: 5 mod 2
      {{{"animationTime", 4}}, 0.0f},
      {{{"animationTime", "5"}, {"animationLoop", false}}, 2.0f},
      {{{"animationTime", -3}}, 0.0f},
      {{{"animationTime", 0.5}, {"animationClip", 7}}, 0.5f},  // past the end: the last clip
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(posed_x(f, c.params), c.x) << c.params.dump();
  EXPECT_FLOAT_EQ(posed_x(animated("STEP"), {{"animationTime", 1.9}}), 0.0f);

  const float times[] = {1, 2};
  const float values[] = {10, 20};
  EXPECT_EQ(sample_gltf_sampler(times, values, 1, "LINEAR", 0.0f)[0], 10.0f);
  EXPECT_EQ(sample_gltf_sampler(times, values, 1, "LINEAR", 9.0f)[0], 20.0f);
  // Cubic spline keys: (in, value, out) per key; at a key time the key's value.
  const float cubic[] = {0, 10, 5, 7, 20, 0};
  EXPECT_FLOAT_EQ(sample_gltf_sampler(times, cubic, 1, "CUBICSPLINE", 2.0f)[0], 20.0f);
  EXPECT_FLOAT_EQ(sample_gltf_sampler(times, cubic, 1, "CUBICSPLINE", 1.0f)[0], 10.0f);
  // Key times out of order or NaN never send the key search past the lists.
  const float unordered[] = {0, 5, NAN, 1};
  const float four[] = {1, 2, 3, 4};
  for (float t : {0.5f, 2.0f, 4.0f, NAN}) {
    EXPECT_EQ(sample_gltf_sampler(unordered, four, 1, "LINEAR", t).size(), 1u);
  }
  const float one_nan[] = {NAN};
  EXPECT_EQ(sample_gltf_sampler(one_nan, four, 1, "LINEAR", 3.0f)[0], 1.0f);
}

// Each sampler of a clip can name its own accessor of millions of zeros (no buffer view):
// together they pass what one accessor may hold, and every pose used to decode them all.
TEST(GltfPose, ClipsReadingLargeAccessorsAreRefusedBeforeDecoding) {
  struct Case {
    const char* what;
    bool shared;        // the samplers all read one accessor
    const char* error;  // nullptr: the model is posed
  } cases[] = {
      {"one accessor per sampler", false,
       "GLTF animation clip data exceeds the 256 MiB decoded accessor limit"},
      {"one accessor for every sampler", true, nullptr},
  };
  for (const Case& c : cases) {
    GltfFixture f;
    f.triangle_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0});
    qj::Value clip{{"samplers", qj::Value::array()}, {"channels", qj::Value::array()}};
    const uint64_t first = gltf_model_zero_accessor(f, "SCALAR", 30000000);
    for (uint64_t i = 0; i < 3; ++i) {
      const uint64_t keys =
          c.shared || i == 0 ? first : gltf_model_zero_accessor(f, "SCALAR", 30000000);
      clip["samplers"].push_back({{"input", keys}, {"output", keys}});
      clip["channels"].push_back({{"sampler", i}, {"target", {{"node", 0}, {"path", "weights"}}}});
    }
    f.json["animations"] = qj::Value::array({clip});
    auto model = build_gltf_scene_meshes(f.json, f.bin, std::nullopt);
    ASSERT_TRUE(model.has_value()) << model.error();
    auto meshes = pose_gltf_template(*model, f.json, f.bin, qj::Value::object());
    if (c.error == nullptr) {
      EXPECT_TRUE(meshes.has_value()) << c.what << ": " << meshes.error();
    } else {
      ASSERT_FALSE(meshes.has_value()) << c.what;
      EXPECT_EQ(meshes.error(), c.error) << c.what;
    }
  }
}

// Normals follow the node's transform by its inverse transpose: turned with the node's
// rotation, leaning away from a stretched axis.
TEST(GltfPose, NormalsFollowTheNodeTransform) {
  struct Case {
    const char* name;
    std::vector<float> triangle;
    qj::Value node;
    Vec3 normal;
  } cases[] = {
      // The plane x = 0 (face normal +x) turned about y: +x goes to (cos a, 0, -sin a).
      {"30 degrees about y",
       {0, 0, 0, 0, 1, 0, 0, 0, 1},
       {{"rotation", {0, std::sin(0.2617994f), 0, std::cos(0.2617994f)}}},
       {0.8660254f, 0, -0.5f}},
      {"90 degrees about y",
       {0, 0, 0, 0, 1, 0, 0, 0, 1},
       {{"rotation", {0, std::sqrt(0.5f), 0, std::sqrt(0.5f)}}},
       {0, 0, -1}},
      {"90 degrees about x",
       {0, 0, 0, 0, 0, 1, 1, 0, 0},
       {{"rotation", {std::sqrt(0.5f), 0, 0, std::sqrt(0.5f)}}},
       {0, 0, 1}},
      // The plane x + y = 0 stretched twice along x becomes x / 2 + y = 0.
      {"stretched along x",
       {0, 0, 0, 0, 0, 1, 1, -1, 0},
       {{"scale", {2, 1, 1}}},
       {0.4472136f, 0.8944272f, 0}},
      // The same as a matrix: 90 degrees about z, then the stretch along the new x.
      {"matrix",
       {0, 0, 0, 0, 0, 1, 1, -1, 0},
       {{"matrix", {0, 2, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}},
       {-0.8944272f, 0.4472136f, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GltfFixture f;
    f.triangle_mesh(c.triangle);
    for (const auto& [key, value] : c.node.items()) f.json["nodes"][0][key] = value;
    auto model = build_gltf_scene_meshes(f.json, f.bin, std::nullopt);
    ASSERT_TRUE(model.has_value()) << model.error();
    auto meshes = pose_gltf_template(*model, f.json, f.bin, qj::Value::object());
    ASSERT_TRUE(meshes.has_value()) << meshes.error();
    const SceneMesh& mesh = *(*meshes)[0].mesh;
    ASSERT_EQ(mesh.normals.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mesh.normals[0][k], c.normal[k], 1e-5f) << k;
  }
}

TEST(GltfPose, SkinningAndMorphTargets) {
  GltfFixture f;
  f.triangle_mesh({1, 0, 0, 0, 1, 0, 0, 0, 1});
  qj::Value& prim = f.json["meshes"][0]["primitives"][0];
  // Vertex 0 all weight on slot 2 (joint value 1.6), vertex 1 weights (2, 2, 0, 0), vertex 2 zero.
  prim["attributes"]["JOINTS_0"] = f.floats({1.6f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "VEC4", 3);
  prim["attributes"]["WEIGHTS_0"] = f.floats({1, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0}, "VEC4", 3);
  prim["targets"] = {{{"POSITION", f.floats({0, 0, 5, 0, 0, 0, 0, 0, 0}, "VEC3", 3)}}};
  f.json["meshes"][0]["weights"] = {1};
  f.json["nodes"][0]["skin"] = 0;
  f.json["nodes"][0]["translation"] = {100, 0, 0};  // not applied to a skinned primitive
  f.json["nodes"].push_back({{"translation", {0, 10, 0}}});  // joint slot 0
  f.json["nodes"].push_back({{"translation", {0, 20, 0}}});  // joint slot 1
  f.json["nodes"].push_back({{"translation", {0, 30, 0}}});  // joint slot 2
  f.json["skins"] = {{{"joints", {1, 2, 3}}}};
  auto model = build_gltf_scene_meshes(f.json, f.bin, std::nullopt);
  ASSERT_TRUE(model.has_value()) << model.error();
  auto meshes = pose_gltf_template(*model, f.json, f.bin, qj::Value::object());
  ASSERT_TRUE(meshes.has_value()) << meshes.error();
  const auto& p = (*meshes)[0].mesh->positions;
  EXPECT_EQ(p[0], (Vec3{1, 30, 5}));   // morphed, then slot 2
  EXPECT_EQ(p[1], (Vec3{0, 16, 0}));   // half slot 0, half slot 1
  EXPECT_EQ(p[2], (Vec3{0, 0, 0}));    // no weight: the origin
  EXPECT_FALSE((*meshes)[0].mesh->bounds.has_value());
  // The template itself is unchanged.
  EXPECT_EQ(model->primitives[0].mesh.positions[0], (Vec3{1, 0, 0}));
}

TEST(GltfTemplateCache, SharedByContentHash) {
  GltfFixture f;
  f.triangle_mesh(kTriangle);
  ContentHash hash{};
  hash[31] = 7;
  auto a = build_gltf_template_model(f.json, f.bin, hash);
  auto b = build_gltf_template_model(f.json, f.bin, hash);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  auto c = build_gltf_template_model(f.json, f.bin, std::nullopt);
  EXPECT_NE(c->get(), a->get());

  std::vector<MaterialMesh> parts{{{}, {}, (*a)->primitives.empty() ? nullptr : std::make_shared<SceneMesh>((*a)->primitives[0].mesh), 0}};
  SharedSceneMesh cached = parts[0].mesh;
  recentre_material_meshes(parts, {1, 0, 0}, 2.0f);
  EXPECT_EQ(parts[0].mesh->positions[1], (Vec3{6, 0, 0}));
  EXPECT_EQ(cached->positions[1], (Vec3{4, 0, 0}));
}

}  // namespace
}  // namespace quorvane::effects::scene3d
