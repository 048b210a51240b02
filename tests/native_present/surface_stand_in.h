// What the presenter slot's tests share: a window surface stand-in that keeps what it is
// shown, a wait for a condition, and a count of the process's threads by name.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "output_presenter/present_surface.h"
#include "support/eventually.h"
#include "support/thread_count.h"

namespace quorvane::native_present {

using test_support::eventually;
using test_support::thread_count;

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
    {
      std::lock_guard lock(mutex);
      ++clears;
    }
    if (on_clear) on_clear();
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
  // Run on the presenter thread after each clear (set while no presenter runs).
  std::function<void()> on_clear;
};

}  // namespace quorvane::native_present
