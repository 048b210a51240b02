// The cached stack walk on CPU bytes.
//
// `render_stack_cached` applies a list of stack items to an input frame, item after item.
// Frames pass between items as RGBA8 bytes shared by reference count. Each item's output is
// composited onto the running frame with its blend mode, opacity, channel opacity and mask,
// and after each item the new frame is stored in the effect cache under a key that
// identifies the stack up to that item (its prefix, the source generation, the size, the
// scale, the time sources, the portal inputs read so far and the temporal salt), so that a
// later render of the same prefix takes the frame from the cache. A portal input remembers
// the running frame in the walk's `StackCheckpoints`; a portal output brings it back.
//
// Every walk checks cancellation before each item with the one shared check
// (renderer/render/cancellation.h). The walk is the complete renderer whenever frames stay
// on the CPU; composites run on the CPU kernels of pixel/blend.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/runtime/render_progress.h"
#include "gpu/layer/layer_buffer.h"
#include "image/image_state.h"
#include "pixel/blend.h"
#include "renderer/cache/effect_cache.h"
#include "renderer/render/temporal.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::renderer {

struct RenderPathProbe;

// A frame of the walk: shared bytes and size.
struct WalkFrame {
  SharedBytes bytes;
  uint32_t width = 0;
  uint32_t height = 0;
};

SharedBytes share_bytes(std::vector<uint8_t> bytes);
WalkFrame transparent_frame(uint32_t width, uint32_t height);

// A width x height RGBA8 canvas: every pixel the background colour when it is present and
// not all zero, else every byte 0.
std::vector<uint8_t> fill_canvas_pixels(const std::optional<image::RgbaColor>& background,
                                        uint32_t width, uint32_t height);

// An imported image that an effect field reads (a source of kind "asset"): the decoded
// RGBA8 raster and the asset's fixed-size descriptor (its content digest).
struct FieldAsset {
  std::shared_ptr<const image::RgbaFrame> image;
  std::array<uint8_t, 32> descriptor{};
};

// What the resolution of one effect field may read besides the frame: the effect's layer
// mask (rendered once per effect) and the asset of an "asset" source, each when found.
struct EffectFieldSources {
  const pixel::TaggedMask* layer_mask = nullptr;
  const FieldAsset* asset = nullptr;
};

// One resolved field with the nonfatal warning its resolution gave, if any.
struct ResolvedFieldResult {
  effects::ResolvedEffectField field;
  std::optional<effects::EffectFieldWarning> warning;
};

using WalkFieldResolver = std::function<std::expected<ResolvedFieldResult, std::string>(
    const effects::EffectFieldRequirement& requirement, const effects::EffectFieldInput& input,
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, std::string_view kind,
    const EffectFieldSources& sources)>;

// Services the walk takes from neighbours that may be absent in a given build or test.
struct WalkServices {
  // Effect dispatch tables; null: the editor's own (effects::default_dispatch_services()).
  const effects::DispatchServices* dispatch = nullptr;
  // Renders a 3D scene over the running frame; absent: a scene item fails the walk with
  // "3D scene rendering is unavailable".
  std::function<std::expected<effects::CpuFrame, std::string>(
      const Scene3DDescriptor& scene, std::span<const uint8_t> frame, uint32_t width,
      uint32_t height, float scale, const std::vector<uint8_t>* source_image)>
      render_scene3d;
  // Moves a frame onto a frame of the target size (the translate effect as a walk's last
  // item with a target size); absent: the effect runs at the current size and its result
  // is centred on the target size.
  std::function<std::expected<effects::CpuFrame, std::string>(
      std::span<const uint8_t> frame, uint32_t width, uint32_t height, const qj::Value& params,
      uint32_t target_width, uint32_t target_height)>
      translate_layer;
  // The source frame index a video image layer shows at a timeline time; absent: derived
  // from the layer's own frame rate and trim settings.
  std::function<std::optional<uint64_t>(const EffectDescriptor& layer, double time)>
      video_frame_for_time;
  // The asset store's decoded image and descriptor of an asset id (both found), or none;
  // absent: no asset is ever found (the field resolver reports it as it decides).
  std::function<std::optional<FieldAsset>(std::string_view asset_id)> field_asset;
  // Resolves one effect field with its layer mask and asset; absent: the dispatch
  // services' field resolver, which reads the frame only.
  WalkFieldResolver resolve_field;
  // `render_scene3d` with the frames on the GPU: the running frame and the scene's field
  // frame (when it has one) as layer buffers of the frame's size, the scene's frame returned
  // as one; absent: the resident walk reads the running frame back and calls
  // `render_scene3d`.
  std::function<std::expected<gpu::LayerBuffer, std::string>(
      const Scene3DDescriptor& scene, const gpu::LayerBuffer& frame, uint32_t width,
      uint32_t height, float scale, const gpu::LayerBuffer* field)>
      render_scene3d_resident;
};

