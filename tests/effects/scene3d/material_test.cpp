// Materials of 3D scene meshes: the object values each item shades with, the preset codes,
// material maps (mip chains, the map cache, assets from the store) and, on the software
// driver, spheres of the material families checked for structure.
//
// With QV_MATERIAL_SHOTS set to a folder, every rendered sphere is written there as a PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

#include "assets/asset_store.h"
#include "effects/scene3d/material_maps.h"
#include "effects/scene3d/material_params.h"
#include "effects/scene3d/mesh/gltf_model.h"
#include "effects/scene3d/mesh/primitive_shapes.h"
#include "effects/scene3d/mesh_raster.h"
#include "effects/scene3d/scene3d_render.h"
#include "gpu/context/gpu_context.h"
#include "image/image_export_codec.h"
#include "renderer/stack/stack_items.h"

namespace {

namespace e = quorvane::effects;
namespace s3 = quorvane::effects::scene3d;
namespace qj = quorvane::json;
namespace gpu = quorvane::gpu;
namespace assets = quorvane::assets;

TEST(Scene3DMaterial, PresetNamesMapToTheirShaderCodes) {
  // The codes of the shading program's catalogue, by preset name.
  const std::pair<std::string_view, int> codes[] = {
      {"brushed_steel", 1},    {"polished_chrome", 2}, {"aluminum", 3},       {"copper", 4},
      {"gold", 5},             {"oak", 6},             {"walnut", 7},         {"carbon_fiber", 8},
      {"matte_plastic", 9},    {"gloss_plastic", 10},  {"rubber", 11},        {"ceramic", 12},
      {"frosted_glass", 13},   {"mirror_chrome", 14},  {"brushed_chrome", 15}, {"clear_glass", 16},
      {"smoked_glass", 17},    {"frosted_refractive_glass", 18},              {"crystal_glass", 19},
      {"leather", 20},         {"concrete", 21},       {"marble", 22},        {"terrazzo", 23},
      {"satin", 24},           {"velvet", 25},         {"holographic_foil", 26}, {"pearlescent", 27},
      {"iridescent", 28},      {"emissive_neon", 29},  {"painted_metal", 30}};
  for (const auto& [name, code] : codes) {
    SCOPED_TRACE(std::string(name));
    const s3::MaterialPreset* preset = s3::find_material_preset(name);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(e::scene3d_preset_shader_code(preset->code), code);
  }
  EXPECT_EQ(e::scene3d_preset_shader_code(0), 0);    // the custom material
  EXPECT_EQ(e::scene3d_preset_shader_code(31), 255);  // no preset: plain values
}

TEST(Scene3DMaterial, PresetsBoundTheTransmission) {
  struct Case {
    const char* preset;
    float transmission, metallic, expected;
  };
  const Case cases[] = {
      {"", 0.5f, 0.5f, 0.25f},              // custom: transmission x (1 - metallic)
      {"clear_glass", 0.0f, 0.0f, 0.88f},   // glass transmits whatever the item says
      {"frosted_glass", 0.1f, 1.0f, 0.72f},  // and is never metal
      {"crystal_glass", 0.95f, 0.0f, 0.95f},
      {"gold", 1.0f, 0.0f, 0.05f},           // metals take most of it away
      {"mirror_chrome", 1.0f, 0.0f, 0.0f},
      {"oak", 0.4f, 1.0f, 0.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    s3::MeshItemMaterial m;
    if (const s3::MaterialPreset* p = s3::find_material_preset(c.preset)) m.presetCode = p->code;
    m.transmission = c.transmission;
    m.metallic = c.metallic;
    EXPECT_NEAR(e::scene3d_material_transmission(m), c.expected, 1e-6f);
  }
}

TEST(Scene3DMaterial, ObjectParamsHoldTheItemsValues) {
  s3::ResolvedMeshItem item;
  s3::MeshItemMaterial& m = item.material;
  m.baseColor = {0.2f, 0.4f, 0.6f, 0.5f};
  m.roughness = 0.3f;
  m.specular = 0.7f;
  m.metallic = 0.9f;
  m.normalStrength = 1.5f;
  m.presetCode = 4;  // brushed_chrome
  m.textureScale = 12;
  m.textureRotation = 90;
  m.grainStrength = 0.25f;
  m.anisotropy = 0.6f;
  m.environmentStrength = 2;
  m.transmission = 0.1f;
  m.ior = 1.7f;
  m.thickness = 0.4f;
  m.dispersion = 0.2f;
  m.attenuationColor = {0.5f, 0.6f, 0.7f};
  m.attenuationDistance = 3;
  m.mapScale = 2;
  m.mapRotation = 180;
  m.normalMapStrength = 0.5f;
  m.alphaModeCutoff = 0.5f;
  m.emissiveColor = {1, 0, 0};
  m.emissiveStrength = 4;
  item.receive_shadow = false;
  item.transform = {0.1f, -0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 2, 3, 4};
  const gpu::MeshObjectParams o = e::scene3d_object_params(item);
  using V = gpu::RasterVec4;
  EXPECT_EQ(o.translate, (V{0.1f, -0.2f, 0.3f, 0}));
  EXPECT_EQ(o.rotate, (V{0.4f, 0.5f, 0.6f, 0}));
  EXPECT_EQ(o.scale, (V{2, 3, 4, 0}));
  EXPECT_EQ(o.color, (V{0.2f, 0.4f, 0.6f, 0.5f}));
  EXPECT_EQ(o.material, (V{0.3f, 0.7f, 0.9f, 1.5f}));
  EXPECT_EQ(o.pattern, (V{15, 12, 90, 0.25f}));  // rotation stays in degrees
  EXPECT_EQ(o.finish, (V{0.6f, 2, 0, 0}));
  EXPECT_EQ(o.optical, (V{0.1f, 1.7f, 0.4f, 0.2f}));
  EXPECT_EQ(o.attenuation, (V{0.5f, 0.6f, 0.7f, 3}));
  EXPECT_FLOAT_EQ(o.mapped[1], std::numbers::pi_v<float>);  // the map rotation in radians
  EXPECT_EQ(o.mapped[0], 2);
  EXPECT_EQ(o.mapped[2], 0.5f);
  EXPECT_EQ(o.mapped[3], 0.5f);
  EXPECT_EQ(o.emissive, (V{1, 0, 0, 4}));
}

TEST(Scene3DMaterial, GltfMaterialsTranslateToMaterialValues) {
  const auto root = qj::Value::parse(R"({"materials":[
      {"pbrMetallicRoughness":{"baseColorFactor":[0.5,0.5,0.5,1]}},
      {"pbrMetallicRoughness":{"baseColorFactor":[-1,2,0.5,1.5],"roughnessFactor":0.3,"metallicFactor":0.2}},
      {"emissiveFactor":[0,0,0],"extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":5}}},
      {"emissiveFactor":[0,0,0],"extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":5}},
       "extras":{"quorvane":{"emissiveAssetId":"glow","ormAssetId":"","normalAssetId":7}}},
      {"alphaMode":"MASK"},
      {"alphaMode":"mask","alphaCutoff":0.2},
      {"alphaMode":"BLEND","pbrMetallicRoughness":{"baseColorFactor":[1,1,1,0.25]}},
      {"alphaMode":"OPAQUE","pbrMetallicRoughness":{"baseColorFactor":[1,1,1,0.25]}},
      {"extensions":{"KHR_materials_ior":{"ior":3.0},"KHR_materials_transmission":{"transmissionFactor":1.5},
                     "KHR_materials_volume":{"attenuationDistance":0,"thicknessFactor":-2}},
       "normalTexture":{"scale":4}},
      "not an object"]})");
  struct Case {
    std::optional<uint64_t> index;
    float red, green, opacity, roughness, metallic, emissive_strength, alpha_code;
  };
  const float bright = 1.055f * std::pow(2.0f, 1.0f / 2.4f) - 0.055f;
  const Case cases[] = {
      {std::nullopt, 1, 1, 1, 0.62f, 0, 0, -3},  // no material
      {99, 1, 1, 1, 0.62f, 0, 0, -3},            // beyond the list
      {0, 0.7353569f, 0.7353569f, 1, 1, 1, 0, -2},
      {1, 0, bright, 1, 0.3f, 0.2f, 0, -2},       // no upper clamp on colour; opacity clamped
      {2, 1, 1, 1, 1, 1, 0, -2},                  // emission without colour or map: none
      {3, 1, 1, 1, 1, 1, 5, -2},                  // with an emissive map it stays
      {4, 1, 1, 1, 1, 1, 0, 0.5f},
      {5, 1, 1, 1, 1, 1, 0, -2},                  // modes are case-sensitive
      {6, 1, 1, 0.25f, 1, 1, 0, -1},
      {7, 1, 1, 1, 1, 1, 0, -2},                  // opaque forces full opacity
      {9, 1, 1, 1, 1, 1, 0, -2},                  // an entry that is not an object: empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index ? int(*c.index) : -1);
    s3::MeshItemMaterial m;
    s3::MeshItemMaterialMaps maps;
    s3::read_gltf_material(root, c.index, m, maps);
    EXPECT_NEAR(m.baseColor[0], c.red, 1e-5f);
    EXPECT_NEAR(m.baseColor[1], c.green, 1e-5f);
    EXPECT_FLOAT_EQ(m.baseColor[3], c.opacity);
    EXPECT_FLOAT_EQ(m.roughness, c.roughness);
    EXPECT_FLOAT_EQ(m.metallic, c.metallic);
    EXPECT_FLOAT_EQ(m.emissiveStrength, c.emissive_strength);
    EXPECT_FLOAT_EQ(m.alphaModeCutoff, c.alpha_code);
    EXPECT_EQ(m.presetCode, 0);
    EXPECT_FLOAT_EQ(m.textureScale, 2.5f);  // the constants of every primitive
    EXPECT_FLOAT_EQ(m.specular, 0.35f);
  }
  s3::MeshItemMaterial m;
  s3::MeshItemMaterialMaps maps;
  s3::read_gltf_material(root, 3, m, maps);
  EXPECT_EQ(maps.emissiveMapAssetId, "glow");
  EXPECT_FALSE(maps.ormMapAssetId.has_value());     // empty text
  EXPECT_FALSE(maps.normalMapAssetId.has_value());  // not a text
  s3::read_gltf_material(root, 8, m, maps);
  EXPECT_FLOAT_EQ(m.ior, 2.5f);
  EXPECT_FLOAT_EQ(m.transmission, 1.0f);
  EXPECT_FLOAT_EQ(m.attenuationDistance, 0.001f);
  EXPECT_FLOAT_EQ(m.thickness, 0.0f);
  EXPECT_FLOAT_EQ(m.normalMapStrength, 2.0f);
}

