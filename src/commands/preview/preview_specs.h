#pragma once
// The effect browser's preview catalogue: for each preview key the effect to apply, its
// parameters and a short keyframe animation. The catalogue is a JSON text compiled into the
// program and read anew on every call; `build_preview_stack` and `build_preview_tracks`
// turn one record into the one-layer stack and the tracks that the preview renders.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "animation/sampling.h"
#include "json/record.h"
#include "project/timeline.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::commands::preview {

namespace qj = quorvane::json;

using project::SpecAnimation;
using project::SpecKeyframe;
using project::SpecTrack;

struct PreviewSpec {
  std::string previewKey;
  std::string effectType;
  qj::Value parameters;  // absent: null
  std::optional<SpecAnimation> animation;
};
inline const auto& describe(qj::tag<PreviewSpec>) {
  static const auto desc = qj::record<PreviewSpec>("PreviewSpec")
                               .field("previewKey", &PreviewSpec::previewKey)
                               .required()
                               .field("effectType", &PreviewSpec::effectType)
                               .required()
                               .field("parameters", &PreviewSpec::parameters)
                               .field("animation", &PreviewSpec::animation);
  return desc;
}

// The compiled-in catalogue text.
std::string_view preview_specs_text();

// The records of a catalogue text in order, or "preview_specs.json parse error: " and the
// reader's message (with its line and column).
std::expected<std::vector<PreviewSpec>, std::string> parse_preview_specs(std::string_view text);
// The compiled-in catalogue.
std::expected<std::vector<PreviewSpec>, std::string> parse_preview_specs();

// One enabled effect item "preview-fx" of the record's effect type with a copy of its parameters.
std::vector<renderer::StackItem> build_preview_stack(const PreviewSpec& preview);
// The record's tracks ("preview-trk-{track}", effect "preview-fx", keyframes
// "preview-kf-{track}-{keyframe}", both indices from 0) and its duration; no tracks and 0
// without an animation. Values are copied unchanged, whatever their JSON kind. "linear",
// "ease-in", "ease-out" and "step" keep their meaning; any other text ("custom" too) and an
// absent one give ease-in-out.
std::pair<std::vector<quorvane::animation::AnimationTrack>, double> build_preview_tracks(
    const PreviewSpec& preview);

}  // namespace quorvane::commands::preview
