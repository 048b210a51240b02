/*
 * Renders a stack of effects, groups, 3D scenes and portals over a running frame, keeping the
 * frame in GPU buffers where it can and reading it back to CPU bytes where a step needs them. A
 * root call builds the background canvas, the portal checkpoints and one batch of recorded GPU
 * passes; nested groups share that batch and those checkpoints. For each item the walk tries the
 * cache, renders a layer, masks it, composites it over the running frame and then records the
 * result. Passes are recorded lazily, so the batch has to be submitted before anything outside it
 * reads a buffer those passes write. Cache stores wait in the batch too, and an error or a
 * cancellation drops them together with the passes.
 */
#include "renderer/resident/resident_walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_eligibility.h"
#include "effects/image_layer/image_parameters.h"
#include "effects/transform/translate.h"
#include "effects/transform/translate_parameters.h"
#include "gpu/blur/blur_passes.h"
#include "gpu/layer/pass_support.h"
#include "gpu/mask/mask_pipeline_pass.h"
#include "gpu/resident/place_pass.h"
#include "gpu/translate/translate_pass.h"
#include "logging/log.h"
#include "pixel/frame_pool.h"
#include "renderer/render/cancellation.h"
#include "renderer/render/render_path.h"
#include "renderer/render/video_shortcut.h"
#include "renderer/resident/temporal_lane.h"
#include "renderer/stack/stack_normalize.h"

namespace quorvane::renderer {
using namespace walk;
namespace {

using gpu::FrameResidency;
using gpu::LayerBuffer;
using gpu::LayerFrame;

// Residency decides which half of a frame is read: `buffer` for a GPU frame, `bytes` otherwise.
// Code below tests this before touching either.
bool on_gpu(const LayerFrame& f) { return f.residency == FrameResidency::gpu_resident; }

LayerFrame cpu_frame(SharedBytes bytes, uint32_t width, uint32_t height) {
  return gpu::layer_frame_from_cpu_pixels(std::move(bytes), width, height);
}
LayerFrame cpu_frame(const WalkFrame& f) { return cpu_frame(f.bytes, f.width, f.height); }

LayerFrame transparent_layer(uint32_t width, uint32_t height) {
  return cpu_frame(transparent_frame(width, height));
}

// The test subtracts from the maximum rather than adding, so it cannot wrap itself. With a =
// 4294967295 and b = 1, a is greater than 4294967294 and the result stays at 4294967295; a plain
// addition would restart the counter at 0.
uint32_t saturating_add(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }
void bump(uint32_t& counter) { counter = saturating_add(counter, 1); }

// A cache entry that holds a GPU buffer: later renders of the resident walk take the
// buffer itself; the CPU walk reads it back.
class CachedLayerBuffer final : public GpuResidentBuffer {
public:
  // Takes shared ownership of the context together with the buffer, so an entry can outlive the
  // render that made it and still be read back.
  CachedLayerBuffer(std::shared_ptr<const gpu::GpuContext> context, LayerBuffer buffer,
                    uint32_t width, uint32_t height)
      : context_(std::move(context)), buffer_(std::move(buffer)), width_(width), height_(height) {}
  uint64_t byte_size() const override { return buffer_.size(); }
  // Reads through the context stored with the buffer, not through one given by the caller. A walk
  // that runs on another context, or on none, can therefore still get the pixels.
  std::expected<std::vector<uint8_t>, std::string> read_back() const override {
    return gpu::read_back_layer_buffer(*context_, buffer_, buffer_.size(), width_, height_);
  }
  const LayerBuffer& buffer() const { return buffer_; }
  // Compared by address in the cache lookup of the walk: a buffer is handed on as it is only to a
  // walk on the same context.
  const gpu::GpuContext* context() const { return context_.get(); }

private:
  // Declared before the buffer, so it is destroyed after it: members are destroyed in reverse
  // order, and the buffer goes while its context is still held.
  std::shared_ptr<const gpu::GpuContext> context_;
  LayerBuffer buffer_;
  uint32_t width_;
  uint32_t height_;
};

// The walk's crossings between CPU bytes and the GPU, counted.
struct Crossings {
  // A reference, so the environment has to outlive the walk that owns this object.
  const ResidentEnv& env;

  // Gives the frame's bytes, at no cost when it is a CPU frame. For a GPU frame the batch is
  // submitted first, because the passes that write the buffer may still be only recorded. The
  // download is counted before the readback is tried, so a failed one counts too.
  std::expected<SharedBytes, std::string> bytes(gpu::ResidentBatch& batch, const LayerFrame& f) {
    if (!on_gpu(f)) return f.bytes;
    flush_resident_batch(env, batch);
    if (env.stats != nullptr) bump(env.stats->downloads);
    auto back = gpu::frame_into_cpu_bytes(f, *env.context);
    if (!back) return std::unexpected(std::move(back.error()));
    return *back;
  }
  // A CPU frame is uploaded once: the buffer of the last upload serves the same bytes again
  // (an effect's input that is then the base of its composite).
  LayerBuffer buffer(const LayerFrame& f) {
    // The memo holds a single upload and matches on the shared pointer, not on the pixel values:
    // equal pixels in another allocation are uploaded again. A frame with null bytes does not
    // match the memo.
    if (on_gpu(f)) return f.buffer;
    if (f.bytes && f.bytes == uploaded_bytes) return uploaded;
    if (env.stats != nullptr) bump(env.stats->uploads);
    uploaded = gpu::ensure_gpu_resident(f, *env.context);
    uploaded_bytes = f.bytes;
    return uploaded;
  }

  // Holding the pointer keeps the allocation alive. If it were released, a new frame could get the
  // same address and wrongly match the old upload.
  SharedBytes uploaded_bytes;
  LayerBuffer uploaded;
};

// The probe's record of one effect run and its transition counts.
void probe_effect(RenderPathProbe* probe, const EffectDescriptor& e, bool input_gpu,
                  bool output_gpu) {
  // What is counted depends on both sides. GPU in and CPU out adds one fallback, one GPU-to-CPU
  // transition and one readback; CPU in and CPU out adds just the fallback; CPU in and GPU out
  // adds one CPU-to-GPU transition; GPU in and GPU out adds nothing. Callers take the input side
  // before the effect runs, as the frame may be moved during it.
  if (probe == nullptr) return;
  record_render_path(probe, e.id, e.type, input_gpu, output_gpu);
  std::lock_guard lock(probe->mutex);
  RenderPathDiagnostics& d = probe->diagnostics;
  if (!output_gpu) {
    bump(d.cpuFallbacks);
    if (input_gpu) {
      bump(d.gpuToCpuIntermediateTransitions);
      bump(d.rgbaReadbacks);
    }
  } else if (!input_gpu) {
    bump(d.cpuToGpuLayerTransitions);
  }
}

// The item's output before its composite.
struct Layer {
  // Its size may differ from the running frame, for example after a translate onto the target size
  // or a group with local output. The composite step deals with that.
  LayerFrame frame;
  bool partial = false;       // forces the composite
  bool local_output = false;  // self-contained group with renderLocalOutput
};

class ListWalk {
public:
  // Keeps references to nearly everything it is given, the prefix included, so the arguments must
  // live until `run` returns. The object serves one list: the key state and the flags gathered
  // along the list are not reset by `run`.
  ListWalk(const std::vector<StackItem>& items, const StackWalkContext& ctx,
           const std::optional<std::string>& prefix, ResidentCheckpoints& checkpoints,
           gpu::ResidentBatch& batch, const ResidentEnv& env)
      : items_(items),
        ctx_(ctx),
        prefix_(prefix),
        checkpoints_(checkpoints),
        batch_(batch),
        env_(env),
        cross_{env},
        services_(services_of(ctx)) {}

