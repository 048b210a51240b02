// Rendering one live frame through the stack renderer that keeps temporal site histories, and
// the small units that render shares.
//
// A live frame (and each frame of the temporal pre-roll) is rendered from its animated stack
// at the run's preview scale, without the single-video shortcut and without diagnostics. The
// frame stays where the renderer left it; no readback happens here.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "effects/dispatch/app_handle.h"
#include "effects/transform/transform.h"
#include "image/image_state.h"
#include "live/live_frame.h"
#include "renderer/cache/effect_cache.h"
#include "renderer/render/render_entry.h"
#include "renderer/render/temporal.h"
#include "renderer/stack/stack_items.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::live {

// What every call of the site history renderer starts from: the ordered items (owned), the
// source image's generation when the input was built, the render size, the source's optional
// background and the effect cache switch.
using TemporalRenderInput = renderer::StackRenderRequest;

// max(1, floor(side x scale)) computed in 32-bit floats (a NaN gives 1), values above
// 4294967040 giving 4294967295.
uint32_t live_render_side(uint32_t side, float scale);

// The input for `items` at `scale`. With `items_unchanged` the items are taken as given (a
// live frame's stack comes pruned and animated); otherwise they are normalised (disabled
// items dropped, children sorted) and the top level stably sorted by `order`. Fails with "No
// image loaded" without a source image. The size, background and generation are read one
// after the other; callers compare the generation with their own to catch a replaced image.
std::expected<TemporalRenderInput, std::string> prepare_temporal_render_input(
    std::vector<renderer::StackItem> items, float scale,
    const image::ImageStateManager& image_state, const renderer::EffectCache* cache,
    bool items_unchanged);

// One live or pre-roll frame as the renderer produced it, with the resident temporal captures
// it collected (for the history commit) and the GPU context they live in.
struct LiveTemporalFrame {
  LiveRenderedFrame rendered;
  renderer::StackWalker walker = renderer::StackWalker::cpu;
  std::vector<renderer::ResidentCapture> resident_captures;
  std::shared_ptr<const gpu::GpuContext> resident_context;
};

struct LiveFrameRender {
  float scale = 1.0f;  // the run's preview scale
  effects::AppHandle* app = nullptr;
  renderer::EffectCache* effect_cache = nullptr;
  uint64_t video_frame_index = 0;
  double sample_time = 0.0;                             // the frame's authored time, seconds
  renderer::TemporalRenderContext* temporal = nullptr;  // the run's, when it has temporal sites
};

// Renders the frame's animated stack (used unchanged) over the source image, as a stack
// render in progress for the video fetches (video_render_scope.h); "No image loaded" without
// one (nothing is rendered), else the renderer's frame (GPU-resident when the GPU walk left it
// there, else its bytes) or failure text.
std::expected<LiveTemporalFrame, std::string> render_live_temporal_frame(
    std::vector<renderer::StackItem> items, const image::ImageStateManager& image_state,
    const LiveFrameRender& render);

// The frame of the video a live frame shows at `time`: for the first top-level "image" effect
// whose `videoId` names a source the store knows, round(time x the source's frame rate) after
// the layer's first frame (`trimInFrame`), or that first frame alone when the rate is not
// positive; 0 when no item names a known video. Saturates at 2^64 - 1.
uint64_t live_video_frame_index(const std::vector<renderer::StackItem>& items, double time,
                                video::video_source::VideoSourceStore& store);

// A video frame on a canvas of the given size: a copy of the source when it already is the
// canvas (same size, neutral transform, no pixel of alpha 0 with colour), else drawn fitted,
// centred and transformed into a transparent canvas. A source whose byte length does not
// match its size gives a transparent canvas. Never fails; a canvas whose byte count cannot be
// held throws std::length_error ("render size {w}x{h} is too large"), as a render does.
std::vector<uint8_t> place_video_frame(uint32_t canvas_width, uint32_t canvas_height,
                                       std::span<const uint8_t> source, uint32_t source_width,
                                       uint32_t source_height, const effects::Transform& transform);

}  // namespace quorvane::live
