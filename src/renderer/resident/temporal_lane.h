// The resident temporal lane: the previous-frame effects (difference, feedback warp, RGB
// delay, pixel smear, freeze/holdout, slit scan) and the history effects (long exposure,
// frame echo, time shear, phosphor persistence) on GPU-resident frames, recorded into the
// walk's open batch. They read the site's CPU history: the newest stored frame is the
// previous frame (uploaded), the first 16 stored frames of the input's size and byte length
// are the window (packed newest first and uploaded). Without a previous frame, or with an
// empty window, the input passes through. Temporal motion trails run the directional gather
// with the newest stored frame (the input itself without one) feeding back. Data mosh and
// pixel sort are not taken here; neither is any kind when its programs cannot be had.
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

// The effect's frame, the input itself for a pass-through, none when the lane does not take
// the effect, or the parameter reader's error ("Invalid temporal difference parameters: "
// and the reader's text, and so on). `gpu_input` puts the input frame on the GPU.
std::expected<std::optional<gpu::LayerFrame>, std::string> run_resident_temporal_lane(
    std::string_view type, const qj::Value& parameters, const gpu::LayerFrame& input,
    std::span<const StoredFrame> history, const gpu::GpuContext& context,
    gpu::ResidentBatch& batch, const std::function<gpu::LayerBuffer()>& gpu_input);

}  // namespace quorvane::renderer