  // Walks the list from `input` and returns the last running frame with its passes submitted. On
  // an error the batch is left for the caller to discard.
  std::expected<LayerFrame, std::string> run(const LayerFrame& input);

private:
  std::expected<void, std::string> item_step(size_t i);
  std::expected<Layer, std::string> render_effect(const EffectDescriptor& e, size_t i,
                                                  const effects::RenderProgressReporter* scope,
                                                  const std::optional<std::string>& site_key,
                                                  std::optional<uint64_t> input_key);
  std::expected<Layer, std::string> video_lane(const EffectDescriptor& e,
                                               const effects::ImageParameters& p);
  std::expected<Layer, std::string> render_group(const GroupDescriptor& g, size_t i,
                                                 const std::optional<effects::RenderProgressReporter>& scope,
                                                 const std::optional<KeyState>& before,
                                                 bool child_cache);
  std::expected<Layer, std::string> render_scene(const Scene3DDescriptor& s,
                                                 const effects::RenderProgressReporter* scope);
  std::expected<Layer, std::string> render_scene_from_bytes(
      const Scene3DDescriptor& s, const effects::RenderProgressReporter* scope);
  Layer render_portal_output(const PortalDescriptor& p);
  std::expected<void, std::string> apply_mask(const StackItem& item, Layer& layer,
                                              const effects::RenderProgressReporter* scope,
                                              bool temporal, bool child_cache);
  // Takes the layer by value and reads `current_` as the base; the caller stores the result back
  // into `current_`.
  std::expected<LayerFrame, std::string> composite(const Composite& comp, Layer layer);
  void finish_item(const StackItem& item, const std::optional<std::string>& key);
  void capture_resident(const std::string& site_key, const StackItem& item);
  // Shorthand that ties the readback to this walk's batch, so that the submit before it cannot be
  // forgotten.
  std::expected<SharedBytes, std::string> bytes_of(const LayerFrame& f) {
    return cross_.bytes(batch_, f);
  }

  const std::vector<StackItem>& items_;
  const StackWalkContext& ctx_;
  const std::optional<std::string>& prefix_;
  ResidentCheckpoints& checkpoints_;
  gpu::ResidentBatch& batch_;
  const ResidentEnv& env_;
  Crossings cross_;
  const WalkServices& services_;

