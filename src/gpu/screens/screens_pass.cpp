#include "gpu/screens/screens_pass.h"

#include <mutex>
#include <string_view>
#include <vector>

#include "gpu/once_cell.h"
#include "gpu/webgpu_api.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/screens/screens.wgsl.inc"
    ;

enum Entry : size_t {
  kUnpack,
  kCopyAToB,
  kCopyBToA,
  kGeometry,
  kNtsc,
  kVhs,
  kChromaBleed,
  kConvergence,
  kPanelMask,
  kBloomExtract,
  kBloomBlurH,
  kBloomBlurV,
  kCompositePost,
  kPackA,
  kPack,
  kEntryCount
};

constexpr std::string_view kEntries[kEntryCount] = {
    "unpack",       "copy_a_to_b",   "copy_b_to_a",  "geometry",     "ntsc",
    "vhs",          "chroma_bleed",  "convergence",  "panel_mask",   "bloom_extract",
    "bloom_blur_h", "bloom_blur_v",  "composite_post", "pack_a",     "pack"};

constexpr BindingKind kBindings[] = {BindingKind::Uniform,          BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage, BindingKind::ReadWriteStorage,
                                     BindingKind::ReadWriteStorage, BindingKind::ReadWriteStorage};

}  // namespace

struct ScreensPipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle pipelines[kEntryCount];
  std::mutex scratch_lock;
  BufferHandle params, work_a, work_b, bloom;
  uint32_t scratch_width = 0, scratch_height = 0;
};

std::expected<std::shared_ptr<ScreensPipelines>, std::string> build_screens_pipelines(
    const GpuContext& context) {
  auto out = std::make_shared<ScreensPipelines>();
  PipelineGroupBuilder builder(context, "screens");
  auto module = builder.module("shader", with_packed_rgba("screens", kWgsl));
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

std::expected<ScreensPipelines*, std::string> shared_screens_pipelines() {
  using Outcome = std::expected<std::shared_ptr<ScreensPipelines>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    return build_screens_pipelines(**context);
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

LayerBuffer encode_screens(ScreensPipelines& p, const GpuContext& context,
                           const ScreensParams& params, const LayerBuffer& input) {
  const uint32_t w = params.width, h = params.height;
  std::lock_guard lock(p.scratch_lock);
  if (!p.params || p.scratch_width != w || p.scratch_height != h) {
    const uint64_t floats = std::max<uint64_t>(uint64_t{w} * h * 16, 16);
    p.params = make_gpu_buffer(context, sizeof(ScreensParams), kUniformUsage,
                               gpu_label("screens", "params"));
    p.work_a = make_gpu_buffer(context, floats, wgpu::BufferUsage::Storage,
                               gpu_label("screens", "work_a"));
    p.work_b = make_gpu_buffer(context, floats, wgpu::BufferUsage::Storage,
                               gpu_label("screens", "work_b"));
    p.bloom = make_gpu_buffer(context, floats, wgpu::BufferUsage::Storage,
                              gpu_label("screens", "bloom"));
    p.scratch_width = w;
    p.scratch_height = h;
  }
  wgpu::api().QueueWriteBuffer(context.queue.get(), p.params.get(), 0, &params, sizeof(params));
  const uint64_t size = frame_buffer_size(w, h);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label("screens", "out")), size);
  BindGroupHandle bg = bind_buffers(
      context, p.layout.get(), gpu_label("screens", "bg"),
      {p.params.get(), input.get(), p.work_a.get(), p.work_b.get(), p.bloom.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label("screens", "enc"));
  const auto run = [&](Entry e) {
    record_compute_pass(encoder.get(), std::string("screens.") + std::string(kEntries[e]),
                        p.pipelines[e].get(), bg.get(), workgroups_16(w), workgroups_16(h));
  };
  // The image is on side A or B; every stage reads one side and writes the other.
  bool on_a = true;
  const auto stage = [&](uint32_t bit, Entry e, bool reads_a) {
    if ((params.stage_flags & bit) == 0) return;
    if (on_a != reads_a) run(on_a ? kCopyAToB : kCopyBToA);
    run(e);
    on_a = !reads_a;
  };
  run(kUnpack);
  stage(kScreensGeometry, kGeometry, true);
  stage(kScreensNtsc, kNtsc, false);
  stage(kScreensVhs, kVhs, true);
  stage(kScreensChromaBleed, kChromaBleed, false);
  stage(kScreensConvergence, kConvergence, true);
  stage(kScreensPanelMask, kPanelMask, false);
  if (params.stage_flags & kScreensBloom) {
    if (!on_a) run(kCopyBToA);
    on_a = true;
    run(kBloomExtract);
    run(kBloomBlurH);
    run(kBloomBlurV);
  }
  if (params.stage_flags & kScreensPost) {
    if (!on_a) run(kCopyBToA);
    run(kCompositePost);
    run(kPack);
  } else {
    run(on_a ? kPackA : kPack);
  }
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
