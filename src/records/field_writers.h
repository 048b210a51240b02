// Writers of members that the layer-stack and project writers delegate: the mask tree of a
// stack item, the OSC source of a control binding or preset input, the numeric range of a
// preset input, the order key of stack items and scene nodes, and the compact animation
// tracks and keyframes that the preview warm-up fingerprints.
//
// Each writer appends its member's key and value to the object being written and leaves
// that object open. The layout (compact, or the indented layout of the project document)
// is the output's; both give the same members, values and order.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::records {

namespace qj = quorvane::json;

// ---------------------------------------------------------------------------------------
// Mask member ("mask").

// The node of a stack item's mask tree, as its owner hands it to the writer. The
// enumerations are given by variant index: source 0 "transparent", 1 "image";
// interpretation 0 "luminance", 1 "alpha"; semantic 0 "opacity", 1 "height", 2 "depth",
// 3 "luminance", 4 "edge".
struct MaskGroupView {
  std::string_view id;
  size_t child_count = 0;
  uint8_t source = 0;
  uint8_t interpretation = 0;
  uint8_t semantic = 0;
  bool invert = false;
  bool disabled = false;
};

// Writes child `index` of the mask group as a stack item in the output's layout.
using MaskChildWriter =
    std::function<std::expected<void, std::string>(size_t index, qj::Output& out)>;

// Writes "mask": null without a mask, else the group's seven members in order. An error of
// a child's writer is passed up unchanged.
std::expected<void, std::string> write_mask_member(const MaskGroupView* mask, qj::Output& out,
                                                   const MaskChildWriter& write_child);

// Names as written.
std::string_view mask_group_source_name(uint8_t index);
std::string_view mask_interpretation_name(uint8_t index);
std::string_view field_semantic_name(uint8_t index);

// ---------------------------------------------------------------------------------------
// OSC source ("osc" of a control binding, "source" of an OSC input).

struct ControlOscSource {
  std::string address;
  bool operator==(const ControlOscSource&) const = default;
};

inline const auto& describe(qj::tag<ControlOscSource>) {
  static const auto desc = qj::record<ControlOscSource>("ControlOscSource")
                               .field("address", &ControlOscSource::address)
                               .required();
  return desc;
}

// Writes `key` and the source, or null without one.
void write_osc_source_member(std::string_view key, const std::optional<ControlOscSource>& source,
                             qj::Output& out);

// ---------------------------------------------------------------------------------------
// Range ("range") and order ("order").

struct ControlNumericRange {
  double min = 0.0;
  double max = 1.0;
  bool invert = false;
  bool discrete = false;
  bool operator==(const ControlNumericRange&) const = default;
};

inline const auto& describe(qj::tag<ControlNumericRange>) {
  using R = ControlNumericRange;
  static const auto desc = qj::record<R>("ControlNumericRange")
                               .field("min", &R::min)
                               .required()
                               .field("max", &R::max)
                               .required()
                               .field("invert", &R::invert)
                               .required()
                               .field("discrete", &R::discrete)
                               .required();
  return desc;
}

void write_range_member(const ControlNumericRange& range, qj::Output& out);
void write_order_member(int32_t order, qj::Output& out);

// ---------------------------------------------------------------------------------------
// Compact tracks and keyframes of an animation request.

struct KeyframeView {
  std::string_view id;
  std::optional<std::string_view> name;         // null when unnamed
  double timestamp = 0.0;                       // seconds
  const qj::Value* value = nullptr;             // written as stored; null when absent
  std::string_view interpolation;               // the easing's name, "linear" ... "custom"
  std::optional<std::array<double, 4>> bezier;  // left out when none
  bool disabled = false;                        // written only when true
};

struct AnimationTrackView {
  std::string_view id;
  std::string_view effectId;
  std::string_view parameterPath;
  std::span<const KeyframeView> keyframes;
};

void write_keyframe(const KeyframeView& k, qj::Output& out);
void write_animation_track(const AnimationTrackView& t, qj::Output& out);
// The request's tracks as one compact JSON array (the text the warm-up key is hashed from).
std::string write_animation_tracks_compact(std::span<const AnimationTrackView> tracks);

}  // namespace quorvane::records
