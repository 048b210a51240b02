// `clear_image_state`: drops the current source image and the open video sources.
//
// The image is dropped under the image state's lock with its generation unchanged (a render
// that started before sees the same generation and fails on the missing image instead of
// publishing over the next document); then the registered video-source clearers run. The
// answer is null. Every new, opened or closed document sends it first.
#pragma once

#include <functional>

#include "shell/dispatcher.h"
#include "image/image_state.h"

namespace quorvane::commands {

// Clears the video sources of one owner; added by the areas that open videos.
using VideoSourceClearer = std::function<void()>;
void add_video_source_clearer(VideoSourceClearer clearer);

void clear_image_state(utils::ImageStateManager& images);

void register_image_state_commands(shell::Dispatcher& dispatcher, utils::ImageStateManager& images);

}  // namespace quorvane::commands
