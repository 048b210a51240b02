// Linear RGBA field passes (linear_rgba_field.wgsl): blurs and resizes of fields of one
// vec4<f32> a pixel in storage buffers of max(16, W x H x 16) bytes. Each pass creates its
// own buffers and encoder and submits at once; the queue orders a chain.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct LinearFieldBlurParams {
  uint32_t width = 0, height = 0, radius = 0, axis = 0;
};
struct LinearFieldDirectionalParams {
  uint32_t width = 0, height = 0, radius = 0, _pad0 = 0;
  float dx = 0, dy = 0, _pad1 = 0, _pad2 = 0;
};
struct LinearFieldResizeParams {
  uint32_t src_width = 0, src_height = 0, dst_width = 0, dst_height = 0;
  uint32_t scale_x = 1, scale_y = 1, _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(LinearFieldBlurParams) == 16 && sizeof(LinearFieldDirectionalParams) == 32 &&
              sizeof(LinearFieldResizeParams) == 32);

struct LinearRgbaFieldPipelines {
  BindGroupLayoutHandle blur_layout;    // quorvane.gpu.linear_rgba_field.blur.bgl
  BindGroupLayoutHandle resize_layout;  // quorvane.gpu.linear_rgba_field.resize.bgl
  ComputePipelineHandle blur, directional, downsample, upsample;
};
std::expected<LinearRgbaFieldPipelines, std::string> build_linear_rgba_field_pipelines(
    const GpuContext& context);

enum class LinearFieldResize : uint8_t { downsample, upsample };

// A new field of dst_width x dst_height. Callers reduce by an integer factor F with
// (W, H, ceil(W / F), ceil(H / F), F, F) and return with (w, h, W, H, 1, 1).
LayerBuffer encode_linear_rgba_field_resize_pass(const LinearRgbaFieldPipelines& set,
                                                 const GpuContext& context,
                                                 const LayerBuffer& input,
                                                 const LinearFieldResizeParams& params,
                                                 LinearFieldResize which);
LayerBuffer encode_linear_rgba_field_axis_pass(const LinearRgbaFieldPipelines& set,
                                               const GpuContext& context, const LayerBuffer& input,
                                               uint32_t width, uint32_t height, uint32_t radius,
                                               uint32_t axis, std::span<const float> weights);
LayerBuffer encode_linear_rgba_field_directional_pass(const LinearRgbaFieldPipelines& set,
                                                      const GpuContext& context,
                                                      const LayerBuffer& input, uint32_t width,
                                                      uint32_t height, uint32_t radius, float dx,
                                                      float dy, std::span<const float> weights);

}  // namespace quorvane::gpu
