#include "renderer/render/render_entry.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "effects/runtime/parallel.h"
#include "gpu/context/gpu_context.h"
#include "gpu/temporal/temporal_pass.h"
#include "logging/log.h"
#include "logging/perf.h"
#include "pixel/blend.h"
#include "pixel/frame_pool.h"
#include "renderer/render/cancellation.h"
#include "renderer/render/temporal_summary.h"
#include "renderer/render/walk_support.h"
#include "renderer/stack/stack_normalize.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::renderer {
namespace {

std::atomic<bool> g_gpu_residency{true};
std::mutex g_resident_mutex;
std::optional<ResidentStackWalker> g_resident_walker;
std::shared_ptr<const VideoShortcutServices> g_video_services;  // under g_resident_mutex
std::shared_ptr<const WalkServices> g_walk_services;            // under g_resident_mutex

void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <class T>
typename base::Poisonable<T>::Guard lock_or_throw(base::Poisonable<T>& p,
                                                   std::string_view message) {
  auto g = p.lock(message);
  if (!g) throw std::runtime_error(g.error());
  return std::move(*g);
}

}  // namespace

std::vector<uint8_t> build_render_response(uint32_t width, uint32_t height, uint8_t color_space,
                                           uint64_t frame_token, uint8_t kind,
                                           std::span<const uint8_t> body) {
  // The body is copied once: into a kept buffer of the answer's size when the pool has one
  // (pages already mapped, see frame_pool.h), else appended to a reserved new buffer (no
  // zero fill first).
  const size_t total = kRenderResponseHeaderBytes + body.size();
  std::optional<std::vector<uint8_t>> kept = pixel::frame_pool().reuse(total);
  std::vector<uint8_t> out;
  if (kept) {
    out = std::move(*kept);
  } else {
    out.reserve(total);
    out.resize(kRenderResponseHeaderBytes);
  }
  put_u32(&out[0], width);
  put_u32(&out[4], height);
  out[8] = color_space;
  put_u64(&out[9], frame_token);
  out[17] = kind;
  if (kept) {
    // A frame's bytes are copied by several cores: one core's copy is bound by its own
    // memory bandwidth, and the answer waits for it.
    // (A body of one block or less is copied on this thread.)
    constexpr size_t kCopyBlock = size_t{1} << 18;
    uint8_t* dst = out.data() + kRenderResponseHeaderBytes;
    effects::runtime::parallel_ranges(body.size(), kCopyBlock, [&](size_t first, size_t end) {
      std::memcpy(dst + first, body.data() + first, end - first);
    });
  } else {
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

uint32_t scaled_side(uint32_t side, float scale) {
  const double v = std::floor(static_cast<double>(side) * static_cast<double>(scale));
  if (!(v >= 1.0)) return 1;  // NaN included
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

void check_render_size(uint32_t width, uint32_t height) {
  (void)pixel::rgba_frame_bytes(width, height);  // throws when the bytes cannot be addressed
  if (width > image::kMaxImageEdge || height > image::kMaxImageEdge ||
      uint64_t{width} * height > image::kMaxImagePixels) {
    throw std::length_error("render size " + std::to_string(width) + "x" + std::to_string(height) +
                            " is too large");
  }
}

void set_gpu_residency(bool enabled) {
  g_gpu_residency.store(enabled);
}
bool gpu_residency_enabled() {
  return g_gpu_residency.load();
}

void register_video_shortcut_services(std::optional<VideoShortcutServices> services) {
  std::lock_guard lock(g_resident_mutex);
  g_video_services =
      services ? std::make_shared<const VideoShortcutServices>(std::move(*services)) : nullptr;
}

void register_walk_services(std::optional<WalkServices> services) {
  std::lock_guard lock(g_resident_mutex);
  g_walk_services = services ? std::make_shared<const WalkServices>(std::move(*services)) : nullptr;
}

std::shared_ptr<const WalkServices> registered_walk_services() {
  std::lock_guard lock(g_resident_mutex);
  return g_walk_services;
}

void register_resident_stack_walker(std::optional<ResidentStackWalker> walker) {
  std::lock_guard lock(g_resident_mutex);
  g_resident_walker = std::move(walker);
}

StackWalker choose_stack_walker(bool residency_enabled, bool resident_walker_registered,
                                bool gpu_context_available) {
  if (residency_enabled && resident_walker_registered && gpu_context_available) {
    return StackWalker::gpu_resident;
  }
  return StackWalker::cpu;
}

StackWalkContext root_walk_context(const StackRenderRequest& request,
                                   const StackRenderOptions& options) {
  StackWalkContext ctx;
  ctx.time = options.time_sec;
  ctx.app = options.app;
  ctx.cache = options.effect_cache;
  ctx.source_generation = request.source_generation;
  ctx.progress = options.progress;
  ctx.source_frame = options.frame_index;
  ctx.temporal_salt = temporal_salt_of(options.temporal);
  ctx.temporal = options.temporal;
  ctx.scale = options.scale;
  ctx.canvas_width = request.width;
  ctx.canvas_height = request.height;
  ctx.item_count = static_cast<uint32_t>(request.items.size());
  ctx.use_cache = request.cache_enabled;
  ctx.cache_read_only = options.skip_store;
  ctx.temporal_input = false;
  ctx.services = options.services;
  ctx.diagnostics = options.probe;
  ctx.input_fill = request.background;
  ctx.substitute_media_mark = video::video_source::substitute_media_frames();
  return ctx;
}

std::expected<WalkFrame, std::string> render_stack_cached_root(
    const std::vector<StackItem>& items, const WalkFrame& base, const StackWalkContext& ctx,
    const std::optional<std::string>& prefix) {
  return render_nested_stack_cached(items, base, ctx, prefix);
}

std::expected<StackRenderOutcome, std::string> render_temporal_site_history(
    const StackRenderRequest& request, const StackRenderOptions& options) {
  if (options.allow_fast_source && options.video != nullptr) {
    if (auto choice = video_shortcut_eligible(request.items, request.background, *options.video)) {
      auto canvas = render_video_shortcut(*choice, request.width, request.height, options.time_sec,
                                          options.frame_index, options.scale, *options.video);
      if (!canvas) return std::unexpected(std::move(canvas.error()));
      record_render_path_walker(options.probe, "bareVideo");
      return StackRenderOutcome{
          WalkFrame{share_bytes(std::move(*canvas)), request.width, request.height}, 0, false,
          StackWalker::bare_video};
    }
  }
  std::optional<ResidentStackWalker> resident;
  {
    std::lock_guard lock(g_resident_mutex);
    resident = g_resident_walker;
  }
  const bool residency = gpu_residency_enabled();
  // The GPU context is asked about only when a resident walker could use it.
  const bool gpu_available =
      residency && resident && resident->available ? resident->available() : false;
  if (choose_stack_walker(residency, resident.has_value(), gpu_available) ==
      StackWalker::gpu_resident) {
    record_render_path_walker(options.probe, "gpuResident");
    auto out = resident->walk(request, options);
    if (out) out->walker = StackWalker::gpu_resident;
    return out;
  }

  const StackWalkContext ctx = root_walk_context(request, options);
  record_render_path_walker(options.probe, "cpu");

  // The base canvas comes without bytes: the walk fills it only when an item misses the
  // cache, so a frame served wholly from the cache never paints it.
  const WalkFrame base{nullptr, request.width, request.height};
  auto out = render_stack_cached_root(request.items, base, ctx, std::nullopt);
  if (!out) return std::unexpected(std::move(out.error()));
  return StackRenderOutcome{std::move(*out), 0, false, StackWalker::cpu};
}

namespace {

// `render_stack_to_pixels` with the whole outcome (the resident captures included).
std::expected<StackRenderOutcome, std::string> render_stack_outcome(
    const std::vector<StackItem>& items, float scale, effects::AppHandle* app,
    image::ImageStateManager& image_state, EffectCache* cache, bool normalized,
    const effects::RenderProgressReporter* progress, uint64_t source_frame,
    std::optional<double> timeline_time, TemporalRenderContext* temporal,
    const WalkServices* services, RenderPathProbe* probe) {
  // Preparation: the source image's size, generation and background, taken together.
  auto dims = image_state.dimensions();
  if (!dims) return std::unexpected(std::string("No image loaded"));
  StackRenderRequest request;
  request.items = normalized ? items : normalize_stack_items(items);
  request.source_generation = image_state.generation();
  request.width = scaled_side(dims->first, scale);
  request.height = scaled_side(dims->second, scale);
  check_render_size(request.width, request.height);  // throws for an oversize canvas
  request.background = image_state.background();
  request.cache_enabled = cache != nullptr && cache->is_enabled();

  StackRenderOptions options;
  options.scale = scale;
  options.app = app;
  options.effect_cache = cache;
  options.progress = progress;
  options.frame_index = source_frame;
  options.time_sec = timeline_time;
  options.temporal = temporal;
  options.probe = probe;
  std::shared_ptr<const VideoShortcutServices> video;
  std::shared_ptr<const WalkServices> registered;  // held for the whole walk
  {
    std::lock_guard lock(g_resident_mutex);
    video = g_video_services;
    if (services == nullptr) registered = g_walk_services;
  }
  options.services = services != nullptr ? services : registered.get();
  options.allow_fast_source = video != nullptr;
  options.video = video.get();
  return render_temporal_site_history(request, options);
}

}  // namespace

std::expected<WalkFrame, std::string> render_stack_to_pixels(
    const std::vector<StackItem>& items, float scale, effects::AppHandle* app,
    image::ImageStateManager& image_state, EffectCache* cache, bool normalized,
    const effects::RenderProgressReporter* progress, uint64_t source_frame,
    std::optional<double> timeline_time, TemporalRenderContext* temporal,
    const WalkServices* services, RenderPathProbe* probe) {
  auto outcome = render_stack_outcome(items, scale, app, image_state, cache, normalized, progress,
                                      source_frame, timeline_time, temporal, services, probe);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(outcome->frame);
}

namespace {

// Whether a live-playback frame runs in resident mode: its stack asks for no temporal frames
// that the resident lane cannot serve and has no temporal effect behind a reshaping effect,
// and the resident walker will walk it (residency on, a walker registered, a GPU context).
bool resident_temporal_mode(const RenderInputs& in) {
  if (!in.for_animation || !in.realtime_playback || in.temporal_frames == nullptr) return false;
  TemporalStackSummary summary;
  (void)collect_temporal_effect_sites(in.items, summary, false);
  if (summary.uses_temporal_frames || summary.temporal_after_reshape) return false;
  if (!gpu_residency_enabled()) return false;
  std::optional<ResidentStackWalker> walker;
  {
    std::lock_guard lock(g_resident_mutex);
    walker = g_resident_walker;
  }
  return walker && walker->available && walker->available();
}

// Keeps or resets the locked resident history, checks the stack's sites after a reset and
// builds the resident context.
std::expected<void, std::string> prepare_resident_temporal(
    const RenderInputs& in, ResidentTemporalHistory& history, bool stores_temporal,
    std::optional<TemporalRenderContext>& temporal) {
  ResidentTemporalPreparation p;
  p.kept = keep_or_reset_resident_history(history, in.temporal_previous_generation);
  p.scale = in.scale;
  std::vector<StackItem> items;
  if (!p.kept) {
    if (auto dims = in.image_state->dimensions()) {
      p.output = std::pair{scaled_side(dims->first, in.scale), scaled_side(dims->second, in.scale)};
    }
    items = normalize_stack_items(in.items);
    p.items = &items;
    auto context = gpu::shared_gpu_context();
    if (context) {
      p.device = resident_device_limits(**context);
      auto pipelines = gpu::shared_temporal_pipelines();
      if (pipelines) {
        p.temporal_pipeline = {};
      } else {
        p.temporal_pipeline = std::unexpected(pipelines.error());
      }
    } else {
      p.device = std::unexpected(context.error());
    }
  }
  if (auto checked = check_resident_preparation(p); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const uint32_t frame_index =
      in.source_frame > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(in.source_frame);
  temporal.emplace(ResidentTemporalViews{resident_site_views(history)},
                   in.image_state->generation(), frame_index, stores_temporal);
  return {};
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> render_stack_temporal(const RenderInputs& in) {
  const char* const kCancelledAfterWalk = "render cancelled after stack walk";
  const auto progress = in.for_animation ? nullptr : in.progress;
  const auto started = std::chrono::steady_clock::now();
  const bool stores_temporal =
      in.for_animation && in.policy == StackStorePolicy::skip && in.store_temporal_frame;

  if (auto c = check_render_cancelled(kCancelledAfterWalk); !c) {
    return std::unexpected(std::move(c.error()));
  }
  if (in.image_state == nullptr) return std::unexpected(std::string("No image loaded"));

  // Resident mode: a live-playback frame whose temporal sites the resident walk can serve
  // keeps its site histories on the GPU. The resident history stays locked until the render
  // ends.
  std::optional<base::Poisonable<ResidentTemporalHistory>::Guard> resident_history;
  std::optional<TemporalRenderContext> temporal;
  if (resident_temporal_mode(in)) {
    resident_history.emplace(
        lock_or_throw(in.temporal_frames->resident(), "Resident temporal history poisoned"));
    auto prepared = prepare_resident_temporal(in, **resident_history, stores_temporal, temporal);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
  }

  // Temporal context of live playback, from the CPU frame store.
  TemporalHistories histories;
  if (!resident_history && in.temporal_frames != nullptr && in.temporal_previous_generation) {
    histories = in.temporal_frames->build_temporal_histories(*in.temporal_previous_generation);
    if (histories.empty()) {
      QV_DEBUG("quorvane::render::temporal",
               "temporal site history was not in the live playback store",
               {"generation", *in.temporal_previous_generation});
    }
  }
  if (!resident_history && (!histories.empty() || stores_temporal)) {
    const uint32_t frame_index =
        in.source_frame > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(in.source_frame);
    temporal.emplace(std::move(histories), frame_index, stores_temporal);
  }

  // A render that delivers frames in real time never waits for a video decoder.
  const video::video_source::RealtimeMediaRenderScope realtime(in.realtime_playback);
  auto outcome =
      render_stack_outcome(in.items, in.scale, in.app, *in.image_state, in.effect_cache,
                           // The mirror keeps the raw stack (disabled items, caller's
                           // order) so patches can reach every layer: normalise it always.
                           /*normalized=*/false, progress, in.source_frame, in.timeline_time,
                           temporal ? &*temporal : nullptr, in.services, in.probe);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  const std::optional<WalkFrame> walked(std::move(outcome->frame));
  const auto walk_duration = std::max(std::chrono::steady_clock::duration::zero(),
                                      std::chrono::steady_clock::now() - started);

  if (auto c = check_render_cancelled(kCancelledAfterWalk); !c) {
    return std::unexpected(std::move(c.error()));
  }

  if (in.effect_cache != nullptr && in.effect_cache->is_enabled()) {
    const uint64_t hits = in.effect_cache->hits.exchange(0);
    const uint64_t misses = in.effect_cache->misses.exchange(0);
    if (hits + misses > 0) {
      QV_DEBUG("quorvane::cache", "effect-cache stats", {"effects", hits + misses}, {"hits", hits},
               {"misses", misses});
    }
  }

  const auto cs = in.image_state->color_space();
  const auto respond_started = std::chrono::steady_clock::now();
  const uint8_t color_space = cs && *cs == image::ColorSpace::Srgb ? 0 : 1;
  const WalkFrame& frame = *walked;
  const std::span<const uint8_t> pixels = *frame.bytes;

  // The render is published (the stack mirror, the CPU temporal captures) only after the
  // GPU-resident temporal history has taken its captures: a failed commit fails the render
  // and leaves the mirror and both histories as they were.
  uint64_t base_token = 0;
  auto publish = [&] {
    if (in.policy == StackStorePolicy::store && in.last_stack != nullptr) {
      const uint64_t revision = in.last_stack->revision_counter.fetch_add(1) + 1;
      auto guard = lock_or_throw(in.last_stack->data, "LastStackState poisoned");
      guard->items = in.items;
      guard->revision = revision;
      guard->scale = in.scale;
      guard->width = frame.width;
      guard->height = frame.height;
      base_token = revision;
    } else if (in.policy == StackStorePolicy::known) {
      base_token = in.known_revision;
    }
    if (stores_temporal) {
      base_token = in.generation;
      if (in.generation != 0 && in.temporal_frames != nullptr && temporal && !resident_history) {
        in.temporal_frames->store_temporal_captures(
            in.generation, pixels, frame.width, frame.height, temporal->source_frame_index(),
            record_temporal_captures(&*temporal), in.timeline_time.value_or(0.0),
            in.temporal_previous_generation.value_or(0));
      }
    }
  };
  if (resident_history && stores_temporal && in.generation != 0) {
    // Every resident frame is committed, with or without captures, so the next frame finds
    // its generation as the newest record.
    auto context = outcome->resident_context;
    if (context == nullptr) {
      auto shared = gpu::shared_gpu_context();
      if (!shared) return std::unexpected(std::move(shared.error()));
      context = *shared;
    }
    auto committed = commit_then_publish(**resident_history, *context, in.generation,
                                         outcome->resident_captures, publish);
    if (!committed) return std::unexpected(std::move(committed.error()));
  } else if (stores_temporal && in.generation != 0 && in.temporal_frames != nullptr &&
             !outcome->resident_captures.empty() && outcome->resident_context != nullptr) {
    auto history = lock_or_throw(in.temporal_frames->resident(),
                                 "resident temporal history poisoned");
    // The history continues only the chain this frame names, as in the resident mode: the
    // history of another run (whose site may have had another kind or size under the same
    // id) is dropped instead of failing the frame.
    (void)keep_or_reset_resident_history(*history, in.temporal_previous_generation);
    auto committed = commit_then_publish(*history, *outcome->resident_context, in.generation,
                                         outcome->resident_captures, publish);
    if (!committed) return std::unexpected(std::move(committed.error()));
  } else {
    publish();
  }

  if (!in.for_animation && in.canvas_output) {
    if (auto r = in.canvas_output(pixels, frame.width, frame.height, color_space); !r) {
      QV_WARN("quorvane::realtime_output", "rejected malformed realtime output frame",
              {"error", r.error()});
    }
  }

  // Response.
  std::vector<uint8_t> response;
  const bool direct =
      in.native_identity && in.for_animation &&
      (in.policy == StackStorePolicy::skip ||
       (in.policy == StackStorePolicy::known && in.native_ack_only && in.native_present_immediate));
  const bool shared = !in.native_identity && in.shared_frame_transport;
  const uint64_t skip_token = in.policy == StackStorePolicy::skip ? in.generation : base_token;
  if (direct) {
    const uint64_t token = skip_token;
    // An acknowledged frame (kind 3) is staged in the presenter's first lane; a frame that also
    // goes back inline (kind 1) in the second, where the page promotes it by its generation.
    const bool accepted =
        in.presenter != nullptr &&
        (in.native_ack_only ? in.presenter->present(pixels, token, frame.width, frame.height,
                                                    color_space, in.native_present_immediate)
                            : in.presenter->park(pixels, token, frame.width, frame.height,
                                                 color_space));
    if (in.native_ack_only && accepted) {
      response = build_render_response(frame.width, frame.height, color_space, token, 3, {});
    } else {
      response = build_render_response(frame.width, frame.height, color_space, token,
                                       accepted ? 1 : 0, pixels);
    }
  } else if (shared) {
    std::optional<uint8_t> slot;
    if (in.presenter != nullptr) {
      slot = in.presenter->post_shared(pixels, skip_token, frame.width, frame.height, color_space);
    }
    if (slot) {
      const uint8_t body[1] = {*slot};
      response = build_render_response(frame.width, frame.height, color_space, skip_token, 2, body);
    } else {
      response =
          build_render_response(frame.width, frame.height, color_space, base_token, 0, pixels);
    }
  } else {
    response = build_render_response(frame.width, frame.height, color_space, base_token, 0, pixels);
    if (in.native_identity && base_token != 0 && in.presenter != nullptr &&
        in.presenter->park(pixels, base_token, frame.width, frame.height, color_space)) {
      response[17] = 1;
    }
  }

  if (!in.for_animation) {
    if (in.last_render != nullptr) {
      auto guard = lock_or_throw(in.last_render->data, "LastRenderState poisoned");
      guard->pixels = frame.bytes;
      guard->width = frame.width;
      guard->height = frame.height;
    }
  } else if (in.canvas_output) {
    if (auto r = in.canvas_output(pixels, frame.width, frame.height, color_space); !r) {
      QV_WARN("quorvane::realtime_output", "rejected malformed owned realtime output frame",
              {"error", r.error()});
    }
  }
  if (in.for_animation) {
    // Every animation frame counts toward the render performance summary.
    const auto respond_duration = std::max(std::chrono::steady_clock::duration::zero(),
                                           std::chrono::steady_clock::now() - respond_started);
    logging::flush_render_perf_summaries(logging::PerfDuration::from(walk_duration),
                                         logging::PerfDuration::from(respond_duration));
  }
  return response;
}

std::string render_panic_message(std::exception_ptr payload) {
  if (!payload) return "render pipeline panicked (no message)";
  try {
    std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string("render pipeline panicked (no message)");
  } catch (...) {
  }
  return "render pipeline panicked (no message)";
}

}  // namespace quorvane::renderer