  // True when the context allows caching and an enabled cache is present. Whether a given item
  // gets a key is decided item by item.
  bool caching_ = false;
  // Grows with each item while caching is on, so an item's key also depends on the items before
  // it.
  KeyState st_;
  // The prefix, or "root" without one. It goes into the text that tells a group's child list apart
  // from other lists.
  std::string salt_text_;
  // Read once at the start of the list; while it is set, temporal items get no cache key.
  bool collects_ = false;
  // The running frame: input of the next item and base of its composite. It is replaced only when
  // an item has finished or was found in the cache, so a step that falls back to another path
  // still starts from the same input.
  LayerFrame current_;
  // Goes from false to true and does not go back within the list, since frames after a live item
  // depend on it.
  bool live_seen_ = false;
  // Set once an item using temporal frames has been passed, so that later effects, groups and
  // masks know their input varies with time even if they do not.
  bool earlier_temporal_ = false;
};

std::expected<LayerFrame, std::string> ListWalk::run(const LayerFrame& input) {
  // The key state is fed the prefix before any item, so the same items under two prefixes get
  // different keys. The flags have to be set before the loop, as `item_step` reads them for its
  // first item.
  current_ = input;
  live_seen_ = ctx_.live_source;
  caching_ = ctx_.use_cache && ctx_.cache != nullptr && ctx_.cache->is_enabled();
  if (caching_ && prefix_) st_.prefix.write_text(*prefix_);
  salt_text_ = prefix_.value_or("root");
  collects_ = ctx_.temporal != nullptr && ctx_.temporal->collects_captures();
  for (size_t i = 0; i < items_.size(); ++i) {
    if (auto done = item_step(i); !done) return std::unexpected(std::move(done.error()));
  }
  // Submits what is still recorded, which also lets the queued cache stores go through. For a
  // nested list this is the batch of the outer list too, so the group's caller gets a frame whose
  // passes are already submitted.
  flush_resident_batch(env_, batch_);
  return current_;
}

// Takes one item from cache lookup to checkpoint. The order matters: the key state is advanced
// before the key is made, the mask is applied before the composite, and captures and cache stores
// see the composited frame.
std::expected<void, std::string> ListWalk::item_step(size_t i) {
  const StackItem& item = items_[i];
  // With three items of which the second is live, the first can be cached while the second and
  // third cannot: the third has the live frame under it.
  if (!live_seen_ && stack_uses_live_source(item)) live_seen_ = true;
  const bool child_cache = ctx_.use_cache && !live_seen_;

  // Checked before an item changes any state. Discarding the batch drops the passes recorded so
  // far as well as the cache stores waiting on them.
  if (auto c = check_render_cancelled("render aborted before effect " + std::to_string(i)); !c) {
    discard_resident_batch(batch_);
    return std::unexpected(std::move(c.error()));
  }

  const bool temporal = item_uses_temporal_frames(item);
  std::optional<std::string> site_key;
  // Temporal effects alone get a site key, for example "effect:blur1" for the id "blur1". The same
  // text is used to look up stored history and to file the new capture.
  if (const auto* e = std::get_if<EffectDescriptor>(&item.value); e && is_temporal_effect(*e)) {
    site_key = "effect:" + e->id;
  }

  // The reaction-diffusion input key: the key of the frame entering the effect (the state
  // before the effect is fed), so the simulation can tell whether its input changed.
  std::optional<uint64_t> input_key;
  // This has to come before the key state is advanced, or the effect's own parameters would be
  // part of its input key. The key text is parsed as a hexadecimal number, so it must be one that
  // fits 64 bits: std::stoull throws otherwise. For the first item the count passed is 1, not 0.
  if (const auto* e = std::get_if<EffectDescriptor>(&item.value);
      e && e->type == "reaction_diffusion" && site_key && caching_ && !live_seen_) {
    const std::string entering = list_cache_key(st_, ctx_, items_, i == 0 ? 1 : i, checkpoints_,
                                          current_.width, current_.height);
    input_key = std::stoull(entering, nullptr, 16);
  }

  std::optional<KeyState> before;
  // The state is fed even when this item will get no key, because the keys of later items must
  // still cover it. The returned state goes to a group, whose child list needs it for its own
  // prefix.
  if (caching_) before = advance_key_state(st_, item, ctx_, temporal);
  std::optional<std::string> key;
  // A temporal item gets no key while captures are collected: a cache hit returns before the
  // capture step, and the site's history would miss this frame.
  if (caching_ && !live_seen_ && !(temporal && collects_)) {
    key = list_cache_key(st_, ctx_, items_, i + 1, checkpoints_, current_.width, current_.height);
  }

  const std::optional<effects::RenderProgressReporter> scope = item_progress_scope(ctx_, item, i);
  const effects::RenderProgressReporter* scope_ptr = scope ? &*scope : nullptr;

  // A group holding a portal input is walked again, so that the input records its checkpoint
  // for an output after it (see item_nests_portal_input).
  if (key && !(checkpoints_.has_portal && item_nests_portal_input(item))) {
    // A hit can hold bytes, a buffer of this context, or a buffer of some other kind or context.
    // The first two are used directly; the last is read back and continues as a CPU frame. If that
    // readback fails, `found` stays empty and the item is rendered as after a miss.
    if (auto hit = ctx_.cache->get(*key)) {
      std::optional<LayerFrame> found;
      if (hit->bytes) {
        found = cpu_frame(hit->bytes, hit->width, hit->height);
      } else if (const auto* held = dynamic_cast<const CachedLayerBuffer*>(hit->gpu.get());
                 held != nullptr && held->context() == env_.context.get()) {
        found = gpu::layer_frame_from_buffer(held->buffer(), hit->width, hit->height);
      } else if (hit->gpu) {
        auto back = hit->gpu->read_back();
        if (back) {
          found = cpu_frame(share_bytes(std::move(*back)), hit->width, hit->height);
        } else {
          QV_WARN("quorvane::render", "cached GPU buffer readback failed; treating entry as a miss",
                  {"error", back.error()}, {"cache_key", *key});
        }
      }
      if (found) {
        // Counted here and not at the lookup, so an entry that could not be read counts as a miss.
        ctx_.cache->hits.fetch_add(1, std::memory_order_relaxed);
        current_ = std::move(*found);
        // A hit records its checkpoint as well, since a portal further on may read the frame
        // whether or not it was rendered this time.
        record_stack_checkpoint(checkpoints_, item, current_, *key);
        report(scope, 1.0f);
        // The three successful ways out of this method repeat this update. Without it here, a hit
        // would make later items treat their input as not temporal.
        earlier_temporal_ = earlier_temporal_ || temporal;
        return {};
      }
    }
    // Items without a key, and groups that must be walked again for a portal input, were not
    // looked up and count neither as hit nor as miss.
    ctx_.cache->misses.fetch_add(1, std::memory_order_relaxed);
  }
  report(scope, 0.0f);

  const Composite comp = composite_of(item);
  Layer layer;
  if (const auto* p = std::get_if<PortalDescriptor>(&item.value)) {
    // Returns before the mask and composite steps, so those settings of an input portal have no
    // effect on the frame.
    if (p->role == PortalRole::input) {
      // The frame passes unchanged; only its checkpoint is new.
      finish_item(item, key);
      report(scope, 1.0f);
      earlier_temporal_ = earlier_temporal_ || temporal;
      return {};
    }
    layer = render_portal_output(*p);
  } else if (const auto* e = std::get_if<EffectDescriptor>(&item.value)) {
    auto out = render_effect(*e, i, scope_ptr, site_key, input_key);
    if (!out) return std::unexpected(std::move(out.error()));
    layer = std::move(*out);
  } else if (const auto* s = std::get_if<Scene3DDescriptor>(&item.value)) {
    auto out = render_scene(*s, scope_ptr);
    if (!out) return std::unexpected(std::move(out.error()));
    layer = std::move(*out);
  } else {
    // The last alternative: std::get throws if the item is not a group, so a new kind of item
    // needs its own branch before this one.
    auto out = render_group(std::get<GroupDescriptor>(item.value), i, scope, before, child_cache);
    if (!out) return std::unexpected(std::move(out.error()));
    layer = std::move(*out);
  }

  // The mask works on the layer alone. Applied after the composite it would also cut away the
  // frame underneath.
  if (mask_has_enabled_content(mask_of(item))) {
    if (auto m = apply_mask(item, layer, scope_ptr, temporal, child_cache); !m) {
      return std::unexpected(std::move(m.error()));
    }
  }
  auto next = composite(comp, std::move(layer));
  if (!next) return std::unexpected(std::move(next.error()));
  current_ = std::move(*next);

  // Runs after the composite, so history holds the frame as later items see it. In resident mode
  // the frame goes to the temporal source without a readback. In the other collecting mode its
  // bytes are read back and stored, and a resident capture is kept as well when the environment
  // has a list for it.
  if (site_key && ctx_.temporal != nullptr &&
      ctx_.temporal->capture_mode() == TemporalCaptureMode::resident) {
    capture_resident(*site_key, item);
  } else if (site_key && ctx_.temporal != nullptr && ctx_.temporal->collects_captures()) {
    if (env_.captures != nullptr) capture_resident(*site_key, item);
    auto px = bytes_of(current_);
    if (!px) return std::unexpected(std::move(px.error()));
    capture_temporal_site(ctx_.temporal, *site_key, **px, current_.width, current_.height);
  }
  finish_item(item, key);
  report(scope, 1.0f);
  earlier_temporal_ = earlier_temporal_ || temporal;
  return {};
}

// Needs a temporal source, and outside resident mode also a capture list; `item_step` checks both
// before calling. The item must be an effect, which a site key guarantees.
void ListWalk::capture_resident(const std::string& site_key, const StackItem& item) {
  const auto& e = std::get<EffectDescriptor>(item.value);
  const bool multi = temporal_kind(e.type) == TemporalHistoryKind::multi_frame;
  // Refers to the running frame as it is. A site that is not multi-frame may keep a CPU frame
  // here; a multi-frame one is uploaded below when needed.
  ResidentCapture capture{site_key, current_, multi, ctx_.temporal->source_frame_index()};
  // A ring slot is filled by a GPU copy: the frame goes to the GPU first.
  if (multi && !on_gpu(current_)) {
    capture.frame =
        gpu::layer_frame_from_buffer(cross_.buffer(current_), current_.width, current_.height);
  }
  if (ctx_.temporal->capture_mode() == TemporalCaptureMode::resident) {
    ctx_.temporal->capture_resident(std::move(capture));
    return;
  }
  auto& list = *env_.captures;
  // A site already in the list is overwritten, so the list holds at most one capture for a site
  // and the latest one wins.
  auto same = std::find_if(list.begin(), list.end(),
                           [&](const ResidentCapture& c) { return c.site_id == site_key; });
  if (same != list.end()) {
    *same = std::move(capture);
  } else {
    list.push_back(std::move(capture));
  }
}

// Ends an item that was not served from the cache. The store is only queued and happens when the
// batch is submitted, while the checkpoint is recorded at once, also when the store is refused,
// because portals in this walk still need it.
void ListWalk::finish_item(const StackItem& item, const std::optional<std::string>& key) {
  if (key) {
    // An effect that finds its render cancelled hands back its input: nothing made after
    // the cancellation is cached, also when the end of the list submits the batch; nor is a
    // frame drawn from a substitute video frame.
    if (!ctx_.cache_read_only && !render_cancelled() && media_frames_exact(ctx_)) {
      queue_cache_store(batch_, ctx_.cache, *key, current_, env_.context);
    }
    record_stack_checkpoint(checkpoints_, item, current_, *key);
  } else {
    record_stack_checkpoint(
        checkpoints_, item, current_,
        fmt::format("uncached-{}-{}x{}", id_of(item), current_.width, current_.height));
  }
}

// Tries the paths from the most specific to the most general: video composite, translate onto the
// target size, temporal lane, resident executor, CPU dispatcher. A path that declines leaves
// `current_` untouched, so the next one starts from the same input; a path that fails ends the
// render.
std::expected<Layer, std::string> ListWalk::render_effect(
    const EffectDescriptor& e, size_t i, const effects::RenderProgressReporter* scope,
    const std::optional<std::string>& site_key, std::optional<uint64_t> input_key) {
  // Handled before the submit below, so that neighbouring video layers can share one encoder.
  // Parameters that do not parse, or whose source is not a video, go on to the general paths.
  if (e.type == "image" || e.type == "ai_image" || e.type == "ai_video") {
    auto p = effects::parse_image_parameters(e.parameters);
    if (p && p->sourceKind == effects::ImageSourceKind::video) return video_lane(e, *p);
  }
  // Every other effect step starts with no recorded work outstanding.
  flush_resident_batch(env_, batch_);
  // Taken before any path can upload or read back the frame; the probe reports where the input was
  // when the effect started.
  const bool input_gpu = on_gpu(current_);
  // Only the last item may change the frame to the target size here, since items after it would
  // otherwise run on a canvas of another size.
  const bool last = i + 1 == items_.size();
  // With a 1280x720 frame and a 1920x1080 target, a final translate is drawn straight onto
  // 1920x1080. When the sizes are equal, or there is no target, it runs like any other effect.
  if (e.type == "translate" && last && ctx_.target_size &&
      *ctx_.target_size != std::pair{current_.width, current_.height}) {
    auto params = effects::parse_translate_parameters(qj::Value(e.parameters));
    if (!params) return std::unexpected(effects::translate_parameters_error(params.error()));
    // The free transform is rendered straight onto the target size by one translate pass.
    const auto [tw, th] = *ctx_.target_size;
    // A layer or target beyond the largest storage binding cannot be bound by the pass (it
    // would come back transparent): it is moved on the CPU, as the CPU walk moves it.
    if (!gpu::check_frame_binding(*env_.context, "translate", current_.width, current_.height) ||
        !gpu::check_frame_binding(*env_.context, "translate", tw, th)) {
      auto px = bytes_of(current_);
      if (!px) return std::unexpected(std::move(px.error()));
      Layer layer;
      // The service's result decides the layer's size; without the service the layer is placed on
      // a canvas of the target size.
      if (services_.translate_layer) {
        auto moved =
            services_.translate_layer(**px, current_.width, current_.height, e.parameters, tw, th);
        if (!moved) return std::unexpected(std::move(moved.error()));
        layer.frame = cpu_frame(share_bytes(std::move(moved->pixels)), moved->width, moved->height);
      } else {
        layer.frame = cpu_frame(share_bytes(place_at(**px, current_.width, current_.height, {},
                                                     current_.width, current_.height, tw, th)),
                                tw, th);
      }
      probe_effect(ctx_.diagnostics, e, input_gpu, false);
      return layer;
    }
    // An empty block means no transform could be built for these dimensions, and the effect fails
    // instead of passing its input on.
    auto block = effects::translate_kernel_params(*params, current_.width, current_.height, tw, th);
    if (!block) return std::unexpected(local_transform_dimensions_error());
    auto pipeline = gpu::shared_translate_pipeline();
    if (!pipeline) return std::unexpected(pipeline.error());
    LayerBuffer moved = gpu::encode_translate_pass(
        **pipeline, *env_.context, gpu::resident_batch_encoder(*env_.context, batch_), *block,
        cross_.buffer(current_));
    // Follows each pass recorded into the batch. It keeps the count by which a full batch is
    // submitted, so leaving it out would let the encoder grow past its limit.
    gpu::count_resident_pass(*env_.context, batch_);
    Layer layer;
    layer.frame = gpu::layer_frame_from_buffer(std::move(moved), tw, th);
    probe_effect(ctx_.diagnostics, e, input_gpu, true);
    return layer;
  }

  // In this lane a temporal effect without a resident form is an error. It does not fall through
  // to the CPU dispatcher.
  const bool history_lane = ctx_.temporal != nullptr && ctx_.temporal->resident_lane();
  if (history_lane && !resident_temporal_lane_kind(e.type) &&
      (e.type.starts_with("temporal_") || effect_uses_temporal_frames(e.parameters))) {
    return std::unexpected("Temporal effect " + e.type +
                           " is not supported by the resident Live history lane");
  }
  if (resident_temporal_lane_kind(e.type)) {
    TemporalLaneHistory history;
    // An effect without stored frames still runs: `stored` is left as default-constructed when the
    // source returns null, and the lane gets what resident history there is.
    if (site_key && ctx_.temporal != nullptr) {
      if (const std::vector<StoredFrame>* stored = ctx_.temporal->history(*site_key)) {
        history.stored = *stored;
      }
      history.resident_lane = history_lane;
      history.resident = ctx_.temporal->resident_site(*site_key);
    }
    // The input is passed as a function, so a CPU frame is uploaded only if the lane asks for the
    // buffer. An empty result means the lane declined and the general paths below take the effect.
    auto lane = run_resident_temporal_lane(
        e.type, e.parameters, current_, history, *env_.context, batch_,
        [this] { return cross_.buffer(current_); }, ctx_.scale);
    if (!lane) return std::unexpected(std::move(lane.error()));
    if (*lane) {
      if (env_.stats != nullptr) bump(env_.stats->resident_effects);
      probe_effect(ctx_.diagnostics, e, input_gpu, on_gpu(**lane));
      return Layer{std::move(**lane)};
    }
  }

  // A test supplied by the environment replaces the built-in one entirely; the two are not
  // combined.
  const bool eligible = env_.eligible
                            ? env_.eligible(e.type, e.parameters, current_.width, current_.height,
                                            ctx_.scale)
                            : effect_can_run_resident(e.type, e.parameters, current_.width,
                                                      current_.height, ctx_.scale);
  if (eligible) {
    effects::ResidentRequest req;
    req.effect_type = e.type;
    req.input.width = current_.width;
    req.input.height = current_.height;
    // Uploads a CPU frame before it is known whether the executor will take the effect. The upload
    // is remembered, so the field resolution and a later composite over the same frame reuse it.
    req.input = effects::resident_frame_of(std::make_shared<const LayerBuffer>(cross_.buffer(current_)),
                                           current_.width, current_.height);
    req.parameters = &e.parameters;
    req.app = ctx_.app;
    req.render_scale = ctx_.scale;
    req.effect_id = e.id;
    // Set for a reaction-diffusion effect with a usable key and empty otherwise.
    req.input_key = input_key;
    req.batch = &batch_;
    auto fields = resolve_effect_fields_resident(e, current_, ctx_, scope,
                                                 ctx_.temporal_input || earlier_temporal_, batch_,
                                                 env_, [this] { return cross_.buffer(current_); });
    if (!fields) return std::unexpected(std::move(fields.error()));
    // Points into `fields`, which therefore has to stay alive until the executor returns. It is
    // null when the effect has no field plan.
    req.resolved_fields = *fields ? &**fields : nullptr;
    auto out = env_.resident != nullptr ? effects::execute_effect_resident(req, *env_.resident)
                                        : effects::execute_effect_resident(req);
    if (!out) return std::unexpected(std::move(out.error()));
    // An effect that turned out not to be resident is no error: control falls through to the CPU
    // dispatcher, which starts from the unchanged frame.
    if (out->kind != effects::ResidentOutcomeKind::not_resident) {
      const effects::ResidentFrame& f = out->frame;
      Layer layer;
      // The executor may answer with a buffer or with bytes. The frame is wrapped accordingly, and
      // the probe reports the kind it got.
      if (const LayerBuffer* buf = effects::layer_buffer_of(f); buf != nullptr) {
        layer.frame = gpu::layer_frame_from_buffer(*buf, f.width, f.height);
      } else {
        layer.frame = cpu_frame(f.bytes, f.width, f.height);
      }
      if (env_.stats != nullptr) bump(env_.stats->resident_effects);
      probe_effect(ctx_.diagnostics, e, input_gpu, on_gpu(layer.frame));
      return layer;
    }
  }

  // The CPU dispatcher on the frame's bytes.
  auto px = bytes_of(current_);
  if (!px) return std::unexpected(std::move(px.error()));
  // The dispatcher is told of temporal input if the whole stack has it or an earlier item of this
  // list brought it in. The output size comes from the result and may differ from the input.
  auto out = dispatch_walk_effect(e, **px, current_.width, current_.height, ctx_, scope, site_key,
                                  ctx_.temporal_input || earlier_temporal_);
  if (!out) return std::unexpected(std::move(out.error()));
  if (env_.stats != nullptr) bump(env_.stats->cpu_effects);
  probe_effect(ctx_.diagnostics, e, input_gpu, false);
  return Layer{cpu_frame(share_bytes(std::move(out->pixels)), out->width, out->height)};
}

// A video image layer: its decoded frame composited over the current frame on the GPU,
// recorded into the open batch. Like every recording step it submits the batch at 32
// passes, so a run of video layers cannot grow one encoder without bound.
std::expected<Layer, std::string> ListWalk::video_lane(const EffectDescriptor& e,
                                                       const effects::ImageParameters& p) {
  // The answer whenever there is nothing to draw: no video id, no lookup service, an unknown
  // video, no frame at this time, or a scale close to zero. The frame passes on unchanged and the
  // render does not fail.
  const Layer through{current_};
  const VideoShortcutServices* video = env_.video;
  if (!p.videoId || p.videoId->empty() || video == nullptr || !video->lookup) return through;
  const std::optional<VideoSourceInfo> info = video->lookup(*p.videoId);
  if (!info) return through;
  const std::optional<uint64_t> index = video_shortcut_frame(p, ctx_.time, ctx_.source_frame, *info);
  if (!index) return through;
  // A scale of 0.0000005 on either axis passes the frame through, while 0.01 is drawn; a negative
  // scale is judged by its size. The test stands before the fetch, so no frame is decoded for a
  // layer too thin to show.
  if (std::fabs(p.transform.scale.x) < 1e-6f || std::fabs(p.transform.scale.y) < 1e-6f) {
    return through;
  }
  // Here the video is known and visible, so a missing fetch is an error, unlike a missing lookup
  // above.
  if (!video->fetch) return std::unexpected(std::string("video source store unavailable"));
  auto decoded = video->fetch(*p.videoId, *index, ctx_.scale);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto pipeline = gpu::shared_video_composite_pipeline();
  if (!pipeline) {
    return std::unexpected("Resident video composite pipeline unavailable: " + pipeline.error());
  }
  gpu::VideoFrameSource frame;
  frame.source_id = *p.videoId;
  frame.frame_number = *index;
  frame.decode_scale = ctx_.scale;
  frame.source_generation = decoded->source_generation;
  frame.width = decoded->width;
  frame.height = decoded->height;
  // The decoded pixels are moved, not copied, into the shared vector, so `decoded` no longer holds
  // them after this line.
  frame.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(decoded->pixels));
  const effects::Transform& t = p.transform;
  const gpu::VideoPlacement placement{t.translate.x, t.translate.y, t.rotate, t.scale.x,
                                      t.scale.y,     t.anchor.x,    t.anchor.y};
  const bool input_gpu = on_gpu(current_);
  // Evaluated before the pass is recorded. A canvas that comes from earlier passes of the same
  // batch needs no submit, as the new pass follows them in the same encoder.
  const LayerBuffer canvas = cross_.buffer(current_);
  auto out = gpu::encode_video_composite_pass(
      **pipeline, *env_.context, gpu::resident_batch_encoder(*env_.context, batch_), canvas,
      current_.width, current_.height, frame, placement);
  if (!out) return std::unexpected(std::move(out.error()));
  gpu::count_resident_pass(*env_.context, batch_);
  if (env_.stats != nullptr) bump(env_.stats->video_composites);
  probe_effect(ctx_.diagnostics, e, input_gpu, true);
  // The result already contains the running frame. With full opacity and normal blending the
  // composite step hands it on as it is.
  return Layer{gpu::layer_frame_from_buffer(std::move(*out), current_.width, current_.height)};
}

// Shows the frame that the paired input portal recorded earlier in the walk. It does not fail:
// without a usable frame it logs a warning and gives a transparent layer.
Layer ListWalk::render_portal_output(const PortalDescriptor& p) {
  Layer layer;
  layer.partial = true;  // an output portal is always composited
  auto it = checkpoints_.entries.find(p.pairId);
  // The recorded frame is used only at the size of the running frame. A 1280x720 checkpoint met on
  // a 1920x1080 canvas is not scaled; a transparent 1920x1080 layer takes its place.
  if (it != checkpoints_.entries.end() && it->second.frame &&
      it->second.width == current_.width && it->second.height == current_.height) {
    layer.frame = *it->second.frame;
    return layer;
  }
  if (it != checkpoints_.entries.end()) {
    QV_WARN("quorvane::effects::portals",
            "portal checkpoint dimensions differ from current stack; output renders transparent",
            {"portal_id", p.id}, {"pair_id", p.pairId}, {"source_width", it->second.width},
            {"source_height", it->second.height}, {"current_width", current_.width},
            {"current_height", current_.height});
  } else {
    QV_WARN("quorvane::effects::portals",
            "portal input checkpoint is unavailable; output renders transparent",
            {"portal_id", p.id}, {"pair_id", p.pairId});
  }
  layer.frame = transparent_layer(current_.width, current_.height);
  return layer;
}

// Renders the scene over the running frame without leaving the GPU when the service for it exists.
// A field stack among the scene's children is drawn first, as its buffer is an input of the scene.
std::expected<Layer, std::string> ListWalk::render_scene(
    const Scene3DDescriptor& s, const effects::RenderProgressReporter* scope) {
  if (!services_.render_scene3d_resident) return render_scene_from_bytes(s, scope);
  auto field_stack = resolve_field_targets(s.children);
  if (!field_stack) return std::unexpected(std::move(field_stack.error()));
  const uint32_t w = current_.width;
  const uint32_t h = current_.height;
  // The field frame stays on the GPU: the field stack is drawn by a resident root walk over
  // the running frame and turned into its grey frame by one pass recorded into the batch.
  std::optional<LayerBuffer> field;
  // Left empty when the scene has no field stack; the renderer then gets a null field.
  if (*field_stack) {
    flush_resident_batch(env_, batch_);
    auto pipelines = gpu::shared_mask_pipelines();
    if (!pipelines) return std::unexpected(pipelines.error());
    // A disabled stack is not drawn. A neutral frame is uploaded in its place, so the scene still
    // receives a field.
    if ((*field_stack)->disabled) {
      if (env_.stats != nullptr) bump(env_.stats->uploads);
      field = gpu::upload_layer_buffer(*env_.context, neutral_field_frame(w, h));
    } else {
      // A copy, so that progress of the field's items is reported within this item's share and the
      // walk's own context stays as it was.
      StackWalkContext item_ctx = ctx_;
      item_ctx.progress = scope;
      auto drawn = render_field_stack(**field_stack, w, h, item_ctx, std::nullopt, &current_, env_);
      if (!drawn) return std::unexpected(std::move(drawn.error()));
      field = gpu::encode_mask_pipeline_grey_frame_pass(
          **pipelines, *env_.context, gpu::resident_batch_encoder(*env_.context, batch_),
          gpu::GpuMaskBuffer{std::move(drawn->buffer), w, h});
      gpu::count_resident_pass(*env_.context, batch_);
    }
  }
  // Before the submit, so that an upload is done too. The scene renderer gets no batch, and both
  // its input and the grey field pass must have been submitted when it starts.
  const LayerBuffer input = cross_.buffer(current_);
  flush_resident_batch(env_, batch_);
  auto out = services_.render_scene3d_resident(s, input, w, h, ctx_.scale,
                                               field ? &*field : nullptr);
  if (!out) return std::unexpected(std::move(out.error()));
  return Layer{gpu::layer_frame_from_buffer(std::move(*out), w, h)};
}

// Without the GPU form of the scene renderer: the running frame read back and the scene
// rendered from its bytes, as the CPU walk renders it.
std::expected<Layer, std::string> ListWalk::render_scene_from_bytes(
    const Scene3DDescriptor& s, const effects::RenderProgressReporter* scope) {
  // Reached only without the GPU service; with neither service the item fails.
  if (!services_.render_scene3d) {
    return std::unexpected(std::string("3D scene rendering is unavailable"));
  }
  // `px` keeps the bytes alive through both calls below, which receive references into them.
  auto px = bytes_of(current_);
  if (!px) return std::unexpected(std::move(px.error()));
  auto source_image = scene_field_image(s, current_.width, current_.height, ctx_, scope, px->get());
  if (!source_image) return std::unexpected(std::move(source_image.error()));
  auto out = services_.render_scene3d(s, **px, current_.width, current_.height, ctx_.scale,
                                      *source_image ? &**source_image : nullptr);
  if (!out) return std::unexpected(std::move(out.error()));
  return Layer{cpu_frame(share_bytes(std::move(out->pixels)), out->width, out->height)};
}

// Walks the children as a list of their own and returns their result as one layer. The debug line
// shows which group is entered; the preparation that follows decides the child canvas size,
// context and cache prefix.
std::expected<Layer, std::string> ListWalk::render_group(
    const GroupDescriptor& g, size_t i, const std::optional<effects::RenderProgressReporter>& scope,
    const std::optional<KeyState>& before, bool child_cache) {
  QV_DEBUG("quorvane::effects::groups", "rendering group (resident)", {"group_id", g.id},
           {"group_name", g.name}, {"children", g.children.size()},
           {"self_contained", g.selfContained});
  GroupChildren child;
  prepare_group_children(child, g, ctx_, scope, child_cache, current_.width, current_.height,
                         ctx_.temporal_input || earlier_temporal_,
                         group_entry_text(g, caching_, i, salt_text_, before, ctx_, items_,
                                          checkpoints_, current_.width, current_.height));
  // A self-contained group starts on a transparent canvas of its own size. Another group carries
  // on from the running frame, so its children see what lies beneath.
  const LayerFrame child_input =
      g.selfContained ? transparent_layer(child.own.first, child.own.second) : current_;
  const auto& own = child.own;
  // The child list gets the same checkpoints and batch. A portal output can therefore read an
  // input recorded outside its group, and recorded passes keep their order across the group's
  // borders.
  auto out = render_stack_tree(g.children, child_input, child.ctx, child.prefix, checkpoints_,
                               batch_, env_);
  if (!out) return std::unexpected(std::move(out.error()));
  Layer layer{std::move(*out)};
  // Only a self-contained result lacks the backdrop, so only it has to be composited. The other
  // kind already contains the running frame and may replace it.
  if (g.selfContained) {
    layer.partial = true;
    layer.local_output = g.renderLocalOutput;
    // Local output keeps the group's own size and is not placed. Otherwise a result of another
    // size is moved onto the running canvas, so that the composite meets two frames of equal size.
    if (!g.renderLocalOutput &&
        (layer.frame.width != current_.width || layer.frame.height != current_.height) &&
        on_gpu(layer.frame) &&
        gpu::check_frame_binding(*env_.context, "place", current_.width, current_.height)) {
      // A GPU-resident result is placed by one pass recorded into the batch; on a canvas
      // beyond the largest storage binding (whose output the device could not bind) it is
      // placed on the CPU below.
      auto place = gpu::shared_place_pipeline();
      if (!place) return std::unexpected(place.error());
      // The offset depends on the children, on the size of the result, on the group's own canvas
      // and on the target canvas. It comes in 64 bits and is narrowed for the pass.
      const auto [x, y] = crop_placement_offset(g.children, layer.frame.width, layer.frame.height,
                                                own.first, own.second, current_.width,
                                                current_.height);
      // Clamping keeps the sign of an offset too large for 32 bits: 3000000000 becomes 2147483647,
      // where a plain cast would give a negative number and move the layer to the other side.
      auto clamp32 = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
      };
      const gpu::PlaceParams params{current_.width, current_.height, layer.frame.width,
                                    layer.frame.height, clamp32(x), clamp32(y)};
      LayerBuffer placed = gpu::encode_place_pass(**place, *env_.context,
                                                  gpu::resident_batch_encoder(*env_.context, batch_),
                                                  params, layer.frame.buffer);
      gpu::count_resident_pass(*env_.context, batch_);
      layer.frame = gpu::layer_frame_from_buffer(std::move(placed), current_.width, current_.height);
    } else if (!g.renderLocalOutput &&
               (layer.frame.width != current_.width || layer.frame.height != current_.height)) {
      // The CPU form of the same placement, also taken for results that are CPU frames from the
      // start.
      auto px = bytes_of(layer.frame);
      if (!px) return std::unexpected(std::move(px.error()));
      layer.frame = cpu_frame(share_bytes(place_at(**px, layer.frame.width, layer.frame.height,
                                                   g.children, own.first, own.second,
                                                   current_.width, current_.height)),
                              current_.width, current_.height);
    }
  }
  return layer;
}

