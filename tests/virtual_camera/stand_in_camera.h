#pragma once

// A stand-in camera library: plain functions that record what the editor calls, for a camera
// platform whose registration check answers true. A send can be held open to catch the output
// thread inside it, and a delete to catch the camera while it is being deleted. As with the
// built library, a process has one camera until its delete returns.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "virtual_camera/camera_output.h"

namespace quorvane::virtual_camera::testing {

struct SentFrame {
  std::array<uint8_t, 3> centre;  // BGR of the centre pixel
  bool black = false;             // the whole image
  std::chrono::steady_clock::time_point at;
};

struct StandInCamera {
  std::mutex mutex;
  std::condition_variable changed;
  int loads = 0, creates = 0, deletes = 0, unloads = 0;
  int cameras = 0;  // created and not yet deleted
  bool refuse_create = false;
  bool hold_sends = false, hold_deletes = false;
  bool in_send = false, in_delete = false;
  std::vector<SentFrame> sends;
  std::vector<std::string> events;  // "create", "send black", "send", "delete", "unload"

  void reset() {
    std::lock_guard lock(mutex);
    loads = creates = deletes = unloads = cameras = 0;
    refuse_create = hold_sends = hold_deletes = in_send = in_delete = false;
    sends.clear();
    events.clear();
  }
  template <class Condition>
  bool wait(Condition condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), condition);
  }
  void release_sends() {
    std::lock_guard lock(mutex);
    hold_sends = false;
    changed.notify_all();
  }
  void release_deletes() {
    std::lock_guard lock(mutex);
    hold_deletes = false;
    changed.notify_all();
  }
};

inline StandInCamera& stand_in() {
  static StandInCamera camera;
  return camera;
}

inline int camera_token = 0;

inline void* stand_in_create(int width, int height, float fps) {
  auto& s = stand_in();
  std::lock_guard lock(s.mutex);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  EXPECT_EQ(fps, 30.0f);
  s.events.push_back("create");
  s.changed.notify_all();
  if (s.refuse_create || s.cameras > 0) return nullptr;
  ++s.creates;
  ++s.cameras;
  return &camera_token;
}

inline void stand_in_send(void* camera, const void* image) {
  EXPECT_EQ(camera, &camera_token);
  const auto* bytes = static_cast<const uint8_t*>(image);
  SentFrame sent;
  const size_t centre = (size_t{540} * 1920 + 960) * 3;
  sent.centre = {bytes[centre], bytes[centre + 1], bytes[centre + 2]};
  sent.black = bytes[0] == 0 && std::memcmp(bytes, bytes + 1, kCameraImageBytes - 1) == 0;
  auto& s = stand_in();
  std::unique_lock lock(s.mutex);
  s.in_send = true;
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return !s.hold_sends; });
  s.in_send = false;
  sent.at = std::chrono::steady_clock::now();
  s.sends.push_back(sent);
  s.events.push_back(sent.black ? "send black" : "send");
  s.changed.notify_all();
}

inline void stand_in_delete(void* camera) {
  EXPECT_EQ(camera, &camera_token);
  auto& s = stand_in();
  std::unique_lock lock(s.mutex);
  s.in_delete = true;
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return !s.hold_deletes; });
  s.in_delete = false;
  ++s.deletes;
  --s.cameras;
  s.events.push_back("delete");
  s.changed.notify_all();
}

inline void stand_in_unload(void*) {
  auto& s = stand_in();
  std::lock_guard lock(s.mutex);
  ++s.unloads;
  s.events.push_back("unload");
  s.changed.notify_all();
}

inline CameraPlatform stand_in_platform() {
  CameraPlatform platform;
  platform.registered_in_both_views = [](const std::filesystem::path&) { return true; };
  platform.load = [](const std::filesystem::path&) -> std::expected<CameraModule, std::string> {
    auto& s = stand_in();
    std::lock_guard lock(s.mutex);
    ++s.loads;
    return CameraModule{nullptr, stand_in_create, stand_in_send, stand_in_delete,
                        stand_in_unload};
  };
  return platform;
}

}  // namespace quorvane::virtual_camera::testing
