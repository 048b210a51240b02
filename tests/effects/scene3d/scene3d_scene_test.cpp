// Building a 3D scene from its layer descriptor: defaults, limits, node order, the camera
// choice, the node steps and their diagnostics, and what the keys cover.
#include "effects/scene3d/scene3d_scene.h"

#include <gtest/gtest.h>

#include "base/sip_hasher.h"
#include "renderer/stack/stack_items.h"

namespace {

namespace e = quorvane::effects;
namespace qj = quorvane::json;
using Code = e::Scene3DDiagnosticCode;

// The parameters arrive as JSON text, so a test can tell an absent key, a wrong type and an
// out-of-range number apart: {} versus "7" versus 60000. The text has to be valid JSON, and the
// default order of 0 leaves the id to decide the sequence.
e::Scene3DNode node(std::string id, std::string kind, std::string type,
                    std::string_view params = "{}", int32_t order = 0, bool enabled = true) {
  e::Scene3DNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.nodeType = std::move(type);
  n.order = order;
  n.enabled = enabled;
  n.parameters = qj::Value::parse(params);
  return n;
}

// The default id matches the default camera_id of scene_with, so a scene holding a plain camera()
// resolves its camera without a fallback diagnostic. Change one default and the other has to
// follow, or the tests that expect no diagnostics will fail.
e::Scene3DNode camera(std::string id = "cam", std::string_view params = "{}") {
  return node(std::move(id), "camera", "orbitCamera", params);
}

// Render and environment settings stay at the descriptor's own defaults; tests that need others
// assign them on the returned value before building. The order of nodes is kept as the child
// index, which some tests rely on.
quorvane::renderer::Scene3DDescriptor scene_with(std::vector<e::Scene3DNode> nodes, std::string camera_id = "cam") {
  quorvane::renderer::Scene3DDescriptor d;
  d.id = "scene";
  d.cameraId = std::move(camera_id);
  d.children = std::move(nodes);
  return d;
}

// The ids are the assets that count as available. At 300 by 200 the field resolution comes out as
// 100, 200 or 400 depending on the tier, all above the floor of 64, so a wrong tier shows up as a
// wrong number.
e::Scene3DBuildContext context(uint32_t w = 300, uint32_t h = 200,
                               std::unordered_set<std::string> ids = {}) {
  return e::Scene3DBuildContext{w, h, 0.0f, std::move(ids)};
}

// With the default context no asset id is available, so any node or environment that names an
// asset takes its missing-asset path unless the test passes ids of its own.
e::Scene3DScene build(const quorvane::renderer::Scene3DDescriptor& d, const e::Scene3DBuildContext& c = context()) {
  return e::build_scene3d_scene(d, c);
}

// Keeps the order of the diagnostics, so one comparison against a list checks their number,
// wording and sequence together.
std::vector<std::string> messages(const e::Scene3DScene& s) {
  std::vector<std::string> out;
  for (const auto& d : s.diagnostics) out.push_back(d.message);
  return out;
}

// Neither camera qualifies: one has a type other than orbitCamera, the other is disabled. The
// material and the image plane are otherwise acceptable, which shows that the empty lists come
// from the lack of a camera.
TEST(Scene3DBuild, NoCameraRendersTransparentWithEmptyLists) {
  auto d = scene_with({node("m", "material", "pbrMaterial"), node("o", "object", "imagePlane"),
                       node("c2", "camera", "flyCamera"), camera("off")});
  // Disables the last child, so camera("off") has to stay at the end of the list above.
  d.children.back().enabled = false;
  const auto s = build(d);
  EXPECT_TRUE(s.renderTransparent);
  EXPECT_FALSE(s.hasCamera || s.hasObjects || s.hasFieldsOrVolumes);
  EXPECT_FALSE(s.camera);
  EXPECT_TRUE(s.materials.empty() && s.objects.empty() && s.lights.empty() && s.fields.empty() &&
              s.volumes.empty() && s.surfaceOperators.empty() &&
              s.displacementOperators.empty() && s.sceneOperators.empty());
  EXPECT_EQ(s.counts, e::Scene3DSceneCounts{});
  // The disabled camera adds no diagnostic of its own. The unsupported flyCamera is reported
  // first, then the scene-wide result, which carries no node id.
  ASSERT_EQ(s.diagnostics.size(), 2u);
  EXPECT_EQ(s.diagnostics[0].message,
            "camera node `flyCamera` is stored for Scene3D planning, but the current renderer "
            "supports orbitCamera");
  EXPECT_EQ(s.diagnostics[0].nodeId, "c2");
  EXPECT_EQ(s.diagnostics[1],
            (e::Scene3DDiagnostic{"scene has no enabled camera; rendering transparent",
                                  std::nullopt, Code::noCamera}));
  EXPECT_EQ(s.diagnosticsKey, e::scene3d_diagnostics_key(s.diagnostics));
}

// Each row sets the render options and surface size, then gives the values expected after
// normalising. The code column is the numeric value of the tier enum, so reordering that enum
// breaks this test.
TEST(Scene3DBuild, RenderSettingsAndTier) {
  struct Case {
    std::string tier;
    uint32_t w, h, msaa;
    std::string tonemap, pass;
    uint8_t code;
    uint32_t resolution, samples;
    std::string tonemap_out, pass_out;
    bool msaa_diag;
  };
  // Names match by exact case: "Quality" ends up as tier 0 with resolution 100, and "None" becomes
  // "aces" while "none" is kept. Sample counts 2 and 4 pass, but 8 and 0 drop to 1 with a
  // diagnostic. A 10 by 10 surface gives 64 in each tier; at 9000 by 9000 strict60 stops at 1024
  // and quality at 4096.
  const Case cases[] = {
      {"strict60", 300, 200, 2, "none", "depth", 0, 100, 2, "none", "depth", false},
      {"balanced", 300, 200, 4, "None", "normals", 1, 200, 4, "aces", "normals", false},
      {"quality", 300, 200, 8, "aces", "solid", 2, 400, 1, "aces", "beauty", true},
      {"Quality", 300, 200, 1, "", "", 0, 100, 1, "aces", "beauty", false},
      {"strict60", 10, 10, 1, "aces", "beauty", 0, 64, 1, "aces", "beauty", false},
      {"balanced", 10, 10, 1, "aces", "beauty", 1, 64, 1, "aces", "beauty", false},
      {"quality", 10, 10, 0, "aces", "beauty", 2, 64, 1, "aces", "beauty", true},
      {"quality", 9000, 9000, 1, "aces", "beauty", 2, 4096, 1, "aces", "beauty", false},
      {"strict60", 9000, 9000, 1, "aces", "beauty", 0, 1024, 1, "aces", "beauty", false},
  };
  for (const Case& c : cases) {
    // The rows share the same assertion lines, so the trace is what identifies the failing row.
    SCOPED_TRACE(c.tier + " " + std::to_string(c.w) + " msaa " + std::to_string(c.msaa));
    auto d = scene_with({camera()});
    d.render.performanceTier = c.tier;
    d.render.msaaSamples = c.msaa;
    d.render.tonemap = c.tonemap;
    d.render.outputPass = c.pass;
    // Out of range in each row, so the expected exposure is the upper limit of 5 whatever the
    // tier.
    d.render.exposure = 9.0f;
    const auto s = build(d, context(c.w, c.h));
    EXPECT_EQ(uint8_t(s.performanceTier), c.code);
    EXPECT_EQ(s.fieldResolution, c.resolution);
    EXPECT_EQ(s.msaaSamples, c.samples);
    EXPECT_EQ(s.tonemap, c.tonemap_out);
    EXPECT_EQ(s.outputPass, c.pass_out);
    EXPECT_EQ(s.exposure, 5.0f);
    EXPECT_EQ(s.pipelineVersion, 2u);
    // An unsupported sample count is the one input in this table that is reported. Unknown tier,
    // tonemap and pass names, and the exposure clamp, have to leave the diagnostics empty, as the
    // other branch checks.
    if (c.msaa_diag) {
      ASSERT_FALSE(s.diagnostics.empty());
      EXPECT_EQ(s.diagnostics[0],
                (e::Scene3DDiagnostic{"unsupported MSAA sample count " + std::to_string(c.msaa) +
                                          "; using 1",
                                      std::nullopt, Code::clamped}));
    } else {
      EXPECT_TRUE(s.diagnostics.empty()) << testing::PrintToString(messages(s));
    }
  }
  // The last two caps, 50000 and 12000, are the balanced limits that reappear as the instance
  // count in CellSurfaceInstances and the particle count in OperatorsAndVolumes; changing them
  // means updating those tests too.
  auto q = scene_with({camera()});
  q.render.performanceTier = "balanced";
  EXPECT_EQ(build(q).tierCaps, (e::Scene3DTierCaps{7, 8, 50000, 12000}));
}

// Covers three kinds of correction: angles wrap, numbers clamp and unknown names fall back. None
// of these adds a diagnostic; the custom preset without a usable asset does.
TEST(Scene3DBuild, Environment) {
  auto d = scene_with({camera()});
  // A reference into the descriptor, so the later edits to env reach the later build(d) calls. The
  // descriptor must not be replaced while it is in use.
  auto& env = d.environment;
  env.gradientAngle = -90.0f;
  env.environmentRotation = 725.0f;
  env.background = "Gradient";
  env.groundHeightMode = "Manual";
  env.environmentPreset = "neutral_studio";
  env.gradientOffset = 3.0f;
  env.ambientIntensity = -1.0f;
  env.environmentIntensity = 20.0f;
  env.groundHeight = -40.0f;
  env.groundShadowOpacity = 2.0f;
  env.lightingSource = "custom";
  auto s = build(d);
  // Angles wrap into one turn instead of clamping: -90 + 360 = 270, and 725 - 2 * 360 = 5.
  EXPECT_FLOAT_EQ(s.environment.gradientAngle, 270.0f);
  EXPECT_FLOAT_EQ(s.environment.environmentRotation, 5.0f);
  // "Gradient" and "Manual" differ from lower-case names by their capital, and unrecognised
  // presets or lighting sources are likewise replaced by a default.
  EXPECT_EQ(s.environment.background, "transparent");
  EXPECT_EQ(s.environment.groundHeightMode, "auto");
  EXPECT_EQ(s.environment.environmentPreset, "product_softbox");
  EXPECT_EQ(s.environment.lightingSource, "environment");
  EXPECT_EQ(s.environment.gradientOffset, 1.0f);
  EXPECT_EQ(s.environment.ambientIntensity, 0.0f);
  EXPECT_EQ(s.environment.environmentIntensity, 8.0f);
  EXPECT_EQ(s.environment.groundHeight, -10.0f);
  EXPECT_EQ(s.environment.groundShadowOpacity, 1.0f);
  EXPECT_TRUE(s.diagnostics.empty());

  // The same custom preset is built against three situations: an id that is not available, the
  // same id once the context lists it, and an empty id.
  env.environmentPreset = "custom";
  env.environmentAssetId = "env1";
  s = build(d);
  EXPECT_EQ(s.environment.environmentPreset, "product_softbox");
  EXPECT_FALSE(s.environment.environmentAssetRef);
  EXPECT_EQ(messages(s), std::vector<std::string>{
                             "environment asset `env1` is missing; using product softbox"});
  s = build(d, context(300, 200, {"env1"}));
  EXPECT_EQ(s.environment.environmentPreset, "custom");
  EXPECT_EQ(s.environment.environmentAssetRef, "env1");
  EXPECT_TRUE(s.diagnostics.empty());
  env.environmentAssetId = "";
  // The context lists the empty string as available, yet the build still reports that there is no
  // asset. An empty id therefore counts as not set and is not looked up.
  s = build(d, context(300, 200, {""}));
  EXPECT_EQ(messages(s),
            std::vector<std::string>{"custom environment has no asset; using product softbox"});
  EXPECT_EQ(s.diagnostics[0].code, Code::environmentFallback);
  EXPECT_FALSE(s.diagnostics[0].nodeId);
}

// The lights are listed as b, c, a, ab, so neither input order nor id order alone gives the
// expected result. Sorting by order puts b, with 2, last; the three with order 1 then sort by id,
// where "a" precedes its extension "ab".
TEST(Scene3DBuild, NodeOrderAndCameraChoice) {
  auto d = scene_with({node("b", "light", "directionalLight", "{}", 2),
                       node("c", "light", "directionalLight", "{}", 1),
                       node("a", "light", "directionalLight", "{}", 1),
                       node("ab", "light", "directionalLight", "{}", 1), camera("cam1")},
                      "");
  auto s = build(d);
  std::vector<std::string> order;
  for (const auto& l : s.lights) order.push_back(l.id);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "ab", "c", "b"}));
  ASSERT_TRUE(s.camera);
  EXPECT_EQ(s.camera->id, "cam1");
  ASSERT_EQ(s.diagnostics.size(), 1u);
  // The node id holds the requested camera id, here an empty string, and not the chosen camera. An
  // empty string is a different value from no node id, so the comparison would fail with nullopt.
  EXPECT_EQ(s.diagnostics[0], (e::Scene3DDiagnostic{"cameraId `` is missing or disabled; using `cam1`",
                                                    std::string(""), Code::cameraFallback}));
  EXPECT_EQ(s.counts.cameras, 1u);
  EXPECT_EQ(s.counts.lights, 4u);

  // A named camera wins; a disabled one is no candidate.
  d = scene_with({camera("first"), camera("second"),
                  node("off", "camera", "orbitCamera", "{}", 0, false)},
                 "second");
  // Both candidates have order 0 and "first" sorts earlier, so getting "second" proves that the
  // named id outranks the sort order.
  EXPECT_EQ(build(d).camera->id, "second");
  EXPECT_TRUE(build(d).diagnostics.empty());
  // Naming a disabled camera behaves like naming an absent one: the build falls back to "first"
  // and the diagnostic points at "off".
  d.cameraId = "off";
  s = build(d);
  EXPECT_EQ(s.camera->id, "first");
  EXPECT_EQ(s.diagnostics[0].nodeId, "off");
}

