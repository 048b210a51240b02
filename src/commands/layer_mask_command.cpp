/*
 * Answers with the mask of one layer, rendered at the size the image has where that layer sits in
 * the stack. The stack, its scale and its size come from the last render's mirror and are copied
 * under its lock, so rendering happens without the lock. The size is found by walking the items
 * below the layer and applying each crop and resolution change. A mask whose source is the image
 * also gets the layer's own output as a base where that can be produced; without it the mask is
 * still rendered.
 */
#include "commands/layer_mask_command.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "assets/asset_decode.h"
#include "commands/render_commands.h"
#include "effects/dispatch/app_handle.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/transform/crop_parameters.h"
#include "effects/transform/resolution_parameters.h"
#include "effects/transform/resolution_target.h"
#include "logging/log.h"
#include "renderer/render/stack_queries.h"
#include "renderer/render/stack_walk.h"
#include "shell/control_input_commands.h"

namespace quorvane::commands {

namespace {

using renderer::StackItem;
constexpr std::string_view kTarget = "quorvane_lib::commands::render";
constexpr uint32_t kMaxSide = 16384;

// round(v) half away from zero, below 0 as 0 and above u32 as u32; NaN as 0.
uint32_t round_u32(double v) {
  // Written as a negated comparison because every comparison with NaN is false, so NaN lands here
  // together with zero and negative values.
  if (!(v > 0.0)) return 0;
  const double r = std::round(v);
  // The limit is tested before the cast, since converting a double outside the range of uint32_t
  // is undefined behaviour.
  return r >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(r);
}

// Keeps a side from vanishing or growing without bound: 0.4 rounds to 0 and becomes 1, 0.5 rounds
// to 1, and 20000 becomes 16384.
uint32_t side_clamp(double v) { return std::clamp<uint32_t>(round_u32(v), 1, kMaxSide); }

int32_t order_of(const StackItem& item) {
  return std::visit([](const auto& d) { return d.order; }, item.value);
}

// The pointer leads into `item` and is valid only as long as that item; the optional it points to
// may be empty.
const std::optional<renderer::MaskGroup>* mask_of(const StackItem& item) {
  return std::visit([](const auto& d) { return &d.mask; }, item.value);
}

// True when the item is the layer itself, a group with the layer among its children, or a
// non-effect item whose mask stack contains it. The size walk stops at such an item.
bool is_host(const StackItem& item, std::string_view id) {
  if (std::visit([](const auto& d) -> std::string_view { return d.id; }, item.value) == id) {
    return true;
  }
  if (const auto* g = std::get_if<renderer::GroupDescriptor>(&item.value)) {
    if (renderer::stack_contains_layer(g->children, id)) return true;
  }
  // An effect counts as host only by its own id. A layer found inside an effect's mask does not
  // make the effect its host, so the size walk continues past it.
  if (std::holds_alternative<renderer::EffectDescriptor>(item.value)) return false;
  const auto* mask = mask_of(item);
  return mask->has_value() && renderer::stack_contains_layer((*mask)->children, id);
}

// Updates `w` and `h` to the size after this effect. Other effect types, and parameters that do
// not parse, leave both unchanged. The canvas size and `scale` matter only to the resolution
// branch.
void apply_size_item(const renderer::EffectDescriptor& e, uint32_t canvas_w, uint32_t canvas_h,
                     float scale, uint32_t& w, uint32_t& h) {
  if (e.type == "crop") {
    auto p = effects::parse_crop_parameters(qj::Value(e.parameters));
    if (!p) return;
    // The absolute value is used because a negative scale still covers a positive extent. For
    // example, 4000x3000 with scales -0.5 and 0.5 gives 2000x1500.
    const float nw = static_cast<float>(w) * std::fabs(p->transform.scale.x);
    const float nh = static_cast<float>(h) * std::fabs(p->transform.scale.y);
    w = side_clamp(std::isnan(nw) ? 0.0 : nw);
    h = side_clamp(std::isnan(nh) ? 0.0 : nh);
    // A quarter turn exchanges the sides after scaling, so the scales apply to the axes before the
    // turn: 2000x1500 becomes 1500x2000.
    if (p->canvasRotate == effects::CanvasRotation::cw90 ||
        p->canvasRotate == effects::CanvasRotation::ccw90) {
      std::swap(w, h);
    }
  } else if (e.type == "resolution") {
    // The resolution effect's own rule: "fixed" sizes follow the render scale and
    // "original" scales the canvas.
    auto p = effects::parse_resolution_parameters(qj::Value(e.parameters));
    if (!p) return;
    std::tie(w, h) = effects::compute_resolution_target(w, h, canvas_w, canvas_h, *p, scale);
  }
}

// The quick mask's base: the layer's own output, or none.
std::optional<std::vector<uint8_t>> quick_mask_base(const std::vector<StackItem>& items,
                                                    std::string_view layer_id, float scale,
                                                    uint32_t wm, uint32_t hm, uint32_t w,
                                                    uint32_t h, image::ImageStateManager& images,
                                                    renderer::EffectCache* cache,
                                                    effects::AppHandle* app) {
  // `k` starts at the item count as the mark for "not found". Only top-level ids are compared, so
  // a layer nested in a group or mask gets no base.
  size_t k = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (std::visit([](const auto& d) -> std::string_view { return d.id; }, items[i].value) ==
        layer_id) {
      k = i;
      break;
    }
  }
  if (k == items.size()) return std::nullopt;
  const std::string id(layer_id);
  // Holds the items before the host in list order, without the host, whose effect is applied
  // separately to their rendered pixels.
  const std::vector<StackItem> prefix(items.begin(), items.begin() + static_cast<long>(k));
  auto rendered = renderer::render_stack_to_pixels(prefix, scale, app, images, cache, false,
                                                   nullptr, 0, std::nullopt, nullptr);
  if (!rendered || !rendered->bytes) {
    QV_WARN(kTarget, "quick-mask: prefix render failed; falling back", {"layer_id", id},
            {"host_idx", k},
            {"error", rendered ? std::string("no pixels") : rendered.error()});
  } else if (const auto* e = std::get_if<renderer::EffectDescriptor>(&items[k].value)) {
    effects::DispatchRequest req;
    req.effect_type = e->type;
    req.pixels = *rendered->bytes;
    req.width = rendered->width;
    req.height = rendered->height;
    // The canvas size stays that of the whole image, while `width` and `height` above are those of
    // the pixels handed in, which a crop in the prefix may have changed.
    req.canvas_width = wm;
    req.canvas_height = hm;
    req.parameters = &e->parameters;
    req.app = app;
    req.effect_id = e->id;
    req.render_scale = scale;
    auto out = effects::dispatch_effect(req);
    if (out) return std::move(out->pixels);
    QV_WARN(kTarget, "quick-mask: host effect apply failed; falling back", {"layer_id", id},
            {"host_idx", k}, {"error", out.error()});
  }
  // A group, 3D scene or portal host, or a failure: only the first layer has a fallback.
  if (k != 0) return std::nullopt;
  auto source = images.scaled_pixels(scale);
  if (!source) {
    QV_WARN(kTarget, "quick-mask: source-image fallback failed", {"layer_id", id},
            {"error", source.error()});
    return std::nullopt;
  }
  // The fallback must match the mask's size at four bytes per pixel: a 100x50 mask needs 20000
  // bytes. Widening `w` first keeps the product out of 32-bit arithmetic where size_t is wider.
  if (source->size() != size_t{w} * h * 4) {
    QV_WARN(kTarget, "quick-mask: source-image fallback dim mismatch", {"layer_id", id});
    return std::nullopt;
  }
  return std::move(*source);
}

// Prefixes the mask with width and height, four bytes each, lowest byte first. A width of 300 is
// written as 44, 1, 0, 0, since 300 = 1 * 256 + 44. The mask bytes start at offset 8.
std::vector<uint8_t> answer(uint32_t w, uint32_t h, std::span<const uint8_t> mask) {
  std::vector<uint8_t> out(8);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(w >> (8 * i));
    out[4 + i] = static_cast<uint8_t>(h >> (8 * i));
  }
  out.insert(out.end(), mask.begin(), mask.end());
  return out;
}

}  // namespace

