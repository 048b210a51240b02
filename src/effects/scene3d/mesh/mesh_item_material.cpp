/*
 * Resolves the surface of a mesh item into plain numbers, colours and map ids. Both readers first
 * pair the item with its material node through `lookup_for`, then fetch each key through the
 * `material_field_*` functions, which try the node before the item. `read_mesh_item_material`
 * fills what is still absent from a named preset, or from fixed defaults without one, and clamps
 * most numbers. The code keeps no state besides the constant preset table, so results depend only
 * on the nodes passed in.
 */
#include "effects/scene3d/mesh/mesh_item_material.h"

#include <algorithm>

#include "base/unicode_text.h"
#include "effects/scene3d/mesh/mesh_math.h"

namespace quorvane::effects::scene3d {

namespace {

// code, name, baseColor, metallic, roughness, specular, normalStrength, textureScale,
// grainStrength, anisotropy, transmission, ior, thickness, attenuationDistance,
// attenuationColor, dispersion, environmentStrength
constexpr MaterialPreset kPresets[] = {
    {"brushed_steel", 1, "#b8bcc0", 1, 0.26f, 0.82f, 0.32f, 12, 0.68f, 0.88f, 0, 1.5f, 0, 20, "#ffffff", 0, 1.15f},
    {"polished_chrome", 2, "#e7ebef", 1, 0.06f, 0.95f, 0.03f, 3, 0.1f, 0.1f, 0, 1.5f, 0, 20, "#ffffff", 0, 1.6f},
    {"mirror_chrome", 3, "#f3f6f8", 1, 0.018f, 1, 0.01f, 2.4f, 0.03f, 0.02f, 0, 1.5f, 0, 20, "#ffffff", 0, 2.2f},
    {"brushed_chrome", 4, "#dfe5ea", 1, 0.16f, 0.96f, 0.24f, 24, 0.52f, 0.95f, 0, 1.5f, 0, 20, "#ffffff", 0, 1.45f},
    {"aluminum", 5, "#d6d9d8", 1, 0.26f, 0.78f, 0.2f, 16, 0.46f, 0.36f, 0, 1.5f, 0, 20, "#ffffff", 0, 1.1f},
    {"copper", 6, "#d77442", 1, 0.24f, 0.8f, 0.18f, 15, 0.45f, 0.22f, 0, 1.5f, 0, 20, "#ffffff", 0, 1.05f},
    {"gold", 7, "#f2bd48", 1, 0.2f, 0.86f, 0.14f, 12, 0.32f, 0.12f, 0, 1.5f, 0, 20, "#ffffff", 0, 1.08f},
    {"oak", 8, "#bd7a32", 0, 0.58f, 0.42f, 0.38f, 2.2f, 0.72f, 0.18f, 0, 1.5f, 0, 20, "#ffffff", 0, 0.7f},
    {"walnut", 9, "#713719", 0, 0.54f, 0.38f, 0.28f, 2, 0.76f, 0.2f, 0, 1.5f, 0, 20, "#ffffff", 0, 0.65f},
    {"carbon_fiber", 10, "#2a2d30", 0, 0.32f, 0.82f, 0.34f, 14, 0.82f, 0.78f, 0, 1.5f, 0, 20, "#ffffff", 0, 1.05f},
    {"matte_plastic", 11, "#d8d8d8", 0, 0.72f, 0.32f, 0.1f, 3, 0.18f, 0, 0, 1.5f, 0, 20, "#ffffff", 0, 0.55f},
    {"gloss_plastic", 12, "#d8d8d8", 0, 0.18f, 0.62f, 0.04f, 3, 0.08f, 0, 0, 1.5f, 0, 20, "#ffffff", 0, 0.95f},
    {"rubber", 13, "#202224", 0, 0.88f, 0.18f, 0.26f, 4, 0.52f, 0, 0, 1.5f, 0, 20, "#ffffff", 0, 0.25f},
    {"ceramic", 14, "#f4efe7", 0, 0.28f, 0.7f, 0.08f, 3.5f, 0.16f, 0, 0, 1.5f, 0, 20, "#ffffff", 0, 0.9f},
    {"frosted_glass", 15, "#caefff", 0, 0.78f, 0.82f, 0.32f, 4.5f, 0.58f, 0, 0.78f, 1.52f, 0.42f, 2.2f, "#dff7ff", 0.06f, 1.2f},
    {"clear_glass", 16, "#ffffff", 0, 0.015f, 0.92f, 0.02f, 2.5f, 0.02f, 0, 1, 1.52f, 0.36f, 20, "#ffffff", 0.02f, 1.35f},
    {"smoked_glass", 17, "#b7c2c8", 0, 0.05f, 0.88f, 0.04f, 2.8f, 0.08f, 0, 0.88f, 1.52f, 0.46f, 1.15f, "#52606a", 0.04f, 1.45f},
    {"frosted_refractive_glass", 18, "#dff7ff", 0, 0.54f, 0.9f, 0.26f, 5.2f, 0.5f, 0, 0.92f, 1.52f, 0.5f, 3, "#e4f8ff", 0.08f, 1.25f},
    {"crystal_glass", 19, "#f6fbff", 0, 0.02f, 1, 0.08f, 3.4f, 0.04f, 0, 0.96f, 1.76f, 0.58f, 4, "#eef9ff", 0.32f, 1.65f},
    {"leather", 20, "#5f2f20", 0, 0.62f, 0.38f, 0.72f, 7, 0.82f, 0.12f, 0, 1.5f, 0, 20, "#ffffff", 0, 0.72f},
    {"concrete", 21, "#9b9993", 0, 0.84f, 0.22f, 0.86f, 5.5f, 0.9f, 0, 0, 1.5f, 0, 20, "#ffffff", 0, 0.42f},
    {"marble", 22, "#ece8de", 0, 0.28f, 0.58f, 0.24f, 2.8f, 0.72f, 0.08f, 0, 1.5f, 0, 20, "#ffffff", 0, 0.88f},
    {"terrazzo", 23, "#d9d1c5", 0, 0.48f, 0.42f, 0.46f, 4.5f, 0.92f, 0, 0, 1.5f, 0, 20, "#ffffff", 0, 0.68f},
    {"satin", 24, "#6d3ea8", 0, 0.38f, 0.66f, 0.24f, 12, 0.68f, 0.78f, 0, 1.5f, 0, 20, "#ffffff", 0, 1},
    {"velvet", 25, "#65183e", 0, 0.82f, 0.28f, 0.22f, 9, 0.86f, 0.28f, 0, 1.5f, 0, 20, "#ffffff", 0, 0.62f},
    {"holographic_foil", 26, "#d8f6ff", 0.72f, 0.16f, 0.92f, 0.22f, 8, 0.94f, 0.28f, 0, 1.5f, 0, 20, "#ffffff", 0.35f, 1.55f},
    {"pearlescent", 27, "#f2dff4", 0.14f, 0.2f, 0.88f, 0.16f, 3.8f, 0.44f, 0.08f, 0, 1.5f, 0, 20, "#ffffff", 0.12f, 1.35f},
    {"iridescent", 28, "#b8f3eb", 0.34f, 0.14f, 0.94f, 0.18f, 6.2f, 0.82f, 0.12f, 0, 1.5f, 0, 20, "#ffffff", 0.24f, 1.55f},
    {"emissive_neon", 29, "#27e7ff", 0, 0.24f, 0.52f, 0.1f, 4, 0.32f, 0, 0, 1.5f, 0, 20, "#ffffff", 0, 0.8f},
    {"painted_metal", 30, "#d63b31", 0.68f, 0.3f, 0.72f, 0.34f, 7.5f, 0.58f, 0.08f, 0, 1.5f, 0, 20, "#ffffff", 0, 1.08f},
};

// Returns -1 for a character that is no hex digit, which the colour parser uses to tell a bad pair
// from a real 0.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two objects a field is looked up in, in order.
std::array<const qj::Value*, 2> field_objects(const qj::Value* material, const records::Scene3DNode& fallback) {
  // The order of this array is the precedence rule for all three field functions. The first entry
  // may be null, so each loop tests it before use; the second points into the caller's record and
  // is valid only as long as that record.
  return {material, &fallback.parameters};
}

// The material node's parameters (or null) and the item record, read through the field
// lookups.
struct Lookup {
  // Null when no material node matched. Both members refer to the caller's nodes, so a Lookup must
  // not outlive them.
  const qj::Value* material;
  const records::Scene3DNode& item;

