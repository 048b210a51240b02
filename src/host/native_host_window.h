// What a native presenter may know of the GTK window it presents into: the window's label,
// whether the window still lives, and the size of its client area in physical pixels.
//
// The GTK host makes one record per window. The main thread writes it (the destroy handler
// clears the live flag; size-allocate stores the allocation); the presenter thread only reads
// it, and never calls GTK.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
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

private:
  const std::string label_;
  std::atomic<bool> live_{true};
  mutable std::mutex mutex_;
  NativeClientSize allocation_;
};

// The presenter's host as a GTK window: a missing host (a host of another kind) fails with
// "GTK presenter requires a GTK host", a destroyed window with "native presenter surface
// window is not a live window".
std::expected<const NativeHostWindow*, std::string> validate_native_host_window(
    const NativeHostWindow* host);

// The host's client size in physical pixels, each side raised to 1; a destroyed window fails
// with "native presenter host window was destroyed".
std::expected<NativeClientSize, std::string> native_host_client_size(const NativeHostWindow& host);

}  // namespace quorvane::host
