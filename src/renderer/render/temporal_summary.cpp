/*
 * Walks a layer stack depth first and folds what it finds into one summary. The summary is shared
 * by reference through the whole walk and only gains ids or has flags set. The `reshaped` flag is
 * passed by value and handed back, so each visitor settles whether a reshape inside its item
 * reaches the items after it. Groups and masks call back into `collect_temporal_effect_sites`, so
 * nested lists are sorted and filtered like the root.
 */
#include "renderer/render/temporal_summary.h"

#include <algorithm>
#include <string_view>

#include "effects/dispatch/resident_eligibility.h"
#include "effects/image_layer/image_parameters.h"
#include "effects/temporal/temporal_history.h"

namespace quorvane::renderer {
namespace {

bool is_reshaping_kind(std::string_view type) {
  return type == "crop" || type == "resolution" || type == "ai_edit" || type == "ai_outpaint";
}

// The flag the mask's children end with is dropped: a crop inside a mask counts for later children
// of that mask, not for the items after the layer.
void walk_mask(const std::optional<MaskGroup>& mask, TemporalStackSummary& summary,
               bool reshaped) {
  if (mask && !mask->disabled) (void)collect_temporal_effect_sites(mask->children, summary, reshaped);
}

void add_video(const EffectDescriptor& e, TemporalStackSummary& summary) {
  if (e.type != "image" && e.type != "ai_image" && e.type != "ai_video") return;
  const auto p = effects::parse_image_parameters(e.parameters);
  if (!p || p->sourceKind != effects::ImageSourceKind::video || !p->videoId || p->videoId->empty()) {
    return;
  }
  auto& ids = summary.video_ids;
  if (std::find(ids.begin(), ids.end(), *p->videoId) == ids.end()) ids.push_back(*p->videoId);
}

bool visit_effect(const EffectDescriptor& e, TemporalStackSummary& summary, bool reshaped) {
  add_video(e, summary);
  const bool temporal = effects::is_temporal_effect_kind(e.type);
  if (effects::is_temporal_history_kind(e.type)) summary.uses_history_ring = true;
  // A temporal kind never sets this flag, even when its parameters ask for earlier frames.
  if (!temporal && (e.type.starts_with("temporal_") ||
                    effects::effect_uses_temporal_frames(e.parameters))) {
    summary.uses_temporal_frames = true;
  }
  // Tested before the effect's own type updates the flag, so a reshape counts only for what
  // follows, including the effect's own mask. From a false flag, a crop and then a temporal kind
  // set `temporal_after_reshape`; the reverse order does not.
  if (temporal && reshaped) summary.temporal_after_reshape = true;
  if (is_reshaping_kind(e.type)) reshaped = true;
  walk_mask(e.mask, summary, reshaped);
  return reshaped;
}

bool visit_group(const GroupDescriptor& g, TemporalStackSummary& summary, bool reshaped) {
  const bool isolated = g.selfContained && g.resolutionSource != ResolutionSource::automatic;
  const bool inner = collect_temporal_effect_sites(g.children, summary, isolated ? false : reshaped);
  // A self-contained group without local output leaves the incoming flag as it was. One with local
  // output replaces it: if isolated and free of reshaping children, it turns an incoming true into
  // false.
  if (!g.selfContained || g.renderLocalOutput) reshaped = inner;
  walk_mask(g.mask, summary, reshaped);
  return reshaped;
}

bool visit_scene(const Scene3DDescriptor& s, TemporalStackSummary& summary, bool reshaped) {
  for (const Scene3DNode& child : s.children) {
    if (child.enabled && effects::effect_uses_temporal_frames(child.parameters)) {
      summary.uses_temporal_frames = true;
      break;
    }
  }
  walk_mask(s.mask, summary, reshaped);
  return reshaped;
}

int32_t order_of(const StackItem& item) {
  return std::visit([](const auto& d) { return d.order; }, item.value);
}

bool enabled_of(const StackItem& item) {
  return std::visit([](const auto& d) { return d.enabled; }, item.value);
}

}  // namespace

bool collect_temporal_effect_sites(const std::vector<StackItem>& items,
                                   TemporalStackSummary& summary, bool reshaped) {
  std::vector<const StackItem*> ordered;
  ordered.reserve(items.size());
  for (const StackItem& item : items) ordered.push_back(&item);
  // Sorting pointers leaves the caller's list untouched.
  std::stable_sort(ordered.begin(), ordered.end(), [](const StackItem* a, const StackItem* b) {
    return order_of(*a) < order_of(*b);
  });
  for (const StackItem* item : ordered) {
    if (!enabled_of(*item)) continue;
    if (const auto* e = std::get_if<EffectDescriptor>(&item->value)) {
      reshaped = visit_effect(*e, summary, reshaped);
    } else if (const auto* g = std::get_if<GroupDescriptor>(&item->value)) {
      reshaped = visit_group(*g, summary, reshaped);
    } else if (const auto* s = std::get_if<Scene3DDescriptor>(&item->value)) {
      reshaped = visit_scene(*s, summary, reshaped);
    } else if (const auto* p = std::get_if<PortalDescriptor>(&item->value)) {
      walk_mask(p->mask, summary, reshaped);
    }
  }
  return reshaped;
}

}  // namespace quorvane::renderer
