#include "commands/image_state_commands.h"

#include <mutex>
#include <vector>

namespace quorvane::commands {
namespace {

struct Clearers {
  std::mutex mutex;
  std::vector<VideoSourceClearer> list;
};

Clearers& clearers() {
  static Clearers c;
  return c;
}

}  // namespace

void add_video_source_clearer(VideoSourceClearer clearer) {
  auto& c = clearers();
  std::lock_guard lock(c.mutex);
  c.list.push_back(std::move(clearer));
}

void clear_image_state(utils::ImageStateManager& images) {
  images.clear();
  std::vector<VideoSourceClearer> list;
  {
    auto& c = clearers();
    std::lock_guard lock(c.mutex);
    list = c.list;
  }
  for (auto& clear : list) clear();
}

void register_image_state_commands(shell::Dispatcher& dispatcher, utils::ImageStateManager& images) {
  (void)dispatcher.register_json(
      "clear_image_state", [&images](shell::CommandCall&) -> std::expected<json::Value, std::string> {
        clear_image_state(images);
        return json::Value();
      });
}

}  // namespace quorvane::commands
