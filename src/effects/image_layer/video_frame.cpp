/*
 * Keeps one process-wide set of video callbacks behind a mutex and hands out shared ownership of
 * it, so a set fetched before a replacement stays usable until its last holder lets go.
 */
#include "effects/image_layer/video_frame.h"

#include <mutex>

namespace quorvane::effects {
namespace {

std::mutex& services_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const VideoFrameServices>& services_slot() {
  static std::shared_ptr<const VideoFrameServices> slot;
  return slot;
}

}  // namespace

void register_video_frame_services(std::optional<VideoFrameServices> services) {
  // Built before the lock is taken, so the allocation happens outside it.
  auto next = services ? std::make_shared<const VideoFrameServices>(std::move(*services))
                       : std::shared_ptr<const VideoFrameServices>();
  std::lock_guard lock(services_mutex());
  services_slot() = std::move(next);
}

std::shared_ptr<const VideoFrameServices> video_frame_services() {
  std::lock_guard lock(services_mutex());
  return services_slot();
}

}  // namespace quorvane::effects