std::vector<uint8_t> solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), c.begin(), c.end());
  return out;
}

std::array<uint8_t, 4> texel(const gpu::MaterialMapTexels& m, size_t i) {
  const uint32_t v = m.texels[i];
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

TEST(Scene3DMaterial, MapLevelsAverageInTheirChannelsSpace) {
  using K = e::MaterialMapChannel;
  // Level counts and sizes.
  EXPECT_EQ(e::build_material_map_levels(solid(1, 1, {9, 9, 9, 9}), 1, 1, K::data, 4096).levels, 1u);
  const auto odd = e::build_material_map_levels(solid(5, 3, {9, 9, 9, 9}), 5, 3, K::data, 4096);
  EXPECT_EQ(odd.levels, 3u);  // 5 x 3, 2 x 1, 1 x 1
  EXPECT_EQ(odd.texels.size(), 15u + 2u + 1u);
  EXPECT_EQ(gpu::material_map_texel_count(5, 3, 3), 18u);
  // Too large for the device: scaled to fit first (halves rounded away from zero).
  const auto big = e::build_material_map_levels(solid(128, 32, {200, 100, 50, 255}), 128, 32, K::colour, 64);
  EXPECT_EQ(big.width, 64u);
  EXPECT_EQ(big.height, 16u);
  EXPECT_EQ(texel(big, 0), (std::array<uint8_t, 4>{200, 100, 50, 255}));
  EXPECT_TRUE(e::build_material_map_levels(solid(2, 2, {0, 0, 0, 0}), 2, 3, K::data, 64).texels.empty());

  struct Case {
    const char* name;
    K kind;
    std::array<uint8_t, 4> a, b;
    std::array<uint8_t, 4> averaged;
  };
  const Case cases[] = {
      // Black and white average to middle grey in linear light: 188, not 128.
      {"colour", K::colour, {0, 0, 0, 0}, {255, 255, 255, 255}, {188, 188, 188, 128}},
      {"data", K::data, {0, 100, 200, 0}, {255, 200, 100, 255}, {128, 150, 150, 128}},
      // Opposite normals average to the zero vector, stored as its encoding.
      {"normal", K::normal, {255, 127, 127, 255}, {0, 128, 128, 255}, {128, 128, 128, 255}},
      {"normal renormalised", K::normal, {255, 128, 128, 255}, {128, 255, 128, 255}, {218, 218, 128, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pair(c.a.begin(), c.a.end());
    pair.insert(pair.end(), c.b.begin(), c.b.end());
    const auto m = e::build_material_map_levels(pair, 2, 1, c.kind, 4096);
    ASSERT_EQ(m.levels, 2u);
    EXPECT_EQ(texel(m, 0), c.a);  // level 0 as decoded, also for normals
    EXPECT_EQ(texel(m, 2), c.averaged);
  }
}

e::MaterialMapsKey key_of(int i) {
  e::MaterialMapsKey k;
  k.ids[2] = "orm-" + std::to_string(i);
  return k;
}

TEST(Scene3DMaterial, MapCacheKeepsTheMostRecentlyUsed) {
  e::MaterialMapsCache cache;
  auto set = std::make_shared<const e::MaterialMapSet>();
  for (int i = 0; i < 128; ++i) cache.insert(key_of(i), set);
  EXPECT_EQ(cache.size(), 128u);
  EXPECT_NE(cache.find(key_of(0)), nullptr);  // refreshes the oldest
  cache.insert(key_of(128), set);             // the 129th key evicts the least recently used
  EXPECT_EQ(cache.size(), 128u);
  EXPECT_NE(cache.find(key_of(0)), nullptr);
  EXPECT_EQ(cache.find(key_of(1)), nullptr);
  cache.insert(key_of(5), set);  // an equal key replaces its entry
  EXPECT_EQ(cache.size(), 128u);
  // A digest makes a different key.
  e::MaterialMapsKey digested = key_of(7);
  digested.digests[2] = assets::Digest{};
  EXPECT_EQ(cache.find(digested), nullptr);
}

std::vector<uint8_t> png(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  auto bytes = quorvane::image::encode_export_image(solid(w, h, c), w, h, quorvane::image::ExportFormat::png,
                                                    std::nullopt, 0);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : std::vector<uint8_t>{};
}

TEST(Scene3DMaterial, MapsComeFromTheStoreAndFallBackWhenMissing) {
  const assets::AssetStore store = assets::new_asset_store();
  ASSERT_TRUE(assets::insert_asset(store, "orm", png(4, 2, {255, 60, 0, 255}), "orm.png", "image/png", 4, 2,
                                   true, std::nullopt));
  e::MaterialMapsCache cache;
  s3::MeshItemMaterialMaps refs;
  EXPECT_EQ(e::resolve_mesh_material_maps(cache, refs, &store, 4096), nullptr);  // no maps: neutral
  refs.ormMapAssetId = "orm";
  const auto first = e::resolve_mesh_material_maps(cache, refs, &store, 4096);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->maps[2], nullptr);
  EXPECT_EQ(first->maps[0], nullptr);  // the other slots stay neutral
  EXPECT_EQ(first->maps[1], nullptr);
  EXPECT_EQ(first->maps[2]->levels, 3u);
  EXPECT_EQ(texel(*first->maps[2], 0), (std::array<uint8_t, 4>{255, 60, 0, 255}));
  EXPECT_EQ(e::resolve_mesh_material_maps(cache, refs, &store, 4096), first);  // cached
  // Replaced under the same id: a new digest, a fresh set.
  ASSERT_TRUE(assets::insert_asset(store, "orm", png(2, 2, {255, 200, 0, 255}), "orm.png", "image/png", 2, 2,
                                   true, std::nullopt));
  const auto second = e::resolve_mesh_material_maps(cache, refs, &store, 4096);
  ASSERT_NE(second, first);
  EXPECT_EQ(texel(*second->maps[2], 0), (std::array<uint8_t, 4>{255, 200, 0, 255}));
  // A missing asset leaves its slot neutral and is not cached.
  refs.baseColorMapAssetId = "absent";
  const auto partial = e::resolve_mesh_material_maps(cache, refs, &store, 4096);
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->maps[0], nullptr);
  EXPECT_NE(partial->maps[2], nullptr);
  EXPECT_NE(e::resolve_mesh_material_maps(cache, refs, &store, 4096), partial);
  EXPECT_NE(e::resolve_mesh_material_maps(cache, refs, nullptr, 4096)->maps[2], first->maps[2]);
}

TEST(Scene3DMaterial, MaterialDataLayoutAndChecks) {
  gpu::MaterialMapTexels map{2, 1, 2, {1, 2, 3}};
  gpu::MaterialMapTexels broken{2, 2, 1, {1}};  // fewer texels than its size
  gpu::MeshMaterialObject a, b;
  a.maps = {&map, nullptr, &broken, nullptr};
  b.maps = {nullptr, &map, nullptr, nullptr};
  const gpu::MeshVertexSurface v;
  const gpu::MeshMaterialObject objects[] = {a, b};
  const gpu::MeshVertexSurface vertices[] = {v, v, v};
  const auto words = gpu::pack_mesh_material_data(objects, vertices);
  // Header, 2 x 16 object words, 3 x 4 vertex words, then the one copy of the shared map.
  ASSERT_EQ(words.size(), 1u + 32u + 12u + 1u);
  EXPECT_EQ(words[0], (gpu::MaterialWord{2, 33, 45, 0}));
  EXPECT_EQ(words[1 + 12], (gpu::MaterialWord{0, 2, 1, 2}));
  EXPECT_EQ(words[1 + 14], (gpu::MaterialWord{0, 0, 0, 0}));  // the broken map reads neutral
  EXPECT_EQ(words[17 + 13], (gpu::MaterialWord{0, 2, 1, 2}));
  EXPECT_EQ(words[45], (gpu::MaterialWord{1, 2, 3, 0}));
  EXPECT_TRUE(gpu::check_mesh_material_data(words, 2, 3));
  EXPECT_FALSE(gpu::check_mesh_material_data(words, 3, 3));  // another object count
  EXPECT_FALSE(gpu::check_mesh_material_data(words, 2, 4));  // more vertices than it holds
  auto bad = words;
  bad[13] = {2, 2, 1, 2};  // texels beyond the end
  EXPECT_FALSE(gpu::check_mesh_material_data(bad, 2, 3));
  EXPECT_TRUE(gpu::check_mesh_material_data(std::vector<gpu::MaterialWord>{{0, 0, 0, 0}}, 5, 9));
  // Only preset codes 1 to 30 need the programs with the catalogue.
  EXPECT_FALSE(gpu::uses_material_presets(words));  // both objects custom (code 0)
  for (const auto& [code, presets] : std::initializer_list<std::pair<float, bool>>{{14, true}, {30, true}, {255, false}}) {
    gpu::MeshMaterialObject coded = a;
    coded.params.pattern[0] = code;
    const gpu::MeshMaterialObject both[] = {b, coded};
    EXPECT_EQ(gpu::uses_material_presets(gpu::pack_mesh_material_data(both, vertices)), presets) << code;
  }
}

// ---- Spheres on the software driver ----

bool gpu_present() {
  const char* v = std::getenv("QUORVANE_DISABLE_GPU");
  return !(v && *v) && gpu::gpu_context_available();
}

struct Shot {
  std::vector<uint8_t> bytes;
  uint32_t size = 0;
  std::array<float, 3> at(uint32_t x, uint32_t y) const {
    const uint8_t* q = &bytes[(size_t(y) * size + x) * 4];
    return {float(q[0]), float(q[1]), float(q[2])};
  }
  float luma(uint32_t x, uint32_t y) const {
    const auto c = at(x, y);
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  }
};

// A unit-sized sphere at the origin, seen from the front, lit from the upper left by the
// light (intensity `light`) and by the environment preset `environment` ("" for none).
e::Scene3DScene sphere_scene(std::string_view environment, float light) {
  quorvane::renderer::Scene3DDescriptor d;
  d.id = "scene";
  d.cameraId = "cam";
  d.render.tonemap = "aces";
  d.environment.background = "solid";
  d.environment.backgroundColor = "#202020";
  d.environment.ambientColor = "#ffffff";
  d.environment.ambientIntensity = 0.4f;
  d.environment.environmentIntensity = environment.empty() ? 0.0f : 1.0f;
  if (!environment.empty()) d.environment.environmentPreset = std::string(environment);
  e::Scene3DNode cam;
  cam.id = "cam";
  cam.kind = "camera";
  cam.nodeType = "orbitCamera";
  cam.parameters = qj::Value::parse(R"({"distance":2.2,"pitch":0,"yaw":0})");
  d.children.push_back(cam);
  e::Scene3DNode sun;
  sun.id = "sun";
  sun.kind = "light";
  sun.nodeType = "directionalLight";
  sun.parameters = {{"yaw", -35}, {"pitch", 35}, {"intensity", light}, {"castShadows", false}};
  d.children.push_back(sun);
  return e::build_scene3d_scene(d, {0, 0, 0.0f, {}});
}

s3::ResolvedMeshItem sphere(std::string_view preset, std::array<float, 4> colour = {0.8f, 0.8f, 0.8f, 1}) {
  auto mesh = std::make_shared<s3::SceneMesh>(*s3::build_primitive_mesh({{"primitive", "sphere"}, {"segments", 64}}));
  s3::ResolvedMeshItem item;
  item.mesh = mesh;
  item.material.baseColor = colour;
  if (const s3::MaterialPreset* p = s3::find_material_preset(preset)) {
    s3::MeshItemMaterial& m = item.material;
    m.presetCode = p->code;
    m.metallic = p->metallic;
    m.roughness = p->roughness;
    m.specular = p->specular;
    m.normalStrength = p->normalStrength;
    m.textureScale = p->textureScale;
    m.grainStrength = p->grainStrength;
    m.anisotropy = p->anisotropy;
    m.environmentStrength = p->environmentStrength;
    m.transmission = p->transmission;
    m.ior = p->ior;
    m.thickness = p->thickness;
    m.dispersion = p->dispersion;
  }
  return item;
}

void keep_png(const std::string& name, const Shot& s) {
  const char* dir = std::getenv("QV_MATERIAL_SHOTS");
  if (!dir || !*dir) return;
  auto bytes = quorvane::image::encode_export_image(s.bytes, s.size, s.size, quorvane::image::ExportFormat::png,
                                                    std::nullopt, 0);
  if (!bytes) return;
  std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
}

constexpr uint32_t kSize = 64;

// The rendered frame read back (a black frame after a failure, which the test reports).
Shot read_shot(const gpu::GpuContext& context, const std::expected<gpu::LayerBuffer, std::string>& out,
               const std::string& name) {
  EXPECT_TRUE(out) << out.error();
  if (!out) return {};
  auto bytes = gpu::read_back_layer_buffer(context, *out, out->size(), kSize, kSize);
  EXPECT_TRUE(bytes) << bytes.error();
  Shot s{bytes ? std::move(*bytes) : std::vector<uint8_t>(kSize * kSize * 4, 0), kSize};
  keep_png(name, s);
  return s;
}

Shot render(const e::Scene3DScene& scene, const s3::ResolvedMeshItem& item, const std::string& name,
            const assets::AssetStore* store = nullptr, std::vector<uint8_t> input = {}) {
  auto context = gpu::shared_gpu_context();
  EXPECT_TRUE(context);
  if (input.empty()) input.resize(kSize * kSize * 4, 0);
  const gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, input);
  auto out = e::render_scene3d_meshes(**context, {&item, 1}, scene, in, kSize, kSize, store);
  return read_shot(**context, out, name);
}

