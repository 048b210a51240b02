// What the stack walk and the temporal kernels share: which effect kinds are temporal, the
// packing of a history into one buffer for the GPU history pass, and two pixel functions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quorvane::effects {

// The 13 temporal kinds (whole-text comparison).
bool is_temporal_effect_kind(std::string_view type);
// The four of them that read several earlier frames: frame echo, time shear, long exposure
// and phosphor persistence.
bool is_temporal_history_kind(std::string_view type);

using PackedHistory = std::shared_ptr<const std::vector<uint8_t>>;

// The frames back to back in list order (count x frame_length bytes, more when a frame is
// longer). The key names the frame buffers (their lengths and addresses), not their
// contents: a thread that packs the same buffers again gets its last buffer back. Each
// thread keeps one entry.
PackedHistory pack_temporal_history(uint64_t frame_length,
                                    std::span<const std::span<const uint8_t>> frames);

// Rec. 709 weighted |a - b| of the first three bytes, in 0..1.
float temporal_pixel_difference(std::span<const uint8_t> a, std::span<const uint8_t> b);

// The frame sampled bilinearly at (x, y), the position clamped into the frame first; the
// four channels unrounded (0..255). Needs width, height >= 1.
std::array<float, 4> temporal_sample_bilinear(std::span<const uint8_t> frame, uint32_t width,
                                              uint32_t height, float x, float y);

}  // namespace quorvane::effects
