#pragma once
// The states of the project commands for one test: a project manager, an asset store, an
// image state and a video store of its own, and a count of ended control-input sessions.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"
#include "commands/assets/asset_commands.h"
#include "commands/project/project_commands.h"
#include "effects/dispatch/video_sources.h"
#include "image/image_state.h"
#include "state/project_manager.h"

namespace quorvane::commands::project::testing {

struct ProjectFixture {
  state::ProjectManager projects;
  image::ImageStateManager images;
  effects::VideoSourceStore videos;
  std::shared_ptr<int> sessions_ended = std::make_shared<int>(0);
  ProjectStates states{projects, quorvane::assets::new_asset_store(), images, videos,
                       [n = sessions_ended] { ++*n; }};

  void add_asset(const std::string& id, std::vector<uint8_t> bytes = {1, 2, 3}) {
    auto stored = quorvane::assets::insert_asset(states.assets, id, std::move(bytes), id + ".png",
                                       "image/png", 1, 1, true, std::nullopt);
    if (!stored) throw std::runtime_error(stored.error());
  }
  // A 1x1 PNG stored under its content id; answers the id.
  std::string add_png_asset() {
    auto png = assets::encode_rgba_png(std::vector<uint8_t>{10, 20, 30, 255}, 1, 1);
    if (!png) throw std::runtime_error(png.error());
    const std::string id = quorvane::assets::asset_id_for_digest(*png);
    add_asset(id, std::move(*png));
    return id;
  }
  size_t asset_count() {
    auto map = states.assets.lock_map("poisoned");
    return map ? (**map).size() : 0;
  }
};

// A holder that leaves by exception poisons the lock for good.
template <typename Lock>
void poison(Lock&& lock) {
  try {
    auto guard = lock();
    if (!guard) return;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// A version-4 UUID in lower-case hyphenated form.
inline bool is_uuid_v4(std::string_view text) {
  if (text.size() != 36 || text[14] != '4') return false;
  for (size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

}  // namespace quorvane::commands::project::testing
