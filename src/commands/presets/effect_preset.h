#pragma once
// The effect preset record: a named piece of a layer stack (its items and, optionally, an
// animation) that the preset gallery lists and applies. Built-in presets are compiled in;
// the user's own live in the store file effect-presets.json.
//
// Reading rules, the same from JSON text, from an argument value and from the store: members
// by exact key, unknown keys ignored, a member given twice refused; `id`, `name` and `items`
// required (`items` may be null); `createdAt` an integer that fits 64 signed bits;
// `description`, `category` and `demoImage` strings or null; `tags` an array of strings;
// `builtin` a boolean; `items` and `animation` any JSON value, kept as read (an `animation`
// of null reads as none). A preset given as an array is read by position in the order of the
// members below ("struct EffectPreset with 10 elements").
//
// Writing: the members in declaration order; `description` and `category` null when none,
// `animation` and `demoImage` left out when none.
//
// Preset files ({"presets": [...]} or a bare array) are read by the project area's
// `deserialize_builtin_file` and `presets_from_file_text` with this record.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace quorvane::commands::presets {

namespace qj = quorvane::json;

inline constexpr std::string_view kPresetLogTarget = "quorvane::presets";

struct EffectPreset {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  bool builtin = false;
  std::optional<std::string> category;
  std::vector<std::string> tags;
  qj::Value items;
  std::optional<qj::Value> animation;
  std::optional<std::string> demoImage;
  int64_t createdAt = 0;
  bool operator==(const EffectPreset&) const = default;
};

inline const auto& describe(qj::tag<EffectPreset>) {
  using P = EffectPreset;
  static const auto desc = qj::record<P>("EffectPreset")
                               .field("id", &P::id)
                               .required()
                               .field("name", &P::name)
                               .required()
                               .field("description", &P::description)
                               .field("builtin", &P::builtin)
                               .field("category", &P::category)
                               .field("tags", &P::tags)
                               .field("items", &P::items)
                               .required()
                               .field("animation", &P::animation)
                               .omit_none()
                               .field("demoImage", &P::demoImage)
                               .omit_none()
                               .field("createdAt", &P::createdAt);
  return desc;
}

// The member number 1 to 10 of a key of the preset record, or none for a key it ignores.
std::optional<int> match_effect_preset_field(std::string_view key);

// Compact JSON of one preset, appended to `out` (the command answers).
void write_effect_preset_compact(const EffectPreset& preset, std::string& out);
// Indented JSON of one preset: two spaces a level, one member a line, ": " after a key.
void write_effect_preset_pretty(const EffectPreset& preset, std::string& out);
// The compact text of one preset, as save_preset and update_preset answer it.
std::string effect_preset_answer_json(const EffectPreset& preset);
// A JSON array of compact presets, as get_presets and import_presets_from_file answer.
std::string effect_presets_answer_json(const std::vector<EffectPreset>& presets);
// The text of an exported preset file: the presets as an indented bare array, "[]" when
// there are none, with no line break at the end.
std::string exported_presets_text(const std::vector<EffectPreset>& presets);

// Milliseconds since the Unix epoch, now (sub-millisecond part cut off).
int64_t now_millis();

}  // namespace quorvane::commands::presets
