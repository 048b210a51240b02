/*
 * Finds the surface on which a native presenter shows Canvas Output, checking the host's
 * capability first so that a host without native presentation gets its own message.
 */
#include "host/window_host.h"

namespace quorvane::host {

std::expected<output_presenter::PresentSurface*, std::string> canvas_output_window_handle(
    WindowHost& host) {
  if (!host.capabilities().native_presenter) {
    return std::unexpected(std::string("Canvas Output does not expose a GTK window handle"));
  }
  auto surface = host.native_present_surface(kCanvasOutputWindowLabel);
  if (!surface) {
    return std::unexpected("Canvas Output window handle unavailable: " + surface.error());
  }
  return *surface;
}

}  // namespace quorvane::host
