/*
 * Opens the key-value store of the user's presets and converts the list to and from JSON values.
 * The overloads that take a PresetContext open the store and hand on to those that take a KvStore,
 * which PresetStoreSession calls with the update lock held. The list sits under one key and is
 * read and written as a whole, so a change means load, edit and save.
 */
#include "commands/presets/preset_store.h"

#include "commands/presets/preset_catalog.h"
#include "logging/log.h"

namespace quorvane::commands::presets {

PresetContext application_preset_context() {
  return {.env = platform::process_env(),
          .catalog_1 = builtin_catalog_text(1),
          .catalog_2 = builtin_catalog_text(2)};
}

std::expected<std::shared_ptr<platform::KvStore>, std::string> open_preset_store(
    const PresetContext& ctx) {
  platform::KvStoreOptions options;
  // Only logs. By the time it runs the file has been set aside, and the open goes on with an empty
  // store, so the user's list appears empty rather than failing.
  options.on_kept_aside = [](const std::filesystem::path& file,
                             const std::filesystem::path& kept_as, std::string_view reason) {
    QV_WARN(kPresetLogTarget, "preset store file could not be read; kept aside", {"file", file},
            {"kept_as", kept_as}, {"reason", reason});
  };
  auto store = platform::KvStore::open(kPresetStoreFile, options, ctx.env);
  if (!store) return std::unexpected("Failed to open preset store: " + store.error());
  return std::move(*store);
}

std::expected<std::vector<EffectPreset>, std::string> load_user_presets(platform::KvStore& store) {
  std::optional<qj::Value> value = store.get(kPresetStoreKey);
  // An absent key is a normal state, a store with nothing saved yet, and gives an empty list. A
  // value that is there but does not read as presets is an error, so that commands stop before
  // they save over it.
  if (!value) return std::vector<EffectPreset>{};
  auto presets = qj::from_value<std::vector<EffectPreset>>(std::move(*value));
  if (!presets) return std::unexpected("Failed to deserialize user presets: " + presets.error());
  return std::move(*presets);
}

std::expected<void, std::string> save_user_presets(platform::KvStore& store,
                                                   const std::vector<EffectPreset>& presets) {
  // Commands that change the list hold the store's update lock around this.
  std::optional<qj::Value> previous = store.get(kPresetStoreKey);
  // This changes only the open store; the file changes in save(). The old value has to be fetched
  // before this line, or there would be nothing to put back.
  store.set(kPresetStoreKey, qj::to_value(presets));
  if (auto saved = store.save(); !saved) {
    // The open store goes back to what the file holds, so that a failed save is not listed
    // as if it had succeeded (nor written later by another command's save).
    store.set(kPresetStoreKey, previous ? std::move(*previous) : qj::Value::array());
    return std::unexpected("Failed to save preset store: " + saved.error());
  }
  return {};
}

// Enough for reading alone. The list may be out of date as soon as it is returned, so a change
// must not be built on it.
std::expected<std::vector<EffectPreset>, std::string> load_user_presets(const PresetContext& ctx) {
  auto store = open_preset_store(ctx);
  if (!store) return std::unexpected(std::move(store.error()));
  return load_user_presets(**store);
}

// Replaces the whole list without the update lock. Pairing it with the load above could drop a
// change that another command saves in between; PresetStoreSession exists for that.
std::expected<void, std::string> save_user_presets(const PresetContext& ctx,
                                                   const std::vector<EffectPreset>& presets) {
  auto store = open_preset_store(ctx);
  if (!store) return std::unexpected(std::move(store.error()));
  return save_user_presets(**store, presets);
}

std::expected<PresetStoreSession, std::string> PresetStoreSession::begin(const PresetContext& ctx) {
  auto store = open_preset_store(ctx);
  if (!store) return std::unexpected(std::move(store.error()));
  // The constructor takes the lock from the store it has just been given, which works because
  // `store_` is declared before `lock_`. In the same way the lock is released before the store
  // goes when the session ends.
  return PresetStoreSession(std::move(*store));
}

}  // namespace quorvane::commands::presets
