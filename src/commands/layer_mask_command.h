#pragma once
// `get_layer_mask_bytes`: the mask of one layer as the renderer sees it, for the front end.
// It reads the stack of the last full render (the stack mirror), finds the layer's mask,
// works out the size the layer's frame has at its place in the stack (crop and resolution
// items before it change it, enabled or not), draws the mask's items over the layer's own
// output when the mask's source is "image" (the quick mask: the items below the layer
// rendered and the layer's effect applied), and reduces every pixel to one byte. The answer
// is width and height as little-endian u32 followed by the bytes; 8 zero bytes mean "no
// mask to show" (no render yet, an unknown layer, no mask, a disabled or empty mask).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/image_state.h"
#include "renderer/render/render_entry.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

// The mask size at the layer `layer_id` of the top-level `items`, starting from the canvas
// size the walk starts from (the source image at the render scale `scale`); every crop and
// resolution item ordered before the layer's host counts, a resolution item by the
// resolution effect's own rule.
std::pair<uint32_t, uint32_t> layer_mask_size(const std::vector<renderer::StackItem>& items,
                                              std::string_view layer_id, uint32_t width,
                                              uint32_t height, float scale = 1.0f);

std::expected<std::vector<uint8_t>, std::string> get_layer_mask_bytes(
    renderer::LastStackState& mirror, image::ImageStateManager& images,
    renderer::EffectCache* cache, effects::AppHandle* app, std::string_view layer_id);

void register_layer_mask_command(shell::Dispatcher& dispatcher, image::ImageStateManager& images);

}  // namespace quorvane::commands
