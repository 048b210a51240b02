/*
 * Prepares a layer stack for drawing and applies small edits to it. Normalisation works on copies:
 * the list function passes each item through the item function, which calls the list function
 * again for a group's children, so pruning runs from the leaves upward. The patch and the media
 * filter instead change the caller's vector and recurse into the same child lists.
 */
#include "renderer/stack/stack_normalize.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace quorvane::renderer {

namespace {

int32_t item_order(const StackItem& item) {
  return std::visit([](const auto& d) { return d.order; }, item.value);
}

}  // namespace

std::optional<StackItem> normalize_stack_item(const StackItem& item) {
  if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    if (!g->enabled) return std::nullopt;
    // Children go first because their result decides the group's fate: a group that holds only a
    // group of disabled items vanishes with it.
    std::vector<StackItem> children = normalize_stack_items(g->children);
    if (children.empty()) return std::nullopt;
    GroupDescriptor copy = *g;
    copy.children = std::move(children);
    return StackItem{std::move(copy)};
  }
  const bool enabled = std::visit([](const auto& d) { return d.enabled; }, item.value);
  if (!enabled) return std::nullopt;
  return item;
}

std::vector<StackItem> normalize_stack_items(const std::vector<StackItem>& items) {
  std::vector<StackItem> out;
  out.reserve(items.size());
  for (const StackItem& item : items) {
    if (auto n = normalize_stack_item(item)) out.push_back(std::move(*n));
  }
  // Items of equal order keep their input sequence: orders 2, 1, 1 come out as the second item,
  // the third, then the first.
  std::stable_sort(out.begin(), out.end(), [](const StackItem& a, const StackItem& b) {
    return item_order(a) < item_order(b);
  });
  return out;
}

bool apply_composite_patch(std::vector<StackItem>& items, std::string_view id,
                           const LayerCompositeState& patch) {
  for (StackItem& item : items) {
    bool matched = false;
    std::visit(
        [&](auto& d) {
          using T = std::decay_t<decltype(d)>;
          if (d.id.size() != id.size() || d.id != id) return;
          matched = true;
          d.enabled = patch.enabled;
          d.opacity = patch.opacity;
          d.blendMode = patch.blendMode;
          if constexpr (!std::is_same_v<T, PortalDescriptor>)
            d.channelOpacity = patch.channelOpacity;
        },
        item.value);
    // Stopping here leaves a later item with the same id unchanged.
    if (matched) return true;
    if (auto* g = std::get_if<GroupDescriptor>(&item.value)) {
      if (apply_composite_patch(g->children, id, patch)) return true;
    }
  }
  return false;
}

void strip_media_effects(std::vector<StackItem>& items) {
  static constexpr std::string_view kMedia[] = {"image", "ai_image", "ai_edit", "ai_outpaint",
                                                "ai_video"};
  // Only effects are erased, so a group that the recursion below empties stays in the list.
  std::erase_if(items, [](const StackItem& item) {
    const auto* e = std::get_if<EffectDescriptor>(&item.value);
    return e != nullptr && std::ranges::find(kMedia, e->type) != std::end(kMedia);
  });
  for (StackItem& item : items) {
    if (auto* g = std::get_if<GroupDescriptor>(&item.value)) strip_media_effects(g->children);
  }
}

}  // namespace quorvane::renderer
