#include "effects/dispatch/gpu_layer_buffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "effects/dispatch/render_thread.h"
#include "gpu/context/readback.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::effects {

namespace {

using namespace gpu::wgpu;

// A bind group of whole buffers, bound in order from binding 0.
gpu::BindGroupHandle bind_buffers(const gpu::GpuContext& context, WGPUBindGroupLayout layout,
                                  const char* label, std::initializer_list<WGPUBuffer> buffers) {
  std::vector<WGPUBindGroupEntry> entries(buffers.size());
  uint32_t k = 0;
  for (WGPUBuffer b : buffers) {
    entries[k].binding = k;
    entries[k].buffer = b;
    entries[k].size = WGPU_WHOLE_SIZE;
    ++k;
  }
  WGPUBindGroupDescriptor bg{};
  bg.label = to_view(label);
  bg.layout = layout;
  bg.entryCount = entries.size();
  bg.entries = entries.data();
  return gpu::BindGroupHandle(api().DeviceCreateBindGroup(context.device.get(), &bg));
}

// A compute program over a uniform, two read-only buffers and one written buffer (bindings 0
// to 3), built as one pipeline group named `group`.
template <class Pipeline>
std::expected<std::shared_ptr<const Pipeline>, std::string> build_four_buffer_pipeline(
    const gpu::GpuContext& context, const char* group, std::string_view wgsl) {
  auto out = std::make_shared<Pipeline>();
  gpu::PipelineGroupBuilder builder(context, group);
  auto module = builder.module("shader", wgsl);
  const std::array<gpu::LayoutEntry, 4> entries{{{0, gpu::BindingKind::Uniform},
                                                 {1, gpu::BindingKind::ReadStorage},
                                                 {2, gpu::BindingKind::ReadStorage},
                                                 {3, gpu::BindingKind::ReadWriteStorage}}};
  out->layout = builder.bind_group_layout("bgl", entries);
  const std::array<WGPUBindGroupLayout, 1> layouts{out->layout.get()};
  auto layout = builder.pipeline_layout("layout", layouts);
  out->pipeline = builder.compute_pipeline("pipeline", layout, module, "main");
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  return std::shared_ptr<const Pipeline>(std::move(out));
}

constexpr std::string_view kVideoCompositeWgsl = R"(
struct Placement {
  layer_width: u32,
  layer_height: u32,
  frame_width: u32,
  frame_height: u32,
  ox: f32, oy: f32, dw: f32, dh: f32,
  px: f32, py: f32, tx: f32, ty: f32,
  c: f32, s: f32, sx: f32, sy: f32,
};
@group(0) @binding(0) var<uniform> p: Placement;
@group(0) @binding(1) var<storage, read> layer: array<u32>;
@group(0) @binding(2) var<storage, read> frame: array<u32>;
@group(0) @binding(3) var<storage, read_write> dst: array<u32>;

fn texel(x: u32, y: u32) -> vec4<f32> {
  return unpack4x8unorm(frame[y * p.frame_width + x]) * 255.0;
}

@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= p.layer_width || id.y >= p.layer_height) { return; }
  let idx = id.y * p.layer_width + id.x;
  let qy = f32(id.y) + 0.5 - p.ty - p.py;
  let qx = f32(id.x) + 0.5 - p.tx - p.px;
  let u = (qx * p.c + qy * p.s) / p.sx;
  let v = (qy * p.c - qx * p.s) / p.sy;
  let U = (p.px + u - p.ox) / p.dw;
  let V = (p.py + v - p.oy) / p.dh;
  if (!(U >= 0.0 && U <= 1.0 && V >= 0.0 && V <= 1.0)) {
    dst[idx] = layer[idx];
    return;
  }
  let fx = clamp(U * f32(p.frame_width), 0.0, f32(p.frame_width) - 1.0);
  let fy = clamp(V * f32(p.frame_height), 0.0, f32(p.frame_height) - 1.0);
  let x0 = u32(fx);
  let y0 = u32(fy);
  let x1 = min(x0 + 1u, p.frame_width - 1u);
  let y1 = min(y0 + 1u, p.frame_height - 1u);
  let wx = fx - f32(x0);
  let wy = fy - f32(y0);
  let top = mix(texel(x0, y0), texel(x1, y0), wx);
  let bottom = mix(texel(x0, y1), texel(x1, y1), wx);
  let val = mix(top, bottom, wy);

  let d = unpack4x8unorm(layer[idx]) * 255.0;
  let a = val.a / 255.0;
  let m = d.a / 255.0;
  let A = a + m * (1.0 - a);
  if (A <= 0.0) {
    dst[idx] = 0u;
    return;
  }
  let rgb = clamp(floor((val.rgb * a + (1.0 - a) * m * d.rgb) / A), vec3<f32>(0.0),
                  vec3<f32>(255.0));
  let alpha = clamp(floor(A * 255.0), 0.0, 255.0);
  dst[idx] = u32(rgb.r) | (u32(rgb.g) << 8u) | (u32(rgb.b) << 16u) | (u32(alpha) << 24u);
}
)";

