/*
 * Reads the shared enumerations from JSON by passing the value to the generic reader, where the
 * target type selects the table of accepted names. The parse functions therefore differ only in
 * that type and in the kind of input: a JSON value, buffered content or raw text. The music key
 * names and the radial point keys are separate tables kept by hand.
 */
#include "effects/shared/enumerations.h"

namespace quorvane::effects {

std::expected<KeyframeInterpolation, std::string> parse_keyframe_interpolation(const qj::Value& v) {
  return qj::from_value<KeyframeInterpolation>(v);
}
std::expected<KeyframeInterpolation, std::string> parse_keyframe_interpolation(
    const qj::Content& c) {
  return qj::from_content<KeyframeInterpolation>(c);
}
std::expected<AnimationExportFormat, std::string> parse_animation_export_format(
    const qj::Value& v) {
  return qj::from_value<AnimationExportFormat>(v);
}
std::expected<AnimationVideoCodec, std::string> parse_animation_video_codec(const qj::Value& v) {
  return qj::from_value<AnimationVideoCodec>(v);
}
std::expected<SmartMaskRegionMode, std::string> parse_region_mode(const qj::Value& v) {
  return qj::from_value<SmartMaskRegionMode>(v);
}
std::expected<SmartMaskPromptOp, std::string> parse_prompt_op(const qj::Value& v) {
  return qj::from_value<SmartMaskPromptOp>(v);
}
std::expected<SmartMaskPolarity, std::string> parse_region_polarity(const qj::Value& v) {
  return qj::from_value<SmartMaskPolarity>(v);
}
std::expected<RecentFileKind, std::string> parse_recent_file_kind(const qj::Value& v) {
  return qj::from_value<RecentFileKind>(v);
}
std::expected<MusicCategory, std::string> parse_music_category(const qj::Value& v) {
  return qj::from_value<MusicCategory>(v);
}
std::expected<MusicCategory, std::string> parse_music_category_text(std::string_view text) {
  return qj::from_text<MusicCategory>(text);
}
// The variant's index selects the name, so the table must follow the order of MusicCategory:
// hip_hop is 2 and gives "HipHop", while its JSON name is "hipHop". A new variant needs an entry
// at the same position. The index is not checked, so the argument must be a declared variant. The
// returned view points to static text and stays valid.
std::string_view music_category_key_name(MusicCategory c) {
  static constexpr std::string_view names[] = {"Auto",  "Electronic", "HipHop",    "Rock",
                                               "Pop",   "Jazz",       "Classical", "Country",
                                               "Blues", "Metal",      "Reggae",    "Other"};
  return names[static_cast<size_t>(c)];
}
std::expected<ModulationColorSource, std::string> parse_modulation_color_source(
    const qj::Value& v) {
  return qj::from_value<ModulationColorSource>(v);
}
std::expected<ModulationCarrierShape, std::string> parse_modulation_carrier_shape(
    const qj::Value& v) {
  return qj::from_value<ModulationCarrierShape>(v);
}
std::expected<ModulationBroadcastMode, std::string> parse_modulation_broadcast_mode(
    const qj::Value& v) {
  return qj::from_value<ModulationBroadcastMode>(v);
}
std::expected<ModulationColorMode, std::string> parse_modulation_color_mode(const qj::Value& v) {
  return qj::from_value<ModulationColorMode>(v);
}

// The position in the table is the result, so reordering the keys would change which field a
// caller fills. The comparison is exact: "polarity" gives 3, "Polarity" nothing.
std::optional<size_t> match_radial_point_field(std::string_view key) {
  static constexpr std::string_view keys[] = {"x", "y", "radius", "polarity"};
  for (size_t i = 0; i < std::size(keys); ++i) {
    if (keys[i] == key) return i;
  }
  return std::nullopt;
}

}  // namespace quorvane::effects
