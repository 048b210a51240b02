#pragma once
// What a video image layer needs of the video sources, handed in from above the effects
// (the video commands register the editor's store): a source's timing, and one frame at a
// render scale. Unset: no video can be drawn, and a video layer passes its canvas through.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/dispatch/dispatch_support.h"

namespace quorvane::effects {

struct FetchedVideoFrame {
  std::shared_ptr<const std::vector<uint8_t>> pixels;  // RGBA8
  uint32_t width = 0;
  uint32_t height = 0;
};

struct VideoFrameServices {
  std::function<std::optional<VideoSourceTiming>(const std::string& video_id)> timing;
  std::function<std::expected<FetchedVideoFrame, std::string>(const std::string& video_id,
                                                              uint64_t frame, float scale)>
      fetch;
};

void register_video_frame_services(std::optional<VideoFrameServices> services);
// The registered services, or none.
std::shared_ptr<const VideoFrameServices> video_frame_services();

}  // namespace quorvane::effects
