#pragma once
// The front-end commands through which the editor page and the Canvas Output page ask for
// their shared-frame rings.

#include "commands/animation/animation_preview.h"
#include "shared_frames/shared_frame_commands.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

// The services of this build's hosts: their web views have no shared buffers, so every set-up
// logs its failure and answers false; the Canvas Output identity is checked against the
// managed Canvas Output state.
shared_frames::SharedFrameCommandServices host_shared_frame_services();

void register_shared_frame_commands(shell::Dispatcher& dispatcher,
                                    shared_frames::SharedFrameCommandServices services);

// The animation preview's posting into the editor ring: an ordinary post, which the page's
// live run or a missing ring sends inline.
animation::SharedFrameTransport& editor_ring_preview_transport();

}  // namespace quorvane::commands