// Gives the size entering the layer's host: the walk stops before the host, so its own crop or
// resolution does not count. If no item hosts the layer, every item is walked. `width` and
// `height` serve both as the starting size and as the unchanging canvas size.
std::pair<uint32_t, uint32_t> layer_mask_size(const std::vector<StackItem>& items,
                                              std::string_view layer_id, uint32_t width,
                                              uint32_t height, float scale) {
  std::vector<StackItem> sorted = items;
  // Sorting a copy leaves the caller's list alone, and the stable sort keeps items of equal order
  // in their list order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const StackItem& a, const StackItem& b) {
    return order_of(a) < order_of(b);
  });
  uint32_t w = width, h = height;
  for (const StackItem& item : sorted) {
    if (is_host(item, layer_id)) break;
    if (const auto* e = std::get_if<renderer::EffectDescriptor>(&item.value)) {
      apply_size_item(*e, width, height, scale, w, h);
    }
  }
  return {w, h};
}

std::expected<std::vector<uint8_t>, std::string> get_layer_mask_bytes(
    renderer::LastStackState& mirror, image::ImageStateManager& images,
    renderer::EffectCache* cache, effects::AppHandle* app, std::string_view layer_id) {
  std::vector<StackItem> items;
  float scale = 1.0f;
  uint32_t w0 = 0, h0 = 0;
  {
    auto guard = mirror.data.lock("LastStackState poisoned");
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (!(*guard)->items) return renderer::empty_mask_response();
    // Copied so that the renders below run after the lock is released, on a stack, scale and size
    // that belong together.
    items = *(*guard)->items;
    scale = (*guard)->scale;
    w0 = (*guard)->width;
    h0 = (*guard)->height;
  }
  const auto mask = renderer::find_layer_mask(items, layer_id);
  // A mask with no children at all also ends here, because none_of is true for an empty range.
  if (!mask || mask->disabled ||
      std::none_of(mask->children.begin(), mask->children.end(),
                   renderer::stack_item_has_enabled_content)) {
    return renderer::empty_mask_response();
  }
  // The mirror holds the size of the render's output, after every crop and resolution item;
  // the walk starts from the canvas (the source image at the mirror's scale), so the layer's
  // size is counted from there. Without a source image the mirror size stands in.
  uint32_t wm = std::max<uint32_t>(1, w0), hm = std::max<uint32_t>(1, h0);
  if (const auto dims = images.dimensions()) {
    wm = renderer::scaled_side(dims->first, scale);
    hm = renderer::scaled_side(dims->second, scale);
  }
  const auto [w, h] = layer_mask_size(items, layer_id, wm, hm, scale);

  // The context below stores only a raw pointer to the services, so this shared pointer must stay
  // in scope until the mask is rendered.
  const std::shared_ptr<const renderer::WalkServices> services =
      renderer::registered_walk_services();
  renderer::StackWalkContext ctx;
  ctx.app = app;
  ctx.cache = cache;
  ctx.services = services.get();
  ctx.source_generation = images.generation();
  ctx.scale = scale;
  ctx.canvas_width = wm;
  ctx.canvas_height = hm;
  ctx.live_source = std::any_of(items.begin(), items.end(), renderer::stack_uses_live_source);
  std::optional<std::vector<uint8_t>> base;
  // The base may cost a render of everything before the host, so it is made only for a mask that
  // starts from the image.
  if (mask->source == renderer::MaskSource::image && !items.empty()) {
    base = quick_mask_base(items, layer_id, scale, wm, hm, w, h, images, cache, app);
  }
  // `base` stays owned by this function and is passed by pointer; null tells the renderer there is
  // none.
  auto rendered = renderer::render_field_stack_source(*mask, w, h, ctx, layer_id,
                                                      base ? &*base : nullptr);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  return answer(w, h, rendered->mask.bytes);
}

void register_layer_mask_command(shell::Dispatcher& dispatcher, image::ImageStateManager& images) {
  (void)dispatcher.register_command(
      "get_layer_mask_bytes", [&images](shell::CommandCall& call) -> shell::CommandResult {
        auto id = call.arg<std::string>("layerId");
        if (!id) return std::unexpected(std::move(id.error()));
        RenderStates& states = render_states();
        // The effects of the mask's renders see the application as those of a render do:
        // their events go to every web view and their assets (a displacement map, for one)
        // come from the managed asset store, decoded for the source image's colour space.
        effects::AppHandle app(
            [](std::string_view event, std::string_view payload) {
              (void)shell::shell_lifecycle().framework->emit(event, payload, {});
            },
            quorvane::assets::managed_decoded_image_lookup());
        app.set_canvas_color_space(images.color_space());
        // `app` is a local passed by address, which works because the bytes are complete when this
        // call returns. The stack mirror and effect cache come from the shared render states.
        auto bytes = get_layer_mask_bytes(states.last_stack, images, &states.cache, &app, *id);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return shell::Answer::from_bytes(std::move(*bytes));
      });
}

}  // namespace quorvane::commands
