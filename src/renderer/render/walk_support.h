// What the two stack walks share: the CPU walk of stack_walk.h and the GPU-resident walk of
// renderer/resident/resident_walk.h read items, build cache keys and record checkpoints
// through these, so that both compute the same keys and share entries of the effect cache.
//
// The checkpoint helpers take either walk's checkpoint store: a type with a map `entries`
// from item id to an entry with a `key` text.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/sip_hasher.h"
#include "renderer/cache/effect_cache.h"
#include "renderer/render/stack_walk.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::renderer {

// The root context of a render, built from its request and options the same way by every
// walker (render_entry.h holds both types).
struct StackRenderRequest;
struct StackRenderOptions;
StackWalkContext root_walk_context(const StackRenderRequest& request,
                                   const StackRenderOptions& options);

// Feeds, for every enabled video image inside the item (group children, active masks), its
// id and the frame index shown at `time` (0x01 and the index, or 0x00 before the layer
// starts), and sets `used`.
void hash_item_time_dependencies(const StackItem& item, double time, const WalkServices& services,
                                 base::SipHasher& hasher, bool& used);

// An effect through the CPU dispatcher on a frame's bytes: its fields resolved on the CPU
// (`upstream_temporal`: the walk's input or an earlier item is temporal), the site's CPU
// history when it is temporal, the dispatch services of the walk.
std::expected<effects::CpuFrame, std::string> dispatch_walk_effect(
    const EffectDescriptor& effect, std::span<const uint8_t> pixels, uint32_t width,
    uint32_t height, const StackWalkContext& ctx, const effects::RenderProgressReporter* scope,
    const std::optional<std::string>& site_key, bool upstream_temporal);

// The source image a 3D scene's targeted image field reads: none without one, the neutral
// grey frame for a disabled field stack, else the field stack rendered to grey (a stack whose
// source is the image draws over `frame`, the running frame).
std::expected<std::optional<std::vector<uint8_t>>, std::string> scene_field_image(
    const Scene3DDescriptor& scene, uint32_t width, uint32_t height, const StackWalkContext& ctx,
    const effects::RenderProgressReporter* scope, const std::vector<uint8_t>* frame);

namespace walk {

inline const std::optional<MaskGroup>& mask_of(const StackItem& item) {
  return std::visit([](const auto& d) -> const std::optional<MaskGroup>& { return d.mask; },
                    item.value);
}
inline bool enabled_of(const StackItem& item) {
  return std::visit([](const auto& d) { return d.enabled; }, item.value);
}
inline const std::string& id_of(const StackItem& item) {
  return std::visit([](const auto& d) -> const std::string& { return d.id; }, item.value);
}
// A mask is looked into when present, not disabled and some child has enabled content.
inline bool mask_has_enabled_content(const std::optional<MaskGroup>& mask) {
  if (!mask || mask->disabled) return false;
  return std::any_of(mask->children.begin(), mask->children.end(), stack_item_has_enabled_content);
}
inline bool is_temporal_effect(const EffectDescriptor& e) {
  return (e.type.size() > 8 && e.type.starts_with("temporal_")) ||
         effect_uses_temporal_frames(e.parameters);
}

// Whether what the walk has made so far may enter the effect cache: not once a video fetch of
// this render answered another frame than the one asked for (a frame held over in live
// playback), since the entry's key names the frame asked for.
inline bool media_frames_exact(const StackWalkContext& ctx) {
  return !ctx.substitute_media_mark ||
         video::video_source::substitute_media_frames() == *ctx.substitute_media_mark;
}

inline const WalkServices& services_of(const StackWalkContext& ctx) {
  static const WalkServices kNone;
  return ctx.services != nullptr ? *ctx.services : kNone;
}

// An item's composite settings: blend mode, sanitised opacity, channel opacity (portals have
// none).
struct Composite {
  std::optional<std::string> blend;
  float opacity = 1.0f;
  std::optional<pixel::ChannelOpacity> channels;
};
inline Composite composite_of(const StackItem& item) {
  return std::visit(
      [](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        Composite c{d.blendMode, pixel::sanitize_opacity(d.opacity.value_or(1.0f)), std::nullopt};
        if constexpr (!std::is_same_v<T, PortalDescriptor>) c.channels = d.channelOpacity;
        return c;
      },
      item.value);
}

// A site's stored history as dispatch frames, newest first.
inline std::vector<effects::CpuFrame> history_frames(const std::vector<StoredFrame>* stored) {
  std::vector<effects::CpuFrame> out;
  if (stored == nullptr) return out;
  out.reserve(stored->size());
  for (const StoredFrame& f : *stored) {
    out.push_back(
        effects::CpuFrame{f.bytes ? *f.bytes : std::vector<uint8_t>{}, f.width, f.height});
  }
  return out;
}

inline void report(const std::optional<effects::RenderProgressReporter>& scope, float fraction) {
  if (scope) effects::emit_render_progress(*scope, fraction);
}

// Feeds, for every enabled output portal inside the item, "portal-output", its id, its pair
// id and 0x01 with the key text of the pair's checkpoint (or 0x00), and sets `wrote`.
template <class Checkpoints>
void hash_checkpoint_reads(const StackItem& item, const Checkpoints& checkpoints,
                           base::SipHasher& hasher, bool& wrote) {
  if (!enabled_of(item)) return;
  if (const auto* p = std::get_if<PortalDescriptor>(&item.value)) {
    if (p->role == PortalRole::output) {
      wrote = true;
      hasher.write_text("portal-output");
      hasher.write_text(p->id);
      hasher.write_text(p->pairId);
      if (auto it = checkpoints.entries.find(p->pairId); it != checkpoints.entries.end()) {
        hasher.write_u8(1);
        hasher.write_text(it->second.key);
      } else {
        hasher.write_u8(0);
      }
    }
  } else if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    for (const StackItem& c : g->children) hash_checkpoint_reads(c, checkpoints, hasher, wrote);
  }
  const auto& mask = mask_of(item);
  if (mask_has_enabled_content(mask)) {
    for (const StackItem& c : mask->children) hash_checkpoint_reads(c, checkpoints, hasher, wrote);
  }
}

