#pragma once
// Stock model downloads: the one-at-a-time request registry, the cancellation of a running
// download, and the package downloader that fetches one resolution package of a model from
// the model library, checks every file against its listed size and MD5 digest, and imports
// the model into an asset store.
//
// A download exists from `begin_model_download` until `end_model_download`; while any
// request is registered a new one is refused, so an import and a preview load never run at
// the same time. Files are written into a fresh private folder under the temporary root,
// which is removed when the download ends, whatever its outcome.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_store.h"
#include "base/poisonable.h"
#include "commands/stock_models/model_ids.h"
#include "commands/stock_models/model_library.h"
#include "shell/dispatcher.h"
#include "shell/message_channel.h"

namespace quorvane::commands::stock_models {

using quorvane::assets::AssetMeta;
using quorvane::assets::AssetStore;

// Raised once (never cleared) to stop a download; shared by the registry, the watcher and
// the downloader of one request.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The progress message of model downloads: body bytes written so far over all files of the
// package, and the sum of the package's listed sizes.
struct ModelDownloadProgress {
  uint64_t downloaded = 0;
  uint64_t total = 0;
};

// {"downloaded":N,"total":N}
std::string model_download_progress_json(const ModelDownloadProgress& progress);

// Sends one progress message to the front end; false once it no longer listens (the
// download then ends as cancelled).
using ModelProgressSink = std::function<bool(const ModelDownloadProgress&)>;
// A sink over a front-end channel: each message is the JSON text of the progress.
ModelProgressSink channel_progress_sink(shell::Channel channel);

// True for a UUID in one of its textual forms: 32 hexadecimal digits, the hyphenated
// 8-4-4-4-12 form, that form in braces, or that form after "urn:uuid:" in any letter case.
bool is_model_request_id(std::string_view text);

// Registers `request_id` with a new, clear cancel flag. Fails with "Invalid model
// request." (not a UUID), "Could not start download." (registry lock poisoned) or "A model
// download is already running." (any request registered).
std::expected<CancelFlag, std::string> begin_model_download(std::string_view request_id);
// Removes the request's entry; never fails.
void end_model_download(std::string_view request_id);
// The process-wide registry of running requests: request id to its cancel flag.
using ModelRequestRegistry = std::map<std::string, CancelFlag, std::less<>>;
base::Poisonable<ModelRequestRegistry>& model_request_registry();
// Raises the cancel flag of a registered request, also when the registry lock is poisoned;
// an unknown id changes nothing.
void cancel_model_download(std::string_view request_id);

// Ends the registration of one request when it goes out of scope (also when the work that
// holds it is abandoned).
class ModelDownloadRegistration {
public:
  explicit ModelDownloadRegistration(std::string request_id) : id_(std::move(request_id)) {}
  ~ModelDownloadRegistration() { end_model_download(id_); }
  ModelDownloadRegistration(const ModelDownloadRegistration&) = delete;
  ModelDownloadRegistration& operator=(const ModelDownloadRegistration&) = delete;

private:
  std::string id_;
};

// Downloads one package of model `model_id` from `library` and imports "model.gltf" into
// `store`; an id that is not a model id gives "Invalid model request." before any request.
// With a
// resolution ("1k", "2k", "4k", "8k") that resolution's package; without one the smallest
// valid package (ties keep the lower resolution), failing with "No supported model preview
// package is available." when there is none. Blocking: run it on the blocking pool. The
// flag is looked at between files, on every chunk and at least every 100 ms while a
// request waits, so a raised flag ends the download with "Download cancelled." at once.
std::expected<quorvane::assets::AssetMeta, std::string> download_model_package(
    const ModelLibrarySettings& library, std::string_view model_id,
    const std::optional<std::string>& resolution, const ModelProgressSink& progress,
    const quorvane::assets::AssetStore& store, const CancelFlag& cancel);

using ModelDownloadTask = std::function<std::expected<quorvane::assets::AssetMeta, std::string>()>;
// Runs `task` (a call of `download_model_package` with the same flag) and answers its
// result, or "Download cancelled." when the flag was raised before the task finished.
std::expected<quorvane::assets::AssetMeta, std::string> run_cancellable_model_download(const ModelDownloadTask& task,
                                                                     const CancelFlag& cancel);

// The body of `import_stock_model`: checks the model id and request id ("Invalid model
// request."), registers the request, downloads and imports the package of `resolution`
// into `store`, and ends the registration whatever the outcome.
std::expected<quorvane::assets::AssetMeta, std::string> import_stock_model(
    const ModelLibrarySettings& library, std::string_view id, const std::string& resolution,
    std::string_view request_id, const ModelProgressSink& progress, const quorvane::assets::AssetStore& store);

// Registers `import_stock_model` (from `library`, by default the build's, into `store`) and
// `cancel_stock_model`.
void register_model_download_commands(shell::Dispatcher& dispatcher, const quorvane::assets::AssetStore& store,
                                      const ModelLibrarySettings& library = built_in_model_library());

}  // namespace quorvane::commands::stock_models
