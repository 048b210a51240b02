/*
 * Helpers for image layers with moving content, and one for error text. `video_frame_for_time`
 * turns a timeline time into a source frame number from the record's own timing, or the source's
 * where the record has none. `composite_live_video` looks up the stored capture frame, leaves the
 * layer as it is when there is nothing to draw, and otherwise passes both to `services.encode`,
 * whose arguments match `encode_live_video_frame`. `pixel_sort_panic_message` turns a caught
 * exception into an error string.
 */
#include "effects/dispatch/dispatch_support.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "gpu/resident/video_composite.h"

namespace quorvane::effects {

namespace {

// Rounded half away from zero and saturated to u64; infinite or NaN gives 0.
uint64_t saturating_index(double v) {
  if (!std::isfinite(v)) return 0;
  double r = std::round(v);
  if (r <= 0) return 0;
  // The constant rounds to 2^64 as a double, so `>=` catches every value the cast below could not
  // hold.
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
  // Holds for position mode too: the layer has no frame before its start.
  if (local < 0) return std::nullopt;

  const double fps = positive_finite(p.mediaFps) ? p.mediaFps : (source ? source->frame_rate : 0.0);
  const uint64_t count = p.frameCount != 0 ? p.frameCount : (source ? source->frame_count : 0);
  uint64_t end = count;
  // The out frame is exclusive; a count of 0 means the length is unknown, so the out frame then
  // stands alone.
  if (p.trimOutFrame) end = count == 0 ? *p.trimOutFrame : std::min(count, *p.trimOutFrame);

  if (!positive_finite(fps)) return p.trimInFrame;
  // The comparison avoids unsigned wrap-around, and the minimum of 1 keeps `% span` from dividing
  // by zero; with no known end the result is the in frame.
  const uint64_t span = std::max<uint64_t>(end > p.trimInFrame ? end - p.trimInFrame : 0, 1);
  if (p.videoTimeMode == VideoTimeMode::position) local = p.videoPositionSec;
  // NaN passes the start test above and ends as index 0; the index rounds, so 0.02 s at 30 fps is
  // already index 1.
  const uint64_t index =
      std::isfinite(local) ? saturating_index(fps * std::max(local, 0.0)) : uint64_t{0};
  // In frame 10, out frame 40, 30 fps and 1.5 s give index 45 and span 30: a loop shows 10 + 15 =
  // 25, otherwise the last frame, 39, is held.
  if (p.videoLoop) return p.trimInFrame + index % span;
  return index < span ? p.trimInFrame + index : p.trimInFrame + span - 1;
}

std::expected<ResidentFrame, std::string> encode_live_video_frame(const gpu::GpuContext& context,
                                                                  const gpu::GpuPipelineRegistry&,
                                                                  const ResidentFrame& layer,
                                                                  const LiveVideoFrame& live,
                                                                  const Transform& transform) {
  auto pipeline = gpu::shared_video_composite_pipeline();
  if (!pipeline) return std::unexpected(std::move(pipeline.error()));
  const auto layer_buffer = ensure_layer_buffer(context, layer);
  gpu::VideoFrameSource source;
  source.source_id = live.capture_id;
  source.frame_number = live.sequence;
  source.source_generation = gpu::video_upload_cache_generation();
  source.pixels = live.pixels;
  source.width = live.width;
  source.height = live.height;
  const gpu::VideoPlacement placement{transform.translate.x, transform.translate.y,
                                      transform.rotate,      transform.scale.x,
                                      transform.scale.y,     transform.anchor.x,
                                      transform.anchor.y};
  auto out = gpu::encode_video_composite(**pipeline, context, *layer_buffer, layer.width,
                                         layer.height, source, placement);
  if (!out) return std::unexpected(std::move(out.error()));
  return resident_frame_of(std::make_shared<const LayerBuffer>(std::move(*out)), layer.width,
                           layer.height);
}

std::expected<ResidentFrame, std::string> composite_live_video(const ResidentFrame& layer,
                                                               const ImageParameters& params,
                                                               LiveVideoState* live,
                                                               const LiveVideoServices& services) {
  if (!params.captureId || live == nullptr) return layer;

  LiveVideoFrame frame;
  frame.capture_id = *params.captureId;
  {
    // The lock lasts for this block alone: what is needed goes into `frame`, and no GPU work is
    // done under it.
    auto table = live->frames.lock();
    if (!table) return layer;  // poisoned: the guard was never taken
    auto it = (*table)->find(frame.capture_id);
    if (it == (*table)->end() || !it->second.frame) return layer;
    frame.pixels = it->second.frame;
    frame.sequence = it->second.sequence;
    frame.width = it->second.width;
    frame.height = it->second.height;
  }

  // A picture flattened to nothing returns before a GPU is asked for; `fabs` lets mirrored,
  // negative scales through.
  if (std::fabs(params.transform.scale.x) < 0.000001f ||
      std::fabs(params.transform.scale.y) < 0.000001f) {
    return layer;
  }

  // An absent service is turned into the same kind of outcome as a failing one, so one check
  // covers both.
  auto context = services.gpu_context
                     ? services.gpu_context()
                     : gpu::GpuContextOutcome(std::unexpected(std::string("no GPU context")));
  if (!context) {
    return std::unexpected(carried_error(CarriedError::live_video_gpu, context.error()));
  }
  auto pipelines = services.gpu_pipelines
                       ? services.gpu_pipelines()
                       : gpu::GpuPipelinesOutcome(std::unexpected(std::string("no GPU pipelines")));
  if (!pipelines) return std::unexpected(std::string(pipelines.error()));

  // Called for its error alone, which ends the composite before anything is encoded.
  auto prepared = gpu::prepare_video_composite(**context, layer.width, layer.height, frame.width,
                                          frame.height, frame.pixels->size());
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (!services.encode) {
    return std::unexpected(std::string("Live video composite pass is unavailable"));
  }
  return services.encode(**context, **pipelines, layer, frame, params.transform);
}

// Rethrows the payload to learn its type, so it must not be null; other types and a null `char*`
// keep the default text.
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
