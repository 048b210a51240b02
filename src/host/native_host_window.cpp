/*
 * Keeps a widget's size in physical pixels under one mutex, so another thread reads width and
 * height from the same update.
 */
#include "host/native_host_window.h"

#include <algorithm>

namespace quorvane::host {

void NativeHostWindow::set_allocation(int width, int height, int scale_factor) {
  const auto physical = [scale = std::max(scale_factor, 1)](int side) {
    // Clamped before the cast, or -1 would wrap to 4294967295; 960 at scale 2 gives 1920.
    return static_cast<std::uint32_t>(std::max(side, 0)) * static_cast<std::uint32_t>(scale);
  };
  std::lock_guard lock(mutex_);
  allocation_ = {physical(width), physical(height)};
}

NativeClientSize NativeHostWindow::allocation() const {
  std::lock_guard lock(mutex_);
  return allocation_;
}

NativeClientSize NativeHostWindow::client_size() const {
  const NativeClientSize size = allocation();
  return {std::max(size.width, 1u), std::max(size.height, 1u)};
}

}  // namespace quorvane::host
