// `clear_image_state`: drops the current source image and the open video sources.
//
// The image is dropped under the image state's lock with its generation unchanged (a render
// that started before sees the same generation and fails on the missing image instead of
// publishing over the next document); then the registered video-source clearers run. The
// answer is null. Every new, opened or closed document sends it first.
//
// Before anything is dropped, every open live run is superseded and the command waits, on
// the blocking pool and without a time limit, until each run's presentation is complete, so
// that no run keeps presenting a source that is gone. A failure of that wait fails the
// command with kSourceChangeDrainFailed and its description, and the image stays; so does a
// superseded run that cannot be finalised afterwards.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "image/image_state.h"
#include "live/presentation_latch.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

// Clears the video sources of one owner; added by the areas that open videos.
using VideoSourceClearer = std::function<void()>;
void add_video_source_clearer(VideoSourceClearer clearer);

// What superseding the open live runs hands back: the latches to wait for, and the
// finalisation of those runs once every latch is set, whose error fails the command before
// the image goes.
struct LiveRunDrain {
  std::vector<live::PresentationLatchHandle> latches;
  std::function<std::expected<void, std::string>()> finalize;  // empty: nothing to finalise
};
// Supersedes every open live run; set by the live render pump (without it there is no run to
// wait for).
using LiveRunSupersede = std::function<LiveRunDrain()>;
void set_source_change_live_runs(LiveRunSupersede supersede);

void clear_image_state(image::ImageStateManager& images);

void register_image_state_commands(shell::Dispatcher& dispatcher, image::ImageStateManager& images);

}  // namespace quorvane::commands
