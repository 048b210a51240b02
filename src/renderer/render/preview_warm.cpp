#include "renderer/render/preview_warm.h"

#include <stdexcept>

namespace quorvane::renderer {

void reset_preview_prefix_warm(PreviewWarmState& state) {
  auto guard = state.prefix.lock("preview prefix warm poisoned");
  if (!guard) throw std::runtime_error(guard.error());
  (**guard).reset();
}

void reset_preview_temporal_warm(PreviewWarmState& state) {
  auto guard = state.temporal.lock("preview temporal warm poisoned");
  if (!guard) throw std::runtime_error(guard.error());
  (**guard).reset();
}

}  // namespace quorvane::renderer