// Changes the layer in place. The caller has checked that the item's mask has enabled content, so
// the pointer from `mask_of` can be read without a test.
std::expected<void, std::string> ListWalk::apply_mask(const StackItem& item, Layer& layer,
                                                      const effects::RenderProgressReporter* scope,
                                                      bool temporal, bool child_cache) {
  const MaskGroup& mask = *mask_of(item);
  // Counts the item itself as temporal input along with the items before it, since a mask drawn
  // over the image sees this item's output.
  const StackWalkContext mctx = mask_walk_context(
      ctx_, mask, scope, child_cache, ctx_.temporal_input || earlier_temporal_ || temporal);
  const uint32_t w = layer.frame.width;
  const uint32_t h = layer.frame.height;
  const auto* effect = std::get_if<EffectDescriptor>(&item.value);
  const bool matte = effect != nullptr && effect->type == "matte";
  // The cases are: a matte goes to the CPU; a GPU layer goes to the GPU; a CPU layer goes to the
  // GPU unless its mask is drawn from the image. A layer too large to bind goes to the CPU in any
  // case.
  if (!matte && (on_gpu(layer.frame) || mask.source != MaskSource::image) &&
      gpu::check_frame_binding(*env_.context, "mask", w, h)) {
    // The mask is drawn on the GPU (over the layer itself when it draws over the image), the
    // layer goes to the GPU or stays there and its alpha is multiplied there, after the work
    // recorded so far that made it. An image mask over CPU bytes is drawn on the CPU below,
    // keyed by those bytes, as is a layer beyond the largest storage binding (the mask pass
    // could not bind it and the layer would come back transparent).
    flush_resident_batch(env_, batch_);
    auto field = render_field_stack(mask, w, h, mctx, id_of(item), &layer.frame, env_);
    if (!field) return std::unexpected(std::move(field.error()));
    auto pipelines = gpu::shared_mask_pipelines();
    if (!pipelines) return std::unexpected(pipelines.error());
    // This pass takes no encoder from the batch, so the layer's own passes must have been
    // submitted already, which the submit above ensures.
    LayerBuffer out = gpu::encode_mask_pipeline_alpha_mask_pass(
        **pipelines, *env_.context, cross_.buffer(layer.frame),
        gpu::GpuMaskBuffer{std::move(field->buffer), w, h});
    layer.frame = gpu::layer_frame_from_buffer(std::move(out), w, h);
    // Cutting alpha leaves holes through which the running frame must show. Without this flag a
    // normal, fully opaque layer would replace the frame.
    layer.partial = true;
    return {};
  }
  auto own = bytes_of(layer.frame);
  if (!own) return std::unexpected(std::move(own.error()));
  auto rendered = render_field_stack_source(mask, w, h, mctx, id_of(item), own->get());
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  // The multiply works in place, and the layer's bytes may be shared with the running frame or a
  // cache entry. The mask is therefore applied to a copy from the pool.
  std::vector<uint8_t> masked = pixel::frame_pool().acquire((*own)->size());
  std::copy((*own)->begin(), (*own)->end(), masked.begin());
  // A matte is combined under the mask with the frame that entered it instead of having its alpha
  // multiplied. The result is a whole frame, so the composite is not forced.
  if (matte) {
    auto base = bytes_of(current_);
    if (!base) return std::unexpected(std::move(base.error()));
    auto mixed = pixel::apply_masked_matte(**base, current_.width, current_.height, masked, w, h,
                                    rendered->mask.bytes);
    if (!mixed) return std::unexpected(std::move(mixed.error()));
  } else {
    // A failed multiply fails the item: drawing the layer unmasked would show what the mask
    // was meant to hide.
    auto mult = pixel::multiply_alpha_by_mask(masked, w, h, rendered->mask.bytes);
    if (!mult) return std::unexpected(std::move(mult.error()));
    layer.partial = true;
  }
  layer.frame = cpu_frame(share_bytes(std::move(masked)), w, h);
  return {};
}

