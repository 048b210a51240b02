// The GPU-resident stack walk.
//
// The same walk as the CPU walk of renderer/render/stack_walk.h (items in list order,
// composites with blend mode, opacity, channel opacity and mask, cache keys, checkpoints,
// portals, groups, cancellation before every item), but frames pass from item to item as
// `gpu::LayerFrame`s that stay on the GPU wherever they can:
//
//   - a video image layer composites its decoded frame over the frame on the GPU, recorded
//     into the batch without a flush, so consecutive video layers share submissions;
//   - effects that the resident executor takes record their passes on GPU-resident frames;
//     every other effect runs through the CPU dispatcher on the frame's bytes (read back
//     first when the frame is on the GPU);
//   - composites of equal size run the GPU layer compositor (gpu/compositor) recorded into
//     the walk's open resident batch; a composite that changes the frame's size, a masked
//     matte, image masks over CPU bytes and CPU temporal captures take CPU bytes;
//   - a 3D scene draws on the GPU over the frame there (`WalkServices::render_scene3d_resident`):
//     its embedded field stack is drawn by a resident root walk over the frame and turned
//     into the grey field frame by one pass recorded into the batch, so neither is read back;
//     without that service the frame is read back for `render_scene3d`;
//   - the batch (gpu/layer/resident_batch.h) is submitted at 32 recorded passes (video
//     composites included), at the start of every effect step but a video layer's, before every step that needs CPU bytes and at the end of
//     every list; cache stores queued with it reach the effect cache only when it is
//     submitted, so a failed or cancelled render stores nothing.
//
// Keys are computed exactly as the CPU walk computes them, so the two walks share entries
// of the effect cache; an entry stored by this walk holds the GPU buffer itself.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/dispatch/resident_dispatch.h"
#include "effects/effect_field/field_cache.h"
#include "gpu/compositor/compositor.h"
#include "gpu/resident/video_composite.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/resident_batch.h"
#include "renderer/render/render_entry.h"
#include "renderer/render/stack_walk.h"
#include "renderer/render/walk_support.h"
#include "renderer/resident/temporal_history.h"

