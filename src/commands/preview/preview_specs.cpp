/*
 * Parses the effect preview catalogue and turns one record into a one-layer stack and the keyframe
 * tracks that drive it. The two builders are called separately and share no state, but they must
 * agree on the effect id, because a track names its target by that id.
 */
#include "commands/preview/preview_specs.h"

namespace quorvane::commands::preview {

std::expected<std::vector<PreviewSpec>, std::string> parse_preview_specs(std::string_view text) {
  auto records = qj::from_text<std::vector<PreviewSpec>>(text);
  if (!records) return std::unexpected("preview_specs.json parse error: " + records.error());
  return records;
}

std::expected<std::vector<PreviewSpec>, std::string> parse_preview_specs() {
  return parse_preview_specs(preview_specs_text());
}

std::vector<renderer::StackItem> build_preview_stack(const PreviewSpec& preview) {
  renderer::EffectDescriptor effect;
  // Must stay equal to the `effectId` set in build_preview_tracks; otherwise the tracks would name
  // an effect that the stack does not hold.
  effect.id = "preview-fx";
  effect.type = preview.effectType;
  effect.enabled = true;
  effect.parameters = preview.parameters;
  std::vector<renderer::StackItem> items;
  items.push_back(renderer::StackItem{std::move(effect)});
  return items;
}

std::pair<std::vector<quorvane::animation::AnimationTrack>, double> build_preview_tracks(
    const PreviewSpec& preview) {
  using quorvane::animation::KeyframeInterpolation;
  if (!preview.animation) return {{}, 0.0};
  std::vector<quorvane::animation::AnimationTrack> tracks;
  for (size_t i = 0; i < preview.animation->tracks.size(); ++i) {
    const SpecTrack& t = preview.animation->tracks[i];
    quorvane::animation::AnimationTrack track;
    track.id = "preview-trk-" + std::to_string(i);
    track.effectId = "preview-fx";
    track.parameterPath = t.parameterPath;
    for (size_t k = 0; k < t.keyframes.size(); ++k) {
      const SpecKeyframe& s = t.keyframes[k];
      quorvane::animation::Keyframe key;
      // The indices make ids unique within one record only: the first keyframe of the second track
      // is "preview-kf-1-0" in any record that has one.
      key.id = "preview-kf-" + std::to_string(i) + "-" + std::to_string(k);
      key.timestamp = s.timestamp;
      key.value = s.value;
      // The view borrows the record's own text, which outlives this loop.
      const std::string_view kind = s.interpolation ? std::string_view(*s.interpolation) : "";
      key.interpolation = kind == "linear"     ? KeyframeInterpolation::linear
                          : kind == "ease-in"  ? KeyframeInterpolation::ease_in
                          : kind == "ease-out" ? KeyframeInterpolation::ease_out
                          : kind == "step"     ? KeyframeInterpolation::step
                                               : KeyframeInterpolation::ease_in_out;
      track.keyframes.push_back(std::move(key));
    }
    tracks.push_back(std::move(track));
  }
  // The duration is the record's own and is not derived from the keyframes, so an animation with
  // an empty track list still returns it.
  return {std::move(tracks), preview.animation->duration};
}

}  // namespace quorvane::commands::preview
