/*
 * Generates procedural texture frames on the GPU, with one table of shader sources serving both
 * pipeline building and encoding. The family value indexes that table, and its stem is at once the
 * registry key and the prefix of the GPU labels. Encoding looks up the pipeline, reads the frame
 * size from the raw parameter block, then allocates, binds, records and submits a single pass. The
 * groups must therefore be registered under the same stems that encoding asks for.
 */
#include "gpu/texture/texture_passes.h"

#include <cstring>
#include <memory>
#include <string>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"
#include "gpu/resize/resize_pass.h"

namespace quorvane::gpu {
namespace {

// Placed in front of each family's own source, so names declared here are visible to all
// generators and must not be declared again in one of them.
constexpr std::string_view kCommon =
#include "gpu/texture/texture_common.wgsl.inc"
    ;

struct FamilyInfo {
  std::string_view stem;
  std::string_view wgsl;
};

// Rows must stay in the order of the TextureFamily enumerators, because the enum value is used
// directly as the index. A new family needs its row at the matching position.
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

constexpr std::string_view kEntry[] = {"main"};

void build_family_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry,
                        TextureFamily family) {
  using K = BindingKind;
  // The third slot is the gradient's colour table. Other families take only the first two entries,
  // so their bind groups must not supply a table.
  static constexpr BindingKind kBindings[] = {K::Uniform, K::ReadWriteStorage, K::Uniform};
  const FamilyInfo& info = kFamilies[static_cast<size_t>(family)];
  const size_t count = family == TextureFamily::gradient ? 3 : 2;
  build_entry_group(builder, registry, info.stem, std::string(kCommon) + std::string(info.wgsl),
                    std::span(kBindings, count), kEntry);
}

}  // namespace

// Pastes the family name into both the function name and the enumerator: perlin defines
// build_perlin_texture_group, which passes TextureFamily::perlin.
#define QV_TEXTURE_GROUP(family)                                                                   \
  void build_##family##_texture_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) { \
    build_family_group(builder, registry, TextureFamily::family);                                   \
  }
QV_TEXTURE_GROUP(perlin)
QV_TEXTURE_GROUP(plasma)
QV_TEXTURE_GROUP(worley)
QV_TEXTURE_GROUP(voronoi)
QV_TEXTURE_GROUP(gradient)
QV_TEXTURE_GROUP(checker)
QV_TEXTURE_GROUP(white_noise)
#undef QV_TEXTURE_GROUP

std::expected<LayerBuffer, std::string> encode_texture_pass(const GpuContext& context,
                                                            TextureFamily family,
                                                            std::span<const uint8_t> block,
                                                            std::span<const uint32_t> lut) {
  auto pipeline = registry_entry_pipeline(kFamilies[static_cast<size_t>(family)].stem, kEntry[0]);
  if (!pipeline) return std::unexpected(pipeline.error());
  uint32_t size[2];
  // The block arrives as untyped bytes, so the size is copied out rather than read through a cast
  // pointer. The block must hold at least 8 bytes and begin with width, then height, as all the
  // block structs do.
  std::memcpy(size, block.data(), sizeof(size));
  const std::string_view stem = kFamilies[static_cast<size_t>(family)].stem;
  // Checked before anything is allocated, so a frame that cannot be bound comes back as an error
  // text.
  if (auto fits = check_frame_binding(context, stem, size[0], size[1]); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const uint64_t bytes = frame_buffer_size(size[0], size[1]);
  LayerBuffer out(make_gpu_buffer(context, bytes, kLayerUsage, gpu_label(stem, "out")), bytes);
  BufferHandle params = make_gpu_buffer_with(context, block, kUniformUsage, gpu_label(stem, "params"));
  BufferHandle table;
  BindGroupHandle group;
  // Must agree with the slot count chosen in build_family_group, since WebGPU requires a bind
  // group to match its layout exactly. For the other families lut is ignored.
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
  // The pass is submitted here, but nothing waits for it. Work submitted later to the same queue
  // sees the finished frame, because a queue runs its submissions in order.
  submit_encoder(context, std::move(enc));
  return out;
}

}  // namespace quorvane::gpu
