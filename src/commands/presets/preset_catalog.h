#pragma once
// The two built-in preset catalogues (compiled-in JSON texts of the preset file form, 25
// and 16 presets) and the merged list of every preset: built-in first, then the user's.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/presets/effect_preset.h"
#include "commands/presets/preset_store.h"

namespace quorvane::commands::presets {

// The compiled-in text of catalogue 1 or 2.
std::string_view builtin_catalog_text(int number);

// Both catalogues read from the context's texts, every preset marked `builtin` (an empty id
// becomes "builtin-" and a new UUID). All or nothing: when either text fails to read, the
// warning "failed to parse bundled preset catalogs — gallery will be empty" is logged with
// the reader's error and the list is empty.
std::vector<EffectPreset> read_builtin_presets(const PresetContext& ctx);

// The built-in presets followed by the user presets in stored order, or the store's error.
// Nothing is merged: a user preset with a built-in preset's id is listed beside it.
std::expected<std::vector<EffectPreset>, std::string> load_builtin_preset_catalogs(
    const PresetContext& ctx);

}  // namespace quorvane::commands::presets