// Puts the layer over the running frame: by returning the layer itself when it would cover the
// frame anyway, on the CPU when sizes differ or cannot be bound, and otherwise by a pass recorded
// into the batch.
std::expected<LayerFrame, std::string> ListWalk::composite(const Composite& comp, Layer layer) {
  LayerFrame base = current_;
  // Local output is composited on an empty canvas of its own size, so the running frame does not
  // show through and no resize is needed.
  if (layer.local_output) base = transparent_layer(layer.frame.width, layer.frame.height);
  const bool normal = !comp.blend || *comp.blend == "normal";
  const bool channels_full = !comp.channels || pixel::channel_opacity_is_full(*comp.channels);
  // With normal blending, opacity 1.0, full channels and no forced composite, the layer is the
  // result; with opacity 0.5 it is composited. The comparison is written as a negation, so a NaN
  // opacity counts as full here.
  if (normal && !(comp.opacity < 1.0f) && !layer.partial && channels_full) return layer.frame;

  const uint32_t w = layer.frame.width;
  const uint32_t h = layer.frame.height;
  // A size change composites on the CPU, which resizes the base first; so does a frame
  // beyond the GPU's largest storage binding, whose bind group the device would reject
  // (the composite would come out transparent).
  const bool fits = gpu::check_frame_binding(*env_.context, "composite", w, h).has_value();
  if (base.width != w || base.height != h || !fits) {
    auto b = bytes_of(base);
    if (!b) return std::unexpected(std::move(b.error()));
    auto o = bytes_of(layer.frame);
    if (!o) return std::unexpected(std::move(o.error()));
    std::optional<std::string_view> blend;
    // Left empty without a blend setting. The view refers to the string inside `comp`, which
    // outlives the call below.
    if (comp.blend) blend = *comp.blend;
    // A channel opacity that is not full forces the composite, as the GPU composite does.
    const bool forced = layer.partial || !channels_full;
    // The first factor is widened to size_t before multiplying. On a 64-bit platform a 40000x40000
    // frame needs 6400000000 bytes, which would wrap in 32 bits.
    std::vector<uint8_t> out = pixel::frame_pool().acquire(size_t{w} * h * 4);
    auto done = pixel::composite_layer_bytes_into(**b, base.width, base.height, **o, w, h, blend,
                                                  comp.opacity, forced, comp.channels, out);
    if (!done) {
      // On failure the buffer goes back to the pool; on success the frame takes ownership of it.
      pixel::frame_pool().release(std::move(out));
      return std::unexpected(std::move(done.error()));
    }
    return cpu_frame(share_bytes(std::move(out)), w, h);
  }

  // Without a channel setting the default channel opacities are used. Had they not been full, the
  // layer would not have been allowed through the shortcut above either.
  const pixel::ChannelOpacity channels = comp.channels.value_or(pixel::ChannelOpacity{});
  // A NaN channel leaves that channel as composited, as on the CPU.
  auto gate = [](float v) { return std::isnan(v) ? 1.0f : v; };
  const gpu::CompositeParams params{w,
                                    h,
                                    pixel::blend_mode_id(comp.blend),
                                    comp.opacity,
                                    gate(channels.red),
                                    gate(channels.green),
                                    gate(channels.blue),
                                    gate(channels.alpha)};
  // The base is taken first because it is often the frame the effect uploaded as its input. Asking
  // for a CPU layer first would replace that single remembered upload, and the base would be sent
  // again.
  const LayerBuffer b = cross_.buffer(base);
  const LayerBuffer o = cross_.buffer(layer.frame);
  // Only recorded here: the output buffer may be used by further passes of the batch, but reading
  // it back needs a submit first.
  LayerBuffer out = gpu::encode_composite_pass(*env_.composite, *env_.context,
                                               gpu::resident_batch_encoder(*env_.context, batch_),
                                               params, b, o);
  if (env_.stats != nullptr) bump(env_.stats->gpu_composites);
  gpu::count_resident_pass(*env_.context, batch_);
  return gpu::layer_frame_from_buffer(std::move(out), w, h);
}

}  // namespace