// The member pointer lets one table check different camera fields, with one parameter set per row.
TEST(Scene3DBuild, CameraAndLightLimits) {
  struct Case {
    std::string params;
    float e::Scene3DOrbitCamera::*field;
    float want;
  };
  // Numbers out of range move to the nearest limit, such as fov 500 to 160 and 0 to 1. A string is
  // not converted: "30" gives the default 45. A yaw of 1e300 exceeds the range of a float and
  // gives 0, while a pitch of -400 is kept without wrapping.
  const Case cases[] = {
      {R"({"fov":500})", &e::Scene3DOrbitCamera::fov, 160.0f},
      {R"({"fov":"30"})", &e::Scene3DOrbitCamera::fov, 45.0f},
      {R"({"fov":0})", &e::Scene3DOrbitCamera::fov, 1.0f},
      {R"({"distance":0})", &e::Scene3DOrbitCamera::distance, 0.01f},
      {R"({})", &e::Scene3DOrbitCamera::distance, 1.2071068f},
      {R"({"near":0})", &e::Scene3DOrbitCamera::near, 0.0001f},
      {R"({"far":-3})", &e::Scene3DOrbitCamera::far, 0.001f},
      {R"({"yaw":1e300})", &e::Scene3DOrbitCamera::yaw, 0.0f},
      {R"({"pitch":-400})", &e::Scene3DOrbitCamera::pitch, -400.0f},
      {R"({"targetY":7})", &e::Scene3DOrbitCamera::targetY, 7.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_FLOAT_EQ((*build(scene_with({camera("cam", c.params)})).camera).*c.field, c.want);
  }
  auto s = build(scene_with(
      {camera(), node("l", "light", "directionalLight",
                      R"({"shadowBias":0,"shadowNormalBias":1,"intensity":-2,"color":"",
                          "castShadows":"false","shadowSoftness":3})"),
       node("p", "light", "pointLight"), node("s", "light", "spotLight")}));
  // The point and spot lights are left out of the list but still reported, with different wording:
  // one type is known for planning, the other is plainly unsupported.
  ASSERT_EQ(s.lights.size(), 1u);
  const auto& l = s.lights[0];
  // Zero is not kept as a shadow bias; it becomes 0.0025. An empty colour is kept because it is a
  // string, whereas castShadows given as the string "false" is no boolean and leaves shadows on.
  EXPECT_EQ(l.shadowBias, 0.0025f);
  EXPECT_EQ(l.shadowNormalBias, 0.05f);
  EXPECT_EQ(l.intensity, 0.0f);
  EXPECT_EQ(l.color, "");
  EXPECT_TRUE(l.castShadows);
  EXPECT_EQ(l.shadowSoftness, 1.0f);
  EXPECT_EQ(l.yaw, -35.0f);
  EXPECT_EQ(messages(s),
            (std::vector<std::string>{"light node `pointLight` is stored for Scene3D planning, "
                                      "but the current renderer supports directionalLight",
                                      "unsupported light node `spotLight`"}));
}

