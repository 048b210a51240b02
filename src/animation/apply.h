// Writing the sampled values of one frame into a copy of the layer stack.
//
// Paths matched whole set an item's own settings: "mask.invert", "enabled" (a locked item
// can be switched on, never off), "opacity" (values above 1 are percentages: 50 gives 0.5,
// and so 1.5 gives 0.015, as stored projects expect) and "channelOpacity.red" .. ".alpha"
// (not on portals). Other paths write into an effect's `parameters` or a 3D scene node's
// `parameters` (json_path.h), or, for a 3D scene item, into any member of the scene through
// its JSON image, which is read back (a value of the wrong type leaves the scene as it was).
// Blend modes are never animated. Within one entry, channel paths ("....$red") are applied
// after all other paths; paths of one pass that overlap follow the entry's (unspecified)
// order. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "animation/sampling.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::animation {

using renderer::StackItem;

// Deep copies of items[from..] with the values written and the disabled items pruned. A
// `from` at or beyond the item count gives an empty list.
std::vector<StackItem> apply_animation_to_layers(const std::vector<StackItem>& items, size_t from,
                                                 const SampledTrackValues& values);

// Writes the values into every item of the list and, recursively, into group children,
// 3D scene nodes and mask children.
void apply_track_values(std::vector<StackItem>& items, const SampledTrackValues& values);

// False for "mask.invert", for a last segment "blendMode", "blendStyle", "fieldBlendMode" or
// "longShadowBlend", and for a last segment "blend" with a string value.
bool is_plain_parameter_path(std::string_view path, const qj::Value& value);

// True when `path` is one of the four "channelOpacity." paths; a finite number is then
// written, clamped to [0, 1], creating the channel opacity at 1.0 each when absent.
bool apply_channel_opacity_path(std::optional<pixel::ChannelOpacity>& channel_opacity,
                                std::string_view path, const qj::Value& value);

// How many 3D scene JSON images the calling thread has built so far.
uint64_t scene_image_round_trips();

}  // namespace quorvane::animation
