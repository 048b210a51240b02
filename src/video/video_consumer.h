// The video consumer of the calling thread: the id of the effect that is running on it,
// which the video source store reads to tell apart the readers of one source. The effect
// dispatch sets it around each effect; outside a dispatch there is none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::video {

// Current video consumer of the calling thread (none outside dispatches).
const std::optional<std::string>& current_video_consumer();
// Makes `id` the current consumer; returns the previous value for the restore.
std::optional<std::string> set_current_video_consumer(std::string_view id);
void restore_current_video_consumer(std::optional<std::string> previous);

}  // namespace quorvane::video
