#pragma once

// The editor's side of the virtual camera: the process-wide camera state with its one-frame
// slot that the Canvas Output fills with each frame it accepts, starting the camera (load the
// camera library, create one 1920 x 1080 camera at 30 fps), the output thread
// "virtual-camera" that 30 times a second takes the newest frame, converts it and sends it,
// and stopping and clearing the camera; and the camera's status for the front end.
//
// Locks: the Canvas Output's main lock before the camera state's mutex (the start holds
// both); the library's mutex before the camera state's mutex (publishing). The state's mutex
// is never held while a frame is converted or sent. Every start, stop and clear raises the
// generation, so a frame converted for an older one is never sent. A publish that holds the
// library's last reference past a stop or an output error deletes the camera when it lets it
// go; a start waits for every publish in progress to end first, so that it never meets the
// camera of its own process still being deleted.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "virtual_camera/camera_library.h"
#include "virtual_camera/frame/camera_frame.h"

namespace quorvane::realtime_output {
class RealtimeOutputState;
}

namespace quorvane::virtual_camera {

inline constexpr float kCameraFrameRate = 30.0f;
inline constexpr int64_t kOutputTickNanoseconds = 33'333'333;

inline constexpr std::string_view kCanvasOutputNotLiveText =
    "Open Canvas Output in Live mode before starting the virtual camera";
inline constexpr std::string_view kCameraFilesMissingText = "Could not locate camera files";
inline constexpr std::string_view kNotInstalledText = "Install the quorvane camera first";
inline constexpr std::string_view kAlreadyInUseText =
    "The quorvane camera is already in use. Close other quorvane windows and try again.";
inline constexpr std::string_view kThreadFailedText = "Could not start camera output: ";
inline constexpr std::string_view kInvalidCameraFrameText = "Invalid camera frame";

// What the camera needs of the system, replaceable as a whole (tests replace it).
struct CameraPlatform {
  // Whether the system can register the camera at all; where it cannot, the status says
  // "unsupported".
  bool registration_supported = true;
  // Whether the camera library at this path is registered with the system for the user.
  std::function<bool(const std::filesystem::path&)> registered_in_both_views;
  std::function<std::expected<CameraModule, std::string>(const std::filesystem::path&)> load;
};
CameraPlatform system_camera_platform();

// The record under the camera state's mutex.
struct VirtualCameraRecord {
  std::optional<std::string> error;                  // the last output failure
  std::optional<CameraFrame> camera_frame_slot;      // newest frame not yet taken
  std::shared_ptr<VirtualCameraLibrary> library;     // present exactly while running
  uint64_t generation = 0;                           // +1 at every start, stop and clear
  bool output_thread_started = false;
  int publishing = 0;  // publishes holding a reference to a library
};

// The camera state; a std::mutex cannot be poisoned, so a failure inside it leaves the record
// to be used as it stands.
class VirtualCameraState {
public:
  explicit VirtualCameraState(CameraPlatform platform) : platform(std::move(platform)) {}

  std::mutex mutex;
  std::condition_variable wake;       // the output thread sleeps on it while stopped
  std::condition_variable published;  // a publish let its library reference go
  VirtualCameraRecord record;
  const CameraPlatform platform;
};

// The process's camera state (on the system platform).
std::shared_ptr<VirtualCameraState> shared_virtual_camera_state();

// The status answered to the front end.
struct VirtualCameraStatus {
  bool running = false;
  bool supported = true;  // the system can register the camera
  bool installed = false;
  bool bundled = false;
  std::optional<std::string> error;
  std::optional<std::string> setup_message;
};
// {"running":..,"installation":"installed"|"notInstalled"|"unsupported","bundled":..,"error":..}
// in this order, then "setupMessage" when there is one.
std::string virtual_camera_status_json(const VirtualCameraStatus& status);

// The executable's folder, from /proc/self/exe, kept for the rest of the process once found.
std::expected<void, std::string> resolve_camera_resource_dir();
std::optional<std::filesystem::path> camera_resource_dir();
// The camera library in the resource folder (none before the folder is resolved).
std::optional<std::filesystem::path> camera_library_path();

// This system has no per-user registration of capture devices: always false.
bool camera_registered_in_both_views(const std::filesystem::path& library);
// The register / unregister step of `install_virtual_camera`.
std::expected<void, std::string> update_camera_registration(bool unregister);
inline constexpr std::string_view kReinstallText = "Reinstall quorvane to set up camera output";
inline constexpr std::string_view kRegistrationUnsupportedText =
    "Virtual camera registration is not supported on this system";

std::expected<VirtualCameraStatus, std::string> virtual_camera_status(VirtualCameraState& camera);

// Starts (enabled) or stops the camera, holding the Canvas Output's main lock throughout, and
// gives the status. Throws the Canvas Output's poisoning error when its main lock is poisoned.
std::expected<VirtualCameraStatus, std::string> start_virtual_camera(
    const std::shared_ptr<VirtualCameraState>& camera, realtime_output::RealtimeOutputState& output,
    bool enabled);
void stop_virtual_camera(VirtualCameraState& camera);
void clear_virtual_camera_frame(VirtualCameraState& camera);
bool virtual_camera_running(VirtualCameraState& camera);
// Replaces the slot's frame while the camera runs; drops the frame otherwise.
void submit_camera_frame(VirtualCameraState& camera, uint32_t width, uint32_t height,
                         uint8_t color_space, CameraFramePayload payload);
// Sends `image` (no error) or stores `error` and stops the camera, unless `generation` is no
// longer the current one.
void publish_camera_frame(VirtualCameraState& camera, uint64_t generation,
                          const std::optional<std::string>& error, std::span<const uint8_t> image);
// The body of the thread "virtual-camera"; it never returns.
[[noreturn]] void virtual_camera_output_loop(std::shared_ptr<VirtualCameraState> camera);

// Installs the camera as the Canvas Output's camera slot: accepted frames are offered to it
// and a reset or close of the Canvas Output stops it.
void install_virtual_camera_output(realtime_output::RealtimeOutputState& output,
                                   std::shared_ptr<VirtualCameraState> camera);

}  // namespace quorvane::virtual_camera