// Luminance statistics over the pixels well inside the sphere's disc.
struct Disc {
  float mean = 0, lo = 1e9f, hi = -1e9f;
};
Disc disc_of(const Shot& s, float inner = 0.8f) {
  Disc d;
  int n = 0;
  const float c = (kSize - 1) / 2.0f, r = kSize * 0.32f * inner;  // the sphere's radius is about 0.32 frames
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      if (std::hypot(float(x) - c, float(y) - c) > r) continue;
      const float l = s.luma(x, y);
      d.mean += l;
      d.lo = std::min(d.lo, l);
      d.hi = std::max(d.hi, l);
      ++n;
    }
  }
  d.mean /= float(std::max(n, 1));
  return d;
}

TEST(Scene3DMaterialRender, EveryPresetRendersASphere) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const auto scene = sphere_scene("product_softbox", 2.0f);
  const Shot plain = render(scene, sphere(""), "custom");
  EXPECT_GT(disc_of(plain).mean, 20.0f);
  for (const s3::MaterialPreset& p : s3::material_presets()) {
    SCOPED_TRACE(std::string(p.name));
    const Shot s = render(scene, sphere(p.name), std::string(p.name));
    const Disc d = disc_of(s);
    EXPECT_GT(d.hi, 5.0f);                         // something lit
    EXPECT_EQ(s.bytes[(kSize / 2 * kSize + kSize / 2) * 4 + 3], 255);  // opaque at the centre
    EXPECT_EQ(s.at(1, 1), (std::array<float, 3>{32, 32, 32}));        // the background around it
  }
}

