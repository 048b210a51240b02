/*
 * Sizes and checks the canvas of an animated run, renders a list of items over a canvas, and uses
 * both to render a stack's unchanging leading items once. build_stable_prefix_snapshot gets the
 * canvas sides from animation_canvas_side, checks them before the background fill allocates, then
 * hands the prefix to render_frame_items. Each render makes an effect cache of its own, so calls
 * share none. Failures take two routes: an oversized canvas throws, while a missing image, a bad
 * prefix length or a failed render comes back as error text.
 */
#include "animation/snapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "logging/log.h"
#include "pixel/frame_pool.h"
#include "renderer/render/render_entry.h"
#include "renderer/stack/stack_normalize.h"

namespace quorvane::animation {

uint32_t animation_canvas_side(uint32_t side, float scale) {
  // Both range tests below must precede the cast, because converting a NaN, a negative or a value
  // from 2^32 up to uint32_t is undefined. UINT32_MAX has no exact float, so the upper test
  // compares with 2^32. A side of 5 at scale 0.5 gives 2.5, so 2.
  const float v = std::floor(static_cast<float>(side) * scale);
  if (!(v >= 1.0f)) return 1;  // NaN included
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

void check_animation_canvas(uint32_t width, uint32_t height, uint32_t source_width,
                            uint32_t source_height) {
  // Both sides must fit: a canvas wider than the source but lower still goes to the render size
  // check. A 1920x1080 source at 0.5 gives 960x540 and stays in this branch.
  if (width <= source_width && height <= source_height) {
    (void)pixel::rgba_frame_bytes(width, height);  // throws for a canvas no buffer can hold
    return;
  }
  renderer::check_render_size(width, height);
}

std::vector<StackItem> prune_disabled_stack_items(const std::vector<StackItem>& items) {
  return renderer::normalize_stack_items(items);
}

std::expected<renderer::WalkFrame, std::string> render_frame_items(
    const std::vector<StackItem>& items, const FrameRenderRequest& request,
    const FrameRenderServices& services) {
  renderer::EffectCache cache({}, renderer::kEffectCacheMaxBytes, renderer::kEffectCacheMaxEntries);
  renderer::StackWalkContext ctx;
  ctx.time = request.time;
  ctx.app = services.app;
  ctx.cache = &cache;
  ctx.use_cache = false;
  ctx.source_frame = request.video_frame;
  ctx.source_generation = request.pass;
  ctx.temporal = request.temporal;
  ctx.scale = request.scale;
  ctx.canvas_width = request.output_width;
  ctx.canvas_height = request.output_height;
  ctx.item_count = static_cast<uint32_t>(std::min<size_t>(items.size(), UINT32_MAX));
  ctx.cache_read_only = true;
  ctx.temporal_input = false;
  // Without services of its own the render takes the editor's registered ones.
  const auto registered =
      services.walk != nullptr ? nullptr : renderer::registered_walk_services();
  // `registered` owns the services behind this raw pointer, so it has to stay in scope until the
  // render returns.
  ctx.services = services.walk != nullptr ? services.walk : registered.get();
  const renderer::WalkFrame canvas{request.canvas, request.canvas_width, request.canvas_height};
  return renderer::render_stack_cached_root(items, canvas, ctx, std::nullopt);
}

std::expected<std::optional<StablePrefixSnapshot>, std::string> build_stable_prefix_snapshot(
    const std::vector<StackItem>& pruned, std::optional<size_t> first_time_varying, float scale,
    const FrameRenderServices& services, const image::ImageStateManager& image_state) {
  // The index of the first changing item is also the prefix length: index 3 leaves items 0, 1 and
  // 2.
  const size_t prefix_len = first_time_varying.value_or(pruned.size());
  if (prefix_len > pruned.size()) {
    return std::unexpected("stable prefix of " + std::to_string(prefix_len) +
                           " items exceeds the stack of " + std::to_string(pruned.size()));
  }
  if (prefix_len == 0) return std::optional<StablePrefixSnapshot>{};
  const auto dims = image_state.dimensions();
  if (!dims) return std::unexpected(std::string("No image loaded"));
  const uint32_t width = animation_canvas_side(dims->first, scale);
  const uint32_t height = animation_canvas_side(dims->second, scale);
  // A scale from the page may ask for any size: a canvas too large throws before it is
  // allocated.
  check_animation_canvas(width, height, dims->first, dims->second);
  auto canvas = renderer::share_bytes(
      renderer::fill_canvas_pixels(image_state.background(), width, height));

  const std::vector<StackItem> prefix(pruned.begin(),
                                      pruned.begin() + static_cast<std::ptrdiff_t>(prefix_len));
  // Time, temporal context, video frame and pass keep their defaults, as the prefix is rendered
  // once for every moment.
  FrameRenderRequest request;
  request.canvas = std::move(canvas);
  request.canvas_width = width;
  request.canvas_height = height;
  request.output_width = width;
  request.output_height = height;
  request.scale = scale;
  auto frame = render_frame_items(prefix, request, services);
  if (!frame) return std::unexpected(std::move(frame.error()));
  // Read before the return below moves the bytes out of the frame.
  const uint64_t bytes = frame->bytes ? frame->bytes->size() : 0;
  QV_DEBUG("quorvane::render::animation", "stable-prefix snapshot built",
           {"prefix_len", static_cast<uint64_t>(prefix_len)}, {"width", frame->width},
           {"height", frame->height}, {"bytes", bytes});
  return StablePrefixSnapshot{std::move(frame->bytes), prefix_len, frame->width, frame->height};
}

}  // namespace quorvane::animation
