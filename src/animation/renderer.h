// One animation frame: the tracks sampled at the frame's time, the values written into the
// items behind the stable prefix, and those items rendered over the prefix snapshot (or a
// background canvas). Every animated run goes through `render_animation_frame`: the preview
// commands, the preview warm-up (through `animation_preview_warm_services`), exports and the
// live pump, so they all render the same frames.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "animation/sampling.h"
#include "animation/snapshot.h"
#include "image/image_state.h"
#include "project/export_request.h"
#include "renderer/render/preview_warm.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::animation {

using AnimationProject = project::export_request::AnimationProject;

inline constexpr size_t kCaptureHistoryLimit = 16;

struct AnimationFrame {
  SharedBytes pixels;  // may be the snapshot's or the canvas's own buffer, shared
  uint32_t width = 0;
  uint32_t height = 0;
};

// The frame renderer's reach: the frame services and the video source store (null: no
// video source is known).
struct AnimationRenderServices {
  FrameRenderServices frame;
  video::video_source::VideoSourceStore* videos = nullptr;
};

// The timeline time of a frame: the frame rounded down to the frame step (0 counts as 1),
// divided by the frame rate.
double animation_frame_time(const AnimationProject& project, uint32_t frame_number);

// Errors: the sampling failure's text, "No image loaded", the renderer's error text.
std::expected<AnimationFrame, std::string> render_animation_frame(
    const AnimationProject& project, uint32_t frame_number, const std::vector<StackItem>& items,
    const StablePrefixSnapshot* snapshot, float scale, const AnimationRenderServices& services,
    const image::ImageStateManager& image_state, renderer::TemporalRenderContext* temporal);

// The capture history of serial temporal rendering: newest first, at most 16 entries.
using CaptureHistory = std::vector<renderer::CaptureHistoryEntry>;

// A capture key given twice keeps the later capture.
void push_capture_history_entry(CaptureHistory& history, uint32_t frame_number, SharedBytes pixels,
                                uint32_t width, uint32_t height,
                                std::vector<renderer::CapturedFrame> captures);
std::set<std::string> collect_capture_history_keys(const CaptureHistory& history);

// The source frame of the first top-level image layer playing a video: round(time x the
// video's frame rate), saturated, plus its `trimInFrame` (`trimInFrame` alone when the video
// is unknown or has no frame rate); 0 without such a layer.
uint64_t resolve_timeline_video_frame(const std::vector<StackItem>& items,
                                      video::video_source::VideoSourceStore* videos, double time);

// The warm-up's services over these functions for one request's project.
renderer::PreviewWarmServices animation_preview_warm_services(
    const AnimationProject& project, const AnimationRenderServices& services,
    const image::ImageStateManager& image_state);

}  // namespace quorvane::animation