TEST(Scene3DMaterialRender, MetalReflectsTheEnvironment) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  // Only the surrounding lights the sphere: the mirror takes on its colours.
  auto warmth = [](const Shot& s) {
    float red = 0, blue = 0;
    for (uint32_t y = kSize / 2 - 8; y < kSize / 2 + 8; ++y) {
      for (uint32_t x = kSize / 2 - 8; x < kSize / 2 + 8; ++x) {
        red += s.at(x, y)[0];
        blue += s.at(x, y)[2];
      }
    }
    return red - blue;
  };
  const Shot warm = render(sphere_scene("warm_sunset", 0.0f), sphere("mirror_chrome"), "env_warm_mirror_chrome");
  const Shot cool = render(sphere_scene("moonlit_blue", 0.0f), sphere("mirror_chrome"), "env_cool_mirror_chrome");
  EXPECT_GT(warmth(warm), 0.0f);
  EXPECT_LT(warmth(cool), 0.0f);
  const Disc c = disc_of(warm);
  // Without the surrounding the mirror is dark: its light came from there.
  EXPECT_LT(disc_of(render(sphere_scene("", 0.0f), sphere("mirror_chrome"), "dark_mirror_chrome")).mean,
            0.5f * c.mean);
}

// The same sphere drawn with no environment given: the built-in studio lights it.
Shot render_in_studio(const e::Scene3DScene& scene, const s3::ResolvedMeshItem& item, const std::string& name) {
  auto context = gpu::shared_gpu_context();
  EXPECT_TRUE(context);
  if (!context) return {};
  const gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, std::vector<uint8_t>(kSize * kSize * 4, 0));
  const gpu::SceneParams params = e::scene3d_scene_params(scene, kSize, kSize, nullptr);
  EXPECT_EQ(params.environment_params[3], 0.0f);  // no sampled environment
  auto out = e::render_scene3d_meshes_lit_by(**context, {&item, 1}, scene, in, kSize, kSize, nullptr);
  return read_shot(**context, out, name);
}

