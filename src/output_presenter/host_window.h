#pragma once

// The two checks every presenter makes on its window before it creates or resizes its
// surface: the window is still live, and its client size in physical pixels.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "output_presenter/present_surface.h"

namespace quorvane::output_presenter {

// The surface, or "GTK presenter requires a GTK host" (none) or "native presenter surface
// window is not a live window".
std::expected<PresentSurface*, std::string> validate_native_host_window(PresentSurface* host);
// The client size, each side at least 1, or "native presenter host window was destroyed".
std::expected<std::pair<uint32_t, uint32_t>, std::string> native_host_client_size(
    const PresentSurface& host);

}  // namespace quorvane::output_presenter
