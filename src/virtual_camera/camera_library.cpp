/*
 * Opens the camera library at run time and resolves its three entry points; the module carries its
 * own unload function, so whoever holds it can close it.
 */
#include "virtual_camera/camera_library.h"

#include <dlfcn.h>

namespace quorvane::virtual_camera {

namespace {

void close_module(void* handle) {
  if (handle) dlclose(handle);
}

}  // namespace

std::expected<CameraModule, std::string> load_camera_module(const std::filesystem::path& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(std::string(kLoadFailedText));
  CameraModule module;
  module.handle = handle;
  module.unload = close_module;
  module.create = reinterpret_cast<CreateCameraFn>(dlsym(handle, "fwCreateCamera"));
  module.send = reinterpret_cast<SendFrameFn>(dlsym(handle, "fwSendFrame"));
  module.destroy = reinterpret_cast<DeleteCameraFn>(dlsym(handle, "fwDeleteCamera"));
  if (!module.create || !module.send || !module.destroy) {
    dlclose(handle);
    return std::unexpected(std::string(kIncompleteText));
  }
  return module;
}

VirtualCameraLibrary::~VirtualCameraLibrary() {
  // The camera goes first, because destroy is code inside the library that the next line may
  // unmap.
  module_.destroy(camera_);
  if (module_.unload) module_.unload(module_.handle);
}

}  // namespace quorvane::virtual_camera
