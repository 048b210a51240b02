#pragma once
// The orbitable 3D model preview shown before a model is imported: one process-wide slot
// holds at most one `ModelPreviewSession`, the loaded model of a stock library download or
// a scene of the built-in library, and single frames of it are rendered for the camera
// angle and size the page asks for.
//
// Lock rules: the slot's lock and a session's lock are never held together, and each is
// held only to install, look up, remove, store or copy; never while downloading or
// rendering. A session's cancel flag is only ever raised, without a lock: by the next
// install, by a matching close, by a failed load, or (for a stock load) by
// `cancel_stock_model` through the download registry that shares it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assets/asset_store.h"
#include "base/poisonable.h"
#include "json/record.h"
#include "records/status_records.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::commands::stock_model_preview {

inline constexpr std::string_view kCouldNotOpenPreview = "Could not open model preview.";
inline constexpr std::string_view kCouldNotPreparePreview = "Could not prepare model preview.";
inline constexpr std::string_view kCouldNotReadPreview = "Could not read model preview.";
inline constexpr std::string_view kPreviewClosed = "Model preview closed.";
inline constexpr std::string_view kPreviewLoading = "Model preview is loading.";
inline constexpr std::string_view kInvalidPreviewView = "Invalid model preview view.";
inline constexpr std::string_view kPreviewTaskFailed = "Model preview task failed: ";

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Made by the stock load before its download starts.
struct PreviewLoading {};
// The imported stock model, by its metadata in the session's asset store.
struct PreviewStockModel {
  records::AssetMeta meta;
};
// A complete scene of the built-in library; its first child is the orbit camera.
struct PreviewLibraryScene {
  renderer::Scene3DDescriptor scene;
};
using ModelPreviewContent = std::variant<PreviewLoading, PreviewStockModel, PreviewLibraryScene>;

class ModelPreviewSession {
public:
  // `cancel` is the download registry's flag of a stock load; without one (a library scene)
  // the session gets a flag of its own.
  ModelPreviewSession(std::string request_id, CancelFlag cancel, quorvane::assets::AssetStore store,
                      ModelPreviewContent content);

  const std::string& requestId() const { return request_id_; }
  const CancelFlag& cancel_flag() const { return cancel_; }
  bool cancelled() const { return cancel_->load(); }
  void cancel() const { cancel_->store(true); }
  // The private store that holds the model or the library scene's assets.
  const quorvane::assets::AssetStore& asset_store() const { return store_; }

  // Sets the content (the loaded model); `poisoned_text` when the session lock is poisoned.
  std::expected<void, std::string> set_content(ModelPreviewContent content,
                                               std::string_view poisoned_text);
  // A copy of the content; `poisoned_text` when the session lock is poisoned.
  std::expected<ModelPreviewContent, std::string> content(std::string_view poisoned_text) const;

private:
  std::string request_id_;
  CancelFlag cancel_;
  quorvane::assets::AssetStore store_;
  mutable base::Poisonable<ModelPreviewContent> content_;
};

using SharedModelPreviewSession = std::shared_ptr<const ModelPreviewSession>;
using ModelPreviewSlot = base::Poisonable<SharedModelPreviewSession>;

// The process-wide slot.
ModelPreviewSlot& model_preview_slot();

// Puts the session into the slot; a session that was there has its cancel flag raised and
// loses the slot's reference. "Could not open model preview." when the slot lock is poisoned.
std::expected<void, std::string> install_model_preview_session(ModelPreviewSlot& slot,
                                                               SharedModelPreviewSession session);
// Empties the slot and raises the session's flag when the current session's request id is
// `request_id` byte for byte; otherwise does nothing. A poisoned slot lock is taken anyway.
void close_model_preview_session(ModelPreviewSlot& slot, std::string_view request_id);
// A new reference to the current session when its request id is `request_id`; no session
// for another id; "Could not read model preview." when the slot lock is poisoned.
std::expected<SharedModelPreviewSession, std::string> find_model_preview_session(
    ModelPreviewSlot& slot, std::string_view request_id);

// The camera and frame size of one render: an object with these five keys or an array of
// the five values in this order.
struct ModelPreviewView {
  float yaw = 0;
  float pitch = 0;
  float distance = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

inline const auto& describe(json::tag<ModelPreviewView>) {
  using R = ModelPreviewView;
  static const auto desc = json::record<R>("ModelPreviewView")
                               .field("yaw", &R::yaw)
                               .required()
                               .field("pitch", &R::pitch)
                               .required()
                               .field("distance", &R::distance)
                               .required()
                               .field("width", &R::width)
                               .required()
                               .field("height", &R::height)
                               .required();
  return desc;
}

// Yaw within +-360, pitch within +-85 (degrees), distance 1 to 8, width and height 64 to
// 1024, all finite; otherwise "Invalid model preview view.".
std::expected<void, std::string> check_model_preview_view(const ModelPreviewView& view);

// The scene one render draws: for a stock model the library's cube scene with the model in
// place of the cube; for a library scene a copy of it. Either way with the camera at the
// view's angle and distance. A loading content has no scene ("Model preview is loading.").
std::expected<renderer::Scene3DDescriptor, std::string> build_model_preview_scene(
    const ModelPreviewContent& content, const ModelPreviewView& view);

// One render of the session at the view, on the calling thread: width x height x 4 bytes of
// RGBA8, rows top to bottom, or the failure's text.
std::expected<std::vector<uint8_t>, std::string> render_model_preview_job(
    const ModelPreviewSession& session, const ModelPreviewView& view);

}  // namespace quorvane::commands::stock_model_preview
