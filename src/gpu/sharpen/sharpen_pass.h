// The sharpen pass (sharpen.wgsl): an unsharp mask of a layer buffer. The input is blurred
// with the RGBA blur across and then down (the caller's radius and weights), and the
// composite writes input + amount x (input - blurred) where the difference reaches the
// threshold. Three submissions in all.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct SharpenParams {
  uint32_t width = 0, height = 0, _pad0 = 0, _pad1 = 0;
  float amount = 0, threshold = 0, _pad2 = 0, _pad3 = 0;
};
static_assert(sizeof(SharpenParams) == 32);

std::expected<PassPipeline, std::string> build_sharpen_pipeline(const GpuContext& context);

// "gpu_sharpen_to_buffer: zero-sized input" for an empty frame; the context's and the
// pipelines' error texts unchanged.
std::expected<LayerBuffer, std::string> encode_sharpen(uint32_t width, uint32_t height,
                                                       uint32_t radius,
                                                       std::span<const float> weights,
                                                       float amount, uint8_t threshold,
                                                       const LayerBuffer& input);

// CPU bytes in and out: an empty frame gives empty bytes; a length other than W x H x 4
// fails with "gpu_sharpen: input N bytes does not match WxH RGBA (M bytes)".
std::expected<Bytes, std::string> run_sharpen(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, uint32_t radius,
                                              std::span<const float> weights, float amount,
                                              uint8_t threshold);

}  // namespace quorvane::gpu
