#pragma once
// The checks of a viewport update before the editor presenter applies it: the surface
// rectangle in whole physical pixels, a finite canvas rectangle of positive extent, positive
// checker cell and grid spacing, a non-negative grid line width and colour components within
// [0, 1]. The first failure is answered.

#include <optional>
#include <string>

#include "native_present/viewport_payload.h"

namespace quorvane::native_present {

std::optional<std::string> validate_editor_viewport(const NativeViewportPayload& payload);

}  // namespace quorvane::native_present
