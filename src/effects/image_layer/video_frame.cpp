#include "effects/image_layer/video_frame.h"

#include <algorithm>
#include <cmath>

namespace quorvane::effects {

std::optional<uint64_t> video_layer_frame(const ImageParameters& p, std::optional<double> time,
                                          uint64_t frame_index, double source_fps,
                                          uint64_t source_frame_count) {
  if (!time) return frame_index;
  const double local = *time - p.timelineStartSec;
  if (local < 0) return std::nullopt;
  const double fps = p.mediaFps > 0 && std::isfinite(p.mediaFps) ? p.mediaFps : source_fps;
  const uint64_t count = p.frameCount != 0 ? p.frameCount : source_frame_count;
  if (!(fps > 0) || !std::isfinite(fps)) return p.trimInFrame;
  const uint64_t end = count == 0 ? p.trimOutFrame.value_or(0)
                                  : (p.trimOutFrame ? std::min(*p.trimOutFrame, count) : count);
  uint64_t span = end > p.trimInFrame ? end - p.trimInFrame : 0;
  if (span == 0) span = 1;
  const double t = p.videoTimeMode == VideoTimeMode::position ? p.videoPositionSec : local;
  uint64_t raw = 0;
  if (std::isfinite(t)) {
    const double r = std::round(fps * std::max(t, 0.0));
    raw = r >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(std::max(r, 0.0));
  }
  if (p.videoLoop) return p.trimInFrame + raw % span;
  return raw < span ? p.trimInFrame + raw : p.trimInFrame + span - 1;
}

}  // namespace quorvane::effects
