// Read-only questions about a layer stack that the render, mask and canvas commands ask:
// finding a layer or its mask anywhere in a stack and whether a stack plays a video
// source. Searches go depth first through group children and the layer items held by
// masks; ids compare exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "renderer/stack/stack_items.h"

namespace quorvane::renderer {

// An enabled image, ai_image or ai_video effect with "sourceKind" "video" and a non-empty
// "videoId", in the item or below it (children of enabled groups, active masks).
bool stack_uses_video_source(const StackItem& item);
// Any item with this id, through group children and every item's mask children.
bool stack_contains_layer(const std::vector<StackItem>& items, std::string_view id);
// The mask of the first item with this id (none when it has none); descends into group
// children and into the masks of 3D scene and portal items only.
std::optional<MaskGroup> find_layer_mask(const std::vector<StackItem>& items, std::string_view id);
// Width 0 and height 0 as two little-endian u32: the mask command's empty answer.
std::vector<uint8_t> empty_mask_response();

}  // namespace quorvane::renderer
