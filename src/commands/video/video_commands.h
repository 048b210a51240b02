#pragma once
// The video source commands: probe a file, import it as a layer or as the new canvas,
// decode one frame (a binary answer: width and height as little-endian u32, the colour-space
// byte 1 for Display P3, then the RGBA8 pixels), start and stop a consumer's prefetch, the
// working path of a source, and clearing the store.
//
// Every body runs on the async runtime's worker that runs the command, child processes and
// synchronous decodes included. `start_video_prefetch` alone suspends: it schedules into the
// pending map, then checks the reader's progress every 4 ms on the runtime's timer (holding
// no worker in between) until the warm-up threshold is reached, the stream stops or exits,
// or the deadline passes; a warm stream is promoted into the active map by identity.
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "image/image_state.h"
#include "shell/dispatcher.h"
#include "video/sidecar.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::commands::video {

struct VideoCommandServices {
  quorvane::video::video_source::VideoSourceStore& store;
  image::ImageStateManager& images;
  quorvane::video::SidecarLocations sidecars = quorvane::video::default_sidecar_locations();
  std::chrono::seconds warmup_deadline = std::chrono::seconds(10);
};

// The answer of `decode_video_frame`: the 9 header bytes, then the pixels.
std::vector<uint8_t> decoded_video_frame_reply(uint32_t width, uint32_t height,
                                               const std::vector<uint8_t>& pixels);

// Registers the eight commands; `services` must outlive the dispatcher.
void register_video_commands(shell::Dispatcher& dispatcher, const VideoCommandServices& services);

}  // namespace quorvane::commands::video
