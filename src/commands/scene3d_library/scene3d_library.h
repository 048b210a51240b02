// The built-in 3D scene library: shapes, materials, environments, fonts and logos. For any
// entry it builds a small, complete Scene3D layer that shows it: an orbit camera, a
// directional light and one object over a transparent background. Logos carry their vector
// artwork compiled in and import it into the given asset store when their scene is built.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "assets/asset_store.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::commands::scene3d_library {

// The ids of one kind ("shape", "material", "environment", "font", "logo"); empty for others.
std::span<const std::string_view> library_item_ids(std::string_view kind);

// "unknown Scene3D library item {kind}:{id}" for a pair the library does not hold.
std::expected<void, std::string> validate_library_item(std::string_view kind, std::string_view id);

// The preview scene of an entry of every kind but "logo".
std::expected<renderer::Scene3DDescriptor, std::string> build_scene_library(std::string_view kind,
                                                                             std::string_view id);
// The preview scene of any entry; a logo's artwork is imported into `store` first.
std::expected<renderer::Scene3DDescriptor, std::string> build_library_preview_scene(
    std::string_view kind, std::string_view id, const quorvane::assets::AssetStore& store);

renderer::Scene3DNode make_library_node(std::string id, std::string kind, std::string node_type,
                                        int32_t order, json::Value parameters);

std::string_view wordmark_svg();
std::string_view square_mark_svg();

}  // namespace quorvane::commands::scene3d_library