// True when an enabled portal input sits among the item's group children, at any depth. A
// cached frame of such an item would skip the input's checkpoint, and a portal output after
// the item would then draw nothing: with portals in the stack the item is walked again (its
// children still come from the cache) instead of being taken from the cache whole.
inline bool item_nests_portal_input(const StackItem& item) {
  const auto* g = std::get_if<GroupDescriptor>(&item.value);
  if (g == nullptr) return false;
  return std::any_of(g->children.begin(), g->children.end(), [](const StackItem& c) {
    if (!enabled_of(c)) return false;
    const auto* p = std::get_if<PortalDescriptor>(&c.value);
    return (p != nullptr && p->role == PortalRole::input) || item_nests_portal_input(c);
  });
}

// The item's checkpoint under its id; an input portal's also under its pair id, with the
// key "portal-" + pair id + "-" + key. `make(key)` builds the store's entry.
template <class Checkpoints, class Make>
void record_checkpoint_entry(Checkpoints& checkpoints, const StackItem& item,
                             const std::string& key, const Make& make) {
  checkpoints.entries.insert_or_assign(id_of(item), make(key));
  if (const auto* p = std::get_if<PortalDescriptor>(&item.value); p && p->role == PortalRole::input) {
    checkpoints.entries.insert_or_assign(p->pairId, make("portal-" + p->pairId + "-" + key));
  }
}

// The running key state of one list.
struct KeyState {
  base::SipHasher prefix;
  base::SipHasher time;
  bool time_used = false;
  bool temporal_seen = false;
  bool portal_seen = false;
};

// Feeds an item into the running key state of its list (its records, its time sources,
// whether it is temporal or reads a portal) and returns the state as it was before, which
// a group that is not self-contained keys its children's entry with; none for other items.
inline std::optional<KeyState> advance_key_state(KeyState& st, const StackItem& item,
                                                 const StackWalkContext& ctx, bool temporal) {
  std::optional<KeyState> before;
  if (const auto* g = std::get_if<GroupDescriptor>(&item.value); g && !g->selfContained) {
    before = st;
  }
  hash_stack_item(item, st.prefix);
  if (ctx.time) {
    hash_item_time_dependencies(item, *ctx.time, services_of(ctx), st.time, st.time_used);
  }
  if (temporal) st.temporal_seen = true;
  if (item_has_portal_output(item)) st.portal_seen = true;
  return before;
}

// The key of the list up to item `upto` (exclusive) at the given size: the prefix, the
// source generation, the size, the scale and a seed of the time sources, the portal reads
// and the temporal salt.
template <class Checkpoints>
std::string list_cache_key(const KeyState& st, const StackWalkContext& ctx,
                           const std::vector<StackItem>& items, size_t upto,
                           const Checkpoints& checkpoints, uint32_t width, uint32_t height) {
  uint64_t seed = ctx.source_frame;
  if (ctx.time) seed = st.time_used ? st.time.finish() : 0;
  if (st.portal_seen) {
    base::SipHasher h;
    h.write_u64(seed);
    bool wrote = false;
    for (size_t j = 0; j < upto; ++j) hash_checkpoint_reads(items[j], checkpoints, h, wrote);
    if (wrote) seed = h.finish();
  }
  const uint64_t s = st.temporal_seen || ctx.temporal_input ? ctx.temporal_salt : 0;
  seed = mix_temporal_salt(seed, s);
  return prefix_cache_key(st.prefix, ctx.source_generation, width, height, ctx.scale, seed);
}

