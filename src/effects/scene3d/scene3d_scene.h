// The validated plan of one frame of a 3D scene layer (`Scene3DScene`) and its builder.
//
// `build_scene3d_scene` reads a layer's `Scene3DDescriptor` with the `Scene3DBuildContext`
// of the render call and never fails: absent, mistyped or out-of-range values take their
// defaults or nearest limits, nodes the renderer cannot use are left out, and each such event
// becomes a `Scene3DDiagnostic`, in the order the build meets it. Only enabled nodes take
// part, walked by ascending `order`, ties by id bytes; every list of the scene keeps that
// order. A scene without an enabled orbit camera renders transparent: every list is empty.
//
// The scene owns copies of every text. Keys (`structureKey`, `resourceKey`, `frameKey`,
// `diagnosticsKey` and the per-item keys) are SipHash-1-3 with a zero key: a text is its bytes
// and 0xFF, an optional text a u64 0 or 1 and then the text, codes widen to u64, numbers are
// their little-endian bytes, a node's parameters their compact JSON text and 0xFF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "records/scene3d.h"

namespace quorvane::effects {

using records::Scene3DEnvironment;
using records::Scene3DNode;
using records::Scene3DRenderSettings;
namespace qj = quorvane::json;

// The second input of the build: canvas size, animation time (seconds, unused by the build)
// and the ids present in the asset store.
struct Scene3DBuildContext {
  uint32_t width = 0;
  uint32_t height = 0;
  float animationTime = 0.0f;
  std::unordered_set<std::string> assetIds;
};

enum class Scene3DPerformanceTier : uint8_t { strict60 = 0, balanced = 1, quality = 2 };
std::string_view scene3d_tier_name(Scene3DPerformanceTier tier);

struct Scene3DTierCaps {
  uint32_t maxFieldOctaves = 5;
  uint32_t maxFieldIterations = 4;
  uint32_t maxObjectInstances = 20000;
  uint32_t maxVolumeParticles = 4096;
  bool operator==(const Scene3DTierCaps&) const = default;
};

struct Scene3DResolvedEnvironment {
  std::string background = "transparent";
  std::string backgroundColor;
  std::string gradientColorA;
  std::string gradientColorB;
  std::string ambientColor;
  std::string groundShadowColor;
  std::string lightingSource = "environment";
  std::string environmentPreset = "product_softbox";
  std::string groundHeightMode = "auto";
  std::optional<std::string> environmentAssetRef;
  float gradientAngle = 0.0f;
  float gradientOffset = 0.0f;
  float ambientIntensity = 0.0f;
  float environmentIntensity = 0.0f;
  float environmentRotation = 0.0f;
  float groundHeight = 0.0f;
  float groundShadowOpacity = 0.0f;
  bool groundShadowEnabled = false;
};

struct Scene3DOrbitCamera {
  std::string id;
  float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;  // degrees
  float distance = 1.2071068f;
  float fov = 45.0f;  // degrees
  float targetX = 0.0f, targetY = 0.0f, targetZ = 0.0f;
  float near = 0.01f;
  float far = 100.0f;
};

struct Scene3DDirectionalLight {
  std::string id;
  std::string nodeType = "directionalLight";
  std::string color = "#ffffff";
  float intensity = 1.0f;
  float yaw = -35.0f;   // degrees
  float pitch = 35.0f;  // degrees
  float shadowSoftness = 0.55f;
  float shadowBias = 0.0025f;
  float shadowNormalBias = 0.0025f;
  bool castShadows = true;
};

struct Scene3DPbrMaterial {
  std::string id;
  std::string nodeType = "pbrMaterial";
  std::string baseColor = "#ffffff";
  std::string attenuationColor = "#ffffff";
  float roughness = 0.8f;
  float metallic = 0.0f;
  float specular = 0.5f;
  float opacity = 1.0f;
  float transmission = 0.0f;
  float ior = 1.5f;
  float thickness = 0.0f;
  float attenuationDistance = 20.0f;
  float dispersion = 0.0f;
  float environmentStrength = 1.0f;
};

struct Scene3DObject {
  std::string id;
  std::string nodeType;  // "imagePlane", "primitiveMesh", "textMesh", "importedMesh", ...
  std::optional<std::string> materialId;
  uint64_t objectKey = 0;
  uint32_t instanceCount = 1;
  bool usesDefaultMaterial = true;
  bool castShadow = true;
  bool receiveShadow = true;
};

enum class Scene3DFieldKind : uint8_t { procedural = 0, curlFlow = 1, sampled = 2, sampled2 = 3 };
enum class Scene3DFieldPreset : uint8_t { waves = 0, cracks = 1, ridges = 2, checker = 3, rings = 4 };
enum class Scene3DFieldChannel : uint8_t { luminance = 0, red = 1, green = 2, blue = 3, alpha = 4 };
enum class Scene3DFieldSource : uint8_t {
  procedural = 0,
  inputImage = 1,
  builtInPattern = 2,
  asset = 3,
  embeddedStack = 4,
  otherImage = 5
};

struct Scene3DField {
  std::string id;
  std::string nodeType;
  std::string output = "scalar";
  std::optional<std::string> assetId;
  float shiftX = 0.0f, shiftY = 0.0f;
  uint64_t fieldKey = 0;
  uint32_t resolution = 64;
  uint32_t octaves = 4;
  uint32_t iterations = 1;
  float scale = 3.0f;
  float rotation = 0.0f;
  float phase = 0.0f;
  float flow = 0.0f;
  uint32_t seed = 1;
  bool invert = false;
  Scene3DFieldKind kind = Scene3DFieldKind::procedural;
  Scene3DFieldPreset preset = Scene3DFieldPreset::waves;
  Scene3DFieldChannel channel = Scene3DFieldChannel::luminance;
  Scene3DFieldSource source = Scene3DFieldSource::procedural;
};

enum class Scene3DOperatorStage : uint8_t { displacement = 0, surface = 1, scene = 2 };

struct Scene3DOperator {
  std::string id;
  std::string nodeType;  // "flowWarp", "dispersionMap"
  std::string mode = "uvWarp";
  std::optional<std::string> target;
  std::optional<std::string> fieldId;
  float strength = 0.0f;
  float normalStrength = 1.0f;
  bool enabled = false;
  Scene3DOperatorStage stage = Scene3DOperatorStage::surface;
};

struct Scene3DVolume {
  std::string id;
  std::string nodeType;
  uint64_t volumeKey = 0;
  uint32_t particleCount = 1024;
};

enum class Scene3DDiagnosticCode : uint8_t {
  cameraFallback = 0,
  noCamera = 1,
  missingMaterial = 2,
  missingOperatorTarget = 3,
  missingOperatorField = 4,
  missingImportedMap = 5,
  missingDrawableAsset = 6,
  environmentFallback = 7,
  unsupportedNode = 8,
  clamped = 9
};

struct Scene3DDiagnostic {
  std::string message;
  std::optional<std::string> nodeId;
  Scene3DDiagnosticCode code = Scene3DDiagnosticCode::unsupportedNode;
  bool operator==(const Scene3DDiagnostic&) const = default;
};

// Camera candidates, lights, materials, fields, objects, the three operator stages, volumes,
// then the sums of the objects' instance counts and of the volumes' particle counts.
struct Scene3DSceneCounts {
  uint32_t cameras = 0, lights = 0, materials = 0, fields = 0, objects = 0;
  uint32_t displacementOperators = 0, surfaceOperators = 0, volumes = 0, sceneOperators = 0;
  uint32_t instances = 0, particles = 0;
  bool operator==(const Scene3DSceneCounts&) const = default;
};

struct Scene3DScene {
  std::string id;
  std::string tonemap = "aces";       // "aces", "none"
  std::string outputPass = "beauty";  // "beauty", "depth", "normals"
  uint32_t pipelineVersion = 2;
  float exposure = 0.0f;  // -5..5
  uint32_t msaaSamples = 1;
  uint32_t fieldResolution = 64;
  Scene3DTierCaps tierCaps;
  Scene3DPerformanceTier performanceTier = Scene3DPerformanceTier::strict60;
  Scene3DResolvedEnvironment environment;
  std::vector<Scene3DField> fields;
  std::vector<Scene3DObject> objects;
  std::vector<Scene3DDirectionalLight> lights;
  std::vector<Scene3DPbrMaterial> materials;
  std::vector<Scene3DOperator> displacementOperators;
  std::vector<Scene3DOperator> surfaceOperators;
  std::vector<Scene3DVolume> volumes;
  std::vector<Scene3DOperator> sceneOperators;
  std::vector<Scene3DDiagnostic> diagnostics;
  std::optional<Scene3DOrbitCamera> camera;
  uint64_t structureKey = 0, resourceKey = 0, frameKey = 0, diagnosticsKey = 0;
  Scene3DSceneCounts counts;
  bool renderTransparent = false;
  bool hasFieldsOrVolumes = false;
  bool hasObjects = false;
  bool hasCamera = false;
};

// The descriptor's parts that the build reads, for callers that hold them apart.
struct Scene3DSource {
  std::string_view id;
  std::string_view cameraId;
  const Scene3DRenderSettings& render;
  const Scene3DEnvironment& environment;
  const std::vector<Scene3DNode>& nodes;

