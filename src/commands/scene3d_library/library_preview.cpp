/*
 * Answers a preview request in two layers: the command reads `kind` and `id` and passes them to
 * the blocking pool, and the job there looks in the cache, renders and encodes on a miss, then
 * stores the text. The cache and the render lock are function-local statics, so requests on
 * different threads meet in them. The cache lock is held only for a lookup or an insert, while the
 * render lock is held across the whole render, so cached items are still answered while another
 * item renders.
 */
#include "commands/scene3d_library/library_preview.h"

#include <unordered_map>

#include "assets/asset_store.h"
#include "base/poisonable.h"
#include "commands/assets/asset_commands.h"
#include "commands/scene3d_library/scene3d_library.h"
#include "effects/scene3d/scene3d_render.h"
#include "json/output.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::scene3d_library {

namespace {

using PreviewCache = base::Poisonable<std::unordered_map<std::string, std::string>>;

PreviewCache& library_preview_cache() {
  static PreviewCache cache;
  return cache;
}

// The bool carries no information and is never read; only holding its lock matters.
base::Poisonable<bool>& library_preview_render_lock() {
  static base::Poisonable<bool> lock;
  return lock;
}

// The caller must pass a guard that holds a value, as it is dereferenced unchecked. The text comes
// back as a copy, so it stays usable after the cache is unlocked.
std::optional<std::string> cached(const std::string& key,
                                  std::expected<PreviewCache::Guard, std::string>& guard) {
  auto it = (*guard)->find(key);
  if (it == (*guard)->end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> render_library_preview_frame(
    std::string_view kind, std::string_view id) {
  const quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  auto scene = build_library_preview_scene(kind, id, store);
  if (!scene) return std::unexpected(std::move(scene.error()));
  // One zeroed RGBA8 frame, 320 * 320 * 4 = 409600 bytes. The first factor is a size_t so that the
  // whole product is computed in that type.
  const std::vector<uint8_t> target(size_t{kLibraryPreviewSide} * kLibraryPreviewSide * 4, 0);
  return effects::render_scene3d(*scene, target, kLibraryPreviewSide, kLibraryPreviewSide, 1.0f,
                                 &store, std::nullopt);
}

std::expected<std::string, std::string> library_preview_text(std::string_view kind,
                                                             std::string_view id,
                                                             const LibraryPreviewRender& render) {
  const std::string key = std::string(kind) + ":" + std::string(id);
  {
    auto cache = library_preview_cache().lock();
    if (!cache) return std::unexpected(std::move(cache.error()));
    if (auto hit = cached(key, cache)) return *hit;
  }
  // Held until the function returns, so the finished text is already in the cache when the next
  // waiting request gets the lock and looks again.
  auto render_lock = library_preview_render_lock().lock();
  if (!render_lock) return std::unexpected(std::move(render_lock.error()));
  {
    auto cache = library_preview_cache().lock();
    if (!cache) return std::unexpected(std::move(cache.error()));
    if (auto hit = cached(key, cache)) return *hit;
  }
  auto frame = render(kind, id);
  if (!frame) return std::unexpected(std::move(frame.error()));
  const size_t len = size_t{kLibraryPreviewSide} * kLibraryPreviewSide * 4;
  // A longer frame is accepted and cut to its first 409600 bytes; a shorter one must stop here,
  // because `first(len)` requires at least that many.
  if (frame->size() < len) {
    return std::unexpected(std::string("Scene3D library preview buffer size mismatch"));
  }
  auto png = assets::encode_rgba_png(std::span(*frame).first(len), kLibraryPreviewSide,
                                     kLibraryPreviewSide, kLibraryPreviewPngCapacity);
  if (!png) return std::unexpected("encode Scene3D library preview PNG: " + png.error());
  std::string text = assets::base64_encode(*png);
  auto cache = library_preview_cache().lock();
  if (!cache) return std::unexpected(std::move(cache.error()));
  (*cache)->emplace(key, text);
  return text;
}

std::expected<std::string, std::string> generate_scene3d_library_preview(
    std::string_view kind, std::string_view id, LibraryPreviewRender render) {
  // The job owns copies of both names, so it does not depend on the text behind the caller's
  // views.
  return shell::run_blocking<std::string>(
      "Scene3D library preview task panicked: ",
      [kind = std::string(kind), id = std::string(id), render = std::move(render)] {
        return library_preview_text(kind, id, render);
      });
}

void register_scene3d_library_preview_command(shell::Dispatcher& dispatcher) {
  (void)dispatcher.register_command("generate_scene3d_library_preview",
                                    [](shell::CommandCall& call) -> shell::CommandResult {
                                      auto kind = call.text("kind");
                                      if (!kind) return std::unexpected(std::move(kind.error()));
                                      auto id = call.text("id");
                                      if (!id) return std::unexpected(std::move(id.error()));
                                      auto text = generate_scene3d_library_preview(*kind, *id);
                                      if (!text) return std::unexpected(std::move(text.error()));
                                      // The answer has to be JSON, so the bare base64 text is
                                      // wrapped in quotes here and not in the cache.
                                      std::string json;
                                      json::append_quoted(json, *text);
                                      return shell::Answer::from_json_text(std::move(json));
                                    });
}

}  // namespace quorvane::commands::scene3d_library
