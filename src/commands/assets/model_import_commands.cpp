// The model import commands: a model from the page's bytes or from a path.

#include "commands/assets/model_import.h"
#include "json/record.h"

namespace quorvane::commands::assets {

namespace qj = quorvane::json;

namespace {

// Both imports end here: a failure keeps the importer's own text as the command's error, and a
// success is answered as the asset record's JSON.
shell::CommandResult meta_answer(std::expected<quorvane::assets::AssetMeta, std::string> meta) {
  if (!meta) return std::unexpected(std::move(meta.error()));
  return shell::Answer::from_json_text(qj::to_text(*meta));
}

}  // namespace

// Both handlers capture `store` by copy, so the reference passed in need not outlive this call.
void register_model_import_commands(shell::Dispatcher& dispatcher,
                                    const quorvane::assets::AssetStore& store) {
  (void)dispatcher.register_command("import_model_asset_bytes", [store](shell::CommandCall& call) {
    // Arguments are read one after the other, so when both are bad the caller sees the error for
    // `bytes`.
    auto bytes = call.arg<std::vector<uint8_t>>("bytes");
    if (!bytes) return shell::CommandResult(std::unexpected(std::move(bytes.error())));
    auto filename = call.text("filename");
    if (!filename) return shell::CommandResult(std::unexpected(std::move(filename.error())));
    return meta_answer(
        import_model_bytes(store, std::move(*bytes), std::move(*filename), std::nullopt));
  });
  (void)dispatcher.register_command("import_model_asset_path", [store](shell::CommandCall& call) {
    auto path = call.text("path");
    if (!path) return shell::CommandResult(std::unexpected(std::move(path.error())));
    return meta_answer(import_model_file(store, std::filesystem::path(*path)));
  });
}

// Registers the same commands on the store that `managed_asset_store` gives; the other overload
// takes a store of the caller's choosing.
void register_model_import_commands(shell::Dispatcher& dispatcher) {
  register_model_import_commands(dispatcher, quorvane::assets::managed_asset_store());
}

}  // namespace quorvane::commands::assets