// --- Effect fields --------------------------------------------------------------------------

namespace {

// A stage is taken when required, or when the parameters (a non-empty object) hold its
// member. A member that holds null is read like any other and fails as an invalid field
// input, as it does on the CPU walk.
bool stage_needed(const effects::EffectFieldRequirement& r, const qj::Value& parameters) {
  if (!r.optional) return true;
  if (!parameters.is_object() || parameters.empty()) return false;
  return parameters.find(r.name) != parameters.end();
}

effects::FieldAssetFinder asset_finder(const WalkServices& services) {
  // An empty finder tells the field resolution that there is no source of assets.
  if (!services.field_asset) return nullptr;
  // Holds the services by reference, so the finder must not outlive them. An asset without an
  // image counts as not found.
  return [&services](std::string_view id) -> std::optional<effects::FieldAssetLookup> {
    auto asset = services.field_asset(id);
    if (!asset || !asset->image) return std::nullopt;
    auto image = std::make_shared<const effects::FieldAssetImage>(effects::FieldAssetImage{
        asset->image->width, asset->image->height, asset->image->pixels});
    return effects::FieldAssetLookup{std::move(image), asset->descriptor};
  };
}

}  // namespace

// Draws a mask's child items as a frame and turns that frame into one scalar per pixel: alpha or
// the other interpretation, inverted if asked. The caller must have submitted the passes that
// write `host`, because the children are walked with a batch of their own.
std::expected<effects::ResidentField, std::string> render_field_stack(
    const MaskGroup& group, uint32_t width, uint32_t height, const StackWalkContext& ctx,
    std::optional<std::string_view> label, const gpu::LayerFrame* host, const ResidentEnv& env) {
  const gpu::GpuContext& context = *env.context;
  // Converted by number, so the mask's semantics and the field's must keep the same values in the
  // same order.
  const auto semantic = static_cast<effects::FieldSemantic>(group.output.semantic);
  std::vector<StackItem> children = normalize_stack_items(group.children);
  // Tested after normalizing, so what counts is what remains to be drawn. Nothing to draw gives a
  // constant field: a 4x2 mask gets eight values of 0, or eight of 1 when inverted, and no walk
  // takes place.
  if (children.empty()) {
    const std::vector<float> values(size_t{width} * height, group.invert ? 1.0f : 0.0f);
    return effects::ResidentField{gpu::upload_scalar_field(context, values), width, height,
                                  semantic};
  }
  // The host is drawn over only at exactly the mask's size. Otherwise the children start on a
  // transparent canvas, even for an image mask.
  const bool over_host = group.source == MaskSource::image && host != nullptr &&
                         host->width == width && host->height == height;
  MaskChildren mask_children;
  prepare_mask_children(mask_children, ctx, label, children.size(),
                        group.source == MaskSource::image && ctx.temporal_input);
  // The prefix names the group but not the host's pixels. With caching on, two different hosts
  // could share one key and get each other's mask.
  if (over_host) mask_children.ctx.use_cache = false;
  auto rendered = render_stack_tree_root(
      children, over_host ? *host : transparent_layer(width, height), mask_children.ctx,
      over_host ? fmt::format("mask-{}-{}", "img-uncached", group.id)
                : fmt::format("mask-{}-{}", "tr", group.id),
      env);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  // Child items can change the frame's size, for instance through local output. The passes below
  // assume the host's dimensions, so another size is an error and is not scaled.
  if (rendered->width != width || rendered->height != height) {
    return std::unexpected(
        fmt::format("Mask group {} rendered at {}x{} but host mask expects {}x{}", group.id,
                    rendered->width, rendered->height, width, height));
  }
  auto pipelines = gpu::shared_mask_pipelines();
  if (!pipelines) return std::unexpected(pipelines.error());
  if (env.stats != nullptr && !on_gpu(*rendered)) bump(env.stats->uploads);
  const LayerBuffer frame = gpu::ensure_gpu_resident(*rendered, context);
  gpu::MaskPipelineParams block;
  block.width = width;
  block.height = height;
  // Mode 0 derives from alpha, mode 1 stands for any other interpretation.
  block.mode = group.interpretation == MaskInterpretation::alpha ? 0 : 1;
  LayerBuffer field = gpu::encode_mask_pipeline_derive(**pipelines, context, block, frame);
  // A second pass over the derived values, reusing the block with only its mode changed.
  if (group.invert) {
    block.mode = gpu::kOpInvert;
    field = gpu::encode_mask_pipeline_process(**pipelines, context, block, field);
  }
  return effects::ResidentField{std::move(field), width, height, semantic};
}

