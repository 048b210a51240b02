#pragma once
// The user's own presets: the array under the key `effect_presets` of the key-value store
// file effect-presets.json in the application-data folder.
//
// A command that changes the list opens the store, holds its update lock across the load,
// the change and the save (`PresetStoreSession`), so two changes never lose each other's
// work, also when they come from two editors running at once. A store file that cannot be
// read or parsed is kept aside by the store under "effect-presets.json.unreadable-<UTC time>"
// (logged here at warning level) and the store opens empty. One malformed stored preset fails
// every load with "Failed to deserialize user presets: " and is never overwritten by a
// command that needed to read it first.

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/presets/effect_preset.h"
#include "platform/folders.h"
#include "platform/kv_store.h"

namespace quorvane::commands::presets {

inline constexpr std::string_view kPresetStoreFile = "effect-presets.json";
inline constexpr std::string_view kPresetStoreKey = "effect_presets";

// What the preset commands know of the application: where its folders are, and the two
// built-in catalogue texts (the compiled-in ones unless a test gives its own).
struct PresetContext {
  platform::EnvLookup env = platform::process_env();
  std::string_view catalog_1;
  std::string_view catalog_2;
};
// The context of the running application (compiled-in catalogues, the process environment).
PresetContext application_preset_context();

// The opened store: "Failed to open preset store: " and the store's error on failure.
std::expected<std::shared_ptr<platform::KvStore>, std::string> open_preset_store(
    const PresetContext& ctx);

// The stored user presets in stored order (empty when the key is absent).
std::expected<std::vector<EffectPreset>, std::string> load_user_presets(platform::KvStore& store);
// Sets the whole list and saves the store file at once; when the save fails, the open store
// keeps the list it held before (an absent list as an empty one).
std::expected<void, std::string> save_user_presets(platform::KvStore& store,
                                                   const std::vector<EffectPreset>& presets);

// Both through a freshly opened store (no update lock held).
std::expected<std::vector<EffectPreset>, std::string> load_user_presets(const PresetContext& ctx);
std::expected<void, std::string> save_user_presets(const PresetContext& ctx,
                                                   const std::vector<EffectPreset>& presets);

// One read-change-save of the user list under the store's update lock.
class PresetStoreSession {
public:
  static std::expected<PresetStoreSession, std::string> begin(const PresetContext& ctx);
  std::expected<std::vector<EffectPreset>, std::string> load() {
    return load_user_presets(*store_);
  }
  std::expected<void, std::string> save(const std::vector<EffectPreset>& presets) {
    return save_user_presets(*store_, presets);
  }

private:
  explicit PresetStoreSession(std::shared_ptr<platform::KvStore> store)
      : store_(std::move(store)), lock_(store_->lock_for_update()) {}
  std::shared_ptr<platform::KvStore> store_;
  platform::KvStore::UpdateLock lock_;
};

}  // namespace quorvane::commands::presets