// The settings of one walk, copied with changes for child walks.
struct StackWalkContext {
  std::optional<double> time;
  effects::AppHandle* app = nullptr;
  EffectCache* cache = nullptr;
  uint64_t source_generation = 0;
  const effects::RenderProgressReporter* progress = nullptr;
  uint64_t source_frame = 0;
  uint64_t temporal_salt = 0;
  TemporalRenderContext* temporal = nullptr;
  RenderPathProbe* diagnostics = nullptr;
  std::optional<std::pair<uint32_t, uint32_t>> target_size;
  float scale = 1.0f;
  uint32_t canvas_width = 0;
  uint32_t canvas_height = 0;
  uint32_t item_count = 0;
  bool use_cache = true;
  bool cache_read_only = false;
  bool temporal_input = false;
  // Some top-level item of the stack this walk serves takes a live source (a mask render
  // for a stack with a live capture): the walk keys and caches nothing, as after a live item.
  bool live_source = false;
  const WalkServices* services = nullptr;
  // An input frame without bytes is the blank canvas of this colour (transparent when none),
  // filled only when some item misses the cache and needs its pixels: a walk served wholly
  // from the cache never makes it.
  std::optional<image::RgbaColor> input_fill;
  // The thread's count of substitute video frames (video_source_store.h) when the render
  // began; once it has risen the walk stores nothing more in the effect cache. None: no check.
  std::optional<uint64_t> substitute_media_mark;
};

struct LayerCheckpoint {
  std::string key;
  SharedBytes frame;  // only when the store's has_portal is set
  uint32_t width = 0;
  uint32_t height = 0;
};

struct StackCheckpoints {
  explicit StackCheckpoints(bool has_portal_) : has_portal(has_portal_) {}
  std::map<std::string, LayerCheckpoint, std::less<>> entries;
  bool has_portal = false;
};

// The result always holds bytes, also for an input without bytes (see `input_fill`).
std::expected<WalkFrame, std::string> render_stack_cached(const std::vector<StackItem>& items,
                                                          const WalkFrame& input,
                                                          const StackWalkContext& ctx,
                                                          const std::optional<std::string>& salt,
                                                          StackCheckpoints& checkpoints);
// A top-level walk with a checkpoint store of its own.
std::expected<WalkFrame, std::string> render_nested_stack_cached(
    const std::vector<StackItem>& items, const WalkFrame& input, const StackWalkContext& ctx,
    const std::optional<std::string>& salt);

// --- Progress ---------------------------------------------------------------------------------

// The display text of an item, also its label in progress events: its name when it has a
// character that is not (Unicode) white space, else "Group", "3D Scene", "Portal Input" /
// "Portal Output", or an effect's type in words ("bloom_mosh" gives "Bloom Mosh").
std::string stack_item_label(const StackItem& item);

// The progress scope of item `index` of a walk: the part index / n .. (index + 1) / n of the
// walk's scope (n = item_count, at least 1) with the item's 1-based position, n and its
// label. None when the walk reports no progress.
std::optional<effects::RenderProgressReporter> item_progress_scope(const StackWalkContext& ctx,
                                                                   const StackItem& item,
                                                                   size_t index);

// --- Item facts -----------------------------------------------------------------------------

bool item_contains_portal(const StackItem& item);
bool stack_contains_portal(const std::vector<StackItem>& items);
bool item_uses_temporal_frames(const StackItem& item);
bool item_has_portal_output(const StackItem& item);
bool stack_item_has_enabled_content(const StackItem& item);
// The error of a free transform retargeted onto a size with a zero side (source or target):
// "Invalid local Free Transform dimensions".
std::string local_transform_dimensions_error();
// An enabled image item whose pixels come from a live capture, through groups and masks.
bool stack_uses_live_source(const StackItem& item);
void record_checkpoint(StackCheckpoints& store, const StackItem& item, const WalkFrame& frame,
                       const std::string& key);
