/*
 * Keeps the current preview session in one shared slot and turns it into single frames. A render
 * looks the session up by request id, copies its content, builds a scene around the asked camera
 * and hands it to the renderer with the session's own asset store. Sessions are shared pointers,
 * so one taken out of the slot lives on while a render still holds it. Checking the view is a
 * separate call that has to come before the render job, which uses the sizes as given.
 */
#include "commands/stock_model_preview/model_preview_session.h"

#include <cmath>
#include <utility>

#include "commands/scene3d_library/scene3d_library.h"
#include "effects/scene3d/scene3d_render.h"

namespace quorvane::commands::stock_model_preview {

namespace {

namespace qj = quorvane::json;

constexpr float kMaxYaw = 360.0f;
constexpr float kMaxPitch = 85.0f;
constexpr float kMinDistance = 1.0f;
constexpr float kMaxDistance = 8.0f;
constexpr uint32_t kMinSide = 64;
constexpr uint32_t kMaxSide = 1024;
constexpr int kPreviewFov = 42;
constexpr double kStockModelScale = 0.88;

// The children of a library scene: the orbit camera first, the light, then the object.
constexpr size_t kCameraNode = 0;
constexpr size_t kObjectNode = 2;

// Builds a complete parameter object that replaces the camera's old one, so the field of view must
// be given here too; the view does not carry it.
qj::Value camera_parameters(const ModelPreviewView& view) {
  return {{"yaw", static_cast<double>(view.yaw)},
          {"pitch", static_cast<double>(view.pitch)},
          {"distance", static_cast<double>(view.distance)},
          {"fov", kPreviewFov}};
}

qj::Value model_materials(const std::vector<records::ModelMaterialMeta>& materials) {
  qj::Value out = qj::Value::array();
  for (const auto& m : materials) out.push_back({{"index", m.index}, {"name", m.name}});
  return out;
}

std::expected<renderer::Scene3DDescriptor, std::string> stock_model_scene(
    const records::AssetMeta& meta) {
  // The cube scene serves as a template: its camera and light stay, and only the object node is
  // turned into the imported model.
  auto scene = scene3d_library::build_scene_library("shape", "cube");
  if (!scene) return scene;
  // Index 2 needs at least three children; with two or fewer the access below would run past the
  // end.
  if (scene->children.size() <= kObjectNode) {
    return std::unexpected("Scene3D library scene has no object node");
  }
  scene->id = "stock-model-preview-" + meta.assetId;
  renderer::Scene3DNode& object = scene->children[kObjectNode];
  object.nodeType = "importedMesh";
  // Assigning the whole object drops the cube's own parameters, so none of them reach the imported
  // mesh.
  object.parameters = {{"assetId", meta.assetId},
                       {"relatedAssetIds", qj::Value(meta.relatedAssetIds)},
                       {"modelMaterials", model_materials(meta.modelMaterials)},
                       {"materialMode", "source"},
                       {"scale", kStockModelScale}};
  return scene;
}

}  // namespace

// A null flag is replaced by a fresh one because `cancelled()` and `cancel()` dereference it
// without a test.
ModelPreviewSession::ModelPreviewSession(std::string request_id, CancelFlag cancel,
                                         quorvane::assets::AssetStore store, ModelPreviewContent content)
    : request_id_(std::move(request_id)),
      cancel_(cancel ? std::move(cancel) : std::make_shared<std::atomic<bool>>(false)),
      store_(std::move(store)),
      content_(std::in_place, std::move(content)) {}

std::expected<void, std::string> ModelPreviewSession::set_content(ModelPreviewContent content,
                                                                  std::string_view poisoned_text) {
  auto guard = content_.lock(poisoned_text);
  if (!guard) return std::unexpected(std::move(guard.error()));
  **guard = std::move(content);
  return {};
}

std::expected<ModelPreviewContent, std::string> ModelPreviewSession::content(
    std::string_view poisoned_text) const {
  auto guard = content_.lock(poisoned_text);
  if (!guard) return std::unexpected(std::move(guard.error()));
  // Returned by value, so the caller works on its copy after the lock is released and a later
  // `set_content` cannot change it midway.
  return **guard;
}

ModelPreviewSlot& model_preview_slot() {
  static ModelPreviewSlot slot;
  return slot;
}

std::expected<void, std::string> install_model_preview_session(ModelPreviewSlot& slot,
                                                               SharedModelPreviewSession session) {
  SharedModelPreviewSession replaced;
  {
    auto guard = slot.lock(kCouldNotOpenPreview);
    // On this path the old session stays in the slot with its flag untouched, and the new one is
    // not installed.
    if (!guard) return std::unexpected(std::move(guard.error()));
    replaced = std::exchange(**guard, std::move(session));
    if (replaced) replaced->cancel();
  }
  // The replaced session is freed here, outside the lock, unless a load or render holds it.
  return {};
}

void close_model_preview_session(ModelPreviewSlot& slot, std::string_view request_id) {
  SharedModelPreviewSession closed;
  {
    // A poisoned slot is used all the same: the user's close is never lost, and swapping
    // one pointer out cannot leave the slot half changed.
    auto guard = slot.lock_ignoring_poison();
    // The id test keeps a late close of an earlier preview from removing the session that has
    // since replaced it.
    if (!*guard || (*guard)->requestId() != request_id) return;
    closed = std::exchange(*guard, nullptr);
    closed->cancel();
  }
}

std::expected<SharedModelPreviewSession, std::string> find_model_preview_session(
    ModelPreviewSlot& slot, std::string_view request_id) {
  auto guard = slot.lock(kCouldNotReadPreview);
  if (!guard) return std::unexpected(std::move(guard.error()));
  // A null pointer here is a successful answer meaning "no such session", so callers must test the
  // pointer as well as the `expected`.
  if (!**guard || (**guard)->requestId() != request_id) return SharedModelPreviewSession{};
  return **guard;
}

std::expected<void, std::string> check_model_preview_view(const ModelPreviewView& view) {
  // Both bounds are inclusive: a pitch of 85 passes and 85.5 is refused. NaN and infinities are
  // refused as well.
  const auto within = [](float v, float lo, float hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
  };
  const auto side = [](uint32_t v) { return v >= kMinSide && v <= kMaxSide; };
  if (!within(view.yaw, -kMaxYaw, kMaxYaw) || !within(view.pitch, -kMaxPitch, kMaxPitch) ||
      !within(view.distance, kMinDistance, kMaxDistance) || !side(view.width) ||
      !side(view.height)) {
    return std::unexpected(std::string(kInvalidPreviewView));
  }
  return {};
}

std::expected<renderer::Scene3DDescriptor, std::string> build_model_preview_scene(
    const ModelPreviewContent& content, const ModelPreviewView& view) {
  std::expected<renderer::Scene3DDescriptor, std::string> scene;
  if (const auto* stock = std::get_if<PreviewStockModel>(&content)) {
    scene = stock_model_scene(stock->meta);
  } else if (const auto* library = std::get_if<PreviewLibraryScene>(&content)) {
    scene = library->scene;
  } else {
    return std::unexpected(std::string(kPreviewLoading));
  }
  // A failed stock scene passes through as its error, and a scene without children is returned as
  // it is.
  if (scene && scene->children.size() > kCameraNode) {
    scene->children[kCameraNode].parameters = camera_parameters(view);
  }
  return scene;
}

std::expected<std::vector<uint8_t>, std::string> render_model_preview_job(
    const ModelPreviewSession& session, const ModelPreviewView& view) {
  // The flag is read once, before any work; a close that comes later does not stop this function
  // from going on to render.
  if (session.cancelled()) return std::unexpected(std::string(kPreviewClosed));
  auto content = session.content(kCouldNotReadPreview);
  if (!content) return std::unexpected(std::move(content.error()));
  auto scene = build_model_preview_scene(*content, view);
  if (!scene) return std::unexpected(std::move(scene.error()));
  // A zero-filled RGBA8 frame is the renderer's input. Widening the width first makes the product
  // a `size_t`; the largest allowed view, 1024 x 1024, takes 4,194,304 bytes.
  const std::vector<uint8_t> input(size_t{view.width} * view.height * 4, 0);
  return effects::render_scene3d(*scene, input, view.width, view.height, 1.0f,
                                 &session.asset_store(), std::nullopt);
}

}  // namespace quorvane::commands::stock_model_preview
