/*
 * Appends JSON to an output one token at a time, so the order of the calls is the order of the
 * text. The member writers begin with a key and need the caller to have an object open, while the
 * keyframe and track writers open and close an object of their own. Tracks pass through
 * write_animation_track to write_keyframe, and the compact function is the one that creates its
 * own output.
 */
#include "records/field_writers.h"

namespace quorvane::records {

namespace {

constexpr std::string_view k_mask_sources[] = {"transparent", "image"};
constexpr std::string_view k_mask_interpretations[] = {"luminance", "alpha"};
constexpr std::string_view k_field_semantics[] = {"opacity", "height", "depth", "luminance",
                                                  "edge"};

// N is deduced from the table, so the bound follows when names are added. An index past the end
// gives the first name: 7 into the five semantics gives "opacity".
template <size_t N>
std::string_view name_at(const std::string_view (&names)[N], uint8_t index) {
  return index < N ? names[index] : names[0];
}

}  // namespace

std::string_view mask_group_source_name(uint8_t index) {
  return name_at(k_mask_sources, index);
}
std::string_view mask_interpretation_name(uint8_t index) {
  return name_at(k_mask_interpretations, index);
}
std::string_view field_semantic_name(uint8_t index) {
  return name_at(k_field_semantics, index);
}

std::expected<void, std::string> write_mask_member(const MaskGroupView* mask, qj::Output& out,
                                                   const MaskChildWriter& write_child) {
  out.key("mask");
  if (!mask) {
    out.null();
    return {};
  }
  out.begin_object();
  out.key("id");
  out.string(mask->id);
  out.key("children");
  out.begin_array();
  for (size_t i = 0; i < mask->child_count; ++i) {
    // A failing child ends the writing at once, with the children array and the mask object still
    // open, so after an error the text in out is not complete JSON.
    if (auto r = write_child(i, out); !r) return r;
  }
  out.end_array();
  out.key("source");
  out.string(mask_group_source_name(mask->source));
  out.key("interpretation");
  out.string(mask_interpretation_name(mask->interpretation));
  out.key("output");
  out.begin_object();
  out.key("semantic");
  out.string(field_semantic_name(mask->semantic));
  out.end_object();
  out.key("invert");
  out.boolean(mask->invert);
  out.key("disabled");
  out.boolean(mask->disabled);
  out.end_object();
  return {};
}

void write_osc_source_member(std::string_view key, const std::optional<ControlOscSource>& source,
                             qj::Output& out) {
  out.key(key);
  qj::write_to(source, out);
}

void write_range_member(const ControlNumericRange& range, qj::Output& out) {
  out.key("range");
  qj::write_to(range, out);
}

void write_order_member(int32_t order, qj::Output& out) {
  out.key("order");
  out.i64(order);
}

void write_keyframe(const KeyframeView& k, qj::Output& out) {
  out.begin_object();
  out.key("id");
  out.string(k.id);
  out.key("name");
  // A name that is present but empty is written as an empty string; null stands for no name at
  // all.
  if (k.name)
    out.string(*k.name);
  else
    out.null();
  out.key("timestamp");
  out.f64(k.timestamp);
  out.key("value");
  if (k.value)
    out.value(*k.value);
  else
    out.null();
  out.key("interpolation");
  out.string(k.interpolation);
  if (k.bezier) {
    out.key("bezier");
    out.begin_array();
    for (double c : *k.bezier) out.f64(c);
    out.end_array();
  }
  if (k.disabled) {
    out.key("disabled");
    out.boolean(true);
  }
  out.end_object();
}

void write_animation_track(const AnimationTrackView& t, qj::Output& out) {
  out.begin_object();
  out.key("id");
  out.string(t.id);
  out.key("effectId");
  out.string(t.effectId);
  out.key("parameterPath");
  out.string(t.parameterPath);
  out.key("keyframes");
  out.begin_array();
  for (const KeyframeView& k : t.keyframes) write_keyframe(k, out);
  out.end_array();
  out.end_object();
}

std::string write_animation_tracks_compact(std::span<const AnimationTrackView> tracks) {
  std::string s;
  // The output writes into s, so s is declared first and outlives it. With no tracks the two array
  // calls still run and give [].
  qj::TextOutput out(s, qj::Layout::compact);
  out.begin_array();
  for (const AnimationTrackView& t : tracks) write_animation_track(t, out);
  out.end_array();
  return s;
}

}  // namespace quorvane::records
