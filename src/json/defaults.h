// Shared string defaults of the effect parameter records: each returns a new string that
// the record owns. Values are exact, case included.
#pragma once

#include <string>

namespace quorvane::json {

inline std::string default_auto() {
  return "auto";
}
inline std::string default_unit_px() {
  return "px";
}
inline std::string default_unit_percent() {
  return "%";
}
inline std::string default_direction_forward() {
  return "forward";
}
inline std::string default_product_word() {
  return "quorvane";
}
inline std::string default_color_space_oklab() {
  return "oklab";
}
inline std::string default_mode_duotone() {
  return "duotone";
}
inline std::string default_ramp_standard() {
  return "standard";
}
// The leading space is part of the value: the string holds ten characters, with the space at index
// 0 and '@' at index 9. Trimming it would leave nine and shift the others down by one.
inline std::string default_ascii_charset() {
  return " .:-=+*#%@";
}
inline std::string default_round() {
  return "round";
}
inline std::string default_floyd_steinberg() {
  return "floyd_steinberg";
}
inline std::string default_error_diffusion() {
  return "error_diffusion";
}
inline std::string default_pattern_bayer4() {
  return "bayer4";
}
inline std::string default_levels() {
  return "levels";
}
inline std::string default_mode_pitch() {
  return "pitch";
}
// Not the same text as default_floyd_steinberg, which returns "floyd_steinberg". An exact
// comparison sees two different values, so neither can stand in for the other.
inline std::string default_kernel_floyd() {
  return "floyd";
}
inline std::string default_shape_cross4() {
  return "cross4";
}
inline std::string default_placement_highlights() {
  return "highlights";
}
inline std::string default_preset_labyrinth() {
  return "labyrinth";
}
inline std::string default_output_mode_pattern() {
  return "pattern";
}
inline std::string default_color_white() {
  return "#FFFFFF";
}
inline std::string default_pattern_dot() {
  return "dot";
}
inline std::string default_palette_gameboy() {
  return "gameboy";
}
inline std::string default_control_source_luma_gradient() {
  return "luma_gradient";
}
inline std::string default_mode_cutout() {
  return "cutout";
}
// The hex digits are lowercase here and uppercase in default_color_white. The text is returned as
// spelled, so normalising the case would change the value.
inline std::string default_effect_color() {
  return "#ff0000";
}

}  // namespace quorvane::json
