#pragma once
// The four commands of the 3D model preview: `load_stock_model_preview` (downloads the
// smallest package of a stock model into the session's own store), `load_bundled_model_preview`
// (a scene of the built-in library), `render_stock_model_preview` (one RGBA8 frame) and
// `close_stock_model_preview`. Loading any preview replaces the one before it.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/stock_model_preview/model_preview_session.h"
#include "commands/stock_models/model_download.h"
#include "commands/stock_models/model_library.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::stock_model_preview {

inline constexpr std::string_view kInvalidModelId = "Invalid model id.";
inline constexpr std::string_view kInvalidBuiltinRequest =
    "Invalid built-in model preview request.";

// Downloads the smallest package of model `id` into `store` under the cancel watcher and
// answers the imported model's metadata, or the download's message.
using PreviewPackageDownload = std::function<std::expected<records::AssetMeta, std::string>(
    std::string_view id, const stock_models::ModelProgressSink& progress,
    const quorvane::assets::AssetStore& store, const CancelFlag& cancel)>;

// The download from `library` on the blocking pool.
std::expected<records::AssetMeta, std::string> download_preview_package(
    const stock_models::ModelLibrarySettings& library, std::string_view id,
    const stock_models::ModelProgressSink& progress, const quorvane::assets::AssetStore& store,
    const CancelFlag& cancel);
// The download of `download_preview_package` from `library`.
PreviewPackageDownload preview_download_from(stock_models::ModelLibrarySettings library);

struct ModelPreviewServices {
  ModelPreviewSlot* slot = &model_preview_slot();
  PreviewPackageDownload download = preview_download_from(stock_models::built_in_model_library());
};

// Registers the request, installs a loading session, downloads, and stores the model in the
// session; a failed or superseded load closes its session. The request's registration ends
// before the answer in every case.
std::expected<void, std::string> load_stock_model_preview(
    const ModelPreviewServices& services, std::string_view id, std::string_view request_id,
    const stock_models::ModelProgressSink& progress);

// Checks the view, finds the session and renders it on the blocking pool.
std::expected<std::vector<uint8_t>, std::string> render_stock_model_preview(
    ModelPreviewSlot& slot, std::string_view request_id, const ModelPreviewView& view);

// Builds the library scene of (`kind`, `id`) into a new store and installs it as the session.
std::expected<void, std::string> load_bundled_model_preview(ModelPreviewSlot& slot,
                                                            std::string_view kind,
                                                            std::string_view id,
                                                            std::string_view request_id);

void close_stock_model_preview(ModelPreviewSlot& slot, std::string_view request_id);

void register_model_preview_commands(shell::Dispatcher& dispatcher,
                                     ModelPreviewServices services = {});

}  // namespace quorvane::commands::stock_model_preview
