// The five exported functions of the camera library. They are the only names the library
// exports (everything else is built hidden); none lets an exception out.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "camera/frame_buffer.h"
#include "camera/framewell_api.h"
#include "camera/timing.h"

#define FRAMEWELL_EXPORT __attribute__((visibility("default")))

namespace framewell {
namespace {

struct FramewellCamera {
  std::optional<FrameBuffer> buffer;
};

// The process's one camera; read and replaced only with atomic operations.
std::atomic<FramewellCamera*> currentCamera{nullptr};

// Deleted cameras keep their small object (the channel itself is closed) for the life of the
// process, so that no later camera is ever given the address of an earlier one: a stale
// handle never equals the current camera, and a late call with it is always ignored.
std::mutex retiredMutex;
std::vector<std::unique_ptr<FramewellCamera>> retiredCameras;

void retire(FramewellCamera* camera) {
  camera->buffer.reset();
  std::lock_guard lock(retiredMutex);
  retiredCameras.emplace_back(camera);
}

FramewellCamera* current(FramewellCameraHandle handle) {
  auto* camera = static_cast<FramewellCamera*>(handle);
  return (camera != nullptr && camera == currentCamera.load()) ? camera : nullptr;
}

}  // namespace
}  // namespace framewell

using framewell::FramewellCamera;

extern "C" {

FRAMEWELL_EXPORT FramewellCameraHandle fwCreateCamera(int width, int height, float framerate) {
  try {
    auto camera = std::make_unique<FramewellCamera>();
    {
      framewell::FrameBuffer buffer = framewell::FrameBuffer::create(width, height, framerate);
      if (!buffer.valid()) return nullptr;
      camera->buffer.emplace(buffer);
    }
    FramewellCamera* expected = nullptr;
    if (!framewell::currentCamera.compare_exchange_strong(expected, camera.get())) return nullptr;
    return camera.release();
  } catch (...) {
    return nullptr;
  }
}

FRAMEWELL_EXPORT void fwDeleteCamera(FramewellCameraHandle handle) {
  auto* camera = static_cast<FramewellCamera*>(handle);
  if (camera == nullptr) return;
  FramewellCamera* expected = camera;
  if (!framewell::currentCamera.compare_exchange_strong(expected, nullptr)) return;
  try {
    camera->buffer->deactivate();
    retire(camera);
  } catch (...) {
  }
}

FRAMEWELL_EXPORT void fwSendFrame(FramewellCameraHandle handle, const void* image) {
  try {
    if (FramewellCamera* camera = framewell::current(handle);
        camera != nullptr && image != nullptr) {
      camera->buffer->write(image);
    }
  } catch (...) {
  }
}

FRAMEWELL_EXPORT bool fwIsConnected(FramewellCameraHandle handle) {
  try {
    FramewellCamera* camera = framewell::current(handle);
    return camera != nullptr && camera->buffer->connected() != 0;
  } catch (...) {
    return false;
  }
}

FRAMEWELL_EXPORT bool fwWaitForConnection(FramewellCameraHandle handle, float timeout) {
  try {
    FramewellCamera* camera = framewell::current(handle);
    if (camera == nullptr) return false;
    framewell::Timer timer;
    if (camera->buffer->connected() != 0) return true;
    for (;;) {
      if (timeout > 0.0f && timer.elapsed() >= timeout) return false;
      framewell::preciseSleep(0.001f);
      if (camera->buffer->connected() != 0) return true;
    }
  } catch (...) {
    return false;
  }
}

}  // extern "C"