  Scene3DSource(std::string_view id, std::string_view camera_id, const Scene3DRenderSettings& render,
                const Scene3DEnvironment& environment, const std::vector<Scene3DNode>& nodes)
      : id(id), cameraId(camera_id), render(render), environment(environment), nodes(nodes) {}
  // A scene item of the layer stack (its `Scene3DDescriptor`), viewed for the duration of a
  // call.
  template <class Item>
    requires requires(const Item& item) {
      item.id;
      item.cameraId;
      item.render;
      item.environment;
      item.children;
    }
  Scene3DSource(const Item& item)  // NOLINT(google-explicit-constructor)
      : Scene3DSource(item.id, item.cameraId, item.render, item.environment, item.children) {}
};

Scene3DScene build_scene3d_scene(const Scene3DSource& source, const Scene3DBuildContext& context);

// The hash of the diagnostics' codes and node ids (the messages are left out).
uint64_t scene3d_diagnostics_key(const std::vector<Scene3DDiagnostic>& diagnostics);

// True when some object is drawn as a mesh: "svgMesh", "textMesh", "importedMesh" or
// "primitiveMesh".
bool scene_objects_have_mesh_items(const Scene3DScene& scene);

inline constexpr std::string_view kScene3DNoCamera =
    "scene has no enabled camera; rendering transparent";

}  // namespace quorvane::effects
