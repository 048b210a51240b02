// Render targets and render passes: colour targets (RGBA8 or RGBA16F, one or four samples
// with a single-sample resolve), depth targets, sampled textures uploaded from packed
// pixels, samplers, render pipelines, and reading a target back into packed pixels.
//
// Labels follow the pass labels (`quorvane.gpu.<stem>.<object>`). Every creation that can
// be rejected runs inside the device's validation and internal error scopes and returns the
// device's message instead of an unusable object. Nothing here waits for the GPU except the
// readbacks.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"

namespace quorvane::gpu {

using TextureHandle = GpuHandle<wgpu::WGPUTexture, &wgpu::Api::TextureRelease>;
using TextureViewHandle = GpuHandle<wgpu::WGPUTextureView, &wgpu::Api::TextureViewRelease>;
using SamplerHandle = GpuHandle<wgpu::WGPUSampler, &wgpu::Api::SamplerRelease>;
using RenderPipelineHandle = GpuHandle<wgpu::WGPURenderPipeline, &wgpu::Api::RenderPipelineRelease>;
using RenderPassHandle =
    GpuHandle<wgpu::WGPURenderPassEncoder, &wgpu::Api::RenderPassEncoderRelease>;

enum class ColorTargetFormat { Rgba8, Rgba16Float };
wgpu::WGPUEnum texture_format(ColorTargetFormat format);
inline constexpr wgpu::WGPUEnum kDepthFormat = wgpu::TextureFormat::Depth32Float;

// A texture and its whole view.
struct TextureAndView {
  TextureHandle texture;
  TextureViewHandle view;
};

// A colour target of W x H. With one sample the pass draws into `result`; with four it
// draws into `multisampled` and resolves into `result` at the end of the pass. `result`
// can be copied from and sampled.
struct ColorTarget {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t samples = 1;
  ColorTargetFormat format = ColorTargetFormat::Rgba8;
  TextureAndView result;
  TextureAndView multisampled;
  wgpu::WGPUTextureView attachment() const;
  wgpu::WGPUTextureView resolve_target() const;
};

// A depth target (32-bit float) of W x H with the colour target's sample count.
struct DepthTarget {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t samples = 1;
  TextureAndView depth;
};

// A 2D texture of one mip level and its whole view, labelled `label` (sizes not checked).
std::expected<TextureAndView, std::string> make_texture(const GpuContext& context, uint32_t width,
                                                        uint32_t height, wgpu::WGPUEnum format,
                                                        wgpu::WGPUFlags usage, uint32_t samples,
                                                        const std::string& label);

// Sizes must be 1..the device's largest 2D texture; samples 1 or 4.
std::expected<ColorTarget, std::string> make_color_target(const GpuContext& context, uint32_t width,
                                                          uint32_t height, ColorTargetFormat format,
                                                          uint32_t samples, std::string_view stem);
std::expected<DepthTarget, std::string> make_depth_target(const GpuContext& context, uint32_t width,
                                                          uint32_t height, uint32_t samples,
                                                          std::string_view stem);

// An RGBA8 texture holding `packed` (one 32-bit pixel each, red in the low byte, W * H of
// them), for sampling.
std::expected<TextureAndView, std::string> upload_rgba8_texture(const GpuContext& context,
                                                                uint32_t width, uint32_t height,
                                                                std::span<const uint32_t> packed,
                                                                std::string_view stem);

// A clamp-to-edge sampler, bilinear or nearest.
SamplerHandle make_sampler(const GpuContext& context, bool linear, std::string_view label);

// What one binding holds; visible to the vertex and fragment stages unless `visibility`
// says otherwise (read-write storage only in compute layouts).
enum class RenderBinding {
  Uniform,
  ReadStorage,
  ReadWriteStorage,
  FloatTexture,
  UnfilterableFloatTexture,
  FilteringSampler
};
std::expected<BindGroupLayoutHandle, std::string> make_render_bind_group_layout(
    const GpuContext& context, std::string_view label, std::span<const RenderBinding> bindings,
    wgpu::WGPUFlags visibility = wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment);

// Runs `create` inside the device's validation and internal-error scopes; the device's
// first message, or empty when it accepted everything.
std::string watch_gpu_creation(const GpuContext& context, const std::function<void()>& create);
// One entry of a render bind group: a whole buffer, a texture view or a sampler.
struct RenderBindEntry {
  uint32_t binding = 0;
  wgpu::WGPUBuffer buffer = nullptr;
  wgpu::WGPUTextureView view = nullptr;
  wgpu::WGPUSampler sampler = nullptr;
};
BindGroupHandle make_render_bind_group(const GpuContext& context, wgpu::WGPUBindGroupLayout layout,
                                       std::string_view label,
                                       std::initializer_list<RenderBindEntry> entries);

// The state of one render pipeline: one colour target, optional depth test.
struct RenderProgram {
  // A module of the caller's (then `wgsl` is unused), e.g. one shared by several pipelines.
  wgpu::WGPUShaderModule module = nullptr;
  std::string_view wgsl;
  std::string_view vertex_entry = "vs_main";
  std::string_view fragment_entry = "fs_main";
  std::span<const wgpu::WGPUVertexBufferLayout> vertex_buffers;
  wgpu::WGPUEnum topology = wgpu::PrimitiveTopology::TriangleList;
  ColorTargetFormat color_format = ColorTargetFormat::Rgba8;
  std::optional<wgpu::WGPUBlendState> blend;
  bool depth_test = false;
  bool depth_write = true;
  wgpu::WGPUEnum depth_compare = wgpu::CompareFunction::Less;
  uint32_t samples = 1;
  std::span<const wgpu::WGPUBindGroupLayout> bind_group_layouts;
  // False: the colour target is left as it is (a depth-only draw inside a colour pass).
  bool color_writes = true;
  // No fragment stage and no colour target: a pipeline for a depth-only pass.
  bool depth_only = false;
};

// Premultiplied "over": colour and alpha = src + dst * (1 - src alpha).
wgpu::WGPUBlendState premultiplied_over_blend();
// Additive: colour and alpha = src + dst.
wgpu::WGPUBlendState additive_blend();

// A module `quorvane.gpu.<stem>.shader` from the program's text.
std::expected<ShaderModuleHandle, std::string> build_shader_module(const GpuContext& context,
                                                                  std::string_view stem,
                                                                  std::string_view wgsl);

// The pipeline `quorvane.gpu.<stem>.pipeline` (module `<stem>.shader` unless the program
// brings its own, layout `<stem>.pl`).
std::expected<RenderPipelineHandle, std::string> build_render_pipeline(const GpuContext& context,
                                                                       std::string_view stem,
                                                                       const RenderProgram& program);

// How a pass starts: cleared to `color` (or keeping what the target holds), depth cleared
// to `depth`.
struct RenderPassStart {
  std::array<double, 4> color{0.0, 0.0, 0.0, 0.0};
  bool keep_color = false;
  float depth = 1.0f;
  // Keep the depth the target holds instead of clearing it.
  bool keep_depth = false;
  // Store the depth and the multisampled colour at the end (a later pass loads them);
  // otherwise both are discarded and only the resolved colour stays.
  bool store = false;
  // The pass's timestamp writes (GPU pass timing), or none.
  const wgpu::WGPUPassTimestampWrites* timestamp_writes = nullptr;
};

// Records one render pass into the target (and depth target, when given); `draw` records
// the pass's commands, then the pass ends (resolving a multisampled target).
void record_render_pass(wgpu::WGPUCommandEncoder encoder, std::string_view label,
                        const ColorTarget& target, const DepthTarget* depth,
                        const RenderPassStart& start,
                        const std::function<void(wgpu::WGPURenderPassEncoder)>& draw);
// The same into a one-sample colour view of the caller's.
void record_render_pass(wgpu::WGPUCommandEncoder encoder, std::string_view label,
                        wgpu::WGPUTextureView color_view, const DepthTarget* depth,
                        const RenderPassStart& start,
                        const std::function<void(wgpu::WGPURenderPassEncoder)>& draw);

// Records one pass with only a depth attachment (cleared to `start.depth`, stored).
void record_depth_pass(wgpu::WGPUCommandEncoder encoder, std::string_view label,
                       wgpu::WGPUTextureView depth_view, const RenderPassStart& start,
                       const std::function<void(wgpu::WGPURenderPassEncoder)>& draw);

// Reads the target's result back. RGBA8: one packed pixel per entry, red in the low byte.
// RGBA16F: four floats per pixel. Fails on a target of the other format.
std::expected<std::vector<uint32_t>, std::string> read_back_rgba8_target(const GpuContext& context,
                                                                         const ColorTarget& target);
std::expected<std::vector<float>, std::string> read_back_rgba16f_target(const GpuContext& context,
                                                                        const ColorTarget& target);

// IEEE half to float (every value, subnormals, infinities and NaN included).
float half_to_float(uint16_t half);

}  // namespace quorvane::gpu
