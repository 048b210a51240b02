/*
 * Builds the four compute pipelines of the wireframe effect and records one run of them over an
 * input layer. The pipelines share one bind group layout, so passes differ only in their entry
 * point and in which edge buffer they read and which they write. Edge coverage lands in buffer A,
 * an optional pair of dilations carries it through B and back to A, and the composite reads A to
 * fill the returned layer.
 */
#include "gpu/wireframe/wireframe_pass.h"

#include <string_view>

#include "gpu/entry_programs/entry_programs.h"
#include "gpu/webgpu_api.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/wireframe/wireframe.wgsl.inc"
    ;

// Each value below kEntryCount indexes both kEntries and WireframePipelines::pipelines, so the
// names must keep this order.
enum Entry : size_t { kEdge, kDilateX, kDilateY, kCompose, kEntryCount };
constexpr std::string_view kEntries[kEntryCount] = {"edge", "dilate_x", "dilate_y", "compose"};

// Same order as the buffers given to bind_buffers: parameters, input, the edge buffer read, the
// edge buffer written, output.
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
  auto built = build_entry_programs(context, "wireframe", kWgsl, kEntries, kBindings, out->layout,
                                    out->pipelines);
  // A failed build drops the half-filled struct with its last shared_ptr; the caller sees only the
  // error.
  if (!built) return std::unexpected(std::move(built.error()));
  return out;
}

std::expected<WireframePipelines*, std::string> shared_wireframe_pipelines() {
  return shared_entry_programs<WireframePipelines, &build_wireframe_pipelines>();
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
  // The dilations run as a pair or not at all: A to B, then B to A. With radius 0 the edges are
  // still in A, so the composite can use into_b either way.
  if (params.radius > 0) {
    run(kDilateX, into_b);
    run(kDilateY, into_a);
  }
  run(kCompose, into_b);  // reads A
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
