/*
 * Turns three front-end commands into camera calls and their results into JSON or an error text.
 * Each call first passes the window check, which also resolves the camera's resource folder,
 * before it touches the camera state. Enabling and reading the status run on the blocking pool,
 * while installing sends just the registration change there. The command handlers share ownership
 * of the camera, and the enabling one also of the output, so both outlive the registration call.
 */
#include "virtual_camera/camera_commands.h"

#include "realtime_output/realtime_output_state.h"
#include "shell/blocking_pool.h"
#include "shell/dispatcher.h"

namespace quorvane::virtual_camera {

namespace {

using Failure = std::unexpected<std::string>;

constexpr std::string_view kMainWindow = "main";

// The common prologue after the argument: the caller's window, then the resource folder.
std::expected<void, std::string> check_caller(std::string_view caller) {
  // The window is tested first, so a refused caller does not trigger the folder lookup.
  if (caller != kMainWindow) return Failure(std::string(kEditorOnlyText));
  return resolve_camera_resource_dir();
}

StatusAnswer status_json(std::expected<VirtualCameraStatus, std::string> status) {
  if (!status) return Failure(std::move(status.error()));
  return virtual_camera_status_json(*status);
}

template <class Work>
StatusAnswer status_from_pool(Work work) {
  // std::function takes copyable callables only, so the work captures shared pointers and plain
  // values; its copies keep the camera alive until the work ends.
  auto status = shell::run_blocking<VirtualCameraStatus>(
      "", std::function<std::expected<VirtualCameraStatus, std::string>()>(std::move(work)));
  return status_json(std::move(status));
}

shell::CommandResult answer(StatusAnswer result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return shell::Answer::from_json_text(std::move(*result));
}

}  // namespace

StatusAnswer install_virtual_camera(VirtualCameraState& camera, std::string_view caller,
                                    bool remove) {
  if (auto checked = check_caller(caller); !checked) return Failure(std::move(checked.error()));
  // A running camera is stopped before its registration is taken away, and this is not undone if a
  // later step fails.
  if (remove) stop_virtual_camera(camera);
  auto status = virtual_camera_status(camera);
  if (!status) return Failure(std::move(status.error()));
  if (!status->bundled) return Failure(std::string(kReinstallText));
  auto updated = shell::run_blocking<void>(
      "", std::function<std::expected<void, std::string>()>(
              [remove] { return update_camera_registration(remove); }));
  if (!updated) return Failure(std::move(updated.error()));
  // The status is read afresh: the one above predates the registration change.
  return status_json(virtual_camera_status(camera));
}

StatusAnswer set_virtual_camera_enabled(const std::shared_ptr<VirtualCameraState>& camera,
                                        std::shared_ptr<realtime_output::RealtimeOutputState> output,
                                        std::string_view caller, bool enabled) {
  if (auto checked = check_caller(caller); !checked) return Failure(std::move(checked.error()));
  // start_virtual_camera locks the output, may wait for a publish in progress and may load the
  // library, so it belongs on the pool.
  return status_from_pool([camera, output = std::move(output), enabled] {
    return start_virtual_camera(camera, *output, enabled);
  });
}

StatusAnswer get_virtual_camera_status(const std::shared_ptr<VirtualCameraState>& camera,
                                       std::string_view caller) {
  if (auto checked = check_caller(caller); !checked) return Failure(std::move(checked.error()));
  return status_from_pool([camera] { return virtual_camera_status(*camera); });
}

void register_virtual_camera_commands(shell::Dispatcher& dispatcher,
                                      std::shared_ptr<realtime_output::RealtimeOutputState> output) {
  register_virtual_camera_commands(dispatcher, std::move(output), shared_virtual_camera_state());
}

void register_virtual_camera_commands(shell::Dispatcher& dispatcher,
                                      std::shared_ptr<realtime_output::RealtimeOutputState> output,
                                      std::shared_ptr<VirtualCameraState> camera) {
  // Copied, not moved: the handlers below need `camera` as well.
  install_virtual_camera_output(*output, camera);
  (void)dispatcher.register_command(
      "install_virtual_camera", [camera](shell::CommandCall& call) -> shell::CommandResult {
        // The argument is read before the window is checked, so a call without a usable `remove`
        // gets the argument's error from any window.
        auto remove = call.boolean("remove");
        if (!remove) return std::unexpected(std::move(remove.error()));
        return answer(install_virtual_camera(*camera, call.window_label(), *remove));
      });
  (void)dispatcher.register_command(
      "set_virtual_camera_enabled",
      [camera, output](shell::CommandCall& call) -> shell::CommandResult {
        auto enabled = call.boolean("enabled");
        if (!enabled) return std::unexpected(std::move(enabled.error()));
        return answer(set_virtual_camera_enabled(camera, output, call.window_label(), *enabled));
      });
  (void)dispatcher.register_command(
      "get_virtual_camera_status", [camera](shell::CommandCall& call) -> shell::CommandResult {
        return answer(get_virtual_camera_status(camera, call.window_label()));
      });
}

}  // namespace quorvane::virtual_camera