gpu::BufferHandle make_buffer(const gpu::GpuContext& context, uint64_t size, WGPUFlags usage,
                              std::string_view label) {
  WGPUBufferDescriptor desc{};
  desc.label = to_view(label);
  desc.usage = usage;
  desc.size = std::max<uint64_t>(size, 4);  // a zero-sized binding is not allowed
  return gpu::BufferHandle(api().DeviceCreateBuffer(context.device.get(), &desc));
}

void write_buffer(const gpu::GpuContext& context, WGPUBuffer buffer, const void* data,
                  size_t size) {
  if (size != 0) api().QueueWriteBuffer(context.queue.get(), buffer, 0, data, size);
}

}  // namespace

ResidentFrame resident_frame_of(std::shared_ptr<const LayerBuffer> buffer, uint32_t width,
                                uint32_t height) {
  ResidentFrame f;
  f.width = width;
  f.height = height;
  f.buffer = std::move(buffer);
  return f;
}

const LayerBuffer* layer_buffer_of(const ResidentFrame& frame) {
  return static_cast<const LayerBuffer*>(frame.buffer.get());
}

std::shared_ptr<const LayerBuffer> ensure_layer_buffer(const gpu::GpuContext& context,
                                                       const ResidentFrame& frame) {
  if (frame.gpu_resident()) return std::static_pointer_cast<const LayerBuffer>(frame.buffer);
  static const std::vector<uint8_t> kNone;
  return std::make_shared<const LayerBuffer>(
      gpu::upload_layer_buffer(context, frame.bytes ? *frame.bytes : kNone));
}

std::expected<std::shared_ptr<const void>, std::string> ensure_gpu_resident_frame(
    const ResidentFrame& frame, const GpuHandles& gpu) {
  if (frame.gpu_resident()) return frame.buffer;
  if (!frame.bytes) return std::unexpected(std::string("frame holds neither pixels nor a buffer"));
  if (gpu.context == nullptr) return std::unexpected(std::string("no GPU context"));
  return std::shared_ptr<const void>(ensure_layer_buffer(*gpu.context, frame));
}

std::expected<std::shared_ptr<const std::vector<uint8_t>>, std::string> ensure_cpu_bytes(
    const ResidentFrame& frame, const gpu::GpuContext& context) {
  if (!frame.gpu_resident()) {
    if (!frame.bytes) {
      return std::unexpected(std::string("frame holds neither pixels nor a buffer"));
    }
    return frame.bytes;
  }
  const LayerBuffer& buffer = *layer_buffer_of(frame);
  // A preview may show the zero frame of a failed readback; an export must not write it.
  const RenderThreadState& render = render_thread_state();
  const auto use = render.generation > 0 && render.exempt ? gpu::FrameUse::export_frame
                                                          : gpu::FrameUse::preview;
  auto read =
      gpu::download_layer_buffer(context, buffer, buffer.size(), frame.width, frame.height, use);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::make_shared<const std::vector<uint8_t>>(std::move(*read));
}

