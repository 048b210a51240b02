#pragma once
// The stack renderer's video services over a video source store: a source's frame rate and
// frame count, a fetched frame, and its placement by the layer's transform on a
// transparent canvas (the image layer's placement).
#include "effects/image_layer/video_frame.h"
#include "renderer/render/video_shortcut.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::commands::video {

renderer::VideoShortcutServices video_shortcut_services(
    quorvane::video::video_source::VideoSourceStore& store);
// The image layer's video frames from the store.
effects::VideoFrameServices video_frame_services(
    quorvane::video::video_source::VideoSourceStore& store);
// Registers both: the shortcut with the stack renderer, the frames with the image layer.
void register_video_render_services(quorvane::video::video_source::VideoSourceStore& store);

}  // namespace quorvane::commands::video
