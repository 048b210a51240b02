/*
 * Writes sampled animation values into layer items, matched by id, and leaves out what ends up
 * disabled. apply_animation_to_layers copies the tail of the list, apply_track_values changes that
 * copy in place, going down into groups, masks and 3D scene nodes, and pruning comes last because
 * an entry can switch an item on or off. Each plain pair is first offered to the item's own
 * settings; the rest goes into an effect's JSON parameters or, for a 3D scene, into a JSON image
 * of the item that is parsed back. The only shared state is a per-thread count of those images.
 */
#include "animation/apply.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "animation/json_path.h"
#include "animation/snapshot.h"

namespace quorvane::animation {

namespace {

using renderer::EffectDescriptor;
using renderer::GroupDescriptor;
using renderer::PortalDescriptor;
using renderer::Scene3DDescriptor;

// Only ever counted up, and separately on each thread, so two readings can be compared only when
// they come from the same thread.
thread_local uint64_t g_scene_images = 0;

std::string_view last_segment(std::string_view path) {
  const size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

bool is_channel_path(std::string_view path) {
  const std::string_view last = last_segment(path);
  return last == "$red" || last == "$green" || last == "$blue" || last == "$alpha";
}

// Empty segments are kept: "a..b" gives "a", "" and "b", and an empty path gives one empty
// segment, so the result is never empty.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      out.emplace_back(path.substr(start));
      return out;
    }
    out.emplace_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

// `target` must be an object (the caller checks).
void write_parameter(qj::Value& target, const std::string& path, const qj::Value& value) {
  if (path.find('.') == std::string::npos) {
    target[path] = value;
    return;
  }
  const auto segments = split_path(path);
  set_json_path(target, segments, value);
}

// The entry's plain pairs, other paths first, then channel paths.
template <class F>
void for_each_plain_pair(const TrackEntry& entry, F&& f) {
  // A pair for a whole value replaces it, so with "tint" and "tint.$red" in one entry the channel
  // must be written second or it would be lost. Two passes ensure this whatever order the entry
  // iterates in.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [path, value] : entry) {
      if (is_channel_path(path) != (pass == 1)) continue;
      if (!is_plain_parameter_path(path, value)) continue;
      f(path, value);
    }
  }
}

template <class D>
void apply_mask_invert(D& d, const TrackEntry& entry) {
  auto it = entry.find("mask.invert");
  if (it != entry.end() && d.mask && it->second.is_boolean()) d.mask->invert = it->second.get<bool>();
}

// Channel opacity, "enabled" and "opacity"; true when the pair was one of them.
template <class D>
bool apply_own_setting(D& d, const std::string& path, const qj::Value& value) {
  // Portals skip this step, so a channel opacity path falls through for them and returns false.
  if constexpr (!std::is_same_v<D, PortalDescriptor>) {
    if (apply_channel_opacity_path(d.channelOpacity, path, value)) return true;
  }
  if (path == "enabled") {
    if (value.is_boolean()) {
      const bool b = value.get<bool>();
      // A locked item can be switched on but not off.
      if (b || !d.locked) d.enabled = b;
    }
    // True even when the value had the wrong type: the path is taken, and must not end up among an
    // effect's parameters.
    return true;
  }
  if (path == "opacity") {
    if (value.is_number()) {
      const double v = value.get<double>();
      // Values above 1 are read as percent: 50 becomes 0.5, while 0.5 and 1 stay as they are.
      d.opacity = static_cast<float>(v > 1.0 ? v / 100.0 : v);
    }
    return true;
  }
  return false;
}

// Paths that need no JSON image. apply_scene_entry leaves them out of the image, so a path added
// here must also be handled by apply_own_setting; blendMode is listed although for_each_plain_pair
// filters it out, which spares an image for it.
constexpr std::array<std::string_view, 7> kDirectScenePaths = {
    "enabled",           "opacity",          "blendMode",          "channelOpacity.red",
    "channelOpacity.green", "channelOpacity.blue", "channelOpacity.alpha"};

bool is_direct_scene_path(std::string_view path) {
  return std::find(kDirectScenePaths.begin(), kDirectScenePaths.end(), path) !=
         kDirectScenePaths.end();
}

void apply_scene_entry(StackItem& item, const TrackEntry& entry) {
  auto& scene = std::get<Scene3DDescriptor>(item.value);
  apply_mask_invert(scene, entry);
  for_each_plain_pair(entry, [&](const std::string& path, const qj::Value& value) {
    (void)apply_own_setting(scene, path, value);
  });
  // The image costs a conversion both ways, so it is made only when some path needs it. An empty
  // entry also returns here.
  if (std::all_of(entry.begin(), entry.end(),
                  [](const auto& pair) { return is_direct_scene_path(pair.first); })) {
    return;
  }
  ++g_scene_images;
  // Taken after the own settings were applied, so that the descriptor parsed back from it still
  // carries them.
  qj::Value image = renderer::stack_item_to_json_value(item);
  if (!image.is_object()) image = qj::Value::object();
  image.erase("kind");
  for_each_plain_pair(entry, [&](const std::string& path, const qj::Value& value) {
    if (!is_direct_scene_path(path)) write_parameter(image, path, value);
  });
  // When the parse fails the item keeps its own settings from above, and the other paths of the
  // entry are dropped together.
  if (auto read = renderer::parse_scene3d_descriptor(image)) item.value = std::move(*read);
}

