/*
 * Warps a frame through a triangle mesh in a compute shader, helped by a tile index built on the
 * CPU. The index lists, for each tile, the triangles whose enlarged bounding box touches it. The
 * encode function builds and uploads that index together with the triangles, then records the pass
 * without submitting. The standalone run wraps it with upload, submission and readback, in that
 * order.
 */
#include "gpu/puppet_warp/puppet_warp_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/puppet_warp/puppet_warp.wgsl.inc"
    ;

// This order is the binding order and must match the buffer list in encode_puppet_warp:
// parameters, source, output, triangles, tiles.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage, BindingKind::ReadStorage,
                                     BindingKind::ReadStorage};

uint32_t saturate_u32(float v) {
  // The negated test also catches NaN, which becomes 0 like negative values. Together with the
  // upper check it keeps the cast in range, since converting an out-of-range float to an integer
  // is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

}  // namespace

std::vector<uint32_t> puppet_warp_tile_index(uint32_t width, uint32_t height,
                                             std::span<const PuppetWarpTriangle> triangles) {
  // Rounds up so a partial tile counts: a width of 33 gives 2 tiles. A width of 0 still gives 1,
  // which keeps `tiles_x - 1` below from wrapping.
  const uint32_t tiles_x = std::max((width + 31) / 32, 1u);
  const uint32_t tiles_y = std::max((height + 31) / 32, 1u);
  const size_t tile_count = static_cast<size_t>(tiles_x) * tiles_y;
  std::vector<std::vector<uint32_t>> lists(tile_count);
  // The margin grows with the longer side: 1920 pixels give 0.384 + 0.01 = 0.394. A triangle
  // ending at x = 31.8 then reaches 32.194 and is listed in the next tile too.
  const float grow = static_cast<float>(std::max(width, height)) * 0.0002f + 0.01f;
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  for (size_t i = 0; i < triangles.size(); ++i) {
    const PuppetWarpTriangle& t = triangles[i];
    const float xs[3] = {t[0], t[2], t[4]}, ys[3] = {t[1], t[3], t[5]};
    float min_x = std::numeric_limits<float>::infinity(), max_x = -min_x;
    float min_y = min_x, max_y = -min_x;
    for (int k = 0; k < 3; ++k) {
      // NaN coordinates are left out of the box. If all three are NaN on an axis, the minimum
      // stays at infinity and the off-frame test below drops the triangle.
      if (!std::isnan(xs[k])) min_x = std::min(min_x, xs[k]), max_x = std::max(max_x, xs[k]);
      if (!std::isnan(ys[k])) min_y = std::min(min_y, ys[k]), max_y = std::max(max_y, ys[k]);
    }
    min_x -= grow, min_y -= grow, max_x += grow, max_y += grow;
    if (min_x >= fw || min_y >= fh || max_x < 0 || max_y < 0) continue;
    const uint32_t tx0 = std::min(saturate_u32(std::floor(std::max(min_x, 0.0f))) / 32, tiles_x - 1);
    // The clamp keeps a box that runs past the right edge within the last column. In a frame 100
    // pixels wide and high, a box from x = 30 to 70 covers columns 0 to 2.
    const uint32_t tx1 = std::min(saturate_u32(std::floor(std::max(max_x, 0.0f))) / 32, tiles_x - 1);
    const uint32_t ty0 = std::min(saturate_u32(std::floor(std::max(min_y, 0.0f))) / 32, tiles_y - 1);
    const uint32_t ty1 = std::min(saturate_u32(std::floor(std::max(max_y, 0.0f))) / 32, tiles_y - 1);
    for (uint32_t ty = ty0; ty <= ty1; ++ty) {
      for (uint32_t tx = tx0; tx <= tx1; ++tx) {
        // Triangles are visited in input order, so each tile's list is ascending, and one triangle
        // may appear in several tiles.
        lists[static_cast<size_t>(ty) * tiles_x + tx].push_back(static_cast<uint32_t>(i));
      }
    }
  }
  std::vector<uint32_t> index(tile_count * 2);
  for (size_t k = 0; k < tile_count; ++k) {
    // The start is an absolute word position that counts the header. Two tiles with lists {0, 1}
    // and {1} give 4, 2, 6, 1, then 0, 1, 1.
    index[k * 2] = static_cast<uint32_t>(index.size());
    index[k * 2 + 1] = static_cast<uint32_t>(lists[k].size());
    index.insert(index.end(), lists[k].begin(), lists[k].end());
  }
  return index;
}

void build_puppet_warp_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "puppet_warp", kWgsl, kBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_puppet_warp_pipeline() {
  return registry_pass_pipeline("puppet_warp");
}

LayerBuffer encode_puppet_warp(const PassPipeline& record, const GpuContext& context,
                               wgpu::WGPUCommandEncoder encoder, const PuppetWarpPassParams& params,
                               std::span<const PuppetWarpTriangle> triangles,
                               const LayerBuffer& input) {
  const std::vector<uint32_t> tiles =
      puppet_warp_tile_index(params.width, params.height, triangles);
  const PuppetWarpTriangle zero{};
  // An empty mesh binds one zero triangle, as a storage binding cannot be empty. The tile lists
  // are built from the real span, so they do not mention it.
  const std::span<const PuppetWarpTriangle> bound =
      triangles.empty() ? std::span<const PuppetWarpTriangle>(&zero, 1) : triangles;
  const uint64_t out_size = frame_buffer_size(params.width, params.height);
  BufferHandle out = make_gpu_buffer(context, out_size, kLayerUsage,
                                     gpu_label("puppet_warp", "out"));
  BufferHandle block = make_uniform(context, params, gpu_label("puppet_warp", "params"));
  BufferHandle tri = make_storage_with(context, bound, gpu_label("puppet_warp", "triangles"));
  BufferHandle tile = make_storage_with(context, std::span<const uint32_t>(tiles),
                                        gpu_label("puppet_warp", "tiles"));
  BindGroupHandle group =
      bind_buffers(context, record.layout.get(), gpu_label("puppet_warp", "bg"),
                   {block.get(), input.get(), out.get(), tri.get(), tile.get()});
  record_compute_pass(encoder, gpu_label("puppet_warp", "pass"), record.pipeline.get(),
                      group.get(), workgroups_16(params.width), workgroups_16(params.height));
  return LayerBuffer(std::move(out), out_size);
}

std::expected<std::vector<uint8_t>, std::string> run_puppet_warp_gpu(
    const PassPipeline& record, const GpuContext& context, const PuppetWarpPassParams& params,
    std::span<const PuppetWarpTriangle> triangles, std::span<const uint8_t> pixels) {
  // Leaves before any GPU object is created, so no zero-sized frame buffer is requested.
  if (params.width == 0 || params.height == 0 || params.triangle_count == 0) {
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
  }
  if (auto fits = check_frame_binding(context, "puppet_warp", params.width, params.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  LayerBuffer input = upload_layer_buffer(context, pixels);
  CommandEncoderHandle encoder = make_encoder(context, gpu_label("puppet_warp", "enc"));
  LayerBuffer out = encode_puppet_warp(record, context, encoder.get(), params, triangles, input);
  // The output has no content until this submission, so the readback must follow it.
  submit_encoder(context, std::move(encoder));
  return download_layer_buffer(context, out, out.size(), params.width, params.height);
}

}  // namespace quorvane::gpu
