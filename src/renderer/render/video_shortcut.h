// The single video layer shortcut: a stack that is one plain video layer (an "image" effect
// whose source is a video, drawn normally over an empty canvas) is answered by decoding the
// frame for the render's time and placing it on a transparent canvas, without a stack walk.
//
// The video source store and the placement belong to the video subsystem; the render entry
// hands them in as `VideoShortcutServices`. Declining is silent (the normal render runs);
// once the store knows the video the shortcut is committed and its failures are the
// render's failures.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "effects/image_layer/image_parameters.h"
#include "image/image_state.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::renderer {

struct VideoSourceInfo {
  double fps = 0.0;
  uint64_t frame_count = 0;
};

struct DecodedVideoFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  // The video store's generation when the frame was fetched (raised each time the store is
  // cleared), so GPU uploads of an earlier generation are never served.
  uint64_t source_generation = 0;
};

struct VideoShortcutServices {
  std::function<std::optional<VideoSourceInfo>(const std::string& video_id)> lookup;
  std::function<std::expected<DecodedVideoFrame, std::string>(const std::string& video_id,
                                                              uint64_t frame, float scale)>
      fetch;
  // Places the decoded frame on a transparent canvas of the given size by the layer's
  // transform.
  std::function<std::vector<uint8_t>(uint32_t canvas_width, uint32_t canvas_height,
                                     const DecodedVideoFrame& frame,
                                     const effects::Transform& transform)>
      place;
};

// The frame number to show: `frame_index` without a time; otherwise from the layer's trim,
// loop and time settings and the source's rate and count. None: before the layer starts
// (the canvas stays transparent).
std::optional<uint64_t> video_shortcut_frame(const effects::ImageParameters& params,
                                             std::optional<double> time, uint64_t frame_index,
                                             const VideoSourceInfo& source);

// The layer's parameters and the source when the stack qualifies; none to decline.
struct VideoShortcutChoice {
  effects::ImageParameters params;
  VideoSourceInfo source;
};
std::optional<VideoShortcutChoice> video_shortcut_eligible(
    const std::vector<StackItem>& items, const std::optional<image::RgbaColor>& background,
    const VideoShortcutServices& services);

// The canvas for an accepted stack, or the render's error.
std::expected<std::vector<uint8_t>, std::string> render_video_shortcut(
    const VideoShortcutChoice& choice, uint32_t canvas_width, uint32_t canvas_height,
    std::optional<double> time, uint64_t frame_index, float scale,
    const VideoShortcutServices& services);

}  // namespace quorvane::renderer
