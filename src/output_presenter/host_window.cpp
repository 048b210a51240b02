/*
 * Turns a host surface into a checked pointer or pixel size, or else into an error text when the
 * host is null or no longer live.
 */
#include "output_presenter/host_window.h"

#include <algorithm>

namespace quorvane::output_presenter {

std::expected<PresentSurface*, std::string> validate_native_host_window(PresentSurface* host) {
  if (host == nullptr) return std::unexpected(std::string("GTK presenter requires a GTK host"));
  if (!host->is_live()) {
    return std::unexpected(std::string("native presenter surface window is not a live window"));
  }
  return host;
}

std::expected<std::pair<uint32_t, uint32_t>, std::string> native_host_client_size(
    const PresentSurface& host) {
  if (!host.is_live()) {
    return std::unexpected(std::string("native presenter host window was destroyed"));
  }
  auto [width, height] = host.client_size();
  // A collapsed window can report 0, so 0x600 comes back as 1x600.
  return std::pair{std::max<uint32_t>(width, 1), std::max<uint32_t>(height, 1)};
}

}  // namespace quorvane::output_presenter