TEST(Scene3DMaterialRender, MapSetsUploadOnceAsTextures) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  const assets::AssetStore store = assets::new_asset_store();
  ASSERT_TRUE(assets::insert_asset(store, "orm", png(5, 3, {255, 60, 0, 255}), "orm.png", "image/png", 5, 3,
                                   true, std::nullopt));
  e::MaterialMapsCache cache;
  s3::MeshItemMaterialMaps refs;
  refs.ormMapAssetId = "orm";
  const auto set = e::resolve_mesh_material_maps(cache, refs, &store, 4096);
  ASSERT_NE(set, nullptr);
  auto first = e::material_map_textures(**context, *set);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->present, (std::array<bool, 4>{false, false, true, false}));
  // The set from the cache is the same set with the same textures.
  auto again = e::material_map_textures(**context, *e::resolve_mesh_material_maps(cache, refs, &store, 4096));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->get(), first->get());
  // Every drawn object gets a maps group: its own maps, or the neutral ones.
  auto with_maps = sphere("");
  with_maps.material_maps.ormMapAssetId = "orm";
  const s3::ResolvedMeshItem items[] = {with_maps, sphere("")};
  const e::Scene3DMaterialData data = e::scene3d_material_data(items, &store, 4096);
  ASSERT_EQ(data.maps.size(), 2u);
  EXPECT_NE(data.maps[0], nullptr);
  EXPECT_EQ(data.maps[1], nullptr);
  auto shared = gpu::shared_material_map_bindings();
  ASSERT_TRUE(shared) << shared.error();
  auto groups = e::scene3d_material_map_groups(**context, data, (*shared)->fragment_layout.get());
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_NE((*groups)[0].get(), nullptr);
  EXPECT_NE((*groups)[1].get(), nullptr);
}

