#include "gpu/texture/texture_passes.h"

#include <cstring>
#include <memory>

#include "gpu/layer/pass_support.h"
#include "gpu/once_cell.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {
namespace {

constexpr std::string_view kCommon =
#include "gpu/texture/texture_common.wgsl.inc"
    ;

struct FamilyInfo {
  std::string_view stem;
  std::string_view wgsl;
};

constexpr FamilyInfo kFamilies[] = {
    {"checker_texture",
#include "gpu/texture/checker_texture.wgsl.inc"
    },
    {"voronoi_texture",
#include "gpu/texture/voronoi_texture.wgsl.inc"
    },
    {"gradient_texture",
#include "gpu/texture/gradient_texture.wgsl.inc"
    },
    {"perlin_texture",
#include "gpu/texture/perlin_texture.wgsl.inc"
    },
    {"worley_texture",
#include "gpu/texture/worley_texture.wgsl.inc"
    },
    {"plasma_texture",
#include "gpu/texture/plasma_texture.wgsl.inc"
    },
    {"white_noise_texture",
#include "gpu/texture/white_noise_texture.wgsl.inc"
    },
};

struct TexturePipeline {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle pipeline;
};
using PipelineOutcome = std::expected<std::shared_ptr<const TexturePipeline>, std::string>;

PipelineOutcome pipeline_of(const GpuContext& context, TextureFamily family) {
  static auto* cells = new OnceCell<PipelineOutcome>[std::size(kFamilies)];
  const auto index = static_cast<size_t>(family);
  return cells[index].get_or_build([&]() -> PipelineOutcome {
    const FamilyInfo& info = kFamilies[index];
    PipelineGroupBuilder b(context, info.stem);
    auto out = std::make_shared<TexturePipeline>();
    using K = BindingKind;
    const LayoutEntry entries[] = {{0, K::Uniform}, {1, K::ReadWriteStorage}, {2, K::Uniform}};
    const size_t count = family == TextureFamily::gradient ? 3 : 2;
    out->layout = b.bind_group_layout("bgl", std::span(entries, count));
    const wgpu::WGPUBindGroupLayout layouts[] = {out->layout.get()};
    auto pl = b.pipeline_layout("pl", layouts);
    auto module = b.module("shader", std::string(kCommon) + std::string(info.wgsl));
    out->pipeline = b.compute_pipeline("pipeline", pl, module, "main");
    auto done = b.finish();
    if (!done) return std::unexpected(done.error());
    return std::shared_ptr<const TexturePipeline>(std::move(out));
  });
}

}  // namespace

std::expected<LayerBuffer, std::string> encode_texture_pass(const GpuContext& context,
                                                            TextureFamily family,
                                                            std::span<const uint8_t> block,
                                                            std::span<const uint32_t> lut) {
  auto pipeline = pipeline_of(context, family);
  if (!pipeline) return std::unexpected(pipeline.error());
  uint32_t size[2];
  std::memcpy(size, block.data(), sizeof(size));
  const std::string_view stem = kFamilies[static_cast<size_t>(family)].stem;
  const uint64_t bytes = frame_buffer_size(size[0], size[1]);
  LayerBuffer out(make_gpu_buffer(context, bytes, kLayerUsage, gpu_label(stem, "out")), bytes);
  BufferHandle params = make_gpu_buffer_with(context, block, kUniformUsage, gpu_label(stem, "params"));
  BufferHandle table;
  BindGroupHandle group;
  if (family == TextureFamily::gradient) {
    table = make_gpu_buffer_with(context,
                                 std::span(reinterpret_cast<const uint8_t*>(lut.data()), lut.size_bytes()),
                                 kUniformUsage, gpu_label(stem, "lut"));
    group = bind_buffers(context, (*pipeline)->layout.get(), gpu_label(stem, "bg"),
                         {params.get(), out.get(), table.get()});
  } else {
    group = bind_buffers(context, (*pipeline)->layout.get(), gpu_label(stem, "bg"), {params.get(), out.get()});
  }
  CommandEncoderHandle enc = make_encoder(context, gpu_label(stem, "enc"));
  record_compute_pass(enc.get(), gpu_label(stem, "pass"), (*pipeline)->pipeline.get(), group.get(),
                      workgroups_16(size[0]), workgroups_16(size[1]));
  submit_encoder(context, std::move(enc));
  return out;
}

}  // namespace quorvane::gpu