// The material "late" has order 9 and the object using it order 2, so material references must
// resolve against the whole scene and not just the nodes processed so far.
TEST(Scene3DBuild, MaterialsAndObjects) {
  auto d = scene_with(
      {camera(), node("late", "material", "pbrMaterial", R"({"metallic":2,"ior":0.5,"baseColor":5})", 9),
       node("empty", "material", "pbrMaterial", R"({"baseColor":""})", 10),
       node("toon", "material", "toonMaterial", "{}", 1),
       node("o1", "object", "primitiveMesh", R"({"materialId":"late"})", 2),
       node("o2", "object", "primitiveMesh", R"({"materialId":""})", 3),
       node("o3", "object", "textMesh", R"({"materialId":"toon","instanceCount":9})", 4),
       node("o4", "object", "importedMesh", R"({"assetId":"gone","castShadow":"false"})", 5),
       node("o5", "object", "svgMesh", R"({"assetId":"here","receiveShadow":false})", 6),
       node("o6", "object", "hologram", "{}", 7)});
  const auto s = build(d, context(300, 200, {"here"}));
  ASSERT_EQ(s.materials.size(), 2u);
  EXPECT_EQ(s.materials[0].id, "late");
  EXPECT_EQ(s.materials[0].roughness, 0.8f);
  EXPECT_EQ(s.materials[0].metallic, 1.0f);
  EXPECT_EQ(s.materials[0].ior, 1.0f);
  // A number is no valid colour and gives the default white, while the empty string of the next
  // material is a string and is kept.
  EXPECT_EQ(s.materials[0].baseColor, "#ffffff");
  EXPECT_EQ(s.materials[1].baseColor, "");
  ASSERT_EQ(s.objects.size(), 5u);
  EXPECT_FALSE(s.objects[0].usesDefaultMaterial);
  EXPECT_EQ(s.objects[0].materialId, "late");
  // An empty materialId means the default material without a diagnostic. The id "toon" does name a
  // node, but its type is unsupported, so the reference counts as missing and is reported.
  EXPECT_TRUE(s.objects[1].usesDefaultMaterial);
  EXPECT_FALSE(s.objects[1].materialId);
  EXPECT_TRUE(s.objects[2].usesDefaultMaterial);
  // The requested 9 instances are not applied to a text mesh. That is why the total further down
  // is 5, one for each listed object.
  EXPECT_EQ(s.objects[2].instanceCount, 1u);
  // This is o4, whose asset is not available: it stays in the list and in the counts, with a
  // diagnostic. Its castShadow is a string and so is ignored, unlike the real false on o5.
  EXPECT_TRUE(s.objects[3].castShadow);
  EXPECT_FALSE(s.objects[4].receiveShadow);
  EXPECT_EQ(messages(s), (std::vector<std::string>{
                             "unsupported material node `toonMaterial`",
                             "materialId `toon` is missing; using default material",
                             "importedMesh `o4` is missing; skipping drawable",
                             "unsupported object node `hologram`"}));
  EXPECT_EQ(s.diagnostics[2].code, Code::missingDrawableAsset);
  EXPECT_EQ(s.diagnostics[2].nodeId, "o4");
  EXPECT_TRUE(s.hasObjects);
  EXPECT_EQ(s.counts.objects, 5u);
  EXPECT_EQ(s.counts.instances, 5u);
}