TEST(Scene3DMaterialRender, MirrorWithoutAnEnvironmentShowsTheStudio) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  // No key light: what the mirror shows is the studio alone.
  const auto scene = sphere_scene("", 0.0f);
  const Shot studio = render_in_studio(scene, sphere("mirror_chrome"), "studio_mirror_chrome");
  const Shot dark = render(scene, sphere("mirror_chrome"), "dark_mirror_chrome");
  ASSERT_EQ(studio.bytes.size(), dark.bytes.size());
  // A sampled environment of intensity 0 leaves the mirror dark; the studio lights it.
  EXPECT_GT(disc_of(studio).mean, 2.0f * disc_of(dark).mean + 10.0f);
  // Seen from the front, the upper half reflects the blue sky and the lower half the warm
  // floor.
  auto blue_minus_red = [&](uint32_t y0, uint32_t y1) {
    float sum = 0;
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = kSize / 2 - 6; x < kSize / 2 + 6; ++x) sum += studio.at(x, y)[2] - studio.at(x, y)[0];
    }
    return sum;
  };
  const uint32_t c = kSize / 2;
  EXPECT_GT(blue_minus_red(c - 16, c - 8), blue_minus_red(c + 8, c + 16));
  // The two softboxes beside the camera show as bright spots up left (warm) and up right
  // (cool), where the sphere's normal halves the way between the view and each box.
  struct Spot {
    uint32_t x = 0, y = 0;
    float luma = -1;
  };
  auto brightest = [&](uint32_t x0, uint32_t x1) {
    Spot best;
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = x0; x < x1; ++x) {
        if (studio.luma(x, y) > best.luma) best = {x, y, studio.luma(x, y)};
      }
    }
    return best;
  };
  const Spot left = brightest(0, c), right = brightest(c, kSize);
  EXPECT_LT(left.y, c);
  EXPECT_LT(right.y, c);
  EXPECT_GT(left.luma, disc_of(studio).mean + 40.0f);
  EXPECT_GT(right.luma, disc_of(studio).mean + 40.0f);
  EXPECT_GE(studio.at(left.x, left.y)[0], studio.at(left.x, left.y)[2]);
  EXPECT_GT(studio.at(right.x, right.y)[2], studio.at(right.x, right.y)[0]);
}

