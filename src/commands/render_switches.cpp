#include "commands/render_switches.h"

#include <mutex>
#include <utility>
#include <vector>

#include "effects/effect_field/field_cache.h"
#include "effects/scene3d/material_maps.h"
#include "effects/scene3d/mesh/mesh_items.h"
#include "effects/text/text_layout.h"
#include "gpu/mesh/mesh_render_pass.h"
#include "renderer/render/render_entry.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::commands {
namespace {

struct ClearerRegistry {
  std::mutex mutex;
  std::vector<std::pair<std::string, RenderCacheClearer>> clearers;
};

ClearerRegistry& clearer_registry() {
  static ClearerRegistry registry;
  return registry;
}

// A thrown fault (a poisoned warm-state lock) becomes the command's error.
std::expected<void, std::string> guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace

void register_render_cache_clearer(std::string name, RenderCacheClearer clearer) {
  auto& r = clearer_registry();
  std::lock_guard lock(r.mutex);
  r.clearers.emplace_back(std::move(name), std::move(clearer));
}

std::expected<void, std::string> clear_effect_cache(renderer::EffectCache& cache,
                                                    renderer::PreviewWarmState& preview_warm) {
  cache.clear();
  if (auto r = guarded([&] { renderer::reset_preview_prefix_warm(preview_warm); }); !r) return r;
  if (auto r = guarded([&] { renderer::reset_preview_temporal_warm(preview_warm); }); !r) return r;
  // The text effect's layouts (always present; a poisoned lock stops the clearing here).
  if (auto r = effects::clear_text_layout_cache(); !r) return r;
  // The caches below are made on first use: one never made is left unmade, one whose lock is
  // poisoned is skipped. The resolved 3D geometry (item meshes, imported models, glTF
  // documents, templates, accessors and index lists), then the decoded material maps.
  effects::scene3d::clear_mesh_item_caches();
  effects::clear_shared_material_maps_cache();
  // The 3D raster's target sets and its pooled per-object uniform blocks.
  gpu::clear_mesh_render_target_cache();
  gpu::clear_mesh_object_uniform_pool();
  // The resolved effect fields, in memory and on the GPU.
  effects::clear_field_mask_cache();
  effects::clear_resident_field_cache();
  std::vector<RenderCacheClearer> clearers;
  {
    auto& r = clearer_registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [name, clearer] : r.clearers) clearers.push_back(clearer);
  }
  // Each clearer takes its own lock; none is held while another runs.
  for (const auto& clearer : clearers) {
    if (auto r = clearer(); !r) return r;
  }
  return {};
}

void register_render_switch_commands(shell::Dispatcher& dispatcher, renderer::EffectCache& cache,
                                     renderer::PreviewWarmState& preview_warm) {
  using shell::CommandCall;
  using Result = std::expected<json::Value, std::string>;
  (void)dispatcher.register_json("invalidate_effect_cache", [](CommandCall& call) -> Result {
    auto items = call.arg<std::vector<renderer::StackItem>>("items");
    if (!items) return std::unexpected(std::move(items.error()));
    auto item_id = call.arg<std::string>("itemId");
    if (!item_id) return std::unexpected(std::move(item_id.error()));
    return json::Value();
  });
  (void)dispatcher.register_json("clear_effect_cache",
                                 [&cache, &preview_warm](CommandCall&) -> Result {
                                   if (auto r = clear_effect_cache(cache, preview_warm); !r)
                                     return std::unexpected(r.error());
                                   return json::Value();
                                 });
  (void)dispatcher.register_json("set_cache_enabled", [&cache](CommandCall& call) -> Result {
    auto enabled = call.boolean("enabled");
    if (!enabled) return std::unexpected(std::move(enabled.error()));
    cache.set_enabled(*enabled);
    return json::Value();
  });
  (void)dispatcher.register_json("set_gpu_residency", [](CommandCall& call) -> Result {
    auto enabled = call.boolean("enabled");
    if (!enabled) return std::unexpected(std::move(enabled.error()));
    renderer::set_gpu_residency(*enabled);
    return json::Value();
  });
}

}  // namespace quorvane::commands
