/*
 * Answers lookups by recursing over the item variant: small visitors read the fields the
 * alternatives share, and the searches then go into group children and mask children. The id
 * searches look at disabled items too, while the video question stops at a disabled item or mask.
 * Nothing is modified; the mask lookup copies the mask it finds.
 */
#include "renderer/render/stack_queries.h"

namespace quorvane::renderer {
namespace {

// The explicit reference return type keeps the visitor from copying the mask; the reference points
// into `item` and lives as long as it does.
const std::optional<MaskGroup>& mask_of(const StackItem& item) {
  return std::visit([](const auto& d) -> const std::optional<MaskGroup>& { return d.mask; },
                    item.value);
}
const std::string& id_of(const StackItem& item) {
  return std::visit([](const auto& d) -> const std::string& { return d.id; }, item.value);
}
bool enabled_of(const StackItem& item) {
  return std::visit([](const auto& d) { return d.enabled; }, item.value);
}

}  // namespace

bool stack_uses_video_source(const StackItem& item) {
  if (!enabled_of(item)) return false;
  if (const auto* e = std::get_if<EffectDescriptor>(&item.value)) {
    if ((e->type == "image" || e->type == "ai_image" || e->type == "ai_video") &&
        e->parameters.is_object()) {
      auto kind = e->parameters.find("sourceKind");
      auto video = e->parameters.find("videoId");
      if (kind != e->parameters.end() && kind->is_string() &&
          kind->get_ref<const std::string&>() == "video" && video != e->parameters.end() &&
          video->is_string() && !video->get_ref<const std::string&>().empty()) {
        return true;
      }
    }
  } else if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    for (const StackItem& c : g->children) {
      if (stack_uses_video_source(c)) return true;
    }
  }
  // Reached by effects that are no video source themselves and by groups without one, since the
  // mask of such an item can still play a video.
  const auto& mask = mask_of(item);
  if (mask && !mask->disabled) {
    for (const StackItem& c : mask->children) {
      if (stack_uses_video_source(c)) return true;
    }
  }
  return false;
}

bool stack_contains_layer(const std::vector<StackItem>& items, std::string_view id) {
  for (const StackItem& item : items) {
    if (id_of(item) == id) return true;
    if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
      if (stack_contains_layer(g->children, id)) return true;
    }
    const auto& mask = mask_of(item);
    if (mask && stack_contains_layer(mask->children, id)) return true;
  }
  return false;
}

namespace {

// The matching item's mask, with the outer optional telling whether an item matched.
std::optional<std::optional<MaskGroup>> find_mask(const std::vector<StackItem>& items,
                                                  std::string_view id) {
  for (const StackItem& item : items) {
    // A match ends the search even when it has no mask: the outer optional is then set and the
    // inner one empty, so a later item with the same id is not consulted.
    if (id_of(item) == id) return mask_of(item);
    if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
      if (auto found = find_mask(g->children, id)) return found;
    }
    const bool scene_or_portal = std::holds_alternative<Scene3DDescriptor>(item.value) ||
                                 std::holds_alternative<PortalDescriptor>(item.value);
    const auto& mask = mask_of(item);
    if (scene_or_portal && mask) {
      if (auto found = find_mask(mask->children, id)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<MaskGroup> find_layer_mask(const std::vector<StackItem>& items, std::string_view id) {
  auto found = find_mask(items, id);
  // No match and a match without a mask both come back as none here.
  return found ? *found : std::nullopt;
}

std::vector<uint8_t> empty_mask_response() {
  return std::vector<uint8_t>(8, 0);
}

}  // namespace quorvane::renderer