TEST(Scene3DMaterialRender, RoughnessMapNarrowsTheHighlight) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const assets::AssetStore store = assets::new_asset_store();
  // Occlusion 1, roughness factor 0.2, metallic factor 0.
  ASSERT_TRUE(assets::insert_asset(store, "smooth", png(8, 8, {255, 51, 0, 255}), "orm.png", "image/png", 8, 8,
                                   true, std::nullopt));
  const auto scene = sphere_scene("", 3.0f);
  auto item = sphere("", {0.3f, 0.3f, 0.3f, 1});
  item.material.roughness = 1.0f;
  item.material.grainStrength = 0.0f;
  item.material.specular = 1.0f;
  const Shot rough = render(scene, item, "orm_none", &store);
  item.material_maps.ormMapAssetId = "smooth";
  const Shot smooth = render(scene, item, "orm_smooth", &store);
  const Disc r = disc_of(rough), s = disc_of(smooth);
  // A tight, bright highlight instead of a broad sheen.
  EXPECT_GT(s.hi, r.hi + 40.0f);
  int bright_rough = 0, bright_smooth = 0;
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      bright_rough += rough.luma(x, y) > 0.9f * r.hi;
      bright_smooth += smooth.luma(x, y) > 0.9f * s.hi;
    }
  }
  EXPECT_LT(bright_smooth, bright_rough);
}

TEST(Scene3DMaterialRender, NormalAndEmissiveMapsChangeTheSurface) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const assets::AssetStore store = assets::new_asset_store();
  ASSERT_TRUE(assets::insert_asset(store, "tilted", png(4, 4, {170, 128, 235, 255}), "n.png", "image/png", 4, 4,
                                   true, std::nullopt));
  ASSERT_TRUE(assets::insert_asset(store, "black", png(4, 4, {0, 0, 0, 255}), "e.png", "image/png", 4, 4, true,
                                   std::nullopt));
  const auto scene = sphere_scene("", 2.0f);
  auto item = sphere("");
  item.material.grainStrength = 0.0f;
  const Shot plain = render(scene, item, "maps_none", &store);
  item.material_maps.normalMapAssetId = "tilted";
  const Shot tilted = render(scene, item, "maps_normal", &store);
  // Every normal leans the same way in its tangent frame: the shading moves.
  float moved = 0;
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) moved += std::fabs(tilted.luma(x, y) - plain.luma(x, y));
  }
  EXPECT_GT(moved / float(kSize * kSize), 2.0f);
  // A glowing sphere glows only where its emissive map lets it.
  item.material_maps = {};
  item.material.emissiveColor = {1, 1, 1};
  item.material.emissiveStrength = 1.0f;
  const Shot glowing = render(scene, item, "maps_emissive_none", &store);
  item.material_maps.emissiveMapAssetId = "black";
  const Shot masked = render(scene, item, "maps_emissive_black", &store);
  EXPECT_GT(disc_of(glowing).mean, disc_of(masked).mean + 20.0f);
  EXPECT_NEAR(disc_of(masked).mean, disc_of(plain).mean, 1.0f);
}

