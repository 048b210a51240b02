// The resident temporal lane: the thirteen temporal kinds on GPU-resident frames, recorded
// into the walk's open batch. The previous-frame effects (difference, feedback warp, RGB
// delay, pixel smear, freeze/holdout, slit scan), temporal data mosh (search and
// reconstruct) and temporal pixel sort read the site's previous frame; the history effects
// (long exposure, frame echo, time shear, phosphor persistence) read a window of up to 16
// earlier frames; temporal motion trails run the directional gather with the previous frame
// (the input itself without one) feeding back. Without a previous frame, or with an empty
// window, the input passes through.
//
// The history comes from one of two places. Without the resident history lane, from the
// site's CPU history: the newest stored frame of the input's size is the previous frame
// (uploaded), the first 16 stored frames of the input's size and byte length are the window
// (packed newest first and uploaded). With it, from the site's GPU-resident history: the
// committed previous frame (shared), or the committed ring itself, bound in place. Without
// the lane a kind whose programs cannot be had is not taken (the general path runs it);
// with it, that is an error, since no CPU history exists to fall back on.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/resident_batch.h"
#include "json/value.h"
#include "renderer/render/temporal.h"

namespace quorvane::renderer {

// Whether the lane takes the effect type.
bool resident_temporal_lane_kind(std::string_view type);

// The number of the first 16 stored frames whose size is width x height and whose byte
// length is width x height x 4.
uint32_t temporal_window_size(std::span<const StoredFrame> history, uint32_t width,
                              uint32_t height);

// Where the lane takes a site's history from.
struct TemporalLaneHistory {
  std::span<const StoredFrame> stored;   // CPU history, newest first
  bool resident_lane = false;            // the render keeps site histories on the GPU
  const ResidentSiteView* resident = nullptr;  // the site's resident view, with the lane
};

// The window a history effect may read: with the resident lane the frames the site's ring
// holds (0 without a ring), else `temporal_window_size` of the CPU history; at most 16.
uint32_t temporal_lane_window(const TemporalLaneHistory& history, uint32_t width,
                              uint32_t height);

// The passes a temporal pixel sort records for a sort window of n entries: ceil(log2 n) + 2.
uint32_t temporal_pixel_sort_pass_count(uint32_t n);

// The effect's frame, the input itself for a pass-through, none when the lane does not take
// the effect, or an error: the parameter reader's ("Invalid temporal difference parameters: "
// and the reader's text, and so on), with the resident lane "Resident temporal effect <type>
// requires GPU pipelines: <error>" and the resident history's own checks. `gpu_input` puts
// the input frame on the GPU; the records' lengths in pixels are drawn at `render_scale`.
std::expected<std::optional<gpu::LayerFrame>, std::string> run_resident_temporal_lane(
    std::string_view type, const qj::Value& parameters, const gpu::LayerFrame& input,
    const TemporalLaneHistory& history, const gpu::GpuContext& context, gpu::ResidentBatch& batch,
    const std::function<gpu::LayerBuffer()>& gpu_input, float render_scale = 1.0f);

}  // namespace quorvane::renderer
