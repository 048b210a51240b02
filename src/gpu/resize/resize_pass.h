// The ratio resize program (resize.wgsl) and the table rows of programs with several entry
// points over one bind group layout.
//
// Ratio resize: group `resize`, module `quorvane.gpu.resize.shader`, layout
// `quorvane.gpu.resize.bgl` (0 the 16-byte block `params`, 1 `input`, 2 `output`) and one
// pipeline per entry point, labelled by it (`quorvane.gpu.resize.downsample`, `.upsample`,
// `.nearest`), 16 x 16 workgroups, one invocation per output pixel.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

// A program whose entry points share one module and one bind group layout: module `shader`,
// layout `bgl` and `pl`, one pipeline per entry point labelled by the entry's name, all
// under the group's key. Each entry is kept in the registry's `pass_programs` under
// "<key>.<entry>" when the device accepts the whole group.
void build_entry_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry, std::string_view key,
                       std::string_view wgsl, std::span<const BindingKind> bindings,
                       std::span<const std::string_view> entries);

// The words of an entry group whose labels break the scheme: each is the label's part after
// the builder's prefix; an empty `pipeline` labels each pipeline by its entry's name.
struct EntryGroupLabels {
  std::string_view shader = "shader";
  std::string_view bgl = "bgl";
  std::string_view pl = "pl";
  std::string_view pipeline;
};
void build_entry_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry, std::string_view key,
                       std::string_view wgsl, std::span<const BindingKind> bindings,
                       std::span<const std::string_view> entries, const EntryGroupLabels& labels);

// The shared registry's pipeline of `entry` in group `key`, or the registry's error, or the
// device's text for the group.
std::expected<std::shared_ptr<const PassPipeline>, std::string> registry_entry_pipeline(std::string_view key,
                                                                                          std::string_view entry);

struct ResizeParams {
  uint32_t in_width = 0, in_height = 0, out_width = 0, out_height = 0;
};
static_assert(sizeof(ResizeParams) == 16);

// `downsample` averages the box [floor(o * s), ceil((o + 1) * s)) on each axis (s = in / out,
// at least one pixel, clipped to the source; meant for out <= in), `upsample` is bilinear at
// ((o + 0.5) * s - 0.5) with clamped neighbours, `nearest` copies the pixel at
// floor((o + 0.5) * s).
enum class ResizeMode : uint8_t { downsample, upsample, nearest };

// The table row of the ratio resize program (group "resize").
void build_resize_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// Records one resize of `input` (in_width x in_height) into `encoder`: output
// `quorvane.gpu.resize.out` of out_width x out_height. Every size is at least 1.
LayerBuffer encode_resize_pass(const PassPipeline& pipeline, const GpuContext& context,
                               wgpu::WGPUCommandEncoder encoder, const ResizeParams& params,
                               const LayerBuffer& input);

// The pipeline of a mode in the shared registry.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_resize_pipeline(ResizeMode mode);

}  // namespace quorvane::gpu
