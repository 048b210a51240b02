#pragma once
// The switches that steer how renders reuse earlier work: `invalidate_effect_cache` (reads its
// arguments, changes nothing), `clear_effect_cache` (empties the effect cache, the preview
// warm entries and the process-wide render caches), `set_cache_enabled` and
// `set_gpu_residency`. All four answer null.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "renderer/cache/effect_cache.h"
#include "renderer/render/preview_warm.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

// Empties one process-wide render cache (rendered text, 3D meshes, glTF documents, effect
// fields, ...). A cache that was never created is left alone. An error is an internal fault
// that stops the clearing; a cache skipped for a poisoned lock answers success.
using RenderCacheClearer = std::function<std::expected<void, std::string>()>;
// Owners of process-wide render caches register their clearer once, in clearing order.
void register_render_cache_clearer(std::string name, RenderCacheClearer clearer);

// Clears, one lock at a time: the effect cache's entries (its enabled flag stays), the
// preview prefix and temporal warm entries, the text effect's layout cache (which always
// exists), the 3D geometry caches (item meshes, imported models, glTF documents, templates,
// accessors and index lists), the decoded material maps, the 3D raster's target sets and
// object uniform pool, the in-memory and GPU effect-field caches, then every registered
// cache. Those made on first use are left unmade when they never were, and skipped when
// their lock is poisoned.
std::expected<void, std::string> clear_effect_cache(renderer::EffectCache& cache,
                                                    renderer::PreviewWarmState& preview_warm);

void register_render_switch_commands(shell::Dispatcher& dispatcher, renderer::EffectCache& cache,
                                     renderer::PreviewWarmState& preview_warm);

}  // namespace quorvane::commands
