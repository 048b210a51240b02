// Closed enumerations shared by the records of many areas: recent files, the music
// category of audio analysis, the modulation effect's four choices, keyframe easing, the
// container and codec of an animation export, and the smart mask's region mode, prompt
// operation and polarity.
//
// Every enumeration is held as its variant index (0 for the first name) and read by the
// engine's enumeration rule: a string naming the variant, or an object with one member
// whose key names it and whose value is null. Names compare exactly; an unknown name is
// reported with the names in the order listed here, which is also the written form.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "smart_mask/smart_mask_parameters.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// Kind of an entry of the recent-files list.
enum class RecentFileKind : uint8_t { image, project };

// The genre that tunes audio analysis; the names are also what the analysis writes back.
enum class MusicCategory : uint8_t {
  auto_detect,
  electronic,
  hip_hop,
  rock,
  pop,
  jazz,
  classical,
  country,
  blues,
  metal,
  reggae,
  other,
};

// The four choices of the modulation effect's parameter record.
enum class ModulationColorSource : uint8_t { luma, line_mask, scan, carrier };
enum class ModulationCarrierShape : uint8_t { lines, pixels, segments };
enum class ModulationBroadcastMode : uint8_t { linear, radial };
enum class ModulationColorMode : uint8_t { duotone, gradient_palette };

// Easing of a keyframe; `custom` takes its curve from the keyframe's own Bezier points.
enum class KeyframeInterpolation : uint8_t { linear, ease_in, ease_out, ease_in_out, step, custom };

// Container and video codec of an animation export.
enum class AnimationExportFormat : uint8_t { mp4, mov, webm, gif };
enum class AnimationVideoCodec : uint8_t { h264, h265, prores, vp9 };

// Smart mask: which regions take part, whether a prompt adds or subtracts, and which side
// of the segmentation the mask keeps (beside the smart mask's parameter record).
using smart_mask::SmartMaskPolarity;
using smart_mask::SmartMaskPromptOp;
using smart_mask::SmartMaskRegionMode;

inline const auto& describe(qj::tag<RecentFileKind>) {
  static const auto desc = qj::enumeration<RecentFileKind>({"image", "project"});
  return desc;
}
inline const auto& describe(qj::tag<MusicCategory>) {
  static const auto desc =
      qj::enumeration<MusicCategory>({"auto", "electronic", "hipHop", "rock", "pop", "jazz",
                                      "classical", "country", "blues", "metal", "reggae", "other"});
  return desc;
}
inline const auto& describe(qj::tag<ModulationColorSource>) {
  static const auto desc =
      qj::enumeration<ModulationColorSource>({"luma", "lineMask", "scan", "carrier"});
  return desc;
}
inline const auto& describe(qj::tag<ModulationCarrierShape>) {
  static const auto desc = qj::enumeration<ModulationCarrierShape>({"lines", "pixels", "segments"});
  return desc;
}
inline const auto& describe(qj::tag<ModulationBroadcastMode>) {
  static const auto desc = qj::enumeration<ModulationBroadcastMode>({"linear", "radial"});
  return desc;
}
inline const auto& describe(qj::tag<ModulationColorMode>) {
  static const auto desc = qj::enumeration<ModulationColorMode>({"duotone", "gradientPalette"});
  return desc;
}
inline const auto& describe(qj::tag<KeyframeInterpolation>) {
  static const auto desc = qj::enumeration<KeyframeInterpolation>(
      {"linear", "ease-in", "ease-out", "ease-in-out", "step", "custom"});
  return desc;
}
inline const auto& describe(qj::tag<AnimationExportFormat>) {
  static const auto desc = qj::enumeration<AnimationExportFormat>({"mp4", "mov", "webm", "gif"});
  return desc;
}
inline const auto& describe(qj::tag<AnimationVideoCodec>) {
  static const auto desc = qj::enumeration<AnimationVideoCodec>({"h264", "h265", "prores", "vp9"});
  return desc;
}

// The name of a variant, as read and as written: qj::enum_name(e).

// Readers of one field's JSON value. `parse_keyframe_interpolation` also has the form for
// buffered content (the "easing" of a generated keyframe), which takes an empty object as
// well as null under the single key.
std::expected<KeyframeInterpolation, std::string> parse_keyframe_interpolation(const qj::Value& v);
std::expected<KeyframeInterpolation, std::string> parse_keyframe_interpolation(
    const qj::Content& c);
std::expected<AnimationExportFormat, std::string> parse_animation_export_format(const qj::Value& v);
std::expected<AnimationVideoCodec, std::string> parse_animation_video_codec(const qj::Value& v);
std::expected<SmartMaskRegionMode, std::string> parse_region_mode(const qj::Value& v);
std::expected<SmartMaskPromptOp, std::string> parse_prompt_op(const qj::Value& v);
std::expected<SmartMaskPolarity, std::string> parse_region_polarity(const qj::Value& v);

std::expected<RecentFileKind, std::string> parse_recent_file_kind(const qj::Value& v);
std::expected<MusicCategory, std::string> parse_music_category(const qj::Value& v);
// The music category read straight from JSON text (errors carry the text position).
std::expected<MusicCategory, std::string> parse_music_category_text(std::string_view text);
// The key name of a music category ("Auto", "Electronic", "HipHop", ...), used only inside
// the key of a cached audio analysis and never in JSON.
std::string_view music_category_key_name(MusicCategory c);
std::expected<ModulationColorSource, std::string> parse_modulation_color_source(const qj::Value& v);
std::expected<ModulationCarrierShape, std::string> parse_modulation_carrier_shape(
    const qj::Value& v);
std::expected<ModulationBroadcastMode, std::string> parse_modulation_broadcast_mode(
    const qj::Value& v);
std::expected<ModulationColorMode, std::string> parse_modulation_color_mode(const qj::Value& v);

// Key table of one seed point of the reaction diffusion effect ("x" 0, "y" 1, "radius" 2,
// "polarity" 3); any other key has no position and its value is left unread.
std::optional<size_t> match_radial_point_field(std::string_view key);

}  // namespace quorvane::effects
