/*
 * Keeps one optional id per thread; setting hands back the old id and restoring puts it back, so
 * nested scopes unwind in reverse order.
 */
#include "video/video_consumer.h"

#include <utility>

namespace quorvane::video {

namespace {

thread_local std::optional<std::string> t_video_consumer;

}  // namespace

const std::optional<std::string>& current_video_consumer() {
  return t_video_consumer;
}

std::optional<std::string> set_current_video_consumer(std::string_view id) {
  std::optional<std::string> previous = std::move(t_video_consumer);
  // A moved-from optional still holds a value, so the slot is overwritten at once.
  t_video_consumer = std::string(id);
  return previous;
}

void restore_current_video_consumer(std::optional<std::string> previous) {
  t_video_consumer = std::move(previous);
}

}  // namespace quorvane::video