// A "uvWarp" field moves the map coordinate per fragment by its slope x strength x 0.08: over a
// field that rises evenly across the frame the base map of vertical stripes shifts as if its
// texture coordinates had been moved by that constant on the CPU.
TEST(Scene3DMaterialRender, UvWarpShiftsTheMapBySlope) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  std::vector<uint8_t> stripes;
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      const uint8_t v = (x / 8) % 2 == 0 ? 255 : 0;
      stripes.insert(stripes.end(), {v, v, v, 255});
    }
  }
  auto encoded = quorvane::image::encode_export_image(stripes, 64, 64, quorvane::image::ExportFormat::png,
                                                      std::nullopt, 0);
  ASSERT_TRUE(encoded);
  const assets::AssetStore store = assets::new_asset_store();
  ASSERT_TRUE(assets::insert_asset(store, "stripes", *encoded, "s.png", "image/png", 64, 64, true, std::nullopt));
  // The field frame: luminance 4 x column / 255, a slope of 8 / 255 across two texels.
  std::vector<uint8_t> field(kSize * kSize * 4, 255);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) std::fill_n(&field[(y * kSize + x) * 4], 3, uint8_t(4 * x));
  }
  auto mesh = std::make_shared<s3::SceneMesh>();
  s3::box_mesh(*mesh, {0, 0, 0}, {1.2f, 1.2f, 0.2f});
  s3::finalize_scene_mesh(*mesh);
  s3::ResolvedMeshItem face;
  face.mesh = mesh;
  face.material.specular = 0.0f;
  face.material.grainStrength = 0.0f;
  face.material_maps.baseColorMapAssetId = "stripes";
  const auto scene = sphere_scene("", 2.0f);
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  const gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, std::vector<uint8_t>(kSize * kSize * 4, 0));
  auto shot = [&](const s3::ResolvedMeshItem& item, const std::string& name) {
    return read_shot(**context, e::render_scene3d_meshes(**context, {&item, 1}, scene, in, kSize, kSize, &store, field),
                     name);
  };
  const float strength = 20.0f;
  auto warped = face;
  warped.field_binding = {4, strength, 1, 0, 4, 0};
  auto moved = face;
  auto shifted = std::make_shared<s3::SceneMesh>(*mesh);
  for (auto& uv : shifted->uvs) uv[0] += 8.0f / 255.0f * strength * 0.08f;
  moved.mesh = shifted;
  const Shot plain = shot(face, "uvwarp_plain"), gpu_warp = shot(warped, "uvwarp_field"), cpu = shot(moved, "uvwarp_moved");
  float to_plain = 0, to_moved = 0;
  int n = 0;
  // Inside the face, away from the field's border (where its slope is halved).
  for (uint32_t y = 16; y < kSize - 16; ++y) {
    for (uint32_t x = 16; x < kSize - 16; ++x) {
      to_plain += std::fabs(gpu_warp.luma(x, y) - plain.luma(x, y));
      to_moved += std::fabs(gpu_warp.luma(x, y) - cpu.luma(x, y));
      ++n;
    }
  }
  EXPECT_GT(to_plain / float(n), 10.0f);
  EXPECT_LT(to_moved / float(n), 1.0f);
}

TEST(Scene3DMaterialRender, VelvetSheenBrightensTheRim) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  const auto scene = sphere_scene("product_softbox", 1.0f);
  auto ratio = [&](std::string_view preset) {
    const Shot s = render(scene, sphere(preset, {0.6f, 0.1f, 0.3f, 1}), "rim_" + std::string(preset));
    const float centre = disc_of(s, 0.3f).mean;
    float rim = 0;
    int n = 0;
    const float c = (kSize - 1) / 2.0f;
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        const float d = std::hypot(float(x) - c, float(y) - c) / (kSize * 0.32f);
        if (d < 0.85f || d > 0.95f) continue;
        rim += s.luma(x, y);
        ++n;
      }
    }
    return rim / float(std::max(n, 1)) / std::max(centre, 1.0f);
  };
  EXPECT_GT(ratio("velvet"), ratio("rubber"));
}

TEST(Scene3DMaterialRender, GlassRefractsWhatIsBehindIt) {
  if (!gpu_present()) GTEST_SKIP() << "no GPU adapter";
  // Behind the sphere: the input frame, black with one white column band right of centre.
  std::vector<uint8_t> input(kSize * kSize * 4, 0);
  const uint32_t c = kSize / 2;
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const bool band = x >= c + 12 && x <= c + 20;
      for (int k = 0; k < 3; ++k) input[(size_t(y) * kSize + x) * 4 + k] = band ? 255 : 0;
      input[(size_t(y) * kSize + x) * 4 + 3] = 255;
    }
  }
  auto scene = sphere_scene("", 0.0f);
  scene.environment.background = "input";
  auto glass = sphere("clear_glass");
  glass.material.transmission = 1.0f;
  glass.material.ior = 1.5f;
  glass.material.grainStrength = 0.0f;
  glass.material.thickness = 0.02f;  // thin: the band shows where it is
  const Shot thin = render(scene, glass, "glass_thin", nullptr, input);
  glass.material.thickness = 0.5f;  // thick: the band is pulled in towards the centre
  const Shot thick = render(scene, glass, "glass_thick", nullptr, input);
  EXPECT_LT(thin.luma(c + 10, c), 60.0f);
  EXPECT_GT(thick.luma(c + 10, c), 120.0f);
  EXPECT_GT(thin.luma(c + 16, c), 120.0f);  // the band itself, seen through the thin glass
  EXPECT_EQ(thick.bytes[(size_t(c) * kSize + c) * 4 + 3], 255);  // keeps the opaque frame's alpha
}

}  // namespace
