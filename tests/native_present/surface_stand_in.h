// What the presenter slot's tests share: a window surface stand-in that keeps what it is
// shown, a wait for a condition, and a count of the process's threads by name.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "output_presenter/present_surface.h"
#include "support/eventually.h"

namespace quorvane::native_present {

using test_support::eventually;

// The process's threads named `name` (the name a thread gives itself, as /proc shows it).
// Counting the presenter's threads by name keeps the count free of pool threads that the
// dispatcher or the shared device start when the machine is busy.
inline std::size_t thread_count(std::string_view name) {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string thread_name;
    if (std::getline(comm, thread_name) && thread_name == name) ++count;
  }
  ::closedir(dir);
  return count;
}

// The name the output presenter's thread gives itself.
inline constexpr std::string_view kPresenterThread = "quorvane-window";

class Surface : public output_presenter::PresentSurface {
public:
  std::string label() const override { return "main"; }
  bool is_live() const override { return true; }
  std::pair<uint32_t, uint32_t> client_size() const override { return {64, 64}; }
  output_presenter::SurfaceCapabilities capabilities() const override {
    return {{output_presenter::SurfaceFormat::bgra8_unorm, output_presenter::SurfaceFormat::rgba8_unorm},
            {output_presenter::SurfacePresentMode::mailbox},
            {output_presenter::SurfaceAlphaMode::opaque}};
  }
  output_presenter::SurfaceAcquisition acquire() override { return output_presenter::SurfaceAcquisition::success; }
  void present(output_presenter::PresentedImage image) override {
    std::lock_guard lock(mutex);
    presented.push_back(std::move(image));
  }
  void clear() override {
    std::lock_guard lock(mutex);
    ++clears;
  }
  std::size_t presented_count() {
    std::lock_guard lock(mutex);
    return presented.size();
  }
  int clear_count() {
    std::lock_guard lock(mutex);
    return clears;
  }

  std::mutex mutex;
  std::vector<output_presenter::PresentedImage> presented;
  int clears = 0;
};

}  // namespace quorvane::native_present