// Has three kinds of result. An error ends the effect; an empty optional means there is no field
// plan for it; a value carries the plan, with fields filled in if at least one stage needs them.
// `temporal_input` and `progress` matter only for drawing the layer mask.
std::expected<std::optional<effects::ResolvedResidentEffectFields>, std::string>
resolve_effect_fields_resident(const EffectDescriptor& effect, const LayerFrame& frame,
                               const StackWalkContext& ctx,
                               const effects::RenderProgressReporter* progress,
                               bool temporal_input, gpu::ResidentBatch& batch,
                               const ResidentEnv& env,
                               const std::function<LayerBuffer()>& gpu_input) {
  using Result = std::optional<effects::ResolvedResidentEffectFields>;
  const WalkServices& services = services_of(ctx);
  // The default services stand in only when the context brings none. A table without a plan
  // builder counts as an effect without fields.
  const effects::DispatchServices& dispatch =
      services.dispatch != nullptr ? *services.dispatch : effects::default_dispatch_services();
  if (dispatch.build_plan == nullptr) return Result{};
  auto plan = dispatch.build_plan(effect.type, effect.parameters, effects::quality_tier(ctx.scale));
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (!*plan) return Result{};
  effects::ResolvedResidentEffectFields out;
  out.plan = std::move(**plan);
  // Returns before the submit, so an effect whose optional stages are unused neither breaks the
  // batch nor draws its mask.
  if (std::none_of(out.plan.fields.begin(), out.plan.fields.end(),
                   [&](const auto& r) { return stage_needed(r, effect.parameters); })) {
    return Result{std::move(out)};
  }

  // The mask walk and the field resolution run outside this batch, and both may read the frame, so
  // its recorded passes have to go first.
  flush_resident_batch(env, batch);
  const gpu::GpuContext& context = *env.context;
  const uint32_t w = frame.width;
  const uint32_t h = frame.height;

  std::optional<effects::ResidentField> layer_mask;
  // The layer mask is drawn only when a field refers to it and it has enabled content; otherwise
  // the resolver receives an empty one.
  if (fields_use_layer_mask(out.plan.fields, effect.parameters) &&
      mask_has_enabled_content(effect.mask)) {
    StackWalkContext mctx = ctx;
    // The mask must come out at the frame's size. With the target size left in place, a final
    // translate inside the mask could change it.
    mctx.target_size.reset();
    mctx.progress = progress;
    mctx.temporal_input = temporal_input;
    if (effect.mask->source != MaskSource::image ||
        frame.residency == FrameResidency::gpu_resident) {
      // The mask is drawn and derived on the GPU, over the frame itself when it draws over
      // the image.
      auto drawn = render_field_stack(*effect.mask, w, h, mctx, effect.id, &frame, env);
      if (!drawn) return std::unexpected(std::move(drawn.error()));
      layer_mask = std::move(*drawn);
    } else {
      // An image mask over CPU bytes is drawn on the CPU, keyed by those bytes.
      auto rendered = render_field_stack_source(*effect.mask, w, h, mctx, effect.id,
                                                frame.bytes ? &*frame.bytes : nullptr);
      if (!rendered) return std::unexpected(std::move(rendered.error()));
      // The two semantic enumerations list the same five values in the same order.
      layer_mask = effects::upload_mask(context, rendered->mask,
                                        static_cast<effects::FieldSemantic>(rendered->semantic));
    }
  }

  // The buffer is asked for only now, so a CPU frame is not uploaded when the plan turned out to
  // need no field or the mask failed.
  const LayerBuffer input = gpu_input();
  const std::vector<effects::EffectFieldRequest> requests = effects::plan_field_requests(out.plan);
  auto set = effects::resolve_resident_field_set(context, out.plan.kind, requests,
                                                 effect.parameters, input, w, h, layer_mask,
                                                 asset_finder(services), ctx.scale);
  if (!set) return std::unexpected(std::move(set.error()));
  effects::log_resident_field_warnings(*set, effect.id, effect.type);
  // The fields are moved into the form the executor reads after the warnings have been logged with
  // the effect's id and type.
  out.fields = effects::resident_field_map(*set);
  return Result{std::move(out)};
}

// --- Capability -----------------------------------------------------------------------------

