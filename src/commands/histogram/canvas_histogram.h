#pragma once
// `compute_canvas_histogram`: the red, green, blue and luminance counts of what the canvas
// last showed, that is the frame the last interactive render stored in `LastRenderState`;
// before any render stored one, the source image's, marked `sourceFallback`.

#include "image/image_commands.h"
#include "image/image_state.h"
#include "renderer/render/render_entry.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

// Copies the stored frame out under the state's lock (nothing before any render stored
// one); a poisoned lock answers "LastRenderState poisoned".
image::LastRenderFrame last_render_frame_reader(renderer::LastRenderState& last_render);

void register_canvas_histogram_command(shell::Dispatcher& dispatcher,
                                       const image::ImageStateManager& images,
                                       renderer::LastRenderState& last_render);

}  // namespace quorvane::commands
