// The render entry of the editor canvas: `render_stack_temporal` turns a layer stack into
// the binary answer of the render commands, around the stack walk proper.
//
// The answer starts with an 18-byte little-endian header:
//   0 u32 width | 4 u32 height | 8 u8 colour space (0 sRGB, 1 Display P3) |
//   9 u64 frame token | 17 u8 kind
// kind 0: the RGBA8 pixels follow; 1: they follow and the native presenter also accepted
// the frame; 2: one byte follows, the shared-buffer slot holding the pixels; 3: nothing
// follows, the frame went to the native presenter.
//
// The entry honours render generations and cancellation (cancellation.h), prepares the
// temporal histories of live playback, keeps `LastStackState` and `LastRenderState`, reads
// and resets the effect-cache counters and chooses how the pixels travel back. The walker
// is the CPU walk of stack_walk.h whenever GPU residency is off or no GPU-resident walker
// can run (no walker registered, no GPU context).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/poisonable.h"
#include "gpu/layer/layer_buffer.h"
#include "image/image_state.h"
#include "renderer/cache/effect_cache.h"
#include "renderer/render/render_path.h"
#include "renderer/render/stack_walk.h"
#include "renderer/render/temporal.h"
#include "renderer/render/video_shortcut.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::renderer {

inline constexpr size_t kRenderResponseHeaderBytes = 18;

// The header followed by `body`, written into a kept buffer of the frame pool when it holds
// one of that size; an answer shared through `frame_pool().share` hands its buffer back for
// the next answer of the same size.
std::vector<uint8_t> build_render_response(uint32_t width, uint32_t height, uint8_t color_space,
                                           uint64_t frame_token, uint8_t kind,
                                           std::span<const uint8_t> body);

// --- Managed states ---------------------------------------------------------------------------