// The walk settings of an item's mask: the item's progress scope, no target size, the
// given cache switch, and the upstream flag only for a mask drawn over the item's image.
inline StackWalkContext mask_walk_context(const StackWalkContext& ctx, const MaskGroup& mask,
                                          const effects::RenderProgressReporter* scope,
                                          bool use_cache, bool upstream_temporal) {
  StackWalkContext m = ctx;
  m.progress = scope;
  m.target_size.reset();
  m.use_cache = use_cache;
  m.temporal_input = mask.source == MaskSource::image && upstream_temporal;
  return m;
}

// How a mask's children are walked: progress under "mask:<label>" (none without a label or
// without progress), no target size, their count and the upstream flag. `ctx.progress`
// points into `scope`, so the value stays where `prepare_mask_children` filled it.
struct MaskChildren {
  MaskChildren() = default;
  MaskChildren(const MaskChildren&) = delete;
  MaskChildren& operator=(const MaskChildren&) = delete;

  StackWalkContext ctx;
  std::optional<effects::RenderProgressReporter> scope;
};
inline void prepare_mask_children(MaskChildren& out, const StackWalkContext& ctx,
                                  std::optional<std::string_view> label, size_t count,
                                  bool temporal_input) {
  if (label && ctx.progress != nullptr) {
    out.scope = effects::push_progress_scope(*ctx.progress, fmt::format("mask:{}", *label));
  }
  out.ctx = ctx;
  out.ctx.progress = out.scope ? &*out.scope : nullptr;
  out.ctx.target_size.reset();
  out.ctx.item_count = static_cast<uint32_t>(count);
  out.ctx.temporal_input = temporal_input;
}

// How a group's children are walked: their context (progress under the group's scope, their
// count, the cache switch, the upstream flag and for a self-contained group the target size
// of its last translate), the size they start at and their key prefix. `ctx.progress`
// points into `scope`, so the value stays where `prepare_group_children` filled it.
struct GroupChildren {
  GroupChildren() = default;
  GroupChildren(const GroupChildren&) = delete;
  GroupChildren& operator=(const GroupChildren&) = delete;

  StackWalkContext ctx;
  std::optional<effects::RenderProgressReporter> scope;
  std::pair<uint32_t, uint32_t> own;
  std::string prefix;
};

// `entry` names the frame entering a group that is not self-contained: "uncached" without
// caching, the list's salt text for the first item, else the key of the list before it.
inline void prepare_group_children(GroupChildren& out, const GroupDescriptor& g,
                                   const StackWalkContext& ctx,
                                   const std::optional<effects::RenderProgressReporter>& scope,
                                   bool child_cache, uint32_t width, uint32_t height,
                                   bool upstream_temporal, const std::string& entry) {
  out.ctx = ctx;
  if (scope) out.scope = effects::push_progress_scope(*scope, g.id);
  out.ctx.progress = out.scope ? &*out.scope : nullptr;
  out.ctx.item_count = static_cast<uint32_t>(g.children.size());
  out.ctx.use_cache = child_cache;
  out.own = {width, height};
  if (g.selfContained) {
    out.own = self_contained_group_size(g, width, height, ctx.canvas_width, ctx.canvas_height,
                                        ctx.scale);
    out.prefix = fmt::format("self-contained-{}-{}x{}-target-{}", g.id, out.own.first,
                             out.own.second,
                             g.renderLocalOutput ? std::string("local")
                                                 : fmt::format("{}x{}", width, height));
    out.ctx.target_size =
        g.renderLocalOutput ? std::nullopt : std::optional(std::pair{width, height});
    out.ctx.temporal_input = false;
  } else {
    out.prefix = "group-in-" + g.id + "-" + entry;
    out.ctx.temporal_input = upstream_temporal;
  }
}

// The `entry` text of a group at item `i` of a list (see prepare_group_children); none is
// needed for a self-contained group.
template <class Checkpoints>
std::string group_entry_text(const GroupDescriptor& g, bool caching, size_t i,
                             const std::string& salt_text, const std::optional<KeyState>& before,
                             const StackWalkContext& ctx, const std::vector<StackItem>& items,
                             const Checkpoints& checkpoints, uint32_t width, uint32_t height) {
  if (g.selfContained) return {};
  if (!caching) return "uncached";
  if (i == 0) return salt_text;
  return list_cache_key(*before, ctx, items, i, checkpoints, width, height);
}

}  // namespace walk
}  // namespace quorvane::renderer
