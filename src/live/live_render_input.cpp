/*
 * Renders a layer stack over the loaded image as one live frame, and holds the arithmetic for
 * choosing a video frame and laying it on a canvas. render_live_temporal_frame has
 * prepare_temporal_render_input collect the size, background and generation, runs the renderer's
 * walk over them, and returns the frame with the resident state the walk produced. The video
 * helpers are independent of that path and keep no state. Unusable numbers are clamped or
 * saturated, while a missing image and a failed walk come back as error text.
 */
#include "live/live_render_input.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "effects/image_layer/placement.h"
#include "pixel/frame_pool.h"
#include "renderer/stack/stack_normalize.h"
#include "video/video_source/video_render_scope.h"

namespace quorvane::live {

namespace {

using renderer::EffectDescriptor;
using renderer::StackItem;

// Below 2^62 pixels, four bytes a pixel cannot wrap a 64-bit count.
constexpr uint64_t kPixelCountCap = uint64_t{1} << 62;

// The comparison is exact on purpose: a placement that is only nearly neutral takes the general
// path, which handles it correctly. The neutral translate is 0.5, not 0.
bool is_neutral_placement(const effects::Transform& t) {
  return t.translate.x == 0.5f && t.translate.y == 0.5f && t.scale.x == 1.0f && t.scale.y == 1.0f &&
         t.rotate == 0.0f;
}

// A pixel of alpha 0 that still carries colour: the general placement clears it, a copy
// would not.
bool has_hidden_colour(std::span<const uint8_t> rgba) {
  // Only whole pixels are read, and trailing bytes are ignored. The pixel (10, 0, 0, 0) counts as
  // hidden colour; (0, 0, 0, 0) does not.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0 && (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0) return true;
  }
  return false;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Compares against the room left above b, because testing a + b itself would come after the
  // wrap.
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A frame count as a whole number: rounded, negative and NaN to 0, saturated.
uint64_t whole_frames(double v) {
  // Halves round away from zero, so 2.5 gives 3. The comparisons below also keep NaN and values
  // from 2^64 up away from the cast, which is undefined for them.
  const double r = std::round(v);
  if (!(r > 0.0)) return 0;
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(r);
}

}  // namespace

uint32_t live_render_side(uint32_t side, float scale) {
  const float v = std::floor(static_cast<float>(side) * scale);
  if (!(v >= 1.0f)) return 1;  // NaN included
  // 4294967040 is the largest float below 2^32, so anything above it would not fit the cast. The
  // results agree with live_render_size; a change to one rounding must be made in both, or the
  // prepared and rendered sizes drift apart.
  if (v > 4294967040.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

std::expected<TemporalRenderInput, std::string> prepare_temporal_render_input(
    std::vector<StackItem> items, float scale, const image::ImageStateManager& image_state,
    const renderer::EffectCache* cache, bool items_unchanged) {
  const auto dims = image_state.dimensions();
  if (!dims) return std::unexpected(std::string("No image loaded"));
  TemporalRenderInput input;
  // With items_unchanged the stack is used exactly as given, so the caller answers for its form;
  // otherwise it is normalised first.
  input.items = items_unchanged ? std::move(items) : renderer::normalize_stack_items(items);
  input.width = live_render_side(dims->first, scale);
  input.height = live_render_side(dims->second, scale);
  input.background = image_state.background();
  input.source_generation = image_state.generation();
  input.cache_enabled = cache != nullptr && cache->is_enabled();
  return input;
}

std::expected<LiveTemporalFrame, std::string> render_live_temporal_frame(
    std::vector<StackItem> items, const image::ImageStateManager& image_state,
    const LiveFrameRender& render) {
  auto input = prepare_temporal_render_input(std::move(items), render.scale, image_state,
                                             render.effect_cache, true);
  if (!input) return std::unexpected(std::move(input.error()));
  const std::shared_ptr<const renderer::WalkServices> services =
      renderer::registered_walk_services();  // held for the whole walk
  // Assets are decoded for the canvas colour space, as in an editor render: a live frame
  // shows an sRGB project's pictures as the canvas does, and the frames it leaves in the
  // shared effect cache are the ones an editor render of the same layers would store.
  effects::AppHandle app = render.app != nullptr ? *render.app : effects::AppHandle{};
  app.set_canvas_color_space(image_state.color_space());
  renderer::StackRenderOptions options;
  options.scale = render.scale;
  // The options hold plain pointers to this local handle and to the services, so both must outlive
  // the walk.
  options.app = &app;
  options.effect_cache = render.effect_cache;
  options.frame_index = render.video_frame_index;
  options.time_sec = render.sample_time;
  options.temporal = render.temporal;
  options.services = services.get();
  options.allow_fast_source = false;
  options.keep_gpu_output = true;  // the frame stays where the walk left it
  std::expected<renderer::StackRenderOutcome, std::string> outcome;
  {
    // The scope covers the walk alone and ends at the brace, before the result is unpacked; the
    // outcome is declared outside for that reason.
    const video::video_source::VideoRenderScope rendering;
    outcome = renderer::render_temporal_site_history(*input, options);
  }
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // An image without a known colour space is labelled Display P3 here, while the asset handle
  // above receives the unresolved value.
  const auto color_space = image_state.color_space().value_or(image::ColorSpace::DisplayP3);
  LiveTemporalFrame out;
  // A frame left on the GPU is moved out as it is; only a walk that ended in CPU memory has its
  // pixels wrapped.
  out.rendered.frame = outcome->gpu_frame
                           ? std::move(*outcome->gpu_frame)
                           : gpu::layer_frame_from_cpu_pixels(std::move(outcome->frame.bytes),
                                                              outcome->frame.width,
                                                              outcome->frame.height);
  out.rendered.color_space = static_cast<uint8_t>(color_space);
  out.walker = outcome->walker;
  out.resident_captures = std::move(outcome->resident_captures);
  out.resident_context = std::move(outcome->resident_context);
  return out;
}

// The first image layer whose video the store knows decides the index, and later ones are not
// looked at. Without such a layer the index is 0.
uint64_t live_video_frame_index(const std::vector<StackItem>& items, double time,
                                video::video_source::VideoSourceStore& store) {
  for (const StackItem& item : items) {
    const auto* effect = std::get_if<EffectDescriptor>(&item.value);
    if (effect == nullptr || effect->type != "image" || !effect->parameters.is_object()) continue;
    const auto id = effect->parameters.find("videoId");
    if (id == effect->parameters.end() || !id->is_string()) continue;
    const auto source =
        video::video_source::find_video_source(store, id->get_ref<const std::string&>());
    if (source == nullptr) continue;
    uint64_t base = 0;
    if (const auto trim = effect->parameters.find("trimInFrame");
        trim != effect->parameters.end() && trim->is_number()) {
      base = whole_frames(trim->get<double>());
    }
    const double rate = source->frame_rate;
    if (!(rate > 0.0)) return base;
    // A trim of 48 at 24 frames a second and time 1.5 gives 48 + 36 = 84. Negative times add
    // nothing, so the index never falls below the trim.
    return saturating_add(base, whole_frames(time * rate));
  }
  return 0;
}

std::vector<uint8_t> place_video_frame(uint32_t canvas_width, uint32_t canvas_height,
                                       std::span<const uint8_t> source, uint32_t source_width,
                                       uint32_t source_height,
                                       const effects::Transform& transform) {
  const uint64_t pixels = uint64_t{canvas_width} * canvas_height;
  const bool sized = source.size() == uint64_t{source_width} * source_height * 4;
  // A plain copy is taken only when it equals the general placement. The pixel cap guards the size
  // test: 2^31 x 2^31 pixels wrap to 0 bytes, and an empty source would seem to match.
  if (sized && pixels < kPixelCountCap && source_width == canvas_width &&
      source_height == canvas_height && is_neutral_placement(transform) &&
      !has_hidden_colour(source)) {
    return {source.begin(), source.end()};
  }
  // A canvas whose bytes cannot be counted throws std::length_error, as a render does.
  std::vector<uint8_t> canvas(pixel::rgba_frame_bytes(canvas_width, canvas_height), 0);
  // A source whose length does not fit its stated size is not read; the result is a fully
  // transparent canvas of the right size.
  if (!sized) return canvas;
  return effects::draw_image_layer(canvas, canvas_width, canvas_height, source, source_width,
                                   source_height, transform);
}

}  // namespace quorvane::live
