/*
 * Turns presets into JSON text, compact or indented, and looks up their fields by key. The field
 * lookup and the writers all work from the one record description of `EffectPreset`.
 */
#include "commands/presets/effect_preset.h"

#include <chrono>

namespace quorvane::commands::presets {

// Gives the 1-based position of the key in the description, so the first field answers 1 and 0 is
// never returned. Reordering the described fields changes these numbers.
std::optional<int> match_effect_preset_field(std::string_view key) {
  const auto& fields = describe(qj::tag<EffectPreset>{}).info().fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

void write_effect_preset_compact(const EffectPreset& preset, std::string& out) {
  qj::TextOutput text(out, qj::Layout::compact);
  qj::write_to(preset, text);
}

void write_effect_preset_pretty(const EffectPreset& preset, std::string& out) {
  qj::TextOutput text(out, qj::Layout::indented);
  qj::write_to(preset, text);
}

std::string effect_preset_answer_json(const EffectPreset& preset) {
  return qj::to_text(preset);
}

std::string effect_presets_answer_json(const std::vector<EffectPreset>& presets) {
  return qj::to_text(presets);
}

std::string exported_presets_text(const std::vector<EffectPreset>& presets) {
  return qj::to_text(presets, qj::Layout::indented);
}

int64_t now_millis() {
  using namespace std::chrono;
  // This is wall-clock time, which can jump backwards when the system clock is set.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quorvane::commands::presets
