/*
 * Takes a frame through a multi-level forward transform, a smear and the inverse transform, then
 * writes the result to a new layer. Two plane buffers swap roles after each transform or smear
 * pass, and a flag in the pass's own uniform block says which one is the input. Everything is
 * recorded into one encoder, and the inverse passes must mirror the forward ones exactly, in sizes
 * as well as order.
 */
#include "gpu/glitch/wavelet_smear_pass.h"

#include <algorithm>
#include <array>
#include <vector>

#include "gpu/glitch/glitch_rows.h"
#include "gpu/resize/resize_pass.h"
#include "gpu/webgpu_api.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/glitch/wavelet_smear.wgsl.inc"
    ;
constexpr std::string_view kStem = "wavelet_smear";

// Position is the binding number; the list in the pass lambda follows the same order.
constexpr BindingKind kBindings[] = {BindingKind::Uniform,          BindingKind::Uniform,
                                     BindingKind::ReadStorage,      BindingKind::ReadWriteStorage,
                                     BindingKind::ReadWriteStorage, BindingKind::ReadWriteStorage};
// Same order as the slots in shared_wavelet_smear_pipelines, which pairs the two by index.
constexpr std::string_view kEntries[] = {"load", "fwd_row", "fwd_col", "smear", "inv_col", "inv_row", "store"};

struct PassParams {
  uint32_t active_w, active_h, level, in_is_a;
};
static_assert(sizeof(PassParams) == 16);
}  // namespace

void build_wavelet_smear_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, kStem, kWgsl, kBindings, kEntries);
}

std::expected<WaveletSmearPipelines, std::string> shared_wavelet_smear_pipelines() {
  WaveletSmearPipelines out;
  std::shared_ptr<const PassPipeline>* slots[] = {&out.load,    &out.fwd_row, &out.fwd_col, &out.smear,
                                                  &out.inv_col, &out.inv_row, &out.store};
  if (auto got = shared_row_pipelines(kStem, kEntries, slots); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return out;
}

LayerBuffer encode_wavelet_smear(const WaveletSmearPipelines& pipelines, const GpuContext& context,
                                 const WaveletSmearGlobalParams& params, const LayerBuffer& input) {
  const uint32_t w = params.width, h = params.height;
  const uint64_t size = frame_buffer_size(w, h);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  // 12 bytes a pixel in each plane buffer, computed in 64 bits. The floor of 16 matters for tiny
  // or empty frames: 1 by 1 needs 12 and gets 16.
  const uint64_t planes = std::max<uint64_t>(uint64_t{12} * w * h, 16);
  BufferHandle buf_a = make_gpu_buffer(context, planes, wgpu::BufferUsage::Storage,
                                       gpu_label(kStem, "buf_a"));
  BufferHandle buf_b = make_gpu_buffer(context, planes, wgpu::BufferUsage::Storage,
                                       gpu_label(kStem, "buf_b"));
  BufferHandle global = make_uniform(context, params, gpu_label(kStem, "global"));
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  // Hold every pass's uniform block and bind group until the encoder has been submitted.
  std::vector<BufferHandle> blocks;
  std::vector<BindGroupHandle> groups;
  const uint32_t gx = workgroups_16(w), gy = workgroups_16(h);
  // Records one pass with a fresh uniform block, as the passes run after recording and each needs
  // its own size, level and flag. Both plane buffers are bound writable each time, so changing
  // direction needs only the flag, not another layout.
  auto pass = [&](const std::shared_ptr<const PassPipeline>& pipeline, PassParams pp, uint32_t gz) {
    blocks.push_back(make_uniform(context, pp, gpu_label(kStem, "pp")));
    groups.push_back(bind_buffers(context, pipelines.load->layout.get(), gpu_label(kStem, "bg"),
                                  {global.get(), blocks.back().get(), input.get(), buf_a.get(),
                                   buf_b.get(), out.get()}));
    wgpu::WGPUComputePassDescriptor desc{};
    const std::string label = gpu_label(kStem, "pass");
    desc.label = wgpu::to_view(label);
    ComputePassHandle p(wgpu::api().CommandEncoderBeginComputePass(encoder.get(), &desc));
    wgpu::api().ComputePassEncoderSetPipeline(p.get(), pipeline->pipeline.get());
    wgpu::api().ComputePassEncoderSetBindGroup(p.get(), 0, groups.back().get(), 0, nullptr);
    // An empty frame still opens and closes the pass but dispatches nothing.
    if (gx != 0 && gy != 0) wgpu::api().ComputePassEncoderDispatchWorkgroups(p.get(), gx, gy, gz);
    wgpu::api().ComputePassEncoderEnd(p.get());
  };
  const uint32_t levels = std::clamp(params.levels, 1u, 3u);
  // Size of each level's input, halved and rounded up so odd edges are kept: a 5 by 3 frame gives
  // 5 by 3, 3 by 2 and 2 by 1. The inverse passes reuse these sizes, since 5 cannot be recovered
  // from 3 alone.
  std::array<uint32_t, 3> aw{}, ah{};
  for (uint32_t l = 0, cw = w, ch = h; l < levels; ++l) {
    aw[l] = cw;
    ah[l] = ch;
    cw = std::max((cw + 1) / 2, 1u);
    ch = std::max((ch + 1) / 2, 1u);
  }
  // The input flag for the next pass, flipped after each pass between load and store. That is 4L +
  // 1 flips, an odd number, so store gets 0 at any level count. With one level the passes from
  // fwd_row on see 1, 0, 1, 0, 1, 0.
  uint32_t f = 1;
  pass(pipelines.load, {w, h, 0, 1}, 1);
  for (uint32_t l = 0; l < levels; ++l) {
    pass(pipelines.fwd_row, {aw[l], ah[l], l, f}, 3);
    f ^= 1;
    pass(pipelines.fwd_col, {aw[l], ah[l], l, f}, 3);
    f ^= 1;
  }
  pass(pipelines.smear, {w, h, 0, f}, 3);
  f ^= 1;
  // Coarsest level first, and columns before rows, undoing the forward order. The test comes
  // before the decrement takes effect, so the unsigned index visits 2, 1, 0 for three levels and
  // then stops.
  for (uint32_t l = levels; l-- > 0;) {
    pass(pipelines.inv_col, {aw[l], ah[l], l, f}, 3);
    f ^= 1;
    pass(pipelines.inv_row, {aw[l], ah[l], l, f}, 3);
    f ^= 1;
  }
  pass(pipelines.store, {w, h, 0, f}, 1);
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
