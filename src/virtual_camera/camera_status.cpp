/*
 * Works out whether the camera can be used from the program's folder, the platform's answers and
 * the record under the camera state's mutex. The folder must be resolved first: until then the
 * library has no path, and both the status and the registration step fail with the same text. The
 * folder's own mutex is released before the camera state's is taken, so the two are not held
 * together here.
 */
#include "virtual_camera/camera_output.h"

#include <system_error>

#include "json/value.h"

namespace quorvane::virtual_camera {

namespace {

std::string json_text(const std::string& text) {
  // Invalid UTF-8 in a system message becomes the replacement character; the default handler would
  // throw.
  return json::Value(text).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

struct ResourceDirCell {
  std::mutex mutex;
  std::optional<std::filesystem::path> dir;
};

ResourceDirCell& resource_dir_cell() {
  static ResourceDirCell cell;
  return cell;
}

// A regular file (a folder or an unreadable entry counts as missing).
bool names_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::expected<void, std::string> resolve_camera_resource_dir() {
  ResourceDirCell& cell = resource_dir_cell();
  std::lock_guard lock(cell.mutex);
  // Only a success is stored, so a failed lookup is tried again by the next call.
  if (cell.dir) return {};
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("Could not locate the program folder: " + error.message());
  cell.dir = exe.parent_path();
  return {};
}

std::optional<std::filesystem::path> camera_resource_dir() {
  ResourceDirCell& cell = resource_dir_cell();
  std::lock_guard lock(cell.mutex);
  return cell.dir;
}

std::optional<std::filesystem::path> camera_library_path() {
  auto dir = camera_resource_dir();
  if (!dir) return std::nullopt;
  return *dir / kCameraLibraryFile;
}

bool camera_registered_in_both_views(const std::filesystem::path&) {
  return false;
}

// No path succeeds: the checks only choose the error text, whichever way the flag is set.
std::expected<void, std::string> update_camera_registration(bool) {
  auto library = camera_library_path();
  if (!library) return std::unexpected(std::string(kCameraFilesMissingText));
  if (!names_file(*library)) return std::unexpected(std::string(kReinstallText));
  return std::unexpected(std::string(kRegistrationUnsupportedText));
}

std::expected<VirtualCameraStatus, std::string> virtual_camera_status(VirtualCameraState& camera) {
  auto library = camera_library_path();
  if (!library) return std::unexpected(std::string(kCameraFilesMissingText));
  VirtualCameraStatus status;
  status.bundled = names_file(*library);
  status.supported = camera.platform.registration_supported;
  // A missing library skips the platform's check, so installed implies bundled.
  status.installed = status.bundled && camera.platform.registered_in_both_views(*library);
  // Locked only after the file checks, so disk access doesn't hold up the output thread.
  std::lock_guard lock(camera.mutex);
  status.error = camera.record.error;
  status.running = camera.record.library != nullptr;
  return status;
}

std::string virtual_camera_status_json(const VirtualCameraStatus& status) {
  std::string out = "{\"running\":";
  out += status.running ? "true" : "false";
  out += ",\"installation\":";
  // Unsupported wins: supported false with installed true still gives "unsupported".
  out += !status.supported  ? "\"unsupported\""
         : status.installed ? "\"installed\""
                            : "\"notInstalled\"";
  out += ",\"bundled\":";
  out += status.bundled ? "true" : "false";
  out += ",\"error\":";
  out += status.error ? json_text(*status.error) : "null";
  if (status.setup_message) out += ",\"setupMessage\":" + json_text(*status.setup_message);
  out += "}";
  return out;
}

}  // namespace quorvane::virtual_camera
