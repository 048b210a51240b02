/*
 * Turns model bytes, or a model file on disk, into one stored asset with its metadata. The file
 * route reads the bytes, settles a name and a sidecar folder, then hands over to the byte route.
 * There the file name picks the format, and glTF models are bundled before anything is inserted.
 */
#include "commands/assets/model_import.h"

#include "assets/asset_import.h"
#include "base/unicode_text.h"

namespace quorvane::commands::assets {

std::expected<quorvane::assets::AssetMeta, std::string> import_model_bytes(
    const quorvane::assets::AssetStore& store, std::vector<uint8_t> bytes, std::string filename,
    const std::optional<std::filesystem::path>& model_folder) {
  auto mime = quorvane::assets::model_mime_for_filename(filename);
  if (!mime) return std::unexpected(std::string("Unsupported 3D model format; use GLB, GLTF, or OBJ"));
  BundledModel bundled;
  if (*mime == "model/obj") {
    bundled.bytes = std::move(bytes);
  } else {
    auto result = bundle_gltf_asset(store, bytes, filename, model_folder);
    if (!result) return std::unexpected(std::move(result.error()));
    bytes = {};
    bundled = std::move(*result);
  }
  // The id is the digest of the final bytes, so it must be taken before they are moved into the
  // store call.
  std::string id = quorvane::assets::asset_id_for_digest(bundled.bytes);
  auto meta = quorvane::assets::insert_asset(store, std::move(id), std::move(bundled.bytes), std::move(filename),
                           std::move(*mime), 0, 0, false, std::nullopt);
  if (!meta) return std::unexpected(std::move(meta.error()));
  // Filled in on the returned metadata after the insert. For OBJ these lists are empty, as no
  // bundling ran.
  meta->relatedAssetIds = std::move(bundled.related_asset_ids);
  meta->modelMaterials = std::move(bundled.materials);
  meta->modelAnimations = std::move(bundled.animations);
  return meta;
}

std::expected<quorvane::assets::AssetMeta, std::string> import_model_file(const quorvane::assets::AssetStore& store,
                                                        const std::filesystem::path& path) {
  auto bytes = read_bounded_file(path, "Failed to read model file: ");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string name = path.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) name = "imported-model";
  // Stays empty when the path has no file name, and then no sidecar can be read.
  std::optional<std::filesystem::path> folder;
  if (path.has_filename()) {
    // A bare file name lies in the working folder.
    folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  }
  return import_model_bytes(store, std::move(*bytes), std::move(name), folder);
}

}  // namespace quorvane::commands::assets