void hash_portal_outputs(const StackItem& item, const StackCheckpoints& store, base::SipHasher& h,
                         bool& found);
// SipHash of "temporal-cache-salt", seed and salt; the seed unchanged with salt 0.
uint64_t mix_temporal_salt(uint64_t seed, uint64_t salt);

// --- Field stacks ---------------------------------------------------------------------------

struct RenderedMask {
  pixel::MaskBuffer mask;
  FieldSemantic semantic = FieldSemantic::opacity;
};

// A mask group rendered into one byte a pixel at width x height.
std::expected<RenderedMask, std::string> render_field_stack_source(
    const MaskGroup& group, uint32_t width, uint32_t height, const StackWalkContext& ctx,
    std::optional<std::string_view> label, const std::vector<uint8_t>* host);
// The embedded field stack of a 3D scene's targeted image field, none, or the error
// "scene3d imageField `{}` is missing embedded fieldStack" / "... has invalid embedded
// fieldStack: {}".
std::expected<std::optional<MaskGroup>, std::string> resolve_field_targets(
    const std::vector<Scene3DNode>& nodes);
uint64_t mask_host_source_key(uint32_t width, uint32_t height, std::span<const uint8_t> bytes);
std::vector<uint8_t> neutral_field_frame(uint32_t width, uint32_t height);

// --- Effect fields --------------------------------------------------------------------------

// True when some requirement's parameter value is an object whose `source` is an object
// whose `kind` is "layerMask" (the parameters must be a non-empty object).
bool fields_use_layer_mask(const std::vector<effects::EffectFieldRequirement>& requirements,
                           const qj::Value& parameters);
// The input a required field takes when the parameters name none: by semantic, Opacity and
// Height the source alpha, Depth a radial shape (centre 0.5, 0.5, radius 0.5, feather
// 0.05), Luminance and Edge the source luminance; "long_shadow"'s `casterField` takes the
// inverted source luminance.
effects::EffectFieldInput default_effect_field_input(const effects::EffectFieldRequirement& req,
                                                     std::string_view plan_kind);

// No value: the effect has no plan. Otherwise the plan with its resolved fields. `progress`
// is the item's progress scope (for the layer-mask render), `temporal_input` whether the
// walk's input or an earlier item is temporal.
std::expected<std::optional<effects::ResolvedEffectFields>, std::string> resolve_effect_fields(
    const EffectDescriptor& effect, std::span<const uint8_t> pixels, uint32_t width,
    uint32_t height, const StackWalkContext& ctx, const effects::RenderProgressReporter* progress,
    bool temporal_input);

// The editor's field resolver (`WalkServices::resolve_field`): the field resolved on the CPU
// from the frame, the effect's layer mask and the asset of an asset source, each when given
// (a missing one gives the zero field with its warning); the asset's descriptor is its
// content digest, which keys the field mask cache.
std::expected<ResolvedFieldResult, std::string> resolve_field_with_sources(
    const effects::EffectFieldRequirement& requirement, const effects::EffectFieldInput& input,
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, std::string_view kind,
    const EffectFieldSources& sources);

// --- Groups: keys and placement -------------------------------------------------------------

std::string group_input_cache_key(std::string_view group_id, const std::string* salt,
                                  const std::vector<StackItem>& items, size_t n, uint64_t key_input,
                                  uint32_t width, uint32_t height, float scale, uint64_t seed);
bool contains_crop_or_resolution(const StackItem& item);
std::pair<int64_t, int64_t> crop_placement_offset(const std::vector<StackItem>& items,
                                                  uint32_t layer_width, uint32_t layer_height,
                                                  uint32_t working_width, uint32_t working_height,
                                                  uint32_t canvas_width, uint32_t canvas_height);
std::vector<uint8_t> place_at(std::span<const uint8_t> layer, uint32_t layer_width,
                              uint32_t layer_height, const std::vector<StackItem>& items,
                              uint32_t working_width, uint32_t working_height,
                              uint32_t canvas_width, uint32_t canvas_height);

// The size a self-contained group renders its children at.
std::pair<uint32_t, uint32_t> self_contained_group_size(const GroupDescriptor& group,
                                                        uint32_t current_width,
                                                        uint32_t current_height,
                                                        uint32_t canvas_width,
                                                        uint32_t canvas_height, float scale);

}  // namespace quorvane::renderer
