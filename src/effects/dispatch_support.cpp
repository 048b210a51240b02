/*
 * Maps a timeline time to a video frame number within the trimmed range, and turns an exception
 * from pixel sorting into carried error text.
 */
#include "effects/dispatch_support.h"

#include <cmath>
#include <limits>

namespace quorvane::effects {

namespace {

// Rounded half away from zero and saturated to u64; infinite or NaN gives 0.
uint64_t saturating_index(double v) {
  if (!std::isfinite(v)) return 0;
  double r = std::round(v);
  if (r <= 0) return 0;
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

bool positive_finite(double v) {
  return std::isfinite(v) && v > 0;
}

}  // namespace

std::optional<uint64_t> video_frame_for_time(const ImageParameters& p, double t,
                                             const std::optional<VideoSourceTiming>& source) {
  double local = t - p.timelineStartSec;
  // Tested before position mode replaces `local`, so a clip that has not started gives no frame in
  // either mode.
  if (local < 0) return std::nullopt;

  const double fps = positive_finite(p.mediaFps) ? p.mediaFps : (source ? source->frame_rate : 0.0);
  const uint64_t count = p.frameCount != 0 ? p.frameCount : (source ? source->frame_count : 0);
  uint64_t end = count;
  if (p.trimOutFrame) end = count == 0 ? *p.trimOutFrame : std::min(count, *p.trimOutFrame);

  if (!positive_finite(fps)) return p.trimInFrame;
  // At least 1, so the modulo below never divides by zero. With trim 10 to 40 and 30 fps, 1.5 s
  // gives index 45: looping shows frame 10 + 45 % 30 = 25, otherwise the last frame, 39.
  const uint64_t span = std::max<uint64_t>(end > p.trimInFrame ? end - p.trimInFrame : 0, 1);
  if (p.videoTimeMode == VideoTimeMode::position) local = p.videoPositionSec;
  const uint64_t index =
      std::isfinite(local) ? saturating_index(fps * std::max(local, 0.0)) : uint64_t{0};
  if (p.videoLoop) return p.trimInFrame + index % span;
  return index < span ? p.trimInFrame + index : p.trimInFrame + span - 1;
}

// The payload must not be null, as std::rethrow_exception requires. Exceptions of other types keep
// the default text.
std::string pixel_sort_panic_message(std::exception_ptr payload) {
  std::string text = "Unknown panic in pixel_sort";
  try {
    std::rethrow_exception(std::move(payload));
  } catch (const std::exception& e) {
    text = e.what();
  } catch (const std::string& s) {
    text = s;
  } catch (const char* s) {
    text = s != nullptr ? s : "Unknown panic in pixel_sort";
  } catch (...) {
  }
  return carried_error(CarriedError::pixel_sort_failed, std::move(text));
}

}  // namespace quorvane::effects
