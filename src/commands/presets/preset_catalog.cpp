/*
 * Parses the two catalogue texts of the context and puts the user's stored presets behind them.
 * Nothing is kept between calls, so both texts and the store are read anew each time. A catalogue
 * that fails to read only empties the built-in part, while a store error fails the merged list.
 */
#include "commands/presets/preset_catalog.h"

#include "base/atomic_file.h"
#include "logging/log.h"
#include "project/project_stores.h"

namespace quorvane::commands::presets {

namespace {

std::expected<std::vector<EffectPreset>, std::string> read_catalog(std::string_view text) {
  auto file = project::deserialize_builtin_file<EffectPreset>(text);
  if (!file) return std::unexpected(std::move(file.error()));
  for (EffectPreset& p : file->presets) {
    p.builtin = true;
    // The id is random, so it differs between two reads of the same text. Only a preset with an id
    // of its own in the catalogue can be found again by a later call.
    if (p.id.empty()) p.id = "builtin-" + base::random_uuid_v4();
  }
  return std::move(file->presets);
}

}  // namespace

std::vector<EffectPreset> read_builtin_presets(const PresetContext& ctx) {
  auto first = read_catalog(ctx.catalog_1);
  // When catalogue 1 failed, this is just a copy of its error and catalogue 2 is not parsed.
  auto second = first ? read_catalog(ctx.catalog_2) : first;
  if (!first || !second) {
    const std::string& error = first ? second.error() : first.error();
    QV_WARN(kPresetLogTarget, "failed to parse bundled preset catalogs — gallery will be empty",
            {"error", error});
    return {};
  }
  std::vector<EffectPreset> all = std::move(*first);
  for (EffectPreset& p : *second) all.push_back(std::move(p));
  return all;
}

std::expected<std::vector<EffectPreset>, std::string> load_builtin_preset_catalogs(
    const PresetContext& ctx) {
  std::vector<EffectPreset> all = read_builtin_presets(ctx);
  auto user = load_user_presets(ctx);
  if (!user) return std::unexpected(std::move(user.error()));
  for (EffectPreset& p : *user) all.push_back(std::move(p));
  return all;
}

}  // namespace quorvane::commands::presets
