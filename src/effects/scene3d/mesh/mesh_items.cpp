/*
 * Turns the mesh objects of a 3D scene into drawable items: a shared mesh with material, maps,
 * transform, field binding and shadow flags. `resolve_scene3d_mesh_items` drives it, finding each
 * object's node and hashing what shapes its geometry into a cache key. Imported models then go
 * through `load_imported_model`, other types through `build_scene3d_item_meshes`, normalisation
 * and the item mesh cache. Materials and transforms are read afresh on each call and stay out of
 * the key, so editing them reuses the cached geometry. A missing asset skips its item, while a
 * build or parse error ends the whole call.
 */
#include "effects/scene3d/mesh/mesh_items.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include <fmt/format.h>

#include "effects/scene3d/mesh/gltf_model.h"
#include "effects/scene3d/mesh/obj_model.h"
#include "effects/scene3d/mesh/primitive_shapes.h"
#include "effects/scene3d/mesh/text_mesh.h"

namespace quorvane::effects::scene3d {

namespace {

using Err = std::unexpected<std::string>;
namespace assets = quorvane::assets;

// Keys that change material, placement or asset bookkeeping but not geometry.
const std::unordered_set<std::string_view>& excluded_mesh_keys() {
  // A key listed here can change without a rebuild. Listing one that does shape geometry would
  // make the caches return an outdated mesh; leaving out one that does not only costs needless
  // rebuilds.
  static const std::unordered_set<std::string_view> keys = {
      "ior", "scale", "scaleX", "scaleY", "scaleZ", "opacity", "metallic", "specular", "mapScale",
      "positionX", "positionY", "positionZ", "rotationX", "rotationY", "rotationZ", "assetMime",
      "baseColor", "roughness", "thickness", "translateX", "translateY", "translateZ", "materialId",
      "anisotropy", "dispersion", "ormMapWidth", "mapRotation", "ormMapHeight", "materialMode",
      "materialSlot", "assetByteLen", "textureScale", "transmission", "assetFilename",
      "grainStrength", "emissiveColor", "ormMapAssetId", "modelMaterials", "materialPreset",
      "normalStrength", "normalMapWidth", "ormMapFilename", "modelAnimations", "relatedAssetIds",
      "textureRotation", "normalMapHeight", "attenuationColor", "emissiveStrength",
      "normalMapAssetId", "emissiveMapWidth", "baseColorMapWidth", "normalMapFilename",
      "emissiveMapHeight", "normalMapStrength", "baseColorMapHeight", "emissiveMapAssetId",
      "attenuationDistance", "environmentStrength", "baseColorMapAssetId", "emissiveMapFilename",
      "baseColorMapFilename"};
  return keys;
}

BudgetLruCache<ImportedModel>& imported_model_cache() {
  return imported_model_cache_slot().get();
}
BudgetLruCache<ParsedDocument>& gltf_document_cache() {
  return gltf_document_cache_slot().get();
}

// Changes only A to Z and leaves all other bytes alone, so UTF-8 file names stay intact and the
// locale plays no part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Starts inside out, with lo above hi. An axis that never received a finite coordinate stays that
// way, and `centre` and `size` then report 0 for it instead of infinity.
struct Box {
  Vec3 lo{INFINITY, INFINITY, INFINITY};
  Vec3 hi{-INFINITY, -INFINITY, -INFINITY};
  void add(const Vec3& p) {
    for (int a = 0; a < 3; ++a) {
      // An infinite coordinate would make the factor zero and every position NaN.
      if (!std::isfinite(p[a])) continue;
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  Vec3 centre() const {
    Vec3 c;
    for (int a = 0; a < 3; ++a) c[a] = lo[a] <= hi[a] ? (lo[a] + hi[a]) / 2 : 0.0f;
    return c;
  }
  float size(int a) const { return lo[a] <= hi[a] ? hi[a] - lo[a] : 0.0f; }
};

// Moves `c` to the origin first and then scales about it. One factor serves all axes, so
// proportions are kept.
void scale_positions(SceneMesh& mesh, const Vec3& c, float s) {
  for (Vec3& p : mesh.positions) p = {(p[0] - c[0]) * s, (p[1] - c[1]) * s, (p[2] - c[2]) * s};
}

// Larger extent 1.25 units, centred: flat items by x and y (text by its layout box), solids
// by all three axes.
void normalise_item_mesh(SceneMesh& mesh, const records::Scene3DNode& item, uint32_t width, uint32_t height) {
  // An SVG mesh 200 wide and 50 high gets the factor 1.25 / 200 = 0.00625 and ends up 1.25 by
  // 0.3125. Its depth is scaled along but does not affect the factor, so a deep extrusion does not
  // shrink the outline.
  const bool flat = item.nodeType == "svgMesh" || item.nodeType == "textMesh";
  Box box;
  if (flat && mesh.layout_bounds) {
    box.lo = mesh.layout_bounds->min;
    box.hi = mesh.layout_bounds->max;
  } else {
    for (const Vec3& p : mesh.positions) box.add(p);
  }
  const float extent = flat ? std::max(box.size(0), box.size(1))
                            : std::max({box.size(0), box.size(1), box.size(2)});
  // The floor avoids a division by zero when the points coincide or none is finite.
  float s = 1.25f / std::max(extent, 0.0001f);
  if (item.nodeType == "textMesh") {
    // Normalising alone would make all text equally large, so the font size is put back as a ratio
    // to 64 px: 128 px doubles the extent to 2.5, 32 px halves it. The clamp limits the effect to
    // sizes from 1 to 4096 px.
    s *= std::clamp(resolve_font_size_px(item.parameters, width, height) / 64.0f, 1.0f / 64.0f, 64.0f);
  }
  scale_positions(mesh, box.centre(), s);
}

// The parts of an imported model share one item key, so the part index is hashed in to give each
// its own.
uint64_t part_key(uint64_t key, uint64_t index) {
  base::SipHasher h;
  h.write_u64(key);
  h.write_u64(index);
  return h.finish();
}

// Has three outcomes: a model, an error for content that cannot be read, or a null pointer when
// there is no asset to load, which the caller skips. Item parameters reach the geometry only
// through the glTF pose.
std::expected<std::shared_ptr<const ImportedModel>, std::string> load_imported_model(
    const records::Scene3DNode& item, const AssetStore* store, uint64_t key, bool is_static) {
  // Only unanimated models are cached. The animation time is part of the key, so caching posed
  // models would add an entry for each new time and push out the ones worth keeping.
  if (is_static) {
    if (auto hit = imported_model_cache().lookup(key)) return hit;
  }
  const std::string id = read_param_string(item.parameters, "assetId", "");
  if (id.empty() || store == nullptr) return nullptr;
  const std::optional<assets::StoredAsset> asset = assets::asset_store_get(*store, id);
  if (!asset || !asset->bytes) return nullptr;
  const std::string name = ascii_lower(asset->filename);
  // Either the MIME type or the file extension is enough, so "Chair.GLB" loads even with a generic
  // MIME type. glTF is decided first, and OBJ is considered only when it does not apply.
  const bool glb = asset->mime == "model/gltf-binary" || name.ends_with(".glb");
  const bool gltf = glb || asset->mime == "model/gltf+json" || name.ends_with(".gltf");
  const bool obj = !gltf && (asset->mime == "model/obj" || name.ends_with(".obj"));
  const std::span<const uint8_t> bytes(*asset->bytes);

  auto model = std::make_shared<ImportedModel>();
  if (gltf) {
    const std::optional<assets::Digest> digest = assets::asset_store_peek(*store, id);
    if (!digest) return Err(fmt::format("asset {} is missing its content hash", id));
    ContentHash hash;
    std::copy(digest->begin(), digest->end(), hash.begin());
    // Parsed documents are keyed by file content, not by item. Items that use the same file share
    // one parse, and an animated item does not parse its file again for each frame.
    base::SipHasher h;
    h.write_u64(32);
    h.write(hash.data(), hash.size());
    const uint64_t doc_key = h.finish();
    std::shared_ptr<const ParsedDocument> doc = gltf_document_cache().lookup(doc_key);
    // The cache key is only 64 bits long, so two files could share it. Comparing the full content
    // hash turns such a clash into a miss and a fresh parse.
    if (doc && doc->hash != hash) doc = nullptr;
    if (!doc) {
      auto parsed = std::make_shared<ParsedDocument>();
      parsed->hash = hash;
      if (glb) {
        auto container = parse_glb_container(bytes);
        if (!container) return Err(container.error());
        parsed->document = std::move(*container);
      } else {
        auto root = qj::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!root) return Err("gltf json: " + root.error());
        // The buffers are read from `root` before it is moved into the document below; the two
        // steps cannot be swapped.
        auto buffer = resolve_gltf_buffer_uris(*root);
        if (!buffer) return Err(buffer.error());
        parsed->document = GltfDocument{std::move(*root), std::move(*buffer)};
      }
      doc = parsed;
      gltf_document_cache().insert(doc_key, doc, parsed->document.buffer.size() + bytes.size());
    }
    auto tmpl = build_gltf_template_model(doc->document.json, doc->document.buffer, hash);
    if (!tmpl) return Err(tmpl.error());
    auto posed = pose_gltf_template(**tmpl, doc->document.json, doc->document.buffer, item.parameters);
    if (!posed) return Err(posed.error());
    model->parts = std::move(*posed);
    // Centre and factor come from the template, which is built without the item's parameters, and
    // not from the posed meshes. Otherwise the model would drift and change size as its pose
    // changes.
    recentre_material_meshes(model->parts, (*tmpl)->normalisation.centre, (*tmpl)->normalisation.factor);
  } else if (obj) {
    auto mesh = parse_obj_model(bytes);
    if (!mesh) return Err(mesh.error());
    // OBJ models are fitted here because imported meshes never pass through `normalise_item_mesh`.
    // The rule is the one for solids: a largest extent of 5 gives the factor 0.25.
    Box box;
    for (const Vec3& p : mesh->positions) box.add(p);
    if (!mesh->positions.empty()) {
      const float extent = std::max({box.size(0), box.size(1), box.size(2)});
      scale_positions(*mesh, box.centre(), 1.25f / std::max(extent, 0.0001f));
    }
    // An OBJ file becomes a single part in slot 0 with the default material and no maps.
    model->parts.push_back(MaterialMesh{{}, MeshItemMaterial{}, std::make_shared<SceneMesh>(std::move(*mesh)), 0});
  } else {
    return Err(std::string("unsupported model format"));
  }
  uint64_t cost = 0;
  for (MaterialMesh& part : model->parts) {
    // Finalising writes to the mesh, so the part must first hold it alone; other owners of a
    // shared mesh would see the change.
    SceneMesh& mesh = make_scene_mesh_unique(part.mesh);
    finalize_scene_mesh(mesh);
    cost += scene_mesh_size(mesh);
  }
  std::shared_ptr<const ImportedModel> shared = model;
  // The cost covers all parts together, since the model enters and leaves the cache as a whole.
  if (is_static) imported_model_cache().insert(key, shared, cost);
  return shared;
}

}  // namespace

// Feeds a JSON value to the hasher depth first. The cache keys depend on the exact sequence of
// writes, so equal parameters must always produce the same one.
void hash_mesh_params(const qj::Value& v, base::SipHasher& h) {
  switch (v.type()) {
    case qj::Value::value_t::null:
    case qj::Value::value_t::discarded:
      h.write_u8(0);
      break;
    case qj::Value::value_t::boolean:
      h.write_u8(v.get<bool>() ? 1 : 0);
      break;
    case qj::Value::value_t::number_integer:
    case qj::Value::value_t::number_unsigned:
    case qj::Value::value_t::number_float:
      // Numbers are hashed as their JSON text, so 1 and 1.0 give different keys. That costs at
      // most a second build of the same mesh.
      h.write_text(v.dump());
      break;
    case qj::Value::value_t::string:
      h.write_text(v.get_ref<const std::string&>());
      break;
    case qj::Value::value_t::array:
      // The length keeps nested arrays apart: without it, [[1],2] and [[1,2]] would both write
      // just "1" and "2".
      h.write_u64(v.size());
      for (const qj::Value& e : v) hash_mesh_params(e, h);
      break;
    case qj::Value::value_t::object:
      // Objects keep their keys in byte order.
      for (auto it = v.begin(); it != v.end(); ++it) {
        // The check runs at every depth, so a nested member with one of these names is left out
        // too, along with everything below it.
        if (excluded_mesh_keys().contains(it.key())) continue;
        h.write_text(it.key());
        hash_mesh_params(it.value(), h);
      }
      break;
    case qj::Value::value_t::binary:
      h.write_u8(0);
      break;
  }
}

uint64_t mesh_item_cache_key(const records::Scene3DNode& node, uint32_t width, uint32_t height,
                             const AssetStore* store) {
  base::SipHasher h;
  h.write_text(node.nodeType);
  hash_mesh_params(node.parameters, h);
  if (node.nodeType == "svgMesh" || node.nodeType == "importedMesh") {
    const std::string id = read_param_string(node.parameters, "assetId", "");
    h.write_text(id);
    if (store != nullptr) {
      // With the content digest in the key, new bytes stored under the same asset id lead to a
      // rebuild. Without a store or digest the key rests on the id and parameters alone.
      if (auto digest = assets::asset_store_peek(*store, id)) {
        h.write_u64(32);
        h.write(digest->data(), digest->size());
      }
    }
  }
  // Only text depends on the canvas, through font sizes given in percent. Leaving the size out for
  // other types keeps their meshes cached when the canvas is resized.
  if (node.nodeType == "textMesh") {
    h.write_u32(width);
    h.write_u32(height);
  }
  return h.finish();
}

MeshItemTransform read_mesh_item_transform(const records::Scene3DNode& node) {
  const qj::Value& p = node.parameters;
  constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;
  const float s = std::max(read_param_f32(p, "scale", 1.0f), 0.0001f);
  return MeshItemTransform{read_param_f32(p, "translateX", 0), read_param_f32(p, "translateY", 0),
                           read_param_f32(p, "translateZ", 0), read_param_f32(p, "rotationX", 0) * kDeg,
                           read_param_f32(p, "rotationY", 0) * kDeg, read_param_f32(p, "rotationZ", 0) * kDeg,
                           std::max(read_param_f32(p, "scaleX", 1) * s, 0.0001f),
                           std::max(read_param_f32(p, "scaleY", 1) * s, 0.0001f),
                           std::max(read_param_f32(p, "scaleZ", 1) * s, 0.0001f)};
}

// The first enabled operator that targets the node wins, and displacement operators are searched
// before the others. If its field is absent or of an unsupported kind, the result is the default
// binding; later operators are not tried.
MeshItemFieldBinding read_mesh_item_field_binding(const MeshItemScene& scene, std::string_view node_id) {
  const MeshItemOperator* found = nullptr;
  for (const auto* list : {&scene.displacement_operators, &scene.other_operators}) {
    for (const MeshItemOperator& op : *list) {
      if (op.enabled && op.target && *op.target == node_id) {
        found = &op;
        break;
      }
    }
    // The inner break leaves only the current list, so this one is needed to keep the second list
    // from replacing the match.
    if (found != nullptr) break;
  }
  if (found == nullptr || !found->field_id) return {};
  const MeshItemField* field = nullptr;
  for (const MeshItemField& f : scene.fields) {
    if (f.id == *found->field_id) {
      field = &f;
      break;
    }
  }
  if (field == nullptr || (field->kind != 1 && field->kind != 4)) return {};
  const std::string& m = found->mode;
  // Modes are passed on as numbers, and a text not named here becomes 0.
  const float mode = m == "displacement" ? 1.0f : m == "normal" ? 2.0f : m == "refraction" ? 3.0f : m == "uvWarp" ? 4.0f : 0.0f;
  return MeshItemFieldBinding{mode, found->strength, found->normal_strength, float(field->channel), field->kind,
                              uint8_t(field->invert ? 1 : 0)};
}

// A percentage refers to the shorter canvas side: 10 % on 1920 by 1080 is 108 px. A side of 0
// counts as 1. The result is not limited here; `normalise_item_mesh` clamps it for its own use.
float resolve_font_size_px(const qj::Value& parameters, uint32_t canvas_width, uint32_t canvas_height) {
  const float size = read_param_f32(parameters, "fontSizePx", 64.0f);
  if (read_param_string(parameters, "fontSizeUnit", "px") == "%") {
    return size * 0.01f * float(std::max<uint32_t>(1, std::min(canvas_width, canvas_height)));
  }
  return size;
}

FirstUseLruCache<SceneMesh>& item_mesh_cache_slot() {
  // constinit makes the compiler reject a slot that would need initialising at run time, so the
  // caches do not depend on start-up order. The two slots below work the same way.
  static constinit FirstUseLruCache<SceneMesh> slot;
  return slot;
}
FirstUseLruCache<ImportedModel>& imported_model_cache_slot() {
  static constinit FirstUseLruCache<ImportedModel> slot;
  return slot;
}
FirstUseLruCache<ParsedDocument>& gltf_document_cache_slot() {
  static constinit FirstUseLruCache<ParsedDocument> slot;
  return slot;
}

BudgetLruCache<SceneMesh>& item_mesh_cache() {
  return item_mesh_cache_slot().get();
}

// Covers the three glTF caches declared elsewhere as well, because templates, accessors and
// indices feed the imported models. Items already resolved hold their meshes by shared pointer and
// stay usable.
void clear_mesh_item_caches() {
  item_mesh_cache_slot().clear();
  imported_model_cache_slot().clear();
  gltf_document_cache_slot().clear();
  gltf_template_cache_slot().clear();
  gltf_accessor_cache_slot().clear();
  gltf_index_cache_slot().clear();
}

// Tells failure from absence: an error for input that cannot be built, an empty optional when
// there is no asset or the type is not handled here, as with importedMesh. The mesh returned is
// still in its source units, and the caller normalises and finalises it.
std::expected<std::optional<SceneMesh>, std::string> build_scene3d_item_meshes(
    const records::Scene3DNode& node, const AssetStore* store, uint32_t canvas_width,
    uint32_t canvas_height) {
  if (node.nodeType == "primitiveMesh") {
    auto mesh = build_primitive_mesh(node.parameters);
    if (!mesh) return Err(mesh.error());
    return std::optional<SceneMesh>(std::move(*mesh));
  }
  if (node.nodeType == "textMesh") {
    auto mesh = build_text_mesh(node.parameters, canvas_width, canvas_height);
    if (!mesh) return Err(mesh.error());
    return std::optional<SceneMesh>(std::move(*mesh));
  }
  if (node.nodeType == "svgMesh") {
    const std::string id = read_param_string(node.parameters, "assetId", "");
    if (id.empty() || store == nullptr) return std::optional<SceneMesh>();
    const std::optional<assets::StoredAsset> asset = assets::asset_store_get(*store, id);
    if (!asset || !asset->bytes) return std::optional<SceneMesh>();
    // One sign of SVG is enough: the MIME type, or a file name ending in ".svg" in any case.
    if (asset->mime != "image/svg+xml" && !ascii_lower(asset->filename).ends_with(".svg")) {
      return Err(std::string("unsupported SVG mesh asset"));
    }
    auto mesh = build_svg_item_mesh(*asset->bytes, node.parameters);
    if (!mesh) return Err(mesh.error());
    return std::optional<SceneMesh>(std::move(*mesh));
  }
  return std::optional<SceneMesh>();
}

// Results follow the order of the scene's objects, but an imported model adds one entry per part,
// so positions in the two lists do not correspond.
std::expected<std::vector<ResolvedMeshItem>, std::string> resolve_scene3d_mesh_items(
    std::span<const records::Scene3DNode> nodes, const MeshItemScene& scene, uint32_t width,
    uint32_t height, const AssetStore* store) {
  std::vector<ResolvedMeshItem> out;
  for (const MeshItemObject& object : scene.objects) {
    if (object.type != "svgMesh" && object.type != "textMesh" && object.type != "importedMesh" &&
        object.type != "primitiveMesh") {
      continue;
    }
    const records::Scene3DNode* item = nullptr;
    for (const records::Scene3DNode& n : nodes) {
      // The first enabled node with the id is used. Objects whose node is disabled or absent are
      // dropped without an error.
      if (n.enabled && n.id == object.node_id) {
        item = &n;
        break;
      }
    }
    if (item == nullptr) continue;
    const uint64_t key = mesh_item_cache_key(*item, width, height, store);
    const MeshItemFieldBinding binding = read_mesh_item_field_binding(scene, item->id);
    const MeshItemTransform transform = read_mesh_item_transform(*item);
    if (item->nodeType == "importedMesh") {
      const float t = read_param_f32(item->parameters, "animationTime", 0.0f);
      // Times within a millionth of zero count as unanimated and may use the model cache. Written
      // as a negated comparison, the test also treats a NaN time as unanimated.
      auto model = load_imported_model(*item, store, key, !(std::fabs(t) > 0.000001f));
      if (!model) return Err(model.error());
      if (!*model) continue;
      const std::string mode = read_param_string(item->parameters, "materialMode", "override_all");
      const uint32_t slot = read_param_u32(item->parameters, "materialSlot", 0);
      const MeshItemMaterial material = read_mesh_item_material(nodes, *item);
      const MeshItemMaterialMaps maps = read_mesh_item_material_maps(nodes, *item);
      for (size_t i = 0; i < (*model)->parts.size(); ++i) {
        const MaterialMesh& part = (*model)->parts[i];
        // "override_all" gives each part the item's material. "override_slot" with slot 2 changes
        // only the parts in slot 2, and the rest keep the material from the file. Any other mode
        // leaves all parts as the file defines them.
        const bool own = !(mode == "override_all" || (mode == "override_slot" && part.material_slot == slot));
        out.push_back(ResolvedMeshItem{own ? material_map_asset_ref(part.material_maps) : maps,
                                       own ? part.material : material, part.mesh, part_key(key, i), binding,
                                       transform, object.cast_shadow, object.receive_shadow});
      }
      continue;
    }
    SharedSceneMesh mesh = item_mesh_cache().lookup(key);
    if (!mesh) {
      auto built = build_scene3d_item_meshes(*item, store, width, height);
      if (!built) return Err(built.error());
      // An empty result is not cached, so an asset that arrives later is picked up by the next
      // call.
      if (!*built) continue;
      SceneMesh& m = **built;
      if (!m.positions.empty()) normalise_item_mesh(m, *item, width, height);
      // Runs after normalising, so that it sees the final positions. The cost is taken next,
      // before the move below empties `m`.
      finalize_scene_mesh(m);
      const uint64_t cost = scene_mesh_size(m);
      mesh = std::make_shared<SceneMesh>(std::move(m));
      item_mesh_cache().insert(key, mesh, cost);
    }
    // The material is read outside the cache branch because its keys are not in the cache key:
    // after a colour edit the mesh is a hit, yet the new colour still shows.
    out.push_back(ResolvedMeshItem{read_mesh_item_material_maps(nodes, *item), read_mesh_item_material(nodes, *item),
                                   std::move(mesh), key, binding, transform, object.cast_shadow,
                                   object.receive_shadow});
  }
  return out;
}

}  // namespace quorvane::effects::scene3d
