#include "host/native_host_window.h"

#include <algorithm>

namespace quorvane::host {

void NativeHostWindow::set_allocation(int width, int height, int scale_factor) {
  const auto physical = [scale = std::max(scale_factor, 1)](int side) {
    return static_cast<std::uint32_t>(std::max(side, 0)) * static_cast<std::uint32_t>(scale);
  };
  std::lock_guard lock(mutex_);
  allocation_ = {physical(width), physical(height)};
}

NativeClientSize NativeHostWindow::allocation() const {
  std::lock_guard lock(mutex_);
  return allocation_;
}

std::expected<const NativeHostWindow*, std::string> validate_native_host_window(
    const NativeHostWindow* host) {
  if (host == nullptr) return std::unexpected(std::string("GTK presenter requires a GTK host"));
  if (!host->is_live()) {
    return std::unexpected(std::string("native presenter surface window is not a live window"));
  }
  return host;
}

std::expected<NativeClientSize, std::string> native_host_client_size(const NativeHostWindow& host) {
  if (!host.is_live()) {
    return std::unexpected(std::string("native presenter host window was destroyed"));
  }
  const NativeClientSize size = host.allocation();
  return NativeClientSize{std::max(size.width, 1u), std::max(size.height, 1u)};
}

}  // namespace quorvane::host
