// The frame helpers every animated run shares (previews, the preview warm-up, exports, the
// live pump): the render form of a stack, one frame's render of an item list over a canvas,
// and the stable-prefix snapshot, the leading items that do not change over time rendered
// once so that each frame renders only the items behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "effects/dispatch/app_handle.h"
#include "image/image_state.h"
#include "renderer/cache/effect_cache.h"
#include "renderer/render/stack_walk.h"
#include "renderer/render/temporal.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::animation {

using renderer::SharedBytes;
using renderer::StackItem;

// What a frame render reaches beyond its items: the application handle and the walk's
// services (null: the editor's own).
struct FrameRenderServices {
  effects::AppHandle* app = nullptr;
  const renderer::WalkServices* walk = nullptr;
};

struct StablePrefixSnapshot {
  SharedBytes pixels;  // never written once built
  size_t prefix_len = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A side of an animated run's canvas at a scale: floor(side x scale) computed in 32-bit floats,
// at least 1 (a NaN product too), saturated to the u32 range. The single-precision product
// matters: 1920 at scale 0.7 gives 1344 (in double precision it would give 1343).
uint32_t animation_canvas_side(uint32_t side, float scale);

// Throws for a canvas of an animated run that no buffer can hold, and for one that a scale
// above 1 has made larger than the source image and larger than any render may be ("render
// size WxH is too large"). A canvas that fits within the source image passes: the source's
// own size was accepted when it was made.
void check_animation_canvas(uint32_t width, uint32_t height, uint32_t source_width,
                            uint32_t source_height);

// Disabled items dropped (groups left without children with them), survivors stably sorted
// by `order` at every level: the stack renderer's render form (`normalize_stack_items`),
// so that single renders, previews, the warm-up and exports prune alike.
std::vector<StackItem> prune_disabled_stack_items(const std::vector<StackItem>& items);

struct FrameRenderRequest {
  SharedBytes canvas;  // RGBA8, canvas_width x canvas_height; not written
  uint32_t canvas_width = 0;
  uint32_t canvas_height = 0;
  uint32_t output_width = 0;
  uint32_t output_height = 0;
  float scale = 1.0f;
  uint64_t video_frame = 0;
  uint64_t pass = 0;  // 1 for animation frames, 0 for the prefix snapshot
  std::optional<double> time;
  renderer::TemporalRenderContext* temporal = nullptr;
};

// Renders `items` over the canvas with an effect cache of its own (512 MiB, 512 entries)
// and cache keys off; the renderer's frame or error text unchanged.
std::expected<renderer::WalkFrame, std::string> render_frame_items(
    const std::vector<StackItem>& items, const FrameRenderRequest& request,
    const FrameRenderServices& services);

// None when the prefix is empty (the image state is then not read). `first_time_varying`
// none means the whole list. "No image loaded" without a source image; a prefix longer than
// the list is refused.
std::expected<std::optional<StablePrefixSnapshot>, std::string> build_stable_prefix_snapshot(
    const std::vector<StackItem>& pruned, std::optional<size_t> first_time_varying, float scale,
    const FrameRenderServices& services, const image::ImageStateManager& image_state);

}  // namespace quorvane::animation
