/*
 * Runs 3D model previews for the front end: a stock model is downloaded into a session, or a
 * bundled logo or shape is built into one, and the session is then rendered to bytes on request.
 * The commands share one `ModelPreviewSlot`, and the request id ties a load to its later renders
 * and its close. A stock load installs its session before downloading, so the session can be found
 * while the model is still on its way; a bundled load installs one already filled. Downloads and
 * renders go through `shell::run_blocking`.
 */
#include "commands/stock_model_preview/model_preview_commands.h"

#include <memory>
#include <utility>

#include "commands/scene3d_library/scene3d_library.h"
#include "shell/blocking_pool.h"
#include "shell/message_channel.h"

namespace quorvane::commands::stock_model_preview {

namespace {

// Carries an error over to a function with another value type. Call it only after `result` tested
// false; the message is moved out, so `result` must not be read for it again.
template <class T>
std::unexpected<std::string> failed(std::expected<T, std::string>& result) {
  return std::unexpected(std::move(result.error()));
}

}  // namespace

std::expected<records::AssetMeta, std::string> download_preview_package(
    const stock_models::ModelLibrarySettings& library, std::string_view id,
    const stock_models::ModelProgressSink& progress, const quorvane::assets::AssetStore& store,
    const CancelFlag& cancel) {
  // The id is copied into the job, but the settings, sink, store and cancel flag are captured by
  // reference and must outlive it.
  return shell::run_blocking<records::AssetMeta>(
      kPreviewTaskFailed, [&library, id = std::string(id), &progress, &store, &cancel] {
        return stock_models::run_cancellable_model_download(
            [&] {
              return stock_models::download_model_package(library, id, std::nullopt, progress,
                                                          store, cancel);
            },
            cancel);
      });
}

PreviewPackageDownload preview_download_from(stock_models::ModelLibrarySettings settings) {
  // The settings sit behind a shared pointer, so copies of this callable use one constant object,
  // which lives as long as the last of them.
  return [library = std::make_shared<const stock_models::ModelLibrarySettings>(std::move(settings))](
             std::string_view id, const stock_models::ModelProgressSink& progress,
             const quorvane::assets::AssetStore& store, const CancelFlag& cancel) {
    return download_preview_package(*library, id, progress, store, cancel);
  };
}

std::expected<void, std::string> load_stock_model_preview(
    const ModelPreviewServices& services, std::string_view id, std::string_view request_id,
    const stock_models::ModelProgressSink& progress) {
  // A malformed id is turned away first, before a download is registered or the slot touched.
  if (!stock_models::is_model_id(id)) return std::unexpected(std::string(kInvalidModelId));
  auto flag = stock_models::begin_model_download(request_id);
  if (!flag) return failed(flag);
  // A named local, so it lasts through every return below, and it is made only once the download
  // has begun.
  const stock_models::ModelDownloadRegistration registration{std::string(request_id)};

  // The session gets the same flag that `begin_model_download` returned, and starts in the loading
  // state with an empty store of its own.
  auto session = std::make_shared<ModelPreviewSession>(std::string(request_id), *flag,
                                                       quorvane::assets::new_asset_store(), PreviewLoading{});
  if (auto installed = install_model_preview_session(*services.slot, session); !installed) {
    return installed;
  }
  // The local `session` pointer keeps the store and the flag alive during the download, even if
  // the slot lets go of the session meanwhile.
  auto meta = services.download(id, progress, session->asset_store(), session->cancel_flag());
  // A download can succeed just as the preview is cancelled; the second test keeps such a model
  // from becoming content.
  if (meta && !session->cancelled()) {
    return session->set_content(PreviewStockModel{std::move(*meta)}, kCouldNotPreparePreview);
  }
  // The imported model, if any, goes with the session's store.
  close_model_preview_session(*services.slot, request_id);
  // A download error wins over the closed message: a failed download on a cancelled session
  // reports its own error, a finished one reports `kPreviewClosed`.
  if (!meta) return failed(meta);
  return std::unexpected(std::string(kPreviewClosed));
}

std::expected<std::vector<uint8_t>, std::string> render_stock_model_preview(
    ModelPreviewSlot& slot, std::string_view request_id, const ModelPreviewView& view) {
  if (auto ok = check_model_preview_view(view); !ok) return std::unexpected(std::move(ok.error()));
  auto session = find_model_preview_session(slot, request_id);
  if (!session) return failed(session);
  // The lookup has two layers: an error was returned above, while a null session means there is
  // nothing to render for this request.
  if (!*session) return std::unexpected(std::string(kPreviewClosed));
  // The job owns a session pointer and a copy of the view, so closing the preview during a render
  // doesn't free what is being drawn.
  return shell::run_blocking<std::vector<uint8_t>>(
      kPreviewTaskFailed,
      [session = std::move(*session), view] { return render_model_preview_job(*session, view); });
}

std::expected<void, std::string> load_bundled_model_preview(ModelPreviewSlot& slot,
                                                            std::string_view kind,
                                                            std::string_view id,
                                                            std::string_view request_id) {
  // Kinds match exactly: "shape" passes, "Shape" is refused. The id isn't tested here but goes to
  // the scene builder, whose error is passed on.
  if ((kind != "logo" && kind != "shape") || !stock_models::is_model_request_id(request_id)) {
    return std::unexpected(std::string(kInvalidBuiltinRequest));
  }
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  auto scene = scene3d_library::build_library_preview_scene(kind, id, store);
  if (!scene) return failed(scene);
  // The scene is built before this point, so a failed build leaves the slot as it was. The store
  // moves in only after the builder has used it, and the cancel flag is null since nothing is
  // downloaded.
  return install_model_preview_session(slot, std::make_shared<ModelPreviewSession>(
                                                 std::string(request_id), nullptr, std::move(store),
                                                 PreviewLibraryScene{std::move(*scene)}));
}

void close_stock_model_preview(ModelPreviewSlot& slot, std::string_view request_id) {
  close_model_preview_session(slot, request_id);
}

// Each handler reads its arguments in turn and answers with the first error. The load handler
// keeps a copy of `services`, the others only its slot pointer, so they all reach the same slot.
void register_model_preview_commands(shell::Dispatcher& dispatcher, ModelPreviewServices services) {
  using JsonResult = std::expected<json::Value, std::string>;
  (void)dispatcher.register_json(
      "load_stock_model_preview", [services](shell::CommandCall& call) -> JsonResult {
        auto id = call.text("id");
        if (!id) return failed(id);
        auto request_id = call.text("requestId");
        if (!request_id) return failed(request_id);
        auto channel = shell::channel_arg(call, "progress");
        if (!channel) return failed(channel);
        // The temporary sink lives until this call returns, which covers the whole download.
        auto loaded = load_stock_model_preview(services, *id, *request_id,
                                               stock_models::channel_progress_sink(*channel));
        if (!loaded) return failed(loaded);
        return json::Value();
      });
  (void)dispatcher.register_bytes(
      "render_stock_model_preview",
      [slot = services.slot](shell::CommandCall& call) -> std::expected<shell::Bytes, std::string> {
        auto request_id = call.text("requestId");
        if (!request_id) return failed(request_id);
        auto view = call.strict_arg<ModelPreviewView>("view");
        if (!view) return failed(view);
        return render_stock_model_preview(*slot, *request_id, *view);
      });
  (void)dispatcher.register_json(
      "load_bundled_model_preview", [slot = services.slot](shell::CommandCall& call) -> JsonResult {
        auto kind = call.text("kind");
        if (!kind) return failed(kind);
        auto id = call.text("id");
        if (!id) return failed(id);
        auto request_id = call.text("requestId");
        if (!request_id) return failed(request_id);
        auto loaded = load_bundled_model_preview(*slot, *kind, *id, *request_id);
        if (!loaded) return failed(loaded);
        return json::Value();
      });
  (void)dispatcher.register_json("close_stock_model_preview",
                                 [slot = services.slot](shell::CommandCall& call) -> JsonResult {
                                   auto request_id = call.text("requestId");
                                   if (!request_id) return failed(request_id);
                                   close_stock_model_preview(*slot, *request_id);
                                   return json::Value();
                                 });
}

}  // namespace quorvane::commands::stock_model_preview
