// The frequency modulation passes (modulation.wgsl): an optional stamp pass that writes a
// coverage mask of the carrier's stamps (or, radially, of its line profile), then a render
// pass that colours the carrier over the background or into alpha.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

struct ModulationParams {
  uint32_t width = 0, height = 0, major_x = 1, forward = 1;
  uint32_t n_lines = 0, mask_to_alpha = 0, color_mode = 0, color_source = 0;
  uint32_t carrier_shape = 0, broadcast_mode = 0, ray_count = 64, _pad0 = 0;
  float slope = 0.0f, line_off = 0.0f, omega = 0.0f, warp_strength = 0.0f;
  float line_density = 0.0f, phase_off = 0.0f, sharp = 1.0f, bright = 1.0f;
  float luma_floor = 0.0f, chroma_px = 0.0f, color_phase = 0.0f, color_scale = 1.0f;
  float color_contrast = 1.0f, cos_t = 1.0f, sin_t = 0.0f, scanline_offset = 0.0f;
  float pixels_per_line = 1.0f, pixel_size = 1.0f, center_x = 0.5f, center_y = 0.5f;
  std::array<float, 4> bg{0, 0, 0, 1};
  std::array<float, 4> line{1, 1, 1, 1};
};
static_assert(sizeof(ModulationParams) == 160);

using ModulationPalette = std::array<uint32_t, 256>;

// Which passes a block runs and their dispatch sizes.
enum class ModulationStamp { none, general, horizontal };
enum class ModulationRender { lines, linear_stamped_parallel };
struct ModulationPlan {
  ModulationStamp stamp = ModulationStamp::none;
  std::array<uint32_t, 2> stamp_groups{0, 0};
  ModulationRender render = ModulationRender::lines;
  std::array<uint32_t, 2> render_groups{0, 0};
};
ModulationPlan modulation_plan(const ModulationParams& p);
// The pass names of the plan's timer ("modulation", when GPU pass timing is on): the stamp
// pass ("stamp_general" or "stamp_horizontal_pixel") when one runs, then "render" or
// "linear_stamped_render".
std::vector<std::string_view> modulation_pass_names(const ModulationPlan& plan);

// The one-dimensional dispatch of `count` invocations in groups of `lanes`: (groups, 1), or
// (65535, ceil(groups / 65535)) past 65535 groups.
std::array<uint32_t, 2> modulation_groups(uint64_t count, uint32_t lanes);

// The registry row "modulation": one layout, the four entry points as "modulation.<entry>".
void build_modulation_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

std::expected<LayerBuffer, std::string> encode_modulation(const GpuContext& context,
                                                          const ModulationParams& params,
                                                          const ModulationPalette& palette,
                                                          const LayerBuffer& input);

}  // namespace quorvane::gpu
