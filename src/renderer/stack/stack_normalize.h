// Stack normalisation: the render form of a layer stack, and the composite patch that a
// parameter update applies to one layer.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "renderer/stack/stack_items.h"

namespace quorvane::renderer {

// The render form of an item: disabled items and groups left without children are removed
// (none), children normalised and stably sorted by `order`. Masks are left alone.
std::optional<StackItem> normalize_stack_item(const StackItem& item);
std::vector<StackItem> normalize_stack_items(const std::vector<StackItem>& items);

// Sets enabled, opacity, blend mode and (not for portals) channel opacity of the first item
// with `id`, depth first through group children (not masks). False when none matches.
bool apply_composite_patch(std::vector<StackItem>& items, std::string_view id,
                           const LayerCompositeState& patch);

// Removes, in place and keeping the order of the rest, every effect item of type "image",
// "ai_image", "ai_edit", "ai_outpaint" or "ai_video", at the top and inside every group's
// children at any depth (masks are left alone): previews hold no imported media and no
// generated layers.
void strip_media_effects(std::vector<StackItem>& items);

}  // namespace quorvane::renderer
