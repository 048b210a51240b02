// The shared per-pixel program (per_pixel.wgsl): about fifty simple effects as kernels of
// one compute program, chosen by `kernel_id` in the 160-byte `PerPixelParams` block.
//
// Bindings: 0 the block (uniform), 1 the input pixels, 2 the output pixels. Workgroups of
// 16 x 16; dispatch (ceil(W / 16), ceil(H / 16), 1). Kernels 41 and 46 run on the material
// pipeline (entry `material_main`), every other id on the main one (entry `main`). An id
// without a branch passes pixels through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/resident_batch.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

struct PerPixelParams {
  uint32_t kernel_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t _pad0 = 0;
  std::array<float, 4> params_a{}, params_b{}, params_c{}, params_d{}, params_e{}, params_f{},
      params_g{}, params_h{}, params_i{};
};
static_assert(sizeof(PerPixelParams) == 160);
static_assert(offsetof(PerPixelParams, params_a) == 16);
static_assert(offsetof(PerPixelParams, params_i) == 144);

// The kernel numbering shared by the program and every parameter builder; it must not move.
// Ids 2, 5 and 9 are unassigned; 8 is declared without a branch.
#define QV_PER_PIXEL_KERNELS(K)                                                                    \
  K(CHROMATIC_ABERRATION, 0) K(DISTORTION, 1) K(MIRROR_TILE, 3) K(RGB_SHIFT, 4)                    \
  K(FILM_GRAIN, 6) K(SLIT_SCAN, 7) K(LIQUIFY, 8) K(TEXTURE_DISPLACEMENT, 10) K(LUMA_KEY, 11)       \
  K(SHATTER, 12) K(GLASS_TILES, 13) K(CELLS_DISPLACEMENT, 14) K(REEDED_GLASS, 15)                  \
  K(DATAMOSH, 16) K(TINY_PLANET, 17) K(DROSTE, 18) K(MOSAIC, 19) K(BIT_CRUSH, 20)                  \
  K(GLITCH_BLOCKS, 21) K(CHANNEL_SWAP, 22) K(BIT_PLANE, 23) K(CHROMA_CRUSH, 24)                    \
  K(POSTERIZE_GLITCH, 25) K(HSV_DESYNC, 26) K(BYTE_STRIDE, 27) K(BROKEN_SCAN, 28)                  \
  K(TELETEXT, 29) K(SPECTRAL_BARCODE, 30) K(NOISE, 31) K(COLOR_KEY, 32) K(SHAPE_GRID, 33)          \
  K(FILTER, 34) K(SPOT_LIGHT, 35) K(LIGHT_ELEVATION, 36) K(DATA_MASK, 37) K(FROSTED_GLASS, 38)     \
  K(CAUSTIC_GLASS, 39) K(CRYSTAL_FACETS, 40) K(PLASTIC_WRAP, 41) K(SCRATCHED_GLASS, 42)            \
  K(SHATTER_3D, 43) K(BROKEN_GLASS_3D, 44) K(PAPER_FOLD, 45) K(CRACKED_ICE, 46)                    \
  K(SIXTEEN_BIT_GRID, 47) K(MATERIAL_FX, 48) K(GREYSCALE, 49) K(MORPHOGENESIS, 50)

enum class KernelId : uint32_t {
#define QV_KERNEL_ENUM(name, id) KERNEL_##name = id,
  QV_PER_PIXEL_KERNELS(QV_KERNEL_ENUM)
#undef QV_KERNEL_ENUM
};

struct KernelRow {
  std::string_view constant;  // "KERNEL_GREYSCALE"
  uint32_t id;
};
inline constexpr KernelRow kKernelTable[] = {
#define QV_KERNEL_ROW(name, id) {"KERNEL_" #name, id},
    QV_PER_PIXEL_KERNELS(QV_KERNEL_ROW)
#undef QV_KERNEL_ROW
};

// A zeroed block with the kernel and the frame size.
PerPixelParams per_pixel_params(KernelId kernel, uint32_t width, uint32_t height);
// True for 41 (plastic wrap) and 46 (cracked ice), which run on `material_main`.
bool uses_material_pipeline(uint32_t kernel_id);

// The program's record: two pipelines on one layout.
struct PerPixelPipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle main;      // quorvane.gpu.per_pixel.pipeline
  ComputePipelineHandle material;  // quorvane.gpu.per_pixel.material_pipeline
};
// The pipeline table row "per_pixel": module `shader`, layout `bgl`, pipeline layout `pl`,
// pipelines `pipeline` (main) and `material_pipeline` (material_main); stored in
// `registry.per_pixel`.
void build_per_pixel_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The row's record in the shared registry (which lives as long as the process), or the
// registry's or the device's error text.
std::expected<const PerPixelPipelines*, std::string> shared_per_pixel_pipelines();

// `body` behind the "per-pixel-block" fragment (PerPixelParams and the bindings of the block,
// the input and the output pixels), for every program that reads the per-pixel block.
std::string with_per_pixel_block(std::string_view name, std::string_view body);

// Records one pass into `encoder` and returns its output (`quorvane.gpu.per_pixel.out`).
LayerBuffer encode_per_pixel_pass(const PerPixelPipelines& pipelines, const GpuContext& context,
                                  wgpu::WGPUCommandEncoder encoder, const PerPixelParams& params,
                                  const LayerBuffer& input);
// Its own encoder `quorvane.gpu.per_pixel.enc`, submitted at once.
LayerBuffer encode_per_pixel_standalone(const PerPixelPipelines& pipelines,
                                        const GpuContext& context, const PerPixelParams& params,
                                        const LayerBuffer& input);
// Recorded into the open resident batch, which is submitted at its 32nd pass. The output's
// contents exist once the batch has been submitted.
LayerBuffer encode_per_pixel_resident(const PerPixelPipelines& pipelines,
                                      const GpuContext& context, ResidentBatch& batch,
                                      const PerPixelParams& params, const LayerBuffer& input);

// The CPU-bytes runner: upload, one pass, readback. An empty frame gives empty bytes; a
// length other than W x H x 4 fails with "gpu_per_pixel: input N bytes does not match WxH
// RGBA (M bytes)"; no GPU gives the context's or the registry's error text; a frame larger
// than the device's largest storage binding fails (see check_frame_binding). A failed
// readback is logged once and gives a copy of the input (the effect is skipped this frame);
// while the thread renders for an export (thread_frame_use) it gives the readback error.
std::expected<Bytes, std::string> run_per_pixel_kernel(const PerPixelParams& params,
                                                       std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