namespace quorvane::renderer {

// What one resident render did: the crossings between CPU memory and the GPU and the GPU
// work, counted by the walk (the final read-back of the walker included).
struct ResidentWalkStats {
  uint32_t downloads = 0;       // GPU frames read back to CPU bytes
  uint32_t uploads = 0;         // CPU frames put on the GPU
  uint32_t gpu_composites = 0;  // composites recorded on the GPU
  uint32_t resident_effects = 0;
  uint32_t cpu_effects = 0;
  uint32_t video_composites = 0;
};

// Whether an effect may be offered to the resident executor (type, parameters, frame
// width and height, render scale).
using ResidentEligibility = std::function<bool(std::string_view type, const qj::Value& params,
                                               uint32_t width, uint32_t height, float scale)>;

// The GPU objects and services of one resident render.
struct ResidentEnv {
  std::shared_ptr<const gpu::GpuContext> context;
  std::shared_ptr<const gpu::PassPipeline> composite;
  // The resident executor's tables; null: the editor's own.
  const effects::ResidentServices* resident = nullptr;
  // Null: `effect_can_run_resident`.
  ResidentEligibility eligible;
  ResidentWalkStats* stats = nullptr;
  // The video source store's lookup and frame fetch for video image layers; null: the
  // render options' (`StackRenderOptions::video`), and without those a video layer passes
  // its input through.
  const VideoShortcutServices* video = nullptr;
  // Collects the GPU-resident captures of temporal sites (one per site, the last wins) while
  // the temporal context collects captures; null: none are kept.
  std::vector<ResidentCapture>* captures = nullptr;
};

// The shared context and the composite program, or the error text of either.
std::expected<ResidentEnv, std::string> shared_resident_env();

// Whether an effect can run on GPU-resident frames: the kinds the resident executor knows
// (effects::resident_kind_eligible), and "fft_eq" with a non-empty frame.
bool effect_can_run_resident(std::string_view type, const qj::Value& params, uint32_t width,
                             uint32_t height, float scale);

// One checkpoint of the walk: the key text it was recorded under, the frame (kept only when
// the stack contains a portal) and its size.
struct ResidentCheckpoint {
  std::string key;
  std::optional<gpu::LayerFrame> frame;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct ResidentCheckpoints {
  explicit ResidentCheckpoints(bool has_portal_) : has_portal(has_portal_) {}
  std::map<std::string, ResidentCheckpoint, std::less<>> entries;
  bool has_portal = false;
};

// --- Item visitors ------------------------------------------------------------------------

// `hash_item_time_dependencies` (walk_support.h) feeds the time sources of an item.
// Feeds, for every enabled output portal inside the item, "portal-output", its id, its pair
// id and 0x01 with the key text of the pair's checkpoint (or 0x00), and sets `wrote`.
void hash_portal_reads(const StackItem& item, const ResidentCheckpoints& checkpoints,
                       base::SipHasher& hasher, bool& wrote);
// The item's checkpoint under its id; an input portal's also under its pair id, with the
// key "portal-" + pair id + "-" + key.
void record_stack_checkpoint(ResidentCheckpoints& checkpoints, const StackItem& item,
                             const gpu::LayerFrame& frame, const std::string& key);

// --- The batch ----------------------------------------------------------------------------

// Queues the cache store of `frame` under `key`; it reaches `cache` when the batch is
// submitted.
void queue_cache_store(gpu::ResidentBatch& batch, EffectCache* cache, std::string key,
                       const gpu::LayerFrame& frame, const std::shared_ptr<const gpu::GpuContext>& context);
// Submits recorded work and settles the pending stores.
void flush_resident_batch(const ResidentEnv& env, gpu::ResidentBatch& batch);
// Drops the recorded work and the pending stores unsubmitted.
void discard_resident_batch(gpu::ResidentBatch& batch);

// --- Effect fields ------------------------------------------------------------------------

// The effect's fields on the GPU before its resident step. No value: the effect has no plan
// (also without a plan builder). A plan whose stages need nothing (no required stage, no
// optional stage whose member the parameters set to a value that is not null) comes back
// with an empty table and no GPU work: the batch is not flushed and `gpu_input` is not
// called. Otherwise the batch is flushed, the layer mask rendered when a field reads it
// and the effect has a mask with enabled content, and the fields resolved from the frame
// that `gpu_input` puts on the GPU, with the layer mask and the assets of
// `WalkServices::field_asset`; each nonfatal warning is logged once.
std::expected<std::optional<effects::ResolvedResidentEffectFields>, std::string>
resolve_effect_fields_resident(const EffectDescriptor& effect, const gpu::LayerFrame& frame,
                               const StackWalkContext& ctx,
                               const effects::RenderProgressReporter* progress,
                               bool temporal_input, gpu::ResidentBatch& batch,
                               const ResidentEnv& env,
                               const std::function<gpu::LayerBuffer()>& gpu_input);

// The field of a mask drawn on the GPU: its children (normalised) walked by a resident root
// walk over `host` when the mask draws over the image and `host` has the requested size
// (uncached: the host's content has no key on the GPU), else over a transparent frame of
// the requested size under the CPU walk's key; the field derived there from the rendered
// frame's alpha or luminance (inverted when the mask says so). Without children the field
// is all 0, or all 1 inverted. A rendered frame of another size fails with "Mask group <id>
// rendered at <w>x<h> but host mask expects <w>x<h>"; the children's errors come through
// unchanged.
std::expected<effects::ResidentField, std::string> render_field_stack(
    const MaskGroup& group, uint32_t width, uint32_t height, const StackWalkContext& ctx,
    std::optional<std::string_view> label, const gpu::LayerFrame* host, const ResidentEnv& env);

// --- The walk -----------------------------------------------------------------------------

// One root walk: its own checkpoints and batch; the batch is flushed on success and dropped
// after an error.
std::expected<gpu::LayerFrame, std::string> render_stack_tree_root(
    const std::vector<StackItem>& items, const gpu::LayerFrame& input, const StackWalkContext& ctx,
    const std::optional<std::string>& prefix, const ResidentEnv& env);

// The walk of one list, with the root's checkpoints and batch.
std::expected<gpu::LayerFrame, std::string> render_stack_tree(
    const std::vector<StackItem>& items, const gpu::LayerFrame& input, const StackWalkContext& ctx,
    const std::optional<std::string>& prefix, ResidentCheckpoints& checkpoints,
    gpu::ResidentBatch& batch, const ResidentEnv& env);

// A whole render through the resident walk: the context built from the request and
// options as the CPU walk's entry builds it, the base canvas, the walk and the final
// read-back to CPU bytes (none when the options keep a GPU-resident final frame).
std::expected<StackRenderOutcome, std::string> render_stack_resident(
    const StackRenderRequest& request, const StackRenderOptions& options, const ResidentEnv& env);

// The walker for `register_resident_stack_walker`: available while the shared GPU context
// and the composite program can be had.
ResidentStackWalker make_resident_stack_walker();

}  // namespace quorvane::renderer
