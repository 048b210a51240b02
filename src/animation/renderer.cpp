/*
 * Renders single animation frames and adapts that rendering to the preview warm-up. A frame number
 * becomes a stepped timeline time, the tracks are sampled at it, and the values go into the items
 * behind the snapshot's prefix, which are then drawn over the snapshot or a fresh background
 * canvas. The warm-up callbacks wrap the same frame function, converting snapshots and results
 * between the two sets of types. The capture history helpers stand apart: they store the captures
 * of past frames and list their keys.
 */
#include "animation/renderer.h"

#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "animation/apply.h"
#include "animation/time_varying.h"
#include "effects/dispatch/video_source_timing.h"
#include "effects/image_layer/image_parameters.h"
#include "logging/log.h"
#include "renderer/render/render_entry.h"

namespace quorvane::animation {

namespace {

constexpr const char* kTarget = "quorvane::render::animation";

struct SourceSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Needs a loaded image, whose dimensions times the scale give the size. The canvas check throws
// instead of returning an error, so callers see two kinds of failure.
std::expected<SourceSize, std::string> scaled_source(const image::ImageStateManager& image_state,
                                                     float scale) {
  const auto dims = image_state.dimensions();
  if (!dims) return std::unexpected(std::string("No image loaded"));
  const SourceSize size{animation_canvas_side(dims->first, scale),
                        animation_canvas_side(dims->second, scale)};
  // A scale from the page may ask for any size: a canvas too large throws before it or a
  // frame of its size is allocated.
  check_animation_canvas(size.width, size.height, dims->first, dims->second);
  return size;
}

uint64_t saturating_frame(double v) {
  const double r = std::round(v);
  if (!(r > 0.0)) return 0;  // negative and NaN
  // The literal rounds to 2^64 as a double, so every value below it fits the cast; from there on
  // the result saturates.
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

}  // namespace

double animation_frame_time(const AnimationProject& project, uint32_t frame_number) {
  const uint32_t step = project.frameStep == 0 ? 1 : project.frameStep;
  // With a step of 3, frame 7 falls back to 6, which at 30 frames a second is 0.2 s. Frames 6, 7
  // and 8 thus share one time.
  const uint32_t q = frame_number - frame_number % step;
  return static_cast<double>(q) / project.frameRate;
}

std::expected<AnimationFrame, std::string> render_animation_frame(
    const AnimationProject& project, uint32_t frame_number, const std::vector<StackItem>& items,
    const StablePrefixSnapshot* snapshot, float scale, const AnimationRenderServices& services,
    const image::ImageStateManager& image_state, renderer::TemporalRenderContext* temporal) {
  const double time = animation_frame_time(project, frame_number);
  // Only tracks whose effect id is among these are sampled, so a bad keyframe on an item absent
  // from the stack does not fail the frame. Sampling comes before any canvas is made, and its
  // error is returned even when the prefix covers the whole stack.
  std::unordered_set<std::string> ids;
  collect_stack_source_ids(items, ids);
  auto values = sample_animation_tracks(project.tracks, time, ids);
  if (!values) return std::unexpected(invalid_keyframe_interpolation_error(values.error()));

  AnimationFrame canvas;
  size_t m = 0;
  // A snapshot of zero items counts as none, and the frame starts from the background.
  if (snapshot != nullptr && snapshot->prefix_len != 0) {
    canvas = AnimationFrame{snapshot->pixels, snapshot->width, snapshot->height};
    // The prefix length is used as an index into `items`, so the snapshot must come from the same
    // list at the same scale.
    m = snapshot->prefix_len;
  } else {
    auto size = scaled_source(image_state, scale);
    if (!size) return std::unexpected(std::move(size.error()));
    canvas = AnimationFrame{
        renderer::share_bytes(
            renderer::fill_canvas_pixels(image_state.background(), size->width, size->height)),
        size->width, size->height};
  }
  // The prefix already holds every item, or there are none, so the canvas is the finished frame.
  if (m >= items.size()) return canvas;

  const std::vector<StackItem> suffix = apply_animation_to_layers(items, m, *values);
  if (suffix.empty()) return canvas;
  QV_TRACE(kTarget, "rendering suffix from prefix snapshot", {"frame_number", frame_number},
           {"start_index", static_cast<uint64_t>(m)},
           {"suffix_len", static_cast<uint64_t>(suffix.size())});

  // The source is read again: it may have been replaced since the canvas was made.
  auto size = scaled_source(image_state, scale);
  if (!size) return std::unexpected(std::move(size.error()));
  FrameRenderRequest request;
  request.canvas = canvas.pixels;
  // Canvas and output sizes are passed separately because they can differ when the source changed
  // after the snapshot was built.
  request.canvas_width = canvas.width;
  request.canvas_height = canvas.height;
  request.output_width = size->width;
  request.output_height = size->height;
  request.scale = scale;
  // Resolved from the full list, not the suffix, so a video layer inside the prefix still
  // determines the source frame. The layer's parameters are read as they stand before track values
  // are applied.
  request.video_frame = resolve_timeline_video_frame(items, services.videos, time);
  request.pass = 1;
  // This is the stepped time, the same one the tracks were sampled at, so values and time agree
  // within a step.
  request.time = time;
  request.temporal = temporal;
  auto frame = render_frame_items(suffix, request, services.frame);
  if (!frame) return std::unexpected(std::move(frame.error()));
  return AnimationFrame{std::move(frame->bytes), frame->width, frame->height};
}

void push_capture_history_entry(CaptureHistory& history, uint32_t frame_number, SharedBytes pixels,
                                uint32_t width, uint32_t height,
                                std::vector<renderer::CapturedFrame> captures) {
  // The map drops repeated keys and also leaves the kept captures ordered by `site_id`, whatever
  // order they arrived in.
  std::map<std::string, renderer::CapturedFrame> by_key;
  for (auto& c : captures) by_key.insert_or_assign(c.site_id, std::move(c));
  std::vector<renderer::CapturedFrame> kept;
  kept.reserve(by_key.size());
  for (auto& [key, c] : by_key) kept.push_back(std::move(c));
  renderer::push_capture_history(
      history, renderer::CaptureHistoryEntry{frame_number, std::move(pixels), width, height,
                                             std::move(kept)});
}

std::set<std::string> collect_capture_history_keys(const CaptureHistory& history) {
  std::set<std::string> keys;
  // Entries beyond the limit are ignored even if the caller's vector is longer.
  const size_t n = std::min(history.size(), kCaptureHistoryLimit);
  for (size_t i = 0; i < n; ++i) {
    for (const auto& c : history[i].captures) keys.insert(c.site_id);
  }
  return keys;
}

uint64_t resolve_timeline_video_frame(const std::vector<StackItem>& items,
                                      video::video_source::VideoSourceStore* videos, double time) {
  for (const StackItem& item : items) {
    const auto* e = std::get_if<renderer::EffectDescriptor>(&item.value);
    // Only items directly in the list are looked at. Image layers that fail to parse, show no
    // video or lack a video id are skipped, and the search goes on.
    if (e == nullptr || e->type != "image") continue;
    auto params = effects::parse_image_parameters(e->parameters);
    if (!params || params->sourceKind != effects::ImageSourceKind::video || !params->videoId) {
      continue;
    }
    std::optional<effects::VideoSourceTiming> timing;
    if (videos != nullptr)
      timing = quorvane::effects::video_source_timing(*videos, *params->videoId);
    // The first video layer decides even when its timing is unknown; later ones are not tried. The
    // negated comparison also catches a NaN rate.
    if (!timing || !(timing->frame_rate > 0.0)) return params->trimInFrame;
    const uint64_t base = saturating_frame(time * timing->frame_rate);
    const uint64_t sum = base + params->trimInFrame;
    // 2 s at 29.97 frames a second is 59.94, rounded to 60; a trim of 12 gives 72. An unsigned sum
    // smaller than its operand has wrapped, so it saturates.
    return sum < base ? std::numeric_limits<uint64_t>::max() : sum;
  }
  return 0;
}

renderer::PreviewWarmServices animation_preview_warm_services(
    const AnimationProject& project, const AnimationRenderServices& services,
    const image::ImageStateManager& image_state) {
  renderer::PreviewWarmServices out;
  // The callbacks hold `project` and `image_state` by reference and must not outlive them.
  // `services` is copied, but its video store is a plain pointer and must stay alive as well.
  out.first_time_varying_item = [&project](const std::vector<StackItem>& pruned) {
    const auto targets = collect_time_varying_targets(pruned, project.tracks);
    return targets.has_time_varying_item ? std::optional<size_t>(targets.first_time_varying_item)
                                         : std::nullopt;
  };
  out.build_snapshot = [services, &image_state](const std::vector<StackItem>& pruned,
                                                size_t count, bool,
                                                float scale)
      -> std::expected<std::optional<renderer::PreviewSnapshot>, std::string> {
    auto built = build_stable_prefix_snapshot(pruned, count, scale, services.frame, image_state);
    if (!built) return std::unexpected(std::move(built.error()));
    // Having no snapshot to build is a success with an empty optional, distinct from the error
    // above.
    if (!*built) return std::optional<renderer::PreviewSnapshot>{};
    return renderer::PreviewSnapshot{(*built)->pixels, (*built)->prefix_len, (*built)->width,
                                     (*built)->height};
  };
  out.render_frame = [&project, services, &image_state](
                         uint32_t frame, const std::vector<StackItem>& pruned,
                         const renderer::PreviewSnapshot* snapshot, float scale,
                         renderer::TemporalRenderContext* temporal)
      -> std::expected<renderer::PreviewFrame, std::string> {
    // The converted snapshot lives in this local so that a pointer to it can be passed on; without
    // one, null makes the renderer start from the background.
    std::optional<StablePrefixSnapshot> snap;
    if (snapshot != nullptr) {
      snap = StablePrefixSnapshot{snapshot->pixels, static_cast<size_t>(snapshot->item_count),
                                  snapshot->width, snapshot->height};
    }
    auto rendered = render_animation_frame(project, frame, pruned, snap ? &*snap : nullptr, scale,
                                           services, image_state, temporal);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    // The result carries the requested frame number, not the one rounded down to the step.
    return renderer::PreviewFrame{frame, rendered->width, rendered->height,
                                  std::move(rendered->pixels)};
  };
  return out;
}

}  // namespace quorvane::animation
