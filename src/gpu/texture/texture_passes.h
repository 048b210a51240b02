// The texture generators (checker and stripes, Voronoi, gradient ramp, Perlin fractal
// noise, Worley cellular noise, plasma, white noise): one compute pass each writes a fresh
// opaque frame of the block's size; none reads an input frame.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

enum class TextureFamily { checker, voronoi, gradient, perlin, worley, plasma, white_noise };

struct CheckerTextureBlock {
  uint32_t width = 0, height = 0, mode = 0, _pad0 = 0;
  float tile_size = 1.0f, angle_rad = 0.0f, phase = 0.0f, _pad2 = 0.0f;
  std::array<float, 4> color_a{0, 0, 0, 1}, color_b{1, 1, 1, 1};
};
static_assert(sizeof(CheckerTextureBlock) == 64);

struct VoronoiTextureBlock {
  uint32_t width = 0, height = 0, seed = 0, palette_mode = 0;
  float cell_size = 1.0f, jitter = 1.0f, saturation = 1.0f, lightness_floor = 0.0f;
  float phase = 0.0f, _pad0 = 0.0f, _pad1 = 0.0f, _pad2 = 0.0f;
};
static_assert(sizeof(VoronoiTextureBlock) == 48);

struct GradientTextureBlock {
  uint32_t width = 0, height = 0, mode = 0;
  float phase = 0.0f, start_x = 0.0f, start_y = 0.0f, end_x = 1.0f, end_y = 0.0f;
};
static_assert(sizeof(GradientTextureBlock) == 32);

struct PerlinTextureBlock {
  uint32_t width = 0, height = 0, octaves = 1, seed = 0;
  float feature_size = 1.0f, lacunarity = 2.0f, persistence = 0.5f, flow_off_x = 0.0f;
  float flow_off_y = 0.0f, phase = 0.0f, _pad2 = 0.0f, _pad3 = 0.0f;
};
static_assert(sizeof(PerlinTextureBlock) == 48);

struct WorleyTextureBlock {
  uint32_t width = 0, height = 0, seed = 0, mode = 0;
  float cell_size = 1.0f, jitter = 1.0f, phase = 0.0f, _pad1 = 0.0f;
};
static_assert(sizeof(WorleyTextureBlock) == 32);

struct PlasmaTextureBlock {
  uint32_t width = 0, height = 0, octaves = 1, seed = 0;
  float feature_size = 1.0f, color_phase = 0.0f, color_spread = 0.0f, saturation = 0.0f;
  float lightness = 0.0f, lacunarity = 2.0f, persistence = 0.5f, phase = 0.0f;
};
static_assert(sizeof(PlasmaTextureBlock) == 48);

struct WhiteNoiseTextureBlock {
  uint32_t width = 0, height = 0, seed = 0, color_mode = 0;
  float brightness_min = 0.0f, brightness_max = 1.0f, phase = 0.0f, _pad0 = 0.0f;
};
static_assert(sizeof(WhiteNoiseTextureBlock) == 32);

// The registry rows of the generators (groups "perlin_texture", "plasma_texture",
// "worley_texture", "voronoi_texture", "gradient_texture", "checker_texture",
// "white_noise_texture"; entry `main`).
void build_perlin_texture_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_plasma_texture_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_worley_texture_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_voronoi_texture_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_gradient_texture_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_checker_texture_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_white_noise_texture_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// Runs one generator with its block (width and height are its first two words); the
// gradient also takes its 256-entry colour table.
std::expected<LayerBuffer, std::string> encode_texture_pass(const GpuContext& context,
                                                            TextureFamily family,
                                                            std::span<const uint8_t> block,
                                                            std::span<const uint32_t> lut = {});

template <class Block>
std::expected<LayerBuffer, std::string> encode_texture(const GpuContext& context,
                                                       TextureFamily family, const Block& block,
                                                       std::span<const uint32_t> lut = {}) {
  return encode_texture_pass(context, family,
                             std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(Block)),
                             lut);
}

}  // namespace quorvane::gpu
