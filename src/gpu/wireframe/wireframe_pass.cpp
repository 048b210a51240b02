#include "gpu/wireframe/wireframe_pass.h"

#include <string_view>
#include <vector>

#include "gpu/once_cell.h"
#include "gpu/webgpu_api.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/wireframe/wireframe.wgsl.inc"
    ;

enum Entry : size_t { kEdge, kDilateX, kDilateY, kCompose, kEntryCount };
constexpr std::string_view kEntries[kEntryCount] = {"edge", "dilate_x", "dilate_y", "compose"};

constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadStorage, BindingKind::ReadWriteStorage,
                                     BindingKind::ReadWriteStorage};

}  // namespace

struct WireframePipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle pipelines[kEntryCount];
};

std::expected<std::shared_ptr<WireframePipelines>, std::string> build_wireframe_pipelines(
    const GpuContext& context) {
  auto out = std::make_shared<WireframePipelines>();
  PipelineGroupBuilder builder(context, "wireframe");
  auto module = builder.module("shader", with_packed_rgba("wireframe", kWgsl));
  std::vector<LayoutEntry> entries;
  for (uint32_t i = 0; i < std::size(kBindings); ++i) entries.push_back({i, kBindings[i]});
  out->layout = builder.bind_group_layout("bgl", entries);
  const wgpu::WGPUBindGroupLayout layouts[] = {out->layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  for (size_t e = 0; e < kEntryCount; ++e) {
    out->pipelines[e] = builder.compute_pipeline(kEntries[e], layout, module, kEntries[e]);
  }
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<WireframePipelines*, std::string> shared_wireframe_pipelines() {
  using Outcome = std::expected<std::shared_ptr<WireframePipelines>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    return build_wireframe_pipelines(**context);
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

LayerBuffer encode_wireframe(const WireframePipelines& p, const GpuContext& context,
                             const WireframeParams& params, const LayerBuffer& input) {
  const uint32_t w = params.width, h = params.height;
  const uint64_t size = frame_buffer_size(w, h);
  BufferHandle block = make_uniform(context, params, gpu_label("wireframe", "params"));
  BufferHandle edge_a = make_gpu_buffer(context, size, wgpu::BufferUsage::Storage,
                                        gpu_label("wireframe", "edge_a"));
  BufferHandle edge_b = make_gpu_buffer(context, size, wgpu::BufferUsage::Storage,
                                        gpu_label("wireframe", "edge_b"));
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label("wireframe", "out")),
                  size);
  // into_a reads B and writes A; into_b reads A and writes B.
  BindGroupHandle into_a =
      bind_buffers(context, p.layout.get(), gpu_label("wireframe", "bg_a"),
                   {block.get(), input.get(), edge_b.get(), edge_a.get(), out.get()});
  BindGroupHandle into_b =
      bind_buffers(context, p.layout.get(), gpu_label("wireframe", "bg_b"),
                   {block.get(), input.get(), edge_a.get(), edge_b.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label("wireframe", "enc"));
  const auto run = [&](Entry e, const BindGroupHandle& bg) {
    record_compute_pass(encoder.get(), "wireframe." + std::string(kEntries[e]),
                        p.pipelines[e].get(), bg.get(), workgroups_16(w), workgroups_16(h));
  };
  run(kEdge, into_a);
  if (params.radius > 0) {
    run(kDilateX, into_b);
    run(kDilateY, into_a);
  }
  run(kCompose, into_b);  // reads A
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
