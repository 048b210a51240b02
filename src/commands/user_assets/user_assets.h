#pragma once
// The user asset library: the user's own images, SVG graphics, videos and 3D models kept on
// disk, one folder per asset under "user-assets" in the application-data folder, named by
// the asset's UUID and holding "entry.json" (the `UserAsset` record, written last and by
// atomic replace) with "source" (a copy of the added file) or "asset-0", "asset-1", ... (the
// stored bytes of a model and its textures). Nothing is kept in memory between commands.
//
// Adding works on a private store; preparing brings an asset into the project's store (a
// video is copied out to "user-asset-imports" in the local application-data folder, which
// on Linux is the same XDG data folder, and its path answered). A model's files are imported
// only when every one of them still has the content id and length its record names.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_store.h"
#include "platform/folders.h"
#include "records/status_records.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::user_assets {

using quorvane::assets::AssetStore;
using records::UserAsset;
using JsonText = std::expected<std::string, std::string>;

// Where the library finds its folders and the ffprobe executable.
struct LibraryServices {
  platform::EnvLookup env = platform::process_env();
  std::function<std::optional<std::filesystem::path>()> ffprobe;  // default: the bundled one
};

// A UUID in one of its text forms: 32 hexadecimal digits, hyphenated 8-4-4-4-12, the
// hyphenated form in braces or behind "urn:uuid:"; digits of either case.
bool is_valid_asset_id(std::string_view id);

std::expected<std::filesystem::path, std::string> user_assets_dir(const platform::EnvLookup& env);
std::expected<std::filesystem::path, std::string> user_asset_folder(
    const std::filesystem::path& root, std::string_view id);
std::expected<UserAsset, std::string> read_user_asset_entry(const std::filesystem::path& folder);
// "image", "svg", "video" or "model" by the file name's extension.
std::optional<std::string_view> user_asset_kind(std::string_view filename);

// The command bodies; answers are compact JSON text.
JsonText list_user_assets(const LibraryServices& services);
JsonText add_user_asset(const LibraryServices& services, const std::string& path);
JsonText prepare_user_asset(const LibraryServices& services, const quorvane::assets::AssetStore& store,
                            std::string_view id);
JsonText remove_user_asset(const LibraryServices& services, std::string_view id);

void register_user_asset_commands(shell::Dispatcher& dispatcher);
void register_user_asset_commands(shell::Dispatcher& dispatcher, const quorvane::assets::AssetStore& store,
                                  LibraryServices services);

}  // namespace quorvane::commands::user_assets