  std::optional<std::string_view> text(std::string_view key) const {
    return material_field_str(material, item, key);
  }
  std::optional<float> number(std::string_view key) const { return material_field_number(material, item, key); }
  std::optional<std::string> owned_text(std::string_view key) const {
    return material_field_text(material, item, key);
  }
};

// Takes the first node in list order that is enabled, is a pbrMaterial and has the item's material
// id; later duplicates are ignored. With no match the item's own parameters are the only source,
// which is not an error.
Lookup lookup_for(std::span<const records::Scene3DNode> nodes, const records::Scene3DNode& item) {
  const qj::Value* id = find_param(item.parameters, "materialId");
  const std::string material_id = id != nullptr && id->is_string() ? id->get<std::string>() : "";
  for (const records::Scene3DNode& n : nodes) {
    if (n.enabled && n.kind == "material" && n.nodeType == "pbrMaterial" && n.id == material_id) {
      return Lookup{&n.parameters, item};
    }
  }
  return Lookup{nullptr, item};
}

}  // namespace

// Used for the map asset ids, where an empty text in the material node means "no map" and must
// hide a map the item names itself. A value of another type does not hide it: the loop goes on to
// the item.
std::optional<std::string> material_field_text(const qj::Value* material,
                                               const records::Scene3DNode& fallback,
                                               std::string_view key) {
  for (const qj::Value* object : field_objects(material, fallback)) {
    const qj::Value* v = object != nullptr ? find_param(*object, key) : nullptr;
    if (v == nullptr || !v->is_string()) continue;
    const std::string& s = v->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

// The view points into the JSON value that holds the text, so it must be used before the node's
// parameters change or go away. `read_mesh_item_material` uses it up within the call.
std::optional<std::string_view> material_field_str(const qj::Value* material,
                                                   const records::Scene3DNode& fallback,
                                                   std::string_view key) {
  for (const qj::Value* object : field_objects(material, fallback)) {
    const qj::Value* v = object != nullptr ? find_param(*object, key) : nullptr;
    if (v != nullptr && v->is_string()) return std::string_view(v->get_ref<const std::string&>());
  }
  return std::nullopt;
}

std::optional<float> material_field_number(const qj::Value* material,
                                           const records::Scene3DNode& fallback,
                                           std::string_view key) {
  for (const qj::Value* object : field_objects(material, fallback)) {
    const qj::Value* v = object != nullptr ? find_param(*object, key) : nullptr;
    if (v == nullptr) continue;
    // The unsigned test has to come first, because the integer test is also true for unsigned
    // values. Read as int64_t, a number of 2^63 or more would turn negative.
    if (v->is_number_unsigned()) return float(v->get<uint64_t>());
    if (v->is_number_integer()) return float(v->get<int64_t>());
    if (v->is_number_float()) return float(v->get<double>());
  }
  return std::nullopt;
}

std::span<const MaterialPreset> material_presets() { return kPresets; }

// The result points into the static preset table, so it stays valid for the whole run and must not
// be freed.
const MaterialPreset* find_material_preset(std::string_view name) {
  for (const MaterialPreset& p : kPresets) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::array<float, 4> parse_material_hex_color(std::string_view text) {
  std::string_view t = base::trim_unicode_whitespace(text);
  if (t.starts_with('#')) t.remove_prefix(1);
  // Starting from all ones gives a six-digit colour its alpha of 1, since the loop then writes
  // only three channels.
  std::array<float, 4> out{1, 1, 1, 1};
  if (t.size() != 6 && t.size() != 8) return out;
  // Each pair of digits is one channel: "#80ff00" gives 128/255 = 0.502, 1 and 0. A bad pair
  // spoils its own channel only, so "#zz8000" becomes 1, 0.502, 0.
  for (size_t c = 0; c < t.size() / 2; ++c) {
    const int hi = hex_digit(t[2 * c]);
    const int lo = hex_digit(t[2 * c + 1]);
    out[c] = hi < 0 || lo < 0 ? 1.0f : float(hi * 16 + lo) / 255.0f;
  }
  return out;
}

MeshItemMaterial read_mesh_item_material(std::span<const records::Scene3DNode> nodes,
                                         const records::Scene3DNode& item) {
  const Lookup look = lookup_for(nodes, item);
  const auto preset_name = look.text("materialPreset");
  // The first text found for the key decides. An unknown name in the material node leaves the item
  // without a preset, even if the item names a valid one itself.
  const MaterialPreset* preset = preset_name ? find_material_preset(*preset_name) : nullptr;
  MeshItemMaterial m;
  m.presetCode = preset != nullptr ? preset->code : 0;

  // SVG, imported and text meshes never take the preset's base colour. A text mesh with the preset
  // "gold" and no baseColor stays white but still gets gold's metallic 1 and roughness 0.2, while
  // a primitive mesh also gets "#f2bd48".
  std::string_view base = "#ffffff";
  if (const auto given = look.text("baseColor")) {
    base = *given;
  } else if (item.nodeType != "svgMesh" && item.nodeType != "importedMesh" &&
             item.nodeType != "textMesh" && preset != nullptr) {
    base = preset->baseColor;
  }
  const float opacity = std::clamp(look.number("opacity").value_or(1.0f), 0.0f, 1.0f);
  m.baseColor = parse_material_hex_color(base);
  // Opacity scales the colour's own alpha instead of replacing it: "#ffffff80" at opacity 0.5 ends
  // at 0.502 * 0.5 = 0.251.
  m.baseColor[3] *= opacity;
  const auto attenuation = look.text("attenuationColor");
  // Unlike the base colour, this one comes from the preset for all node types. Alpha digits are
  // parsed but dropped, as only three channels are kept.
  const auto att = parse_material_hex_color(attenuation ? *attenuation
                                            : preset != nullptr        ? preset->attenuationColor
                                                                       : std::string_view("#ffffff"));
  m.attenuationColor = {att[0], att[1], att[2]};

  // Picks the given number, else the preset's, else the plain default, and clamps last, so the
  // range holds for whichever source won. For roughness: a given 1.7 becomes 1, an absent one is
  // 0.2 with "gold" and 0.62 without a preset.
  auto num = [&](std::string_view key, float plain, float with_preset, float lo, float hi) {
    const float v = look.number(key).value_or(preset != nullptr ? with_preset : plain);
    return std::clamp(v, lo, hi);
  };
  const MaterialPreset none{};
  const MaterialPreset& p = preset != nullptr ? *preset : none;
  m.roughness = num("roughness", 0.62f, p.roughness, 0, 1);
  m.metallic = num("metallic", 0, p.metallic, 0, 1);
  m.specular = num("specular", 0.35f, p.specular, 0, 1);
  m.normalStrength = num("normalStrength", 0.25f, p.normalStrength, 0, 2);
  // The lower bound is above zero, so a given 0 becomes 0.01; attenuationDistance is held above
  // zero in the same way.
  m.textureScale = num("textureScale", 2.5f, p.textureScale, 0.01f, 100);
  // Rotations are neither clamped nor wrapped, so 450 degrees is passed on as it is.
  m.textureRotation = look.number("textureRotation").value_or(0.0f);
  m.grainStrength = num("grainStrength", 0.55f, p.grainStrength, 0, 1);
  m.anisotropy = num("anisotropy", 0, p.anisotropy, 0, 1);
  m.transmission = num("transmission", 0, p.transmission, 0, 1);
  m.ior = num("ior", 1.5f, p.ior, 1, 2.5f);
  m.thickness = num("thickness", 0, p.thickness, 0, 10);
  m.attenuationDistance = num("attenuationDistance", 20, p.attenuationDistance, 0.001f, 1000);
  m.dispersion = num("dispersion", 0, p.dispersion, 0, 1);
  m.environmentStrength = num("environmentStrength", 1, p.environmentStrength, 0, 3);
  // Presets have no columns for the map settings, so both defaults are the same here and for
  // normalMapStrength.
  m.mapScale = num("mapScale", 1, 1, 0.01f, 100);
  m.mapRotation = look.number("mapRotation").value_or(0.0f);
  m.normalMapStrength = num("normalMapStrength", 1, 1, 0, 2);
  // The preset table has no emissive columns either, so the glow of "emissive_neon" is tied to its
  // code, 29. Renumbering that preset means changing this test too.
  const bool neon = preset != nullptr && preset->code == 29;
  m.emissiveStrength = num("emissiveStrength", 0, neon ? 4.0f : 0.0f, 0, 20);
  // A given colour replaces only the neon tint. The strength is resolved on its own, so a neon
  // item with a red emissiveColor still glows at 4 unless emissiveStrength says otherwise.
  if (const auto e = look.text("emissiveColor")) {
    const auto c = parse_material_hex_color(*e);
    m.emissiveColor = {c[0], c[1], c[2]};
  } else {
    m.emissiveColor = neon ? std::array<float, 3>{0.15f, 0.9f, 1.0f} : std::array<float, 3>{1, 1, 1};
  }
  m.alphaModeCutoff = -3.0f;
  return m;
}

// Each map is looked up separately, so an item can take its base colour map from the material node
// and its normal map from its own parameters. The ids are owned copies and may outlive the nodes.
MeshItemMaterialMaps read_mesh_item_material_maps(std::span<const records::Scene3DNode> nodes,
                                                  const records::Scene3DNode& item) {
  const Lookup look = lookup_for(nodes, item);
  return MeshItemMaterialMaps{look.owned_text("baseColorMapAssetId"), look.owned_text("normalMapAssetId"),
                              look.owned_text("ormMapAssetId"), look.owned_text("emissiveMapAssetId")};
}

}  // namespace quorvane::effects::scene3d
