// What a native presenter may know of the GTK window it presents into: the window's label,
// whether the window still lives, and the size of its client area in physical pixels.
//
// The GTK host makes one record per window. The main thread writes it (the destroy handler
// clears the live flag; size-allocate stores the allocation); the presenter thread only reads
// it, through the window's surface (host/gtk_present_surface.h), and never calls GTK. The
// presenter's checks of its window (output_presenter/host_window.h) read it there.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace quorvane::host {

// A client area in physical pixels.
struct NativeClientSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const NativeClientSize&) const = default;
};

class NativeHostWindow {
public:
  explicit NativeHostWindow(std::string label) : label_(std::move(label)) {}
  NativeHostWindow(const NativeHostWindow&) = delete;
  NativeHostWindow& operator=(const NativeHostWindow&) = delete;

  const std::string& label() const { return label_; }
  bool is_live() const { return live_.load(std::memory_order_acquire); }
  // The window's destroy handler (main thread). A destroyed window stays destroyed.
  void mark_destroyed() { live_.store(false, std::memory_order_release); }

  // The allocation in the widget's logical units and its scale factor (main thread, on
  // size-allocate); kept in physical pixels. Negative sides count as 0.
  void set_allocation(int width, int height, int scale_factor);
  // The last stored allocation in physical pixels, as stored (a side may be 0).
  NativeClientSize allocation() const;
  // The allocation with each side raised to 1, as a presenter sizes its target.
  NativeClientSize client_size() const;

private:
  const std::string label_;
  std::atomic<bool> live_{true};
  mutable std::mutex mutex_;
  NativeClientSize allocation_;
};

}  // namespace quorvane::host
