#pragma once
// `capture_sparkle_position_snapshot`: the sparkle positions a sparkle effect would place
// now, as the records of its `lockedPositions`, so that the front end can lock them. It
// renders the root-level items before the effect, runs the effect's placement on that frame
// and answers one {"x", "y", "uSize", "uIntensity"} record per sparkle, in placement order.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "effects/sparkle/sparkle.h"
#include "image/image_state.h"
#include "renderer/render/render_entry.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

inline constexpr std::string_view kSparkleNotAtRoot =
    "Locking sparkle positions is supported only for effects at the stack's root level (not "
    "inside groups).";

// The records for the effect `target_id` among the root-level `items`, or the error text.
std::expected<std::vector<effects::LockedSparklePosition>, std::string>
capture_sparkle_position_snapshot(const std::vector<renderer::StackItem>& items,
                                  std::string_view target_id, float scale,
                                  effects::AppHandle* app, image::ImageStateManager& images,
                                  renderer::EffectCache* cache);

void register_sparkle_snapshot_command(shell::Dispatcher& dispatcher,
                                       image::ImageStateManager& images);

}  // namespace quorvane::commands