TEST(Scene3DBuild, CellSurfaceInstances) {
  struct Case {
    std::string params;
    uint32_t want;
    bool clamped;
  };
  // The cap also serves as the default, so an absent or non-numeric count gives 50000 without a
  // clamp message. Negative counts become 0 silently. 12.5 gives 13, which rules out both
  // truncation and rounding halves to even.
  const Case cases[] = {{"{}", 50000, false},
                        {R"({"instanceCount":60000})", 50000, true},
                        {R"({"instanceCount":-5})", 0, false},
                        {R"({"instanceCount":12.5})", 13, false},
                        {R"({"instanceCount":"7"})", 50000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto d = scene_with({camera(), node("cells", "object", "cellSurface", c.params)});
    d.render.performanceTier = "balanced";
    const auto s = build(d);
    ASSERT_EQ(s.objects.size(), 1u);
    EXPECT_EQ(s.objects[0].instanceCount, c.want);
    std::vector<std::string> want;
    if (c.clamped) want.push_back("object `cells` instance count was clamped by tier caps");
    // The planning message follows any clamp message, and the object is listed even though the
    // renderer does not draw its type.
    want.push_back(
        "object node `cellSurface` is stored for Scene3D planning, but the current renderer "
        "supports imagePlane, primitiveMesh, textMesh, importedMesh, svgMesh");
    EXPECT_EQ(messages(s), want);
  }
}

TEST(Scene3DBuild, ObjectKeyCoversGeometryOnly) {
  // Returns the key by value from a temporary scene. Using at(0) makes a missing object throw
  // instead of reading past the end of the list.
  auto key = [](std::string_view params) {
    return build(scene_with({camera(), node("o", "object", "primitiveMesh", params)}))
        .objects.at(0)
        .objectKey;
  };
  // The closing brace is left off so that each extra member can be appended before it.
  const std::string base = R"({"primitive":"sphere","positionX":0,"baseColor":"#ff0000")";
  const uint64_t k = key(base + "}");
  // Position and colour differ here while the key stays equal, so moving or recolouring an object
  // does not change its identity. Each extra member below has to change it, even ones such as text
  // on a primitive mesh.
  EXPECT_EQ(key(R"({"primitive":"sphere","positionX":4,"baseColor":"#00ff00"})"), k);
  for (std::string_view extra : {R"(,"subdivisions":3)", R"(,"text":"hi")", R"(,"cellShape":"hex")",
                                 R"(,"assetId":"a")", R"(,"materialId":"m")"}) {
    SCOPED_TRACE(extra);
    EXPECT_NE(key(base + std::string(extra) + "}"), k);
  }
  EXPECT_NE(key(R"({"primitive":"cube","positionX":0,"baseColor":"#ff0000"})"), k);
}

TEST(Scene3DBuild, Fields) {
  struct Case {
    std::string type, params;
    e::Scene3DFieldKind kind;
    e::Scene3DFieldSource source;
  };
  using K = e::Scene3DFieldKind;
  using S = e::Scene3DFieldSource;
  // Asking for vector2 output changes the kind of a grid field to sampled2 but leaves an fbm field
  // procedural. An image field reads the input image by default, and a source of "camera" maps to
  // otherImage.
  const Case cases[] = {
      {"gridField", R"({"output":"vector2"})", K::sampled2, S::builtInPattern},
      {"imageField", "{}", K::sampled, S::inputImage},
      {"imageField", R"({"source":"camera"})", K::sampled, S::otherImage},
      {"imageField", R"({"source":"embeddedStack"})", K::sampled, S::embeddedStack},
      {"importedMap", R"({"assetId":"map"})", K::sampled, S::asset},
      {"fbmField", R"({"output":"vector2"})", K::procedural, S::procedural},
      {"curlFlowField", "{}", K::curlFlow, S::procedural},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + c.params);
    const auto s = build(scene_with({camera(), node("f", "field", c.type, c.params)}),
                         context(300, 200, {"map"}));
    ASSERT_EQ(s.fields.size(), 1u);
    EXPECT_EQ(s.fields[0].kind, c.kind);
    EXPECT_EQ(s.fields[0].source, c.source);
    EXPECT_EQ(s.fields[0].resolution, 100u);
    EXPECT_TRUE(s.diagnostics.empty());
  }
  auto s = build(scene_with(
      {camera(),
       node("f", "field", "fbmField",
            R"({"octaves":12,"iterations":20,"scale":-4,"flow":11,"seed":-3,"preset":"Rings","channel":"r"})"),
       node("g", "field", "fbmField", R"({"octaves":2.5,"scale":0,"preset":"rings","channel":"alpha"})"),
       node("h", "field", "fbmField", R"({"scale":1000})"),
       node("m", "field", "importedMap"), node("x", "field", "voronoiField")}));
  ASSERT_EQ(s.fields.size(), 4u);
  const auto& f = s.fields[0];
  // No tier is set, so the strict60 caps apply: 12 octaves become 5 and 20 iterations become 4.
  // Scale -4 becomes 4, taking the magnitude, while seed -3 becomes 0. "Rings" with a capital
  // falls back to waves.
  EXPECT_EQ(f.octaves, 5u);
  EXPECT_EQ(f.iterations, 4u);
  EXPECT_EQ(f.scale, 4.0f);
  EXPECT_EQ(f.flow, 10.0f);
  EXPECT_EQ(f.seed, 0u);
  EXPECT_EQ(f.preset, e::Scene3DFieldPreset::waves);
  EXPECT_EQ(f.channel, e::Scene3DFieldChannel::luminance);
  EXPECT_EQ(s.fields[1].octaves, 3u);
  EXPECT_EQ(s.fields[1].scale, 0.001f);
  EXPECT_EQ(s.fields[1].preset, e::Scene3DFieldPreset::rings);
  EXPECT_EQ(s.fields[1].channel, e::Scene3DFieldChannel::alpha);
  EXPECT_EQ(s.fields[2].scale, 512.0f);
  EXPECT_EQ(s.fields[3].source, e::Scene3DFieldSource::builtInPattern);
  // Field f exceeds two tier caps but gets a single message. The fixed limits, such as flow 11 to
  // 10 or scale 1000 to 512, are applied silently.
  EXPECT_EQ(messages(s), (std::vector<std::string>{
                             "field `f` was clamped by strict60 tier caps",
                             "imported map `m` is missing; using its built-in field preset",
                             "unsupported field node `voronoiField`"}));
  EXPECT_TRUE(s.hasFieldsOrVolumes);
}

// The nodes after the field and planes have distinct orders from 1 to 10, which fixes the sequence
// of the long message list below.
TEST(Scene3DBuild, OperatorsAndVolumes) {
  const std::string planning =
      " is stored for Scene3D planning, but the current renderer supports imagePlane";
  auto d = scene_with(
      {camera(), node("f", "field", "fbmField"), node("plane", "object", "imagePlane"),
       node("off", "object", "imagePlane", "{}", 0, false),
       node("w1", "operator", "flowWarp", R"({"target":"scene","fieldId":"f"})", 1),
       node("w2", "operator", "flowWarp", R"({"target":"scene"})", 2),
       node("w3", "operator", "flowWarp", R"({"targetId":"off","fieldId":"f"})", 3),
       node("w4", "operator", "flowWarp", R"({"target":"w4","fieldId":"f","mode":"displacement","strength":20})", 4),
       node("d1", "operator", "dispersionMap", R"({"target":"plane"})", 5),
       node("d2", "operator", "dispersionMap", R"({"target":"plane","mode":"displacement"})", 6),
       node("d3", "operator", "dispersionMap", R"({"fieldId":"nope"})", 7),
       node("v1", "volume", "cloudScatter", "{}", 8),
       node("v2", "volume", "cloudScatter", R"({"particleCount":50000})", 9),
       node("v3", "volume", "smoke", "{}", 10)});
  d.render.performanceTier = "balanced";
  const auto s = build(d);
  // Only w1 survives as a scene operator: w2 has no field and w3 targets a disabled node, which
  // counts as missing.
  ASSERT_EQ(s.sceneOperators.size(), 1u);
  EXPECT_EQ(s.sceneOperators[0].id, "w1");
  EXPECT_EQ(s.sceneOperators[0].stage, e::Scene3DOperatorStage::scene);
  // The displacement mode routes both operator types here. Operator w4 names itself as its target
  // and is accepted, so a target need not be an object; its strength of 20 is clamped to 10.
  ASSERT_EQ(s.displacementOperators.size(), 2u);
  EXPECT_EQ(s.displacementOperators[0].id, "w4");
  EXPECT_EQ(s.displacementOperators[0].strength, 10.0f);
  EXPECT_EQ(s.displacementOperators[1].id, "d2");
  // Operator d1 gives no mode and gets uvWarp. It also has no fieldId, which disables a flowWarp
  // but not a dispersionMap.
  ASSERT_EQ(s.surfaceOperators.size(), 1u);
  EXPECT_EQ(s.surfaceOperators[0].id, "d1");
  EXPECT_EQ(s.surfaceOperators[0].mode, "uvWarp");
  EXPECT_EQ(s.surfaceOperators[0].normalStrength, 1.0f);
  ASSERT_EQ(s.volumes.size(), 2u);
  EXPECT_EQ(s.volumes[0].particleCount, 1024u);
  EXPECT_EQ(s.volumes[1].particleCount, 12000u);
  // The default of 1024 plus the capped 12000 makes 13024; the unsupported smoke volume adds
  // nothing.
  EXPECT_EQ(s.counts.particles, 13024u);
  // A flowWarp gets the planning message when it targets the scene, as w1 and w2 do, and w3 and w4
  // get none; the three dispersionMap nodes each get it. Problems come before the planning message
  // of the same node, and d3 reports both its missing target and its unknown field.
  EXPECT_EQ(messages(s), (std::vector<std::string>{
                             "operator node `flowWarp`" + planning,
                             "flowWarp fieldId is missing; disabling hook",
                             "operator node `flowWarp`" + planning,
                             "operator target `off` is missing; disabling hook",
                             "operator node `dispersionMap`" + planning,
                             "operator node `dispersionMap`" + planning,
                             "operator target is missing; disabling hook",
                             "fieldId `nope` is missing; disabling hook",
                             "operator node `dispersionMap`" + planning,
                             "volume node `cloudScatter`" + planning,
                             "volume `v2` particle count was clamped by tier caps",
                             "volume node `cloudScatter`" + planning,
                             "unsupported volume node `smoke`"}));
  EXPECT_EQ(s.diagnostics[3].code, Code::missingOperatorTarget);
  EXPECT_EQ(s.diagnostics[3].nodeId, "w3");
}

// Each variation is a fresh copy of d with one change, compared with the keys of a. The child
// indexes follow the list here: 1 is the object and 2 is the group.
TEST(Scene3DBuild, KeysCoverTheirParts) {
  auto d = scene_with({camera(), node("o", "object", "primitiveMesh", R"({"primitive":"cube"})"),
                       node("g", "group", "folder", R"({"x":1})")});
  const auto a = build(d);
  auto same = d;
  // The output pass is stored in the scene but enters none of the three keys.
  same.render.outputPass = "depth";
  const auto b = build(same);
  EXPECT_EQ(a.structureKey, b.structureKey);
  EXPECT_EQ(a.resourceKey, b.resourceKey);
  EXPECT_EQ(a.frameKey, b.frameKey);

  auto group = d;
  // A group yields no entry in the object or light lists, yet its parameters still reach the frame
  // key.
  group.children[2].parameters = qj::Value::parse(R"({"x":2})");
  const auto c = build(group);
  EXPECT_NE(c.frameKey, a.frameKey);
  EXPECT_EQ(c.structureKey, a.structureKey);
  EXPECT_EQ(c.resourceKey, a.resourceKey);
  EXPECT_TRUE(c.objects.size() == 1 && c.lights.empty());

  auto moved = d;
  // Changing the primitive alters the object's geometry, so the resource key has to change with
  // it.
  moved.children[1].parameters = qj::Value::parse(R"({"primitive":"sphere"})");
  EXPECT_NE(build(moved).resourceKey, a.resourceKey);
  auto exposure = d;
  exposure.render.exposure = 1.0f;
  EXPECT_NE(build(exposure).frameKey, a.frameKey);
  EXPECT_EQ(build(exposure).structureKey, a.structureKey);
  auto reordered = d;
  // Moving the group ahead of the other nodes changes the structure key, although a group is not
  // listed as an object.
  reordered.children[2].order = -1;
  EXPECT_NE(build(reordered).structureKey, a.structureKey);

  // Messages do not enter the diagnostics key; codes and node ids do; no diagnostics hash
  // no input at all.
  const std::vector<e::Scene3DDiagnostic> one = {{"first wording", "n", Code::clamped}};
  const std::vector<e::Scene3DDiagnostic> two = {{"second wording", "n", Code::clamped}};
  const std::vector<e::Scene3DDiagnostic> other = {{"first wording", "m", Code::clamped}};
  EXPECT_EQ(e::scene3d_diagnostics_key(one), e::scene3d_diagnostics_key(two));
  EXPECT_NE(e::scene3d_diagnostics_key(one), e::scene3d_diagnostics_key(other));
  // Pins the empty case to a hasher that was fed nothing, so adding a length or a separator to the
  // key would break this expectation.
  EXPECT_EQ(e::scene3d_diagnostics_key({}), quorvane::base::SipHasher().finish());
}

}  // namespace