std::expected<std::shared_ptr<const VideoCompositePipeline>, std::string>
build_video_composite_pipeline(const gpu::GpuContext& context) {
  return build_four_buffer_pipeline<VideoCompositePipeline>(context, "video_composite",
                                                            kVideoCompositeWgsl);
}

LayerBuffer encode_video_composite(const gpu::GpuContext& context,
                                   const VideoCompositePipeline& pipeline, const LayerBuffer& layer,
                                   uint32_t W, uint32_t H, std::span<const uint8_t> frame,
                                   uint32_t iw, uint32_t ih, const Transform& t) {
  LayerBuffer out =
      gpu::create_layer_scratch_buffer(context, W, H, "quorvane.gpu.video_composite.output");
  if (W == 0 || H == 0 || iw == 0 || ih == 0) return out;

  // The fitted rectangle and the placement, as the CPU image placement computes them.
  double dw, dh;
  if (static_cast<double>(W) / H > static_cast<double>(iw) / ih) {
    dh = H;
    dw = static_cast<double>(H) * iw / ih;
  } else {
    dw = W;
    dh = static_cast<double>(W) * ih / iw;
  }
  const double ox = (W - dw) / 2.0, oy = (H - dh) / 2.0;
  const double rad = static_cast<double>(t.rotate) * 3.14159265358979323846 / 180.0;
  struct Placement {
    uint32_t lw, lh, fw, fh;
    float ox, oy, dw, dh, px, py, tx, ty, c, s, sx, sy;
  } params{W,
           H,
           iw,
           ih,
           static_cast<float>(ox),
           static_cast<float>(oy),
           static_cast<float>(dw),
           static_cast<float>(dh),
           static_cast<float>(ox + dw * t.anchor.x),
           static_cast<float>(oy + dh * t.anchor.y),
           static_cast<float>((t.translate.x - 0.5) * W),
           static_cast<float>((t.translate.y - 0.5) * H),
           static_cast<float>(std::cos(rad)),
           static_cast<float>(std::sin(rad)),
           t.scale.x,
           t.scale.y};
  static_assert(sizeof(Placement) == 64);
  auto uniform = make_buffer(context, sizeof(params), BufferUsage::Uniform | BufferUsage::CopyDst,
                             "quorvane.gpu.video_composite.params");
  write_buffer(context, uniform.get(), &params, sizeof(params));
  LayerBuffer decoded = gpu::upload_layer_buffer(context, frame);

  gpu::BindGroupHandle group =
      bind_buffers(context, pipeline.layout.get(), "quorvane.gpu.video_composite.bind_group",
                   {uniform.get(), layer.get(), decoded.get(), out.get()});

  WGPUCommandEncoderDescriptor enc_desc{};
  enc_desc.label = to_view("quorvane.gpu.video_composite.enc");
  gpu::CommandEncoderHandle encoder(
      api().DeviceCreateCommandEncoder(context.device.get(), &enc_desc));
  {
    WGPUComputePassDescriptor pd{};
    pd.label = to_view("quorvane.gpu.video_composite.pass");
    gpu::ComputePassHandle pass(api().CommandEncoderBeginComputePass(encoder.get(), &pd));
    api().ComputePassEncoderSetPipeline(pass.get(), pipeline.pipeline.get());
    api().ComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    api().ComputePassEncoderDispatchWorkgroups(pass.get(), (W + 7) / 8, (H + 7) / 8, 1);
    api().ComputePassEncoderEnd(pass.get());
  }
  WGPUCommandBufferDescriptor cmd_desc{};
  gpu::CommandBufferHandle commands(api().CommandEncoderFinish(encoder.get(), &cmd_desc));
  WGPUCommandBuffer list[] = {commands.get()};
  api().QueueSubmit(context.queue.get(), 1, list);
  return out;
}

}  // namespace quorvane::effects
