#pragma once

// The camera library as the editor loads it: the library file beside the executable, opened
// by its full path at run time, and the three sender functions resolved by name. Nothing of
// the editor links it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvane::virtual_camera {

inline constexpr std::string_view kCameraLibraryFile = "libquorvane-camera.so";

inline constexpr std::string_view kLoadFailedText =
    "Could not load the quorvane camera. Reinstall quorvane.";
inline constexpr std::string_view kIncompleteText =
    "The camera files are incomplete. Reinstall quorvane.";

// The sender functions of the library (plain C functions).
using CreateCameraFn = void* (*)(int width, int height, float frames_per_second);
using DeleteCameraFn = void (*)(void* camera);
using SendFrameFn = void (*)(void* camera, const void* bgr);

// A loaded library: its module handle, the three functions and how the module is let go.
struct CameraModule {
  void* handle = nullptr;
  CreateCameraFn create = nullptr;
  SendFrameFn send = nullptr;
  DeleteCameraFn destroy = nullptr;
  void (*unload)(void* handle) = nullptr;
};

// dlopen of `path` (RTLD_NOW | RTLD_LOCAL) and dlsym of "fwCreateCamera", "fwSendFrame" and
// "fwDeleteCamera"; a missing function unloads the library again.
std::expected<CameraModule, std::string> load_camera_module(const std::filesystem::path& path);

// The running camera: the library and the camera it created. When the last reference goes it
// deletes the camera, then unloads the library. Its mutex serialises the sends on the camera.
class VirtualCameraLibrary {
public:
  VirtualCameraLibrary(CameraModule module, void* camera) : module_(module), camera_(camera) {}
  VirtualCameraLibrary(const VirtualCameraLibrary&) = delete;
  VirtualCameraLibrary& operator=(const VirtualCameraLibrary&) = delete;
  ~VirtualCameraLibrary();

  std::mutex& mutex() { return mutex_; }
  // Under mutex(): hands one 1920 x 1080 BGR24 image to the camera, which copies it.
  void send(const uint8_t* bgr) const { module_.send(camera_, bgr); }

private:
  std::mutex mutex_;
  CameraModule module_;
  void* camera_;
};

}  // namespace quorvane::virtual_camera