bool effect_can_run_resident(std::string_view type, const qj::Value& params, uint32_t width,
                             uint32_t height, float /*scale*/) {
  // This effect is decided here by size and parameters: a 0x720 frame or parameters that are not
  // an object send it to the CPU path. For the types not named here the size is not looked at.
  if (type == "fft_eq") return width != 0 && height != 0 && params.is_object();
  // The resolution effect's GPU target is decided by its own resolver, which the resident
  // executor does not take yet: it stays on the CPU.
  if (type == "resolution") return false;
  return effects::resident_kind_eligible(type, params);
}

// --- Visitors -------------------------------------------------------------------------------

void hash_portal_reads(const StackItem& item, const ResidentCheckpoints& checkpoints,
                       base::SipHasher& hasher, bool& wrote) {
  // Passes on to the hashing shared by checkpoint types, so that what an item reads through a
  // portal becomes part of its key; `wrote` is handed through by reference.
  hash_checkpoint_reads(item, checkpoints, hasher, wrote);
}

// Notes the frame's size and key under the item. The frame itself is kept only if the stack has a
// portal that could show it; otherwise each finished item would hold its pixels or GPU buffer
// until the end of the walk.
void record_stack_checkpoint(ResidentCheckpoints& checkpoints, const StackItem& item,
                             const LayerFrame& frame, const std::string& key) {
  std::optional<LayerFrame> kept;
  if (checkpoints.has_portal) kept = frame;
  record_checkpoint_entry(checkpoints, item, key, [&](std::string k) {
    return ResidentCheckpoint{std::move(k), kept, frame.width, frame.height};
  });
}

// --- The batch ------------------------------------------------------------------------------

void queue_cache_store(gpu::ResidentBatch& batch, EffectCache* cache, std::string key,
                       const LayerFrame& frame,
                       const std::shared_ptr<const gpu::GpuContext>& context) {
  // Queues the store instead of inserting at once. A GPU frame may not have been submitted yet,
  // and an entry visible too early could be picked up by another render before its passes have
  // run. A null cache makes this a no-op.
  if (cache == nullptr) return;
  // Exactly one of the two null pointers is filled below, depending on where the frame is.
  CachedFrame entry{nullptr, nullptr, frame.width, frame.height};
  if (on_gpu(frame)) {
    entry.gpu = std::make_shared<const CachedLayerBuffer>(context, frame.buffer, frame.width,
                                                          frame.height);
  } else {
    entry.bytes = frame.bytes;
  }
  // Keeps the plain cache pointer, so the cache must live until the batch is submitted or
  // discarded. The lambda is mutable because it moves its key and entry out, and so is meant to
  // run once.
  batch.on_submit.push_back([cache, key = std::move(key), entry = std::move(entry)]() mutable {
    cache->insert(std::move(key), std::move(entry));
  });
}

// Submits the recorded passes on the environment's context. Needed before a readback and before
// work that does not record into this batch.
void flush_resident_batch(const ResidentEnv& env, gpu::ResidentBatch& batch) {
  gpu::submit_resident_batch(*env.context, batch);
}

// Replaces the encoder by an empty handle, drops the waiting cache stores and sets the count to
// zero, which leaves the batch as if new. If the stores stayed, a later submit would cache frames
// whose passes were thrown away.
void discard_resident_batch(gpu::ResidentBatch& batch) {
  batch.encoder = gpu::CommandEncoderHandle();
  batch.on_submit.clear();
  batch.pass_count = 0;
}

// --- The walk -------------------------------------------------------------------------------

std::expected<LayerFrame, std::string> render_stack_tree(
    const std::vector<StackItem>& items, const LayerFrame& input, const StackWalkContext& ctx,
    const std::optional<std::string>& prefix, ResidentCheckpoints& checkpoints,
    gpu::ResidentBatch& batch, const ResidentEnv& env) {
  // A new walk for each list, so key state and flags of a nested list do not mix with those around
  // it. Batch and checkpoints come from the caller and carry on afterwards.
  ListWalk walk(items, ctx, prefix, checkpoints, batch, env);
  return walk.run(input);
}

std::expected<LayerFrame, std::string> render_stack_tree_root(
    const std::vector<StackItem>& items, const LayerFrame& input, const StackWalkContext& ctx,
    const std::optional<std::string>& prefix, const ResidentEnv& env) {
  // Starts a walk that shares nothing with another: its own checkpoints and batch. Whether any
  // portal exists is settled here once and decides if checkpoints keep their frames.
  ResidentCheckpoints checkpoints(stack_contains_portal(items));
  gpu::ResidentBatch batch;
  auto out = render_stack_tree(items, input, ctx, prefix, checkpoints, batch, env);
  // Errors from nested lists arrive here as well, so this one place drops whatever they had
  // recorded. A successful walk has already submitted its batch.
  if (!out) discard_resident_batch(batch);
  return out;
}

// Fills in the context and the composite pipeline that the walk cannot do without. The other
// members keep their defaults, so there are no statistics, and video services and captures are
// added by the caller if wanted.
std::expected<ResidentEnv, std::string> shared_resident_env() {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto composite = gpu::shared_composite_pipeline();
  if (!composite) return std::unexpected(composite.error());
  ResidentEnv env;
  env.context = *context;
  env.composite = *composite;
  return env;
}

// Runs a whole request: background canvas, walk, then either the GPU frame or its bytes, together
// with the captures made on the way.
std::expected<StackRenderOutcome, std::string> render_stack_resident(
    const StackRenderRequest& request, const StackRenderOptions& options, const ResidentEnv& env) {
  const StackWalkContext ctx = root_walk_context(request, options);
  // The canvas starts as CPU bytes and is uploaded only when a step first needs it as a buffer.
  const LayerFrame base = cpu_frame(
      share_bytes(fill_canvas_pixels(request.background, request.width, request.height)),
      request.width, request.height);
  // A copy, so the pointers set below do not reach the caller's environment. Video services
  // already present there take precedence over those in the options.
  ResidentEnv with_video = env;
  if (with_video.video == nullptr) with_video.video = options.video;
  // Declared outside the walk because the environment points to it during the walk. It is used
  // when captures are taken as CPU bytes and the caller has no list; a caller's own list receives
  // the captures itself, and this one stays empty.
  std::vector<ResidentCapture> captures;
  if (with_video.captures == nullptr && options.temporal != nullptr &&
      options.temporal->capture_mode() == TemporalCaptureMode::cpu_bytes) {
    with_video.captures = &captures;
  }
  auto out = render_stack_tree_root(request.items, base, ctx, std::nullopt, with_video);
  if (!out) return std::unexpected(std::move(out.error()));
  const bool resident = on_gpu(*out);
  StackRenderOutcome outcome{WalkFrame{nullptr, out->width, out->height}, 0, false,
                             StackWalker::gpu_resident};
  // The frame is kept on the GPU only if the caller asked for it and the walk ended there.
  // `frame.bytes` then stays null, and the caller reads `gpu_frame`.
  if (resident && options.keep_gpu_output) {
    outcome.residency = 1;
    outcome.gpu_frame = std::move(*out);
  } else {
    // Counts the last readback apart from those within the walk. No submit is needed before it,
    // since a list submits its batch when it ends.
    if (resident && env.stats != nullptr) bump(env.stats->downloads);
    if (resident && options.probe != nullptr) {
      std::lock_guard lock(options.probe->mutex);
      bump(options.probe->diagnostics.tailReadbacks);
    }
    auto bytes = gpu::frame_into_cpu_bytes(*out, *env.context);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    outcome.frame.bytes = std::move(*bytes);
  }
  // With the resident lane the captures were handed to the temporal source during the walk and are
  // recorded from there now. Otherwise the local list is moved out.
  outcome.resident_captures = options.temporal != nullptr && options.temporal->resident_lane()
                                  ? record_resident_temporal_captures(options.temporal)
                                  : std::move(captures);
  // Handed out with the result, so that whoever holds the GPU frame or the captures also holds the
  // context they belong to.
  outcome.resident_context = env.context;
  return outcome;
}

ResidentStackWalker make_resident_stack_walker() {
  ResidentStackWalker walker;
  // Tests availability by building the environment: true exactly when both the shared context and
  // the composite pipeline can be had.
  walker.available = [] { return shared_resident_env().has_value(); };
  walker.walk = [](const StackRenderRequest& request,
                   const StackRenderOptions& options) -> std::expected<StackRenderOutcome, std::string> {
    // Fetched anew for each render instead of being stored in the walker, so a failure is reported
    // by the render that meets it.
    auto env = shared_resident_env();
    if (!env) return std::unexpected(std::move(env.error()));
    return render_stack_resident(request, options, *env);
  };
  return walker;
}

}  // namespace quorvane::renderer
