// The optics glow program (optics_glow.wgsl) and the pass graphs of bloom, halation and the
// anamorphic flare over it. Each graph reads a packed RGBA8 frame buffer into scalar f32
// light fields, blurs them (at a reduced working resolution where the blur is wide, with
// the scalar resize passes of scalar_resize.wgsl) and composites the light back; alpha
// passes through. Every pass is its own submission. The plans come from the optics effects.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/linear_rgba_field/linear_rgba_field.h"

namespace quorvane::gpu {

// The program's 48-byte uniform; every entry point reads the subset it needs.
struct GlowParams {
  uint32_t width = 0, height = 0;
  uint32_t mode_id = 0;        // composite: 0 diffusion, 1 halation, 2 bloom, 3 anamorphic, 4 core/tail
  uint32_t quality_model = 0;  // bright pass: 0 smoothstep knee, 1 highlight excess
  float threshold = 0, falloff = 0, intensity = 0, veil_w = 0;
  float tint_r = 0, tint_g = 0, tint_b = 0, softness = 0;
};
static_assert(sizeof(GlowParams) == 48);

struct ScalarResizeParams {
  uint32_t src_width = 0, src_height = 0, dst_width = 0, dst_height = 0;
  uint32_t factor_x = 1, factor_y = 1, _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(ScalarResizeParams) == 32);

struct BloomOctave {
  std::vector<float> weights;  // 2 radius + 1 taps summing to 1
  float sigma = 0;             // working pixels
  int32_t radius = 1;
  float weight = 0;            // share of the octave in the accumulated light
};

// Octaves cascade: octave i blurs the result of octave i - 1.
struct BloomGpuPlan {
  std::vector<BloomOctave> octaves;
  float intensity = 0, threshold = 0, softness = 0;
  std::array<float, 3> tint{1, 1, 1};  // sRGB 0..1
  uint32_t downsample = 1;             // block factor 1, 2, 4 or 8 of the working grid
};

struct HalationGpuPlan {
  float intensity = 0, threshold = 0, falloff = 1;
  float red_sigma = 0.5f, green_blue_sigma = 0.5f;
  uint32_t red_downsample = 1, green_blue_downsample = 1;
  std::array<float, 3> tint{1, 1, 1};
};

struct AnamorphicFlareGpuPlan {
  float intensity = 0, threshold = 0, falloff = 1;
  float sigma_along = 0.5f, sigma_across = 0.5f;
  float angle = 0;  // radians
  uint32_t downsample = 1;
  std::array<float, 3> tint{1, 1, 1};
  bool horizontal = true;  // within half a degree of 0 modulo 180
};

// Glow: an oriented core and a round tail of the highlight.
struct GlowGpuPlan {
  float intensity = 0, threshold = 0;
  float knee = 1;  // 1..4, 4 the hardest
  float core_sigma_along = 0.6f, core_sigma_across = 0.6f, tail_sigma = 0.6f;
  float angle = 0;  // radians
  uint32_t core_downsample = 1, tail_downsample = 1;
  std::array<float, 3> tint{1, 1, 1};
};

struct DiffusionGlowGpuPlan {
  float intensity = 0, threshold = 0, falloff = 1;
  float core_sigma = 0.5f, tail_sigma = 1.5f;
  uint32_t core_downsample = 1, tail_downsample = 1;
  float tail_share = 0.35f;  // 0.35..1
};

struct OpticsGlowPipelines {
  PassPipeline bright_mask, bright_pass, accumulate, composite;
  PassPipeline enhanced_highlight, enhanced_composite;
  // Second references to the records of other rows: the linear fields and the scalar blurs
  // of group "core", the scalar resize of group "scalar_resize".
  LinearRgbaFieldPipelines linear_field;
  PassPipeline resize_down, resize_up;
  PassPipeline scalar_blur, scalar_dir;
};

// The pipeline table row "scalar_resize": entry points `downsample` and `upsample` on one
// layout, kept in the registry's `pass_programs` as "scalar_resize.downsample" and
// "scalar_resize.upsample".
void build_scalar_resize_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The pipeline table row "optics_glow": the composed program "optics-glow" with its six
// pipelines, stored in `registry.optics_glow` with second references to the blur, linear
// field and scalar resize records of the rows before it.
void build_optics_glow_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The row's record in the shared registry (which lives as long as the process), or the
// registry's or the device's error text.
std::expected<const OpticsGlowPipelines*, std::string> shared_optics_glow_pipelines();

// The Gaussian of these graphs: r = ceil(3 sigma) (NaN 0, saturating), below 2 it is 1, at
// most 200; 2r + 1 weights exp(-i^2 / (2 sigma^2)) divided by their sum when it is above 0.
std::vector<float> optics_gaussian_kernel(float sigma);

// A field of width x height blurred by (sigma_x, sigma_y), on a grid reduced by the block
// factors (0 counts as 1) when either is above 1.
LayerBuffer encode_scalar_resize_chain(const GpuContext& context, const OpticsGlowPipelines& p,
                                       const LayerBuffer& field, uint32_t width, uint32_t height,
                                       float sigma_x, float sigma_y, uint32_t factor_x,
                                       uint32_t factor_y);

// `enhanced` selects the highlight-excess bright pass (else the smoothstep knee).
LayerBuffer encode_bloom(const GpuContext& context, const OpticsGlowPipelines& p,
                         const LayerBuffer& input, uint32_t width, uint32_t height,
                         const BloomGpuPlan& plan, bool enhanced);
LayerBuffer encode_halation(const GpuContext& context, const OpticsGlowPipelines& p,
                            const LayerBuffer& input, uint32_t width, uint32_t height,
                            const HalationGpuPlan& plan);
LayerBuffer encode_anamorphic_flare(const GpuContext& context, const OpticsGlowPipelines& p,
                                    const LayerBuffer& input, uint32_t width, uint32_t height,
                                    const AnamorphicFlareGpuPlan& plan);

LayerBuffer encode_glow(const GpuContext& context, const OpticsGlowPipelines& p,
                        const LayerBuffer& input, uint32_t width, uint32_t height,
                        const GlowGpuPlan& plan);
LayerBuffer encode_diffusion_glow(const GpuContext& context, const OpticsGlowPipelines& p,
                                  const LayerBuffer& input, uint32_t width, uint32_t height,
                                  const DiffusionGlowGpuPlan& plan);
// A round blur of a linear RGBA field on a grid reduced by `factor` (0 counts as 1).
LayerBuffer glow_field_passes(const GpuContext& context, const OpticsGlowPipelines& p,
                              const LayerBuffer& field, uint32_t width, uint32_t height,
                              float sigma_x, float sigma_y, uint32_t factor);

// CPU bytes of width x height x 4 through one graph on the shared context: upload, encode,
// download (zeros when the readback fails). The context's or the programs' error text.
using OpticsGraph = LayerBuffer (*)(const GpuContext&, const OpticsGlowPipelines&,
                                    const LayerBuffer&, uint32_t, uint32_t, const void*);
std::expected<Bytes, std::string> run_optics_graph(std::span<const uint8_t> pixels,
                                                   uint32_t width, uint32_t height,
                                                   OpticsGraph graph, const void* plan);
// The bloom runners: enhanced bright pass (`run_bloom`) or the legacy knee.
std::expected<Bytes, std::string> run_bloom(std::span<const uint8_t> pixels, uint32_t width,
                                            uint32_t height, const BloomGpuPlan& plan);
std::expected<Bytes, std::string> run_optics_bloom(std::span<const uint8_t> pixels,
                                                   uint32_t width, uint32_t height,
                                                   const BloomGpuPlan& plan);
std::expected<Bytes, std::string> run_halation_gpu(std::span<const uint8_t> pixels,
                                                   uint32_t width, uint32_t height,
                                                   const HalationGpuPlan& plan);
std::expected<Bytes, std::string> run_glow(std::span<const uint8_t> pixels, uint32_t width,
                                           uint32_t height, const GlowGpuPlan& plan);
std::expected<Bytes, std::string> run_diffusion_glow(std::span<const uint8_t> pixels,
                                                     uint32_t width, uint32_t height,
                                                     const DiffusionGlowGpuPlan& plan);
std::expected<Bytes, std::string> run_anamorphic_flare_gpu(std::span<const uint8_t> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const AnamorphicFlareGpuPlan& plan);

}  // namespace quorvane::gpu
