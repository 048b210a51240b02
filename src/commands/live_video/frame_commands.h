#pragma once
// Live video frames that the page captures itself (a camera in the web view):
// `create_live_video_session` opens a session in `LiveVideoState`, `push_live_video_frame`
// delivers one raw RGBA frame for it (the session id in the "x-capture-session" header, the
// body width and height as little-endian u32 then the pixels, in sRGB), converted to the
// canvas colour space, and `stop_live_video` ends the session.

#include <memory>
#include <string_view>

#include "commands/live_video/desktop_capture.h"
#include "state/registry.h"

namespace quorvane::commands::live_video {

inline constexpr std::string_view kMissingCaptureSession = "Missing capture session.";
inline constexpr std::string_view kExpectedRawFrame = "Expected a raw RGBA frame.";
inline constexpr std::string_view kIncompleteFrame = "Incomplete live video frame.";

// One pushed frame: checked, converted and stored as the session's newest frame. Once the
// checks of the request pass, its body becomes the frame: the pixels move to its start (the
// one copy) and are converted there.
std::expected<void, std::string> push_live_video_frame(const image::ImageStateManager& images,
                                                       LiveVideoState& state,
                                                       shell::RawBody* request);

// The sRGB to Display P3 transform of the fixed profiles, built once on first use; null when
// the colour engine cannot build it.
const image::SdrColorTransform* live_video_p3_transform();

void register_live_video_frame_commands(shell::Dispatcher& dispatcher,
                                        const image::ImageStateManager& images,
                                        LiveVideoState& state);
// The same commands over the managed states of `states`, taken per call as state parameters
// ("state" for `LiveVideoState`, "imageState" for `ImageStateManager`); a state the registry
// does not hold answers the not-managed error.
void register_live_video_frame_commands(shell::Dispatcher& dispatcher,
                                        std::shared_ptr<const state::StateRegistry> states);

}  // namespace quorvane::commands::live_video
