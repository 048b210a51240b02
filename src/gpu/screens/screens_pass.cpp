/*
 * Runs a frame through a chain of optional screen-effect compute stages and packs the result into
 * a new output buffer. encode_screens unpacks the input into one of two float work buffers, lets
 * each enabled stage read one and write the other, and records everything into one submitted
 * encoder. The pipelines and the work buffers live together in ScreensPipelines and are reused
 * between calls, so calls on the same object take turns under its lock.
 */
#include "gpu/screens/screens_pass.h"

#include <mutex>
#include <string_view>

#include "gpu/entry_programs/entry_programs.h"
#include "gpu/layer/pass_support.h"
#include "gpu/webgpu_api.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/screens/screens.wgsl.inc"
    ;

// The values index both kEntries and ScreensPipelines::pipelines, so a new stage needs its name at
// the same position below. A name left out would still compile and leave an empty string at the
// end.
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

// The slots are, in order, params, input, work_a, work_b, bloom and output, as encode_screens
// binds them.
constexpr BindingKind kBindings[] = {BindingKind::Uniform,          BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage, BindingKind::ReadWriteStorage,
                                     BindingKind::ReadWriteStorage, BindingKind::ReadWriteStorage};

}  // namespace

struct ScreensPipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle pipelines[kEntryCount];
  // Guards the buffers and the size below, which calls overwrite and replace.
  std::mutex scratch_lock;
  BufferHandle params, work_a, work_b, bloom;
  uint32_t scratch_width = 0, scratch_height = 0;
};

std::expected<std::shared_ptr<ScreensPipelines>, std::string> build_screens_pipelines(
    const GpuContext& context) {
  auto out = std::make_shared<ScreensPipelines>();
  auto built = build_entry_programs(context, "screens", kWgsl, kEntries, kBindings, out->layout,
                                    out->pipelines);
  if (!built) return std::unexpected(std::move(built.error()));
  return out;
}

std::expected<ScreensPipelines*, std::string> shared_screens_pipelines() {
  return shared_entry_programs<ScreensPipelines, &build_screens_pipelines>();
}

std::expected<LayerBuffer, std::string> encode_screens(ScreensPipelines& p,
                                                       const GpuContext& context,
                                                       const ScreensParams& params,
                                                       const LayerBuffer& input) {
  const uint32_t w = params.width, h = params.height;
  if (auto fits = check_working_binding(context, "Screens", w, h, 16); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // Held until after the submit, since the params buffer is shared: another call writing its own
  // params between this call's write and submit would change the settings this frame runs with.
  std::lock_guard lock(p.scratch_lock);
  // A null `params` marks the first call. Afterwards the buffers are replaced only when the size
  // changes, so alternating between two sizes reallocates on each call.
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
  // Unlike the work buffers, the output is made anew for each call, so a later frame cannot
  // overwrite one already returned.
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
  // Skips a stage whose flag is off, and copies the image across first if it is on the wrong side.
  // Geometry then NTSC needs no copy (A to B, B to A); geometry then VHS needs one, as geometry
  // leaves the image on B and VHS reads A.
  const auto stage = [&](uint32_t bit, Entry e, bool reads_a) {
    if ((params.stage_flags & bit) == 0) return;
    if (on_a != reads_a) run(on_a ? kCopyAToB : kCopyBToA);
    run(e);
    on_a = !reads_a;
  };
  run(kUnpack);
  // The read sides alternate down this list, so the full chain runs without copies. Reordering the
  // stages changes the look and may add copies.
  stage(kScreensGeometry, kGeometry, true);
  stage(kScreensNtsc, kNtsc, false);
  stage(kScreensVhs, kVhs, true);
  stage(kScreensChromaBleed, kChromaBleed, false);
  stage(kScreensConvergence, kConvergence, true);
  stage(kScreensPanelMask, kPanelMask, false);
  if (params.stage_flags & kScreensBloom) {
    // Bloom starts from side A, and the image still counts as being on A after its three passes.
    if (!on_a) run(kCopyBToA);
    on_a = true;
    run(kBloomExtract);
    run(kBloomBlurH);
    run(kBloomBlurV);
  }
  if (params.stage_flags & kScreensPost) {
    // The post stage also needs A and leaves its result on B, so the B packer follows whatever
    // `on_a` says.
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
