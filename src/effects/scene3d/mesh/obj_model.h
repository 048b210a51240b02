// Wavefront OBJ models: the polygon-mesh subset ("v", "vt", "vn", "usemtl", "f") read in one
// pass into one mesh. Material libraries are not read: material names become slot numbers
// (1, 2, ... in order of first use; 0 before any "usemtl"). Face corners with the same
// position, texture coordinate and normal share one vertex; everything malformed is skipped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "effects/scene3d/mesh/scene_mesh.h"

namespace quorvane::effects::scene3d {

std::expected<SceneMesh, std::string> parse_obj_model(std::span<const uint8_t> bytes);
// A 1-based index (negative: counted back from the latest of `count` elements) as a
// 0-based element, or none.
std::optional<uint64_t> resolve_obj_index(std::string_view token, uint64_t count);

}  // namespace quorvane::effects::scene3d