void apply_node_entries(Scene3DDescriptor& scene, const SampledTrackValues& values) {
  for (auto& node : scene.children) {
    // Nodes have no own settings here: even "enabled" or "opacity" is written into the node's
    // parameters.
    auto it = values.find(node.id);
    if (it == values.end()) continue;
    if (!node.parameters.is_object()) node.parameters = qj::Value::object();
    for_each_plain_pair(it->second, [&](const std::string& path, const qj::Value& value) {
      write_parameter(node.parameters, path, value);
    });
  }
}

// True when pruning would change nothing: no disabled item, no empty group, orders
// ascending at every level.
bool is_pruned_form(const std::vector<StackItem>& items) {
  int32_t last = std::numeric_limits<int32_t>::min();
  for (const StackItem& item : items) {
    const bool ok = std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          // Equal orders pass: 0, 2, 2, 5 is ascending, 0, 3, 1 is not. Each level starts from the
          // lowest int32, so a group's children are compared only with one another.
          if (!d.enabled || d.order < last) return false;
          last = d.order;
          if constexpr (std::is_same_v<T, GroupDescriptor>) {
            return !d.children.empty() && is_pruned_form(d.children);
          }
          return true;
        },
        item.value);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_plain_parameter_path(std::string_view path, const qj::Value& value) {
  if (path == "mask.invert") return false;
  const std::string_view last = last_segment(path);
  if (last == "blendMode" || last == "blendStyle" || last == "fieldBlendMode" ||
      last == "longShadowBlend") {
    return false;
  }
  // A text "blend" names a mode and is refused, while a numeric one, such as 0.4, is an amount
  // that can be written.
  return !(last == "blend" && value.is_string());
}

bool apply_channel_opacity_path(std::optional<pixel::ChannelOpacity>& channel_opacity,
                                std::string_view path, const qj::Value& value) {
  float pixel::ChannelOpacity::*channel = nullptr;
  if (path == "channelOpacity.red") {
    channel = &pixel::ChannelOpacity::red;
  } else if (path == "channelOpacity.green") {
    channel = &pixel::ChannelOpacity::green;
  } else if (path == "channelOpacity.blue") {
    channel = &pixel::ChannelOpacity::blue;
  } else if (path == "channelOpacity.alpha") {
    channel = &pixel::ChannelOpacity::alpha;
  } else {
    return false;
  }
  if (value.is_number()) {
    const double v = value.get<double>();
    if (std::isfinite(v)) {
      // The first channel to be animated creates the set with the others at 1, so they stay fully
      // opaque.
      if (!channel_opacity) channel_opacity = pixel::ChannelOpacity{1.0f, 1.0f, 1.0f, 1.0f};
      (*channel_opacity).*channel = static_cast<float>(std::clamp(v, 0.0, 1.0));
    }
  }
  return true;
}

void apply_track_values(std::vector<StackItem>& items, const SampledTrackValues& values) {
  for (StackItem& item : items) {
    // The reference points into item.value, which apply_scene_entry can replace, so the id is used
    // for the lookup only and not after it.
    const std::string& id = std::visit([](const auto& d) -> const std::string& { return d.id; },
                                       item.value);
    auto entry = values.find(id);
    if (entry != values.end()) {
      if (std::holds_alternative<Scene3DDescriptor>(item.value)) {
        apply_scene_entry(item, entry->second);
      } else {
        std::visit(
            [&](auto& d) {
              using T = std::decay_t<decltype(d)>;
              apply_mask_invert(d, entry->second);
              for_each_plain_pair(entry->second, [&](const std::string& path,
                                                     const qj::Value& value) {
                if (apply_own_setting(d, path, value)) return;
                if constexpr (std::is_same_v<T, EffectDescriptor>) {
                  if (d.parameters.is_object()) write_parameter(d.parameters, path, value);
                }
              });
            },
            item.value);
      }
    }
    // Runs whether or not the item had an entry, since a child can be animated under an item that
    // is not. For a scene it comes after the parse, so the node values land in the descriptor that
    // stays.
    std::visit(
        [&](auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, GroupDescriptor>) apply_track_values(d.children, values);
          if constexpr (std::is_same_v<T, Scene3DDescriptor>) apply_node_entries(d, values);
          if (d.mask) apply_track_values(d.mask->children, values);
        },
        item.value);
  }
}

std::vector<StackItem> apply_animation_to_layers(const std::vector<StackItem>& items, size_t from,
                                                 const SampledTrackValues& values) {
  // Besides giving an empty result, this keeps begin() + from within the list. With 5 items and
  // from = 2, items 2, 3 and 4 are copied and the caller's list stays unchanged.
  if (from >= items.size()) return {};
  std::vector<StackItem> copy(items.begin() + static_cast<std::ptrdiff_t>(from), items.end());
  apply_track_values(copy, values);
  // Usually nothing is disabled and the orders already ascend: the copy is then its own
  // pruned form and a second copy is saved.
  if (is_pruned_form(copy)) return copy;
  return prune_disabled_stack_items(copy);
}

uint64_t scene_image_round_trips() { return g_scene_images; }

}  // namespace quorvane::animation
