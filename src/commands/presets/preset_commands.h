#pragma once
// The preset commands of the front end: the preset list (get_presets), saving, updating,
// deleting, importing and exporting user presets, and the demo photograph of a preset
// written into the cache folder (get_preset_demo_path).
//
// Each body is callable without the dispatcher and takes the application through a
// `PresetContext`. Every command that changes the user list holds the store's update lock
// from its load to its save.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/presets/effect_preset.h"
#include "commands/presets/preset_store.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::presets {

inline constexpr std::string_view kPresetDemoFolder = "preset-demos";
inline constexpr std::string_view kPreviewBaseFileName = "preview-base.png";

struct DemoImage {
  std::string file_name;
  std::span<const uint8_t> bytes;  // the compiled-in bytes, not a copy
};
// The photograph a preset names ("koi" gives "koi.jpg"), "preview-base.png" for a preset
// that names none, or "Unknown preset photograph" (exact, case-sensitive names).
std::expected<DemoImage, std::string> demo_image_by_name(const EffectPreset& preset);

// The changes of update_preset: a given member replaces the preset's, an absent one keeps it.
struct PresetUpdate {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> category;
  std::optional<std::vector<std::string>> tags;
};

std::expected<std::vector<EffectPreset>, std::string> get_presets(const PresetContext& ctx);
std::expected<EffectPreset, std::string> save_preset(const PresetContext& ctx, EffectPreset preset);
std::expected<EffectPreset, std::string> update_preset(const PresetContext& ctx,
                                                       const PresetUpdate& update);
std::expected<void, std::string> delete_preset(const PresetContext& ctx, const std::string& id);
std::expected<std::vector<EffectPreset>, std::string> import_presets_from_file(
    const PresetContext& ctx, const std::string& path);
std::expected<uint64_t, std::string> export_presets_to_file(const PresetContext& ctx,
                                                            const std::string& path,
                                                            const std::vector<std::string>& ids);
std::expected<std::string, std::string> get_preset_demo_path(const PresetContext& ctx,
                                                             const std::string& preset_id);

// get_presets, save_preset, update_preset, delete_preset, import_presets_from_file,
// export_presets_to_file and get_preset_demo_path.
void register_preset_commands(shell::Dispatcher& dispatcher,
                              PresetContext ctx = application_preset_context());

}  // namespace quorvane::commands::presets
