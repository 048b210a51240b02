#pragma once
// 3D model import: glTF 2.0 text (".gltf"), binary glTF (".glb") and Wavefront OBJ (".obj"),
// told by the file name's extension alone.
//
// OBJ files are stored exactly as given. glTF and GLB models are bundled first into one
// self-contained model: every buffer (sidecar files, data: URIs, GLB "BIN" chunks) merged
// into one with each part at a multiple of 4 bytes and every buffer view pointed into it;
// each image stored as an image asset of its own, named in its `extras.quorvaneAssetId`;
// each material's base-colour, normal, occlusion-roughness-metallic and emissive asset ids
// in `extras.quorvane` (a separate occlusion and metallic-roughness pair packed into one
// "gltf-orm.png"). The output JSON is compact with object members in key order.
//
// Sidecar files are read only from inside the canonical folder of the model file, checked
// again on the opened file; a model imported from bytes has no folder and can name no sidecar.
// A sidecar URI's percent escapes are decoded first; a file that exists only under the name as
// written, escapes included, is still read. Outside files are read only when they are regular
// files of at most `kMaxModelFileBytes`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"
#include "json/value.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::assets {

using records::ModelAnimationMeta;
using records::ModelMaterialMeta;

// The largest entry a project archive can hold; a larger asset could never be saved.
inline constexpr uint64_t kMaxModelFileBytes = 536870912;

// Reads a whole regular file of at most `limit` bytes; failures are `prefix` + the reason.
std::expected<std::vector<uint8_t>, std::string> read_bounded_file(
    const std::filesystem::path& path, std::string_view prefix,
    uint64_t limit = kMaxModelFileBytes);

struct ResolvedUri {
  std::vector<uint8_t> bytes;
  std::optional<std::string> media_type;  // data URIs only
};

// The bytes named by a buffer or image URI: a data: URI (strict base64 or percent escapes)
// or a relative sidecar file inside `model_folder`.
std::expected<ResolvedUri, std::string> resolve_gltf_uri(
    std::string_view uri, const std::optional<std::filesystem::path>& model_folder);

struct BundledModel {
  std::vector<uint8_t> bytes;
  std::vector<std::string> related_asset_ids;  // sorted, unique
  std::vector<ModelMaterialMeta> materials;
  std::vector<ModelAnimationMeta> animations;
};

// The bundled model is one asset, so its bytes are held to `limit` (an archive entry): sidecar
// buffers are refused as soon as they would pass it, before their copies are piled up.
std::expected<BundledModel, std::string> bundle_gltf_asset(
    const quorvane::assets::AssetStore& store, std::span<const uint8_t> bytes,
    std::string_view filename, const std::optional<std::filesystem::path>& model_folder,
    uint64_t limit = kMaxModelFileBytes);
std::expected<std::vector<uint8_t>, std::string> write_bundled_glb(
    const json::Value& document, std::span<const uint8_t> merged_buffer);
std::vector<ModelMaterialMeta> collect_model_materials(const json::Value* materials);
std::vector<ModelAnimationMeta> collect_model_animations(const json::Value& document);

struct GlbContents {
  json::Value document;
  std::vector<uint8_t> bin;  // every "BIN" chunk, in order
};
std::expected<GlbContents, std::string> read_glb_container(std::span<const uint8_t> bytes);

std::expected<quorvane::assets::AssetMeta, std::string> import_model_bytes(
    const quorvane::assets::AssetStore& store, std::vector<uint8_t> bytes, std::string filename,
    const std::optional<std::filesystem::path>& model_folder);
std::expected<quorvane::assets::AssetMeta, std::string> import_model_file(const quorvane::assets::AssetStore& store,
                                                        const std::filesystem::path& path);

// Registers `import_model_asset_bytes` and `import_model_asset_path`.
void register_model_import_commands(shell::Dispatcher& dispatcher);
void register_model_import_commands(shell::Dispatcher& dispatcher, const quorvane::assets::AssetStore& store);

}  // namespace quorvane::commands::assets
