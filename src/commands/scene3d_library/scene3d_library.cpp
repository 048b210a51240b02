/*
 * Checks a kind and id against fixed tables and turns the pair into a scene of three nodes. The
 * chosen kind decides the object's parameters, the camera's position and, for environments, the
 * lighting preset. Logos take a longer way: their SVG is imported into the store, a plain cube
 * scene is built, and its object is then changed to show the imported asset. That step finds the
 * object by its position, so the order camera, light, object is part of the contract between the
 * two builders.
 */
#include "commands/scene3d_library/scene3d_library.h"

#include <algorithm>

#include "assets/asset_import.h"

namespace quorvane::commands::scene3d_library {

namespace {

namespace qj = quorvane::json;

// These ids double as the `primitive` value of the object, so each must be a name the renderer
// knows, not just a label.
constexpr std::string_view kShapes[] = {
    "cube",      "sphere",       "cylinder", "cone",   "torus",     "pyramid",     "plane",
    "rounded_box", "capsule",    "hemisphere", "disc", "tube",      "wedge",       "triangular_prism",
    "hex_prism", "oct_prism",    "star_5",   "star_6", "gear_8",    "gear_12",     "diamond",
    "gem",       "crystal",      "heart",    "shield", "crescent",  "arch",        "cross",
    "clover",    "drop",         "bolt",     "wave_tile", "twist_column", "barrel", "hourglass",
    "pebble",    "superellipse", "frame",    "knot_ring", "helix"};
// Passed on unchanged as `materialPreset`.
constexpr std::string_view kMaterials[] = {
    "brushed_steel", "polished_chrome", "mirror_chrome", "brushed_chrome", "aluminum", "copper",
    "gold", "oak", "walnut", "carbon_fiber", "matte_plastic", "gloss_plastic", "rubber", "ceramic",
    "frosted_glass", "clear_glass", "smoked_glass", "frosted_refractive_glass", "crystal_glass",
    "leather", "concrete", "marble", "terrazzo", "satin", "velvet", "holographic_foil",
    "pearlescent", "iridescent", "emissive_neon", "painted_metal"};
constexpr std::string_view kEnvironments[] = {
    "neutral_studio", "dark_studio", "soft_daylight", "warm_sunset", "cool_gallery", "neon_city",
    "overcast_loft", "sunrise_rim", "moonlit_blue", "dramatic_split", "high_key_white", "product_softbox"};
// Passed on unchanged as `fontFamily`, hence the spaces and capitals.
constexpr std::string_view kFonts[] = {
    "Anton", "Bebas Neue", "Bungee", "Archivo Black", "Rubik Mono One", "Press Start 2P",
    "Monoton", "Audiowide", "Black Ops One", "Righteous", "Abril Fatface", "Limelight"};
// Only "quorvane" is compared by name when a logo scene is built; the other entry gets the square
// mark, and so would an entry added here.
constexpr std::string_view kLogos[] = {"quorvane", "kx"};

// The last return is the fall-through case that serves fonts, so a new kind needs a branch of its
// own above it.
qj::Value object_parameters(std::string_view kind, std::string_view id) {
  if (kind == "shape") {
    // Logo scenes start from these values as well, since they are built from the cube.
    return {{"primitive", std::string(id)}, {"segments", 96}, {"edgeRadius", 0}, {"edgeSegments", 8},
            {"scale", 0.88}, {"translateY", 0.03}, {"rotationY", 0}, {"rotationX", 0},
            {"materialPreset", "custom"}, {"roughness", 0.32}, {"metallic", 0.12}, {"normalStrength", 0},
            {"grainStrength", 0}, {"baseColor", "#d9dde5"}, {"castShadow", true}, {"receiveShadow", true}};
  }
  // Everything but the preset is fixed, so two material previews differ only by their material.
  if (kind == "material") {
    return {{"primitive", "sphere"}, {"segments", 64}, {"scale", 0.82}, {"translateY", 0.04},
            {"materialPreset", std::string(id)}, {"baseColor", "#ffffff"}, {"castShadow", true},
            {"receiveShadow", true}};
  }
  // The id is not used here: build_scene_library puts it on the descriptor's environment, and the
  // chrome sphere is there to reflect it.
  if (kind == "environment") {
    return {{"primitive", "sphere"}, {"segments", 64}, {"scale", 0.78}, {"translateY", 0.04},
            {"materialPreset", "polished_chrome"}, {"baseColor", "#eef4ff"}, {"castShadow", true},
            {"receiveShadow", true}};
  }
  return {{"text", "Aa"}, {"fontFamily", std::string(id)}, {"fontSizePx", 112}, {"weight", 400},
          {"depth", 0.22}, {"bevelSize", 0.025}, {"bevelSegments", 3}, {"scale", 0.82},
          {"translateY", -0.02}, {"rotationY", -12}, {"baseColor", "#f2f5ff"},
          {"materialPreset", "painted_metal"}, {"castShadow", true}, {"receiveShadow", true}};
}

}  // namespace

// The spans point at static arrays and stay valid for the whole run. An unknown kind gives an
// empty span, which makes validate_library_item refuse every id of it.
std::span<const std::string_view> library_item_ids(std::string_view kind) {
  if (kind == "shape") return kShapes;
  if (kind == "material") return kMaterials;
  if (kind == "environment") return kEnvironments;
  if (kind == "font") return kFonts;
  if (kind == "logo") return kLogos;
  return {};
}

// The comparison is exact: "shape" with "cube" passes, "shape" with "Cube" does not.
std::expected<void, std::string> validate_library_item(std::string_view kind, std::string_view id) {
  const auto ids = library_item_ids(kind);
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
    return std::unexpected("unknown Scene3D library item " + std::string(kind) + ":" + std::string(id));
  }
  return {};
}