struct LastStackData {
  std::optional<std::vector<StackItem>> items;
  uint64_t revision = 0;
  float scale = 1.0f;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct LastStackState {
  base::Poisonable<LastStackData> data;
  std::atomic<uint64_t> revision_counter{0};
};

// The last interactive frame; its bytes are shared with the frame the render answered
// (never written once shared), null before any render stored one. A reader copies them out.
struct LastRenderData {
  SharedBytes pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct LastRenderState {
  base::Poisonable<LastRenderData> data;
};

enum class StackStorePolicy : uint8_t { store, skip, known };

// --- Walker choice ------------------------------------------------------------------------------

// The process-wide GPU residency switch (on at start).
void set_gpu_residency(bool enabled);
bool gpu_residency_enabled();

struct StackRenderRequest {
  std::vector<StackItem> items;  // normalised
  uint64_t source_generation = 0;
  uint32_t width = 1;
  uint32_t height = 1;
  std::optional<image::RgbaColor> background;
  bool cache_enabled = true;
};

struct StackRenderOptions {
  float scale = 1.0f;
  effects::AppHandle* app = nullptr;
  EffectCache* effect_cache = nullptr;
  bool skip_store = false;
  const effects::RenderProgressReporter* progress = nullptr;
  uint64_t frame_index = 0;
  std::optional<double> time_sec;
  TemporalRenderContext* temporal = nullptr;
  const WalkServices* services = nullptr;
  // Permits the single video layer shortcut, with the video services it needs.
  bool allow_fast_source = false;
  const VideoShortcutServices* video = nullptr;
  // Collects the walker and the effect records of a probed render.
  RenderPathProbe* probe = nullptr;
  // A final frame that the GPU-resident walker leaves on the GPU is handed back as it is
  // (`StackRenderOutcome::gpu_frame`), without the read-back into bytes. A final frame in CPU
  // memory, and every other walker's, comes back as bytes either way.
  bool keep_gpu_output = false;
};

enum class StackWalker : uint8_t { cpu, gpu_resident, bare_video };

struct StackRenderOutcome {
  WalkFrame frame;
  uint8_t residency = 0;  // 0: CPU bytes
  bool base_uploaded = false;
  StackWalker walker = StackWalker::cpu;
  // The final frame on the GPU, for a render that asked to keep it there
  // (`StackRenderOptions::keep_gpu_output`) when the resident walker left it there; `frame`
  // then has its size and no bytes, and `residency` is 1.
  std::optional<gpu::LayerFrame> gpu_frame;
  // The GPU-resident captures of the temporal sites (resident walker with a temporal context
  // that collects captures), for the resident history of the frame store.
  std::vector<ResidentCapture> resident_captures;
  std::shared_ptr<const gpu::GpuContext> resident_context;  // the captures' context
};

// A GPU-resident walker; when registered it runs while residency is on and `available`
// says a GPU context exists. Its result must be brought to CPU bytes by the walker, unless
// the options keep a GPU-resident final frame.
struct ResidentStackWalker {
  std::function<bool()> available;
  std::function<std::expected<StackRenderOutcome, std::string>(const StackRenderRequest&,
                                                               const StackRenderOptions&)>
      walk;
};
void register_resident_stack_walker(std::optional<ResidentStackWalker> walker);

// The video services of the editor's video source store; once registered, renders of the
// source image (`render_stack_to_pixels`) may take the single video layer shortcut.
void register_video_shortcut_services(std::optional<VideoShortcutServices> services);

// The editor's walk services (the asset store's field assets, the field resolver), taken by
// every render whose caller passes none; none registered: such renders walk without them.
void register_walk_services(std::optional<WalkServices> services);
// The registered walk services, for callers that build a walk context themselves; null when
// none are registered. Hold the pointer for as long as the walk runs.
std::shared_ptr<const WalkServices> registered_walk_services();

// The walker a render takes: resident only with residency on, a registered walker and a
// GPU context; otherwise the CPU walk (which serves every stack).
StackWalker choose_stack_walker(bool residency_enabled, bool resident_walker_registered,
                                bool gpu_context_available);

std::expected<WalkFrame, std::string> render_stack_cached_root(
    const std::vector<StackItem>& items, const WalkFrame& base, const StackWalkContext& ctx,
    const std::optional<std::string>& prefix);

std::expected<StackRenderOutcome, std::string> render_temporal_site_history(
    const StackRenderRequest& request, const StackRenderOptions& options);

// --- The entry ----------------------------------------------------------------------------------

// Hands frames to the native presenter and the shared-buffer transport. This build has
// neither; a null presenter behaves as one that refuses everything.
class FramePresenter {
public:
  virtual ~FramePresenter() = default;
  // True when the presenter took the frame.
  virtual bool present(std::span<const uint8_t> pixels, uint64_t token, uint32_t width,
                       uint32_t height, uint8_t color_space, bool immediate) = 0;
  virtual bool park(std::span<const uint8_t> pixels, uint64_t token, uint32_t width,
                    uint32_t height, uint8_t color_space) = 0;
  // The shared-buffer slot that now holds the pixels, or none.
  virtual std::optional<uint8_t> post_shared(std::span<const uint8_t> pixels, uint64_t token,
                                             uint32_t width, uint32_t height,
                                             uint8_t color_space) = 0;
};

struct NativePresentIdentity {
  uint64_t session = 0;
  uint64_t epoch = 0;
  uint64_t handoff_nonce = 0;
};

struct RenderInputs {
  std::vector<StackItem> items;
  float scale = 1.0f;
  effects::AppHandle* app = nullptr;
  image::ImageStateManager* image_state = nullptr;
  EffectCache* effect_cache = nullptr;
  LastRenderState* last_render = nullptr;
  LastStackState* last_stack = nullptr;
  const effects::RenderProgressReporter* progress = nullptr;
  uint64_t source_frame = 0;
  std::optional<double> timeline_time;
  bool for_animation = false;
  bool realtime_playback = false;
  StackStorePolicy policy = StackStorePolicy::store;
  uint64_t known_revision = 0;
  uint64_t generation = 0;
  std::optional<NativePresentIdentity> native_identity;
  bool native_ack_only = false;
  bool native_present_immediate = false;
  bool shared_frame_transport = false;
  TemporalFrameStore* temporal_frames = nullptr;
  std::optional<uint64_t> temporal_previous_generation;
  bool store_temporal_frame = false;
  // Offered a copy of interactive frames (the Canvas Output window); an error is logged.
  std::function<std::expected<void, std::string>(std::span<const uint8_t>, uint32_t, uint32_t,
                                                 uint8_t)>
      canvas_output;
  FramePresenter* presenter = nullptr;
  const WalkServices* services = nullptr;
  // The render-path probe of a probed render, filled by the walk.
  RenderPathProbe* probe = nullptr;
};

// The render's pixels: prepares the stack (normalised unless `normalized`), walks it and
// brings the result to CPU bytes. "No image loaded" without a source image. A canvas whose
// byte count cannot be held (a huge scale) throws std::length_error ("render size {w}x{h} is
// too large"), which the render commands' panic guard reports as a crash.
std::expected<WalkFrame, std::string> render_stack_to_pixels(
    const std::vector<StackItem>& items, float scale, effects::AppHandle* app,
    image::ImageStateManager& image_state, EffectCache* cache, bool normalized,
    const effects::RenderProgressReporter* progress, uint64_t source_frame,
    std::optional<double> timeline_time, TemporalRenderContext* temporal,
    const WalkServices* services = nullptr, RenderPathProbe* probe = nullptr);

std::expected<std::vector<uint8_t>, std::string> render_stack_temporal(const RenderInputs& in);

// The text of a crashed render's exception; "render pipeline panicked (no message)" when it
// carries none.
std::string render_panic_message(std::exception_ptr payload);

// The output side for a canvas side at a scale: max(1, floor(side x scale)), saturated.
uint32_t scaled_side(uint32_t side, float scale);

// Throws std::length_error "render size {w}x{h} is too large" for an output larger than a
// source image may be (16384 px a side, 67108864 pixels): a larger render scale would only
// fill the memory.
void check_render_size(uint32_t width, uint32_t height);

}  // namespace quorvane::renderer
