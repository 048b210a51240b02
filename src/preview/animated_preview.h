#pragma once
// Animated WebP previews: every frame of a short keyframe animation of a layer stack is
// rendered over a base picture at thumbnail size, laid over an opaque background, appended
// to a raw RGBA video file and encoded by FFmpeg as a looping lossy WebP. One frame gives a
// still WebP. The call blocks until FFmpeg has finished; it keeps no state, and concurrent
// calls share no files (each draws its own random names, created exclusively in the
// per-user temporary folder).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "animation/sampling.h"
#include "effects/dispatch/app_handle.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::preview {

struct AnimatedPreviewOptions {
  std::optional<std::vector<uint8_t>> base_image;  // encoded; none: the built-in picture
  uint32_t size = 0;         // the longer edge in pixels; 0 counts as 1
  uint32_t frame_count = 0;  // 0 counts as 1
  uint32_t fps = 12;         // the rate when the duration is not positive
  uint32_t background = 0;   // red in the lowest byte, then green, then blue; alpha is 255
  uint8_t quality = 80;      // the WebP quality
};

// What the encoder reaches outside its arguments; empty members take the editor's own.
struct PreviewEnvironment {
  effects::AppHandle* app = nullptr;
  std::span<const uint8_t> builtin_base;  // the built-in base picture (an encoded image)
  // The FFmpeg executable; unset: the sidecar lookup.
  std::function<std::optional<std::filesystem::path>()> find_ffmpeg;
  std::filesystem::path temp_folder;  // empty: the per-user temporary folder
};

// The preview's size for a picture of `width` x `height` (longer edge max(size, 1), the
// other rounded half away from zero, at least 1).
std::pair<uint32_t, uint32_t> preview_size(uint32_t width, uint32_t height, uint32_t size);

// The time of each frame: i x duration / N, or 0 for all when the duration is not positive
// or fewer than two frames are asked for.
std::vector<double> preview_frame_times(uint32_t frame_count, double duration);

// `rendered` (w x h) centred on an opaque W x H canvas of `background`, blended by its alpha.
std::vector<uint8_t> compose_preview_frame(std::span<const uint8_t> rendered, uint32_t w,
                                           uint32_t h, uint32_t width, uint32_t height,
                                           uint32_t background);

// The WebP bytes, or the failure's text.
std::expected<std::vector<uint8_t>, std::string> encode_animated_preview(
    const std::vector<renderer::StackItem>& items,
    std::span<const animation::AnimationTrack> tracks, double duration,
    const AnimatedPreviewOptions& options, const PreviewEnvironment& environment = {});

}  // namespace quorvane::preview