renderer::Scene3DNode make_library_node(std::string id, std::string kind, std::string node_type,
                                        int32_t order, qj::Value parameters) {
  renderer::Scene3DNode node;
  // The name must be copied before the id is moved from; the other way round it would be taken
  // from a moved-from string.
  node.name = id;
  node.id = std::move(id);
  node.kind = std::move(kind);
  node.nodeType = std::move(node_type);
  node.enabled = true;
  node.order = order;
  node.parameters = std::move(parameters);
  return node;
}

std::expected<renderer::Scene3DDescriptor, std::string> build_scene_library(std::string_view kind,
                                                                             std::string_view id) {
  // Checked first, so the code below works only with ids from the tables.
  if (auto ok = validate_library_item(kind, id); !ok) return std::unexpected(ok.error());
  const std::string node_type = kind == "font" ? "textMesh" : "primitiveMesh";
  renderer::Scene3DNode object = make_library_node("object", "object", node_type, 2, object_parameters(kind, id));

  renderer::Scene3DDescriptor d;
  d.id = "library-preview-" + std::string(kind) + "-" + std::string(id);
  d.name = "Scene3D Library Preview";
  d.enabled = true;
  d.order = 0;
  // Must equal the id of the camera node added below.
  d.cameraId = "camera";
  d.render.performanceTier = "quality";
  d.render.pipelineVersion = 2;
  d.render.tonemap = "aces";
  d.render.exposure = 0.0f;
  d.render.msaaSamples = 4;
  d.render.outputPass = "beauty";
  d.environment = renderer::default_scene3d_environment();
  d.environment.background = "transparent";
  d.environment.ambientIntensity = 0.34f;
  d.environment.ambientColor = "#dbe8ff";
  d.environment.environmentIntensity = 1.2f;
  // The other kinds keep the preset of the default environment.
  if (kind == "environment") d.environment.environmentPreset = std::string(id);

  // Shapes are seen from yaw -28, pitch 24 at distance 2.7. The rest use yaw -18 and pitch 9, with
  // fonts at 2.75 and materials and environments at 2.45.
  const bool shape_view = kind == "shape" || kind == "logo";
  const double yaw = shape_view ? -28 : -18;
  const double pitch = shape_view ? 24 : 9;
  const double distance = shape_view ? 2.7 : kind == "font" ? 2.75 : 2.45;
  d.children.push_back(make_library_node(
      "camera", "camera", "orbitCamera", 0,
      {{"yaw", yaw}, {"pitch", pitch}, {"roll", 0}, {"distance", distance}, {"fov", 42},
       {"targetX", 0}, {"targetY", 0}, {"targetZ", 0}}));
  d.children.push_back(make_library_node(
      "light", "light", "directionalLight", 1,
      {{"yaw", -32}, {"pitch", 52}, {"intensity", 1.55}, {"color", "#fff4e5"}, {"castShadows", true},
       {"shadowSoftness", 0.7}, {"shadowBias", 0.0015}, {"shadowNormalBias", 0.012}}));
  // The object goes in last, at index 2, where build_library_preview_scene looks for it.
  d.children.push_back(std::move(object));
  return d;
}

std::expected<renderer::Scene3DDescriptor, std::string> build_library_preview_scene(
    std::string_view kind, std::string_view id, const quorvane::assets::AssetStore& store) {
  if (kind != "logo") return build_scene_library(kind, id);
  // The logo's own id has to be checked here, because the builder called below is given "shape"
  // and "cube" and checks only those.
  if (auto ok = validate_library_item(kind, id); !ok) return std::unexpected(ok.error());
  const bool wordmark = id == "quorvane";
  const std::string_view svg = wordmark ? wordmark_svg() : square_mark_svg();
  auto meta = quorvane::assets::import_svg_asset(store, std::vector<uint8_t>(svg.begin(), svg.end()), std::string(id) + ".svg");
  if (!meta) return std::unexpected(meta.error());
  auto scene = build_scene_library("shape", "cube");
  if (!scene) return scene;
  // Index 2 is the object node. The reference stays valid because no child is added or removed
  // after it is taken.
  renderer::Scene3DNode& object = scene->children[2];
  object.nodeType = "svgMesh";
  object.parameters["assetId"] = meta->assetId;
  // The wordmark is extruded much less than the square mark. Parameters not set here keep the
  // cube's values, such as scale 0.88 and base colour #d9dde5.
  object.parameters["depth"] = wordmark ? 0.035 : 0.18;
  object.parameters["bevelSize"] = 0;
  return scene;
}

}  // namespace quorvane::commands::scene3d_library
