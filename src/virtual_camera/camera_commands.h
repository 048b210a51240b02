#pragma once

// The front-end commands of the virtual camera, for the editor's main window only:
// `install_virtual_camera` (register or unregister the camera), `set_virtual_camera_enabled`
// (start or stop the camera output) and `get_virtual_camera_status`. Each answers the
// camera's status JSON or an error text; the camera switch, the registration and the status
// read run on the blocking pool.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "virtual_camera/camera_output.h"

namespace quorvane::shell {
class Dispatcher;
}

namespace quorvane::virtual_camera {

inline constexpr std::string_view kEditorOnlyText = "Virtual camera controls belong to the editor";

using StatusAnswer = std::expected<std::string, std::string>;

StatusAnswer install_virtual_camera(VirtualCameraState& camera, std::string_view caller,
                                    bool remove);
StatusAnswer set_virtual_camera_enabled(const std::shared_ptr<VirtualCameraState>& camera,
                                        std::shared_ptr<realtime_output::RealtimeOutputState> output,
                                        std::string_view caller, bool enabled);
StatusAnswer get_virtual_camera_status(const std::shared_ptr<VirtualCameraState>& camera,
                                       std::string_view caller);

// Registers the three commands on the process's camera state and Canvas Output record, and
// installs the camera as that record's camera slot.
void register_virtual_camera_commands(shell::Dispatcher& dispatcher,
                                      std::shared_ptr<realtime_output::RealtimeOutputState> output);
// The same on the camera state `camera` (a test's camera state on a platform of its own).
void register_virtual_camera_commands(shell::Dispatcher& dispatcher,
                                      std::shared_ptr<realtime_output::RealtimeOutputState> output,
                                      std::shared_ptr<VirtualCameraState> camera);

}  // namespace quorvane::virtual_camera
