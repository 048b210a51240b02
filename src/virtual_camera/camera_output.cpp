#include "virtual_camera/camera_output.h"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "realtime_output/realtime_output_state.h"

namespace quorvane::virtual_camera {

namespace {

using Failure = std::unexpected<std::string>;

// The Canvas Output's camera slot, served by the camera state.
class CameraOutputSink final : public realtime_output::CameraFrameSink {
public:
  explicit CameraOutputSink(std::shared_ptr<VirtualCameraState> camera)
      : camera_(std::move(camera)) {}
  bool running() const override { return virtual_camera_running(*camera_); }
  void submit(realtime_output::RealtimeOutputFramePayload copy, uint32_t width, uint32_t height,
              uint8_t color_space) override {
    if (auto* bytes = std::get_if<realtime_output::RgbaBytes>(&copy)) {
      submit_camera_frame(*camera_, width, height, color_space, std::move(bytes->bytes));
    } else if (auto* resident = std::get_if<realtime_output::GpuResident>(&copy)) {
      submit_camera_frame(*camera_, width, height, color_space, std::move(resident->frame));
    }
    // An inline response is never accepted for native presentation, so never offered here.
  }
  void stop() override { stop_virtual_camera(*camera_); }

private:
  std::shared_ptr<VirtualCameraState> camera_;
};

void spawn_output_thread(std::shared_ptr<VirtualCameraState> camera) {
  std::thread thread([camera = std::move(camera)]() mutable {
    pthread_setname_np(pthread_self(), "virtual-camera");
    virtual_camera_output_loop(std::move(camera));
  });
  thread.detach();
}

}  // namespace

CameraPlatform system_camera_platform() {
  // Nothing on this system registers the camera with video applications.
  return {.registration_supported = false,
          .registered_in_both_views = camera_registered_in_both_views,
          .load = load_camera_module};
}

std::shared_ptr<VirtualCameraState> shared_virtual_camera_state() {
  static const auto state = std::make_shared<VirtualCameraState>(system_camera_platform());
  return state;
}

std::expected<VirtualCameraStatus, std::string> start_virtual_camera(
    const std::shared_ptr<VirtualCameraState>& camera, realtime_output::RealtimeOutputState& output,
    bool enabled) {
  auto core = output.lock_main();
  if (!enabled) {
    stop_virtual_camera(*camera);
    return virtual_camera_status(*camera);
  }
  if (!core->open || !core->ready) return Failure(std::string(kCanvasOutputNotLiveText));
  {
    std::unique_lock lock(camera->mutex);
    if (!camera->record.library) {
      // A publish in progress may still hold the last camera's library, and deletes that
      // camera when it lets it go; until then a new camera could not be created.
      camera->published.wait(lock, [&] { return camera->record.publishing == 0; });
      auto library_path = camera_library_path();
      if (!library_path) return Failure(std::string(kCameraFilesMissingText));
      // Where the system cannot register the camera, no install would help.
      if (!camera->platform.registration_supported) {
        return Failure(std::string(kRegistrationUnsupportedText));
      }
      if (!camera->platform.registered_in_both_views(*library_path)) {
        return Failure(std::string(kNotInstalledText));
      }
      auto module = camera->platform.load(*library_path);
      if (!module) return Failure(std::move(module.error()));
      auto unload = [&module] {
        if (module->unload) module->unload(module->handle);
      };
      void* handle = module->create(static_cast<int>(kCameraWidth),
                                    static_cast<int>(kCameraHeight), kCameraFrameRate);
      if (!handle) {
        unload();
        return Failure(std::string(kAlreadyInUseText));
      }
      {
        const std::vector<uint8_t> black(kCameraImageBytes, 0);
        module->send(handle, black.data());
      }
      if (!camera->record.output_thread_started) {
        try {
          spawn_output_thread(camera);
        } catch (const std::system_error& e) {
          module->destroy(handle);
          unload();
          return Failure(std::string(kThreadFailedText) + e.code().message());
        }
        camera->record.output_thread_started = true;
      }
      camera->record.generation += 1;
      camera->record.camera_frame_slot.reset();
      camera->record.error.reset();
      camera->record.library = std::make_shared<VirtualCameraLibrary>(*module, handle);
      camera->wake.notify_all();
    }
  }
  return virtual_camera_status(*camera);
}

void stop_virtual_camera(VirtualCameraState& camera) {
  clear_virtual_camera_frame(camera);
  std::lock_guard lock(camera.mutex);
  camera.record.generation += 1;
  camera.record.camera_frame_slot.reset();
  // The last reference deletes the camera and unloads the library here, under the mutex, or
  // on the output thread when its send in progress ends.
  camera.record.library.reset();
}

void clear_virtual_camera_frame(VirtualCameraState& camera) {
  std::shared_ptr<VirtualCameraLibrary> library;
  uint64_t generation = 0;
  {
    std::lock_guard lock(camera.mutex);
    camera.record.generation += 1;
    camera.record.camera_frame_slot.reset();
    library = camera.record.library;
    generation = camera.record.generation;
  }
  if (!library) return;
  const std::vector<uint8_t> black(kCameraImageBytes, 0);
  publish_camera_frame(camera, generation, std::nullopt, black);
}

bool virtual_camera_running(VirtualCameraState& camera) {
  std::lock_guard lock(camera.mutex);
  return camera.record.library != nullptr;
}

void submit_camera_frame(VirtualCameraState& camera, uint32_t width, uint32_t height,
                         uint8_t color_space, CameraFramePayload payload) {
  CameraFrame frame{std::move(payload), width, height, color_space};
  std::lock_guard lock(camera.mutex);
  if (camera.record.library) camera.record.camera_frame_slot = std::move(frame);
  // Otherwise the frame goes when this function returns, outside nothing but the mutex.
}

namespace {

// Under the state's mutex: the error stops the camera. Gives the library reference to drop
// after the mutex is released (the last one deletes the camera and unloads the library).
std::shared_ptr<VirtualCameraLibrary> fail_output(VirtualCameraRecord& record, std::string error) {
  record.error = std::move(error);
  record.camera_frame_slot.reset();
  return std::move(record.library);
}

// Sends `image` on `library` unless a start, stop or clear came in between.
void send_camera_frame(VirtualCameraState& camera, uint64_t generation,
                       VirtualCameraLibrary& library, std::span<const uint8_t> image) {
  std::lock_guard send_lock(library.mutex());
  {
    std::lock_guard lock(camera.mutex);
    if (generation != camera.record.generation || camera.record.library.get() != &library) {
      return;
    }
    if (image.size() != kCameraImageBytes) {
      // The caller still holds a reference, so nothing is deleted under the state's mutex.
      (void)fail_output(camera.record, std::string(kInvalidCameraFrameText));
      return;
    }
  }
  library.send(image.data());
}

}  // namespace

void publish_camera_frame(VirtualCameraState& camera, uint64_t generation,
                          const std::optional<std::string>& error, std::span<const uint8_t> image) {
  std::shared_ptr<VirtualCameraLibrary> library;
  {
    std::lock_guard lock(camera.mutex);
    if (generation != camera.record.generation) return;
    if (error) {
      library = fail_output(camera.record, *error);
    } else {
      library = camera.record.library;
    }
    if (!library) return;
    camera.record.publishing += 1;
  }
  if (!error) send_camera_frame(camera, generation, *library, image);
  // A stopped or failed camera's library goes with `library` here: the last reference deletes
  // the camera and unloads the library before a start waiting for this publish goes on.
  library.reset();
  std::lock_guard lock(camera.mutex);
  camera.record.publishing -= 1;
  if (camera.record.publishing == 0) camera.published.notify_all();
}

[[noreturn]] void virtual_camera_output_loop(std::shared_ptr<VirtualCameraState> camera) {
  CameraImage current(kCameraImageBytes, 0);
  const std::unique_ptr<image::SdrColorTransform> p3_to_srgb = image::sdr_color_transform();
  uint64_t last_generation = 0;
  for (;;) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(kOutputTickNanoseconds);
    std::optional<CameraFrame> frame;
    uint64_t generation = 0;
    {
      std::unique_lock lock(camera->mutex);
      camera->wake.wait(lock, [&] { return camera->record.library != nullptr; });
      frame = std::move(camera->record.camera_frame_slot);
      camera->record.camera_frame_slot.reset();
      generation = camera->record.generation;
    }
    if (generation != last_generation) {
      std::fill(current.begin(), current.end(), uint8_t{0});
      last_generation = generation;
    }
    std::optional<std::string> error;
    if (frame) {
      auto converted = convert_camera_frame(std::move(*frame), p3_to_srgb.get());
      if (converted) {
        current = std::move(*converted);
      } else {
        error = std::move(converted.error());
      }
    }
    publish_camera_frame(*camera, generation, error, current);
    std::this_thread::sleep_until(deadline);
  }
}

void install_virtual_camera_output(realtime_output::RealtimeOutputState& output,
                                   std::shared_ptr<VirtualCameraState> camera) {
  output.lock_main()->camera = std::make_shared<CameraOutputSink>(std::move(camera));
}

}  // namespace quorvane::virtual_camera
