// The settings records of a 3D scene item in the layer stack: how the scene is rendered
// (`Scene3DRenderSettings`), what surrounds it (`Scene3DEnvironment`), and its scene-graph
// nodes (`Scene3DNode`). The item itself, `Scene3DDescriptor`, is in
// renderer/stack/stack_items.h; these plain records sit down here so that the 3D scene
// renderer of the effects reads them without reaching up into the layer stack model.
//
// The records store every text as given: the 3D scene renderer maps texts it does not know
// to its defaults and clamps numbers when it builds a scene, never when a record is read.
// Every member of the two settings records has a default (an empty object or array gives
// the default record); keys that name no member are skipped.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::records {

namespace qj = quorvane::json;

struct Scene3DRenderSettings {
  std::string performanceTier = "strict60";  // "strict60", "balanced", "quality"
  uint32_t pipelineVersion = 2;
  std::string tonemap = "aces";       // "aces", "none"
  float exposure = 0.0f;              // clamped to -5..5 by the renderer
  uint32_t msaaSamples = 1;           // 1, 2 or 4
  std::string outputPass = "beauty";  // "beauty", "depth", "normals"
  bool operator==(const Scene3DRenderSettings&) const = default;
};

struct Scene3DEnvironment {
  std::string background = "input";  // "input", "solid", "gradient", "environment", "transparent"
  std::string backgroundColor = "#000000";
  std::string gradientColorA = "#10131a";
  std::string gradientColorB = "#4b5870";
  float gradientAngle = 90.0f;  // degrees
  float gradientOffset = 0.0f;
  float ambientIntensity = 0.85f;
  std::string ambientColor = "#ffffff";
  std::string lightingSource = "environment";
  std::string environmentPreset = "product_softbox";
  std::optional<std::string> environmentAssetId;  // an imported environment image ("custom")
  std::optional<std::string> environmentAssetFilename;
  float environmentIntensity = 0.82f;
  float environmentRotation = 0.0f;  // degrees
  bool groundShadowEnabled = false;
  std::string groundHeightMode = qj::default_auto();  // "auto", "manual"
  float groundHeight = 0.0f;
  float groundShadowOpacity = 0.55f;
  std::string groundShadowColor = "#000000";
  bool operator==(const Scene3DEnvironment&) const = default;
};

// One node of a scene graph. `kind` (a category such as "material") and `nodeType` (such
// as "pbrMaterial") are open texts; `parameters` holds the node's settings unchanged.
struct Scene3DNode {
  std::string id;
  std::string kind;
  std::string nodeType;
  std::string name;
  bool enabled = true;
  int32_t order = 0;
  qj::Value parameters;  // null when absent
  bool operator==(const Scene3DNode&) const = default;
};

const qj::RecordDesc<Scene3DRenderSettings>& describe(qj::tag<Scene3DRenderSettings>);
const qj::RecordDesc<Scene3DEnvironment>& describe(qj::tag<Scene3DEnvironment>);
const qj::RecordDesc<Scene3DNode>& describe(qj::tag<Scene3DNode>);

Scene3DRenderSettings default_scene3d_render_settings();
Scene3DEnvironment default_scene3d_environment();

std::expected<Scene3DRenderSettings, std::string> parse_scene3d_render_settings(const qj::Value& v);
std::expected<Scene3DRenderSettings, std::string> parse_scene3d_render_settings(
    const qj::Content& c);
std::expected<Scene3DEnvironment, std::string> parse_scene3d_environment(const qj::Value& v);
std::expected<Scene3DEnvironment, std::string> parse_scene3d_environment(const qj::Content& c);
// A node list (a JSON array, nodes in array order).
std::expected<std::vector<Scene3DNode>, std::string> deserialize_scene3d_node(const qj::Value& v);
std::expected<std::vector<Scene3DNode>, std::string> deserialize_scene3d_node(const qj::Content& c);

// Member position of a key (declaration order), or the member count for a key that is
// ignored: 0..5 / 6, 0..18 / 19.
size_t scene3d_render_settings_field_for_key(std::string_view key);
size_t scene3d_environment_field_for_key(std::string_view key);

// Append the record as a compact JSON object, every member in declaration order
// (environmentAssetId and environmentAssetFilename left out when absent).
void write_scene3d_render_settings_json(const Scene3DRenderSettings& r, std::string& out);
void write_scene3d_environment_json(const Scene3DEnvironment& e, std::string& out);
// One node as a JSON object with all seven members.
void serialize_scene3d_node(const Scene3DNode& n, qj::Output& out);

}  // namespace quorvane::records
