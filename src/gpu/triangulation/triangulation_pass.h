// The triangulation effect's GPU pass: one invocation a pixel walks the triangle records
// (first point, second point, third point, centroid; eight floats each) in order.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/layer_buffer.h"

namespace quorvane::gpu {

// The 80-byte uniform block and the records as the effect prepares them; the output a new
// buffer of max(W × H × 4, 4) bytes. Runs on the shared context; the error text of a missing
// GPU or a rejected program.
std::expected<LayerBuffer, std::string> encode_triangulation(std::span<const uint8_t, 80> params,
                                                             std::span<const std::array<float, 8>> triangles,
                                                             const LayerBuffer& input);

}  // namespace quorvane::gpu
