// The GPU side of a presenter: surface policy, GPU objects, frame upload, the present passes
// and the read-back hand-off to the window.
#include "output_presenter/surface_presenter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>

#include "gpu/context/readback.h"
#include "gpu/layer/pass_support.h"
#include "gpu/render/render_target.h"
#include "logging/log.h"
#include "output_presenter/host_window.h"
#include "output_presenter/target_readback.h"

namespace quorvane::output_presenter {

namespace {

using namespace gpu::wgpu;
using gpu::BindGroupHandle;
using gpu::BindGroupLayoutHandle;
using gpu::BufferHandle;
using gpu::CommandEncoderHandle;
using gpu::ComputePipelineHandle;
using gpu::GpuContext;
using gpu::PipelineLayoutHandle;
using gpu::RenderPipelineHandle;
using gpu::SamplerHandle;
using gpu::ShaderModuleHandle;
using gpu::TextureAndView;

// Each program is string literal text pulled in at compile time. build() joins one of the two mode
// programs with the common program and compiles them as a single module, so declarations in the
// two texts share one scope and their names must not clash. The copy program is compiled by
// itself.
constexpr const char kCanvasOutputProgram[] =
#include "output_presenter/canvas_output_present.wgsl.inc"
    ;
constexpr const char kEditorProgram[] =
#include "output_presenter/editor_present.wgsl.inc"
    ;
constexpr const char kCommonProgram[] =
#include "output_presenter/present_common.wgsl.inc"
    ;
constexpr const char kCopyProgram[] =
#include "output_presenter/output_copy.wgsl.inc"
    ;

constexpr std::string_view kNativePresent = "quorvane::native_present";

std::string_view mode_name(bool editor) {
  return editor ? "Editor" : "CanvasOutput";
}

// The choice is binary: whatever is not bgra8_unorm counts as RGBA. build() and
// configure_surface() make the same test when they pick the texture format, so a further surface
// format has to be added in those places together with this one.
std::string_view format_name(SurfaceFormat format) {
  return format == SurfaceFormat::bgra8_unorm ? "Bgra8Unorm" : "Rgba8Unorm";
}

std::string_view present_mode_name(SurfacePresentMode mode) {
  switch (mode) {
    case SurfacePresentMode::mailbox: return "Mailbox";
    case SurfacePresentMode::fifo: return "Fifo";
    case SurfacePresentMode::immediate: return "Immediate";
  }
  // Reached when the value matches no enumerator. The switch has no default case, so a compiler
  // can warn when an enumerator is added without a name here. The other name functions follow the
  // same pattern.
  return "Fifo";
}

std::string_view alpha_mode_name(SurfaceAlphaMode mode) {
  switch (mode) {
    case SurfaceAlphaMode::opaque: return "Opaque";
    case SurfaceAlphaMode::premultiplied: return "PreMultiplied";
    case SurfaceAlphaMode::postmultiplied: return "PostMultiplied";
  }
  return "Opaque";
}

// Joins the names for log lines and error texts, for example "[Mailbox, Fifo]", and gives "[]" for
// an empty list. The name function is passed in so that formats, present modes and alpha modes can
// share the loop.
template <class T, class Name>
std::string list_text(const std::vector<T>& values, Name name) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += name(values[i]);
  }
  return out + "]";
}

std::string_view acquisition_name(SurfaceAcquisition answer) {
  switch (answer) {
    case SurfaceAcquisition::success: return "Success";
    case SurfaceAcquisition::occluded: return "Occluded";
    case SurfaceAcquisition::outdated: return "Outdated";
    case SurfaceAcquisition::lost: return "Lost";
    case SurfaceAcquisition::timeout: return "Timeout";
    case SurfaceAcquisition::other: return "Validation";
  }
  return "Validation";
}

// Compiles WGSL text into a module. A WebGPU create call can return a handle even when the source
// is invalid, so success is judged by the error text that the watch collects and not by the
// handle. The label is put in front of the error to show which program failed.
std::expected<ShaderModuleHandle, std::string> make_module(const GpuContext& context,
                                                           std::string_view label,
                                                           std::string_view wgsl) {
  WGPUShaderSourceWGSL source{};
  source.chain.sType = SType::ShaderSourceWGSL;
  source.code = to_view(wgsl);
  WGPUShaderModuleDescriptor desc{};
  // The descriptor points at source, which lives on this stack frame. It has to stay alive until
  // the create call below has run.
  desc.nextInChain = &source.chain;
  desc.label = to_view(label);
  ShaderModuleHandle module;
  std::string error = gpu::watch_gpu_creation(context, [&] {
    module = ShaderModuleHandle(api().DeviceCreateShaderModule(context.device.get(), &desc));
  });
  if (!error.empty()) return std::unexpected(std::string(label) + ": " + error);
  return module;
}

// Builds a render pipeline with one color target and no blending, so fragments replace what the
// target holds. No vertex buffer is declared: the draws ask for three vertices and vs_main has to
// produce them by itself. The format must equal that of target_, or the pipeline cannot be used in
// a pass that renders to it.
std::expected<RenderPipelineHandle, std::string> make_present_pipeline(
    const GpuContext& context, std::string_view label, WGPUPipelineLayout layout,
    WGPUShaderModule module, std::string_view fragment_entry, WGPUEnum format) {
  RenderPipelineHandle pipeline;
  std::string error = gpu::watch_gpu_creation(context, [&] {
    // These nested descriptors refer to each other by pointer, so they are built in the same scope
    // as the create call that reads them.
    WGPUColorTargetState color{};
    color.format = format;
    color.writeMask = ColorWriteMask::All;
    WGPUFragmentState fragment{};
    fragment.module = module;
    fragment.entryPoint = to_view(fragment_entry);
    fragment.targetCount = 1;
    fragment.targets = &color;
    WGPURenderPipelineDescriptor desc{};
    desc.label = to_view(label);
    desc.layout = layout;
    desc.vertex.module = module;
    desc.vertex.entryPoint = to_view("vs_main");
    desc.primitive.topology = PrimitiveTopology::TriangleList;
    desc.primitive.frontFace = FrontFace::CCW;
    desc.primitive.cullMode = CullMode::None;
    desc.multisample.count = 1;
    desc.multisample.mask = 0xFFFFFFFFu;
    desc.fragment = &fragment;
    pipeline = RenderPipelineHandle(api().DeviceCreateRenderPipeline(context.device.get(), &desc));
  });
  if (!error.empty()) return std::unexpected(std::string(label) + ": " + error);
  return pipeline;
}

// Wraps one bind group layout, so pipelines made with it take their resources from group 0.
// Passing the address of the parameter is enough because the create call reads it before
// returning.
PipelineLayoutHandle make_pipeline_layout(const GpuContext& context, std::string_view label,
                                          WGPUBindGroupLayout layout) {
  WGPUPipelineLayoutDescriptor desc{};
  desc.label = to_view(label);
  desc.bindGroupLayoutCount = 1;
  desc.bindGroupLayouts = &layout;
  return PipelineLayoutHandle(api().DeviceCreatePipelineLayout(context.device.get(), &desc));
}

// The objects of the compute path that copies a tightly packed buffer into the frame texture. The
// bind group layout is kept along with the pipeline because record_resident_copy() makes a new
// bind group from it for each frame that takes this path.
struct CopyProgram {
  ShaderModuleHandle module;
  BindGroupLayoutHandle layout;
  PipelineLayoutHandle pipeline_layout;
  ComputePipelineHandle pipeline;
};

// Builds the compute path for resident frames. One watch spans the layout, the pipeline layout and
// the pipeline, so a failure in one of the three is returned under the pipeline's label.
std::expected<CopyProgram, std::string> build_output_copy_pipeline(const GpuContext& context) {
  CopyProgram program;
  auto module = make_module(context, "quorvane.windows_output_copy.shader", kCopyProgram);
  if (!module) return std::unexpected(module.error());
  program.module = std::move(*module);
  std::string error = gpu::watch_gpu_creation(context, [&] {
    WGPUBindGroupLayoutEntry entries[2]{};
    entries[0].binding = 0;
    entries[0].visibility = ShaderStage::Compute;
    // Binding 0 is the frame's buffer bound as storage, which is why choose_resident_copy() asks
    // for Storage usage before it picks the compute path.
    entries[0].buffer.type = BufferBindingType::ReadOnlyStorage;
    entries[1].binding = 1;
    entries[1].visibility = ShaderStage::Compute;
    entries[1].storageTexture.access = StorageTextureAccess::WriteOnly;
    // This must match the format given to the frame texture in ensure_frame_texture(), because its
    // view is what gets bound here.
    entries[1].storageTexture.format = TextureFormat::RGBA8Unorm;
    entries[1].storageTexture.viewDimension = TextureViewDimension::D2;
    WGPUBindGroupLayoutDescriptor layout_desc{};
    layout_desc.label = to_view("quorvane.windows_output_copy.bind_layout");
    layout_desc.entryCount = 2;
    layout_desc.entries = entries;
    program.layout = BindGroupLayoutHandle(
        api().DeviceCreateBindGroupLayout(context.device.get(), &layout_desc));
    program.pipeline_layout = make_pipeline_layout(
        context, "quorvane.windows_output_copy.pipeline_layout", program.layout.get());
    WGPUComputePipelineDescriptor desc{};
    desc.label = to_view("quorvane.windows_output_copy.pipeline");
    desc.layout = program.pipeline_layout.get();
    desc.compute.module = program.module.get();
    desc.compute.entryPoint = to_view("copy_packed_to_texture");
    program.pipeline = ComputePipelineHandle(
        api().DeviceCreateComputePipeline(context.device.get(), &desc));
  });
  if (!error.empty()) return std::unexpected("quorvane.windows_output_copy.pipeline: " + error);
  return program;
}

// The texture that holds the current frame's pixels, with the bind group that lets the present
// pipeline sample it. The bind group refers to this very view, so the two are replaced together
// whenever the frame size changes.
struct FrameTexture {
  TextureAndView texture;
  BindGroupHandle bind;
  uint32_t width = 0, height = 0;
};

// What is needed to draw the frame again from the frame texture without its payload. It is
// meaningful only together with frame_, and callers test both before a redraw. The handoff is left
// empty outside editor mode.
struct LastFrame {
  PresentFrameHeader header;
  std::optional<uint64_t> handoff;
};

// Skip means that nothing can be shown now but nothing has failed either. Frame passes report it
// as not presented, whereas a clear treats it as an error.
enum class Acquired { acquired, skip };

}  // namespace

// Scales the frame by the smaller of the two ratios so that it fits whole, then centres it. For an
// 800x600 surface and a 400x400 frame the ratios are 2.0 and 1.5, so the result is 600x600 at x
// 100, y 0. Zero sizes count as 1, which avoids a division by zero.
ViewportRect object_fit_contain(uint32_t surface_width, uint32_t surface_height,
                                uint32_t frame_width, uint32_t frame_height) {
  float sw = static_cast<float>(std::max<uint32_t>(surface_width, 1));
  float sh = static_cast<float>(std::max<uint32_t>(surface_height, 1));
  float fw = static_cast<float>(std::max<uint32_t>(frame_width, 1));
  float fh = static_cast<float>(std::max<uint32_t>(frame_height, 1));
  float by_width = sw / fw, by_height = sh / fh;
  float scale = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
  scale = std::max(scale, 1.17549435e-38f);
  // The upper bound stops float rounding from pushing the viewport past the surface, and the lower
  // bound keeps very thin frames visible. A 1000x1 frame on a 100x100 surface scales by 0.1 to a
  // height of 0.1, which is raised to 1.
  float w = std::max(std::min(fw * scale, sw), 1.0f);
  float h = std::max(std::min(fh * scale, sh), 1.0f);
  return {(sw - w) * 0.5f, (sh - h) * 0.5f, w, h};
}

// Clips the canvas to the surface and works out which part of the frame falls in the visible
// piece. With equal surface sizes of 800x600 and a canvas at x -100, y 50 of 400x300, the viewport
// is 0, 50, 300, 300 and the uv runs from 0.25 to 1 across and from 0 to 1 down. A canvas that
// cannot be seen comes back with drawn unset.
CanvasPlacement place_editor_canvas(const EditorViewport& viewport, uint32_t surface_width,
                                    uint32_t surface_height) {
  // The viewport describes the canvas relative to its own fractional surface size, while the
  // target has whole pixels. For a viewport width of 800.5 the target is 800 wide, so x values
  // shrink by about 0.9994.
  double sx = surface_width / viewport.surface_width;
  double sy = surface_height / viewport.surface_height;
  double ox = viewport.canvas_x * sx, oy = viewport.canvas_y * sy;
  double w = viewport.canvas_width * sx, h = viewport.canvas_height * sy;
  CanvasPlacement placement;
  // A zero surface size in the viewport, or values that overflow, end up here as infinity or NaN.
  // Such a canvas is not drawn, and this test has to come first because the comparisons below do
  // not catch NaN.
  if (!std::isfinite(ox) || !std::isfinite(oy) || !std::isfinite(w) || !std::isfinite(h)) {
    return placement;
  }
  if (w <= 0 || h <= 0) return placement;
  double lo_x = std::max(ox, 0.0), lo_y = std::max(oy, 0.0);
  double hi_x = std::min(ox + w, double(surface_width));
  double hi_y = std::min(oy + h, double(surface_height));
  if (hi_x <= lo_x || hi_y <= lo_y) return placement;
  double ex = hi_x - lo_x, ey = hi_y - lo_y;
  // The smallest positive float is 2 to the power of -149, so an extent of 2 to the power of -150
  // or less would turn into a zero-sized viewport when it is narrowed to float.
  const double tiny = std::ldexp(1.0, -150);
  if (ex <= tiny || ey <= tiny) return placement;
  placement.drawn = true;
  placement.viewport = {float(lo_x), float(lo_y), float(ex), float(ey)};
  // The uv edges are the clipped edges measured from the unclipped canvas origin in units of its
  // full size. Clipping therefore crops the image and does not squeeze it into the visible part.
  placement.uv_rect = {float((lo_x - ox) / w), float((lo_y - oy) / h), float((hi_x - ox) / w),
                       float((hi_y - oy) / h)};
  return placement;
}

// Packs the uniform block of the editor shaders. Lengths are scaled from the viewport's surface
// size to target pixels, separately for x and y, and colors pass through unchanged. An error names
// the value that does not fit a float.
std::expected<std::array<uint8_t, 128>, std::string> editor_present_params(
    const EditorViewport& viewport, uint32_t surface_width, uint32_t surface_height,
    std::optional<uint8_t> color_space, const std::array<float, 4>& uv_rect, bool surface_is_srgb) {
  double sx = surface_width / viewport.surface_width;
  double sy = surface_height / viewport.surface_height;
  const std::pair<const char*, double> scaled[] = {
      {"canvas x", viewport.canvas_x * sx},
      {"canvas y", viewport.canvas_y * sy},
      {"checker width", viewport.checker_cell * sx},
      {"checker height", viewport.checker_cell * sy},
      {"grid spacing x", viewport.grid_spacing * sx},
      {"grid spacing y", viewport.grid_spacing * sy},
      {"grid line width x", viewport.grid_line_width * sx},
      {"grid line width y", viewport.grid_line_width * sy},
  };
  float values[8];
  for (size_t i = 0; i < 8; ++i) {
    values[i] = static_cast<float>(scaled[i].second);
    // The test is made after the narrowing, because a double can be finite and still lie outside
    // the float range. It also catches infinity and NaN from the scaling above.
    if (!std::isfinite(values[i])) {
      return std::unexpected(fmt::format("editor {} exceeds finite f32 range: {}", scaled[i].first,
                                         scaled[i].second));
    }
  }
  // Seven groups of four floats and one of four integers, 16 bytes each, make 128 bytes without
  // padding. Order and size have to agree with the uniform declared in the shader and with the 128
  // byte buffer made in build().
  struct Block {
    std::array<float, 4> uv_rect, checker_a, checker_b, rect_origin_cell, grid_color, background,
        grid_params;
    std::array<uint32_t, 4> color_params;
  } block{uv_rect,
          viewport.checker_a,
          viewport.checker_b,
          {values[0], values[1], values[2], values[3]},
          viewport.grid,
          viewport.background,
          {values[4], values[5], values[6], values[7]},
          {color_space.value_or(0), surface_is_srgb ? 1u : 0u, 0, 0}};
  static_assert(sizeof(Block) == 128);
  std::array<uint8_t, 128> bytes;
  std::memcpy(bytes.data(), &block, 128);
  return bytes;
}

// Chooses how a tightly packed buffer gets into a texture. WebGPU wants bytesPerRow to be a
// multiple of 256 when a copy spans several rows, and at 4 bytes a pixel that holds when the width
// is a multiple of 64. Width 128 gives 512 bytes and goes direct, while width 100 gives 400 and
// needs another way. A single row needs no stride at all.
ResidentCopyMethod choose_resident_copy(uint32_t width, uint32_t height, bool have_copy_program,
                                        WGPUFlags buffer_usage, uint64_t buffer_size,
                                        uint64_t max_storage_binding) {
  if (height < 2 || width % 64 == 0) return ResidentCopyMethod::direct;
  // The compute path binds the whole buffer as storage, so the full buffer size has to fit the
  // binding limit and not merely the bytes of the frame.
  if (have_copy_program && (buffer_usage & BufferUsage::Storage) != 0 &&
      buffer_size <= max_storage_binding) {
    return ResidentCopyMethod::compute;
  }
  return ResidentCopyMethod::row_by_row;
}

// A frame's pixels first go into frame_, through the upload buffer, the queue's write or a copy
// from a resident buffer. A pass then draws frame_ into target_, a texture owned here, and
// readback_ hands the finished image to the window. frame_ and last_frame_ together allow a redraw
// after a size or viewport change without a new payload. In editor mode size and position come
// from the viewport, otherwise from the window's client area. build() must have finished before
// the other methods run, since they rely on what it sets up.
class NativeSurfacePresenter : public SurfacePresenterOps {
 public:
  static std::expected<std::unique_ptr<SurfacePresenterOps>, std::string> build(
      const PresenterRecord& record, SurfacePresenterOptions options);

  std::expected<PresentResult, std::string> present_frame_job(const PresentFrameHeader& header,
                                                              std::optional<uint64_t> handoff,
                                                              const PresentPayload& payload) override;
  std::expected<void, std::string> clear_presenter() override;
  std::expected<bool, std::string> resize_presenter(uint32_t width, uint32_t height) override;
  std::expected<bool, std::string> poll_presenter_host_size() override;
  std::expected<ViewportApplication, std::string> apply_editor_viewport(
      const EditorViewport& viewport, bool redraw) override;
  DeviceLimits presenter_device_limits() const override { return limits_; }

  ResidentCopyCounts copy_counts() const { return counts_; }

 private:
  struct PassResult {
    bool presented = false;
    Clock::time_point presented_at{};
    Clock::duration acquire{};                // presented
    Clock::duration encode_submit_present{};  // presented: the pass apart from acquiring
  };

  std::expected<void, std::string> configure_surface();
  std::expected<bool, std::string> resize_presenter_surface(uint32_t width, uint32_t height);
  std::expected<Acquired, std::string> acquire_surface_texture();
  std::expected<void, std::string> ensure_frame_texture(uint32_t width, uint32_t height);
  std::expected<void, std::string> record_resident_copy(WGPUCommandEncoder encoder,
                                                        const ResidentFrame& frame,
                                                        uint32_t width, uint32_t height);
  // A byte frame written into the kept upload buffer, to be copied into the frame texture.
  struct StagedUpload {
    // Borrowed from upload_, so it is valid only until that buffer is replaced.
    // present_frame_job() uses it within the same call.
    WGPUBuffer buffer = nullptr;
    uint32_t bytes_per_row = 0;
  };
  std::optional<StagedUpload> stage_frame_bytes(const PresentFrameHeader& header,
                                                std::span<const uint8_t> bytes);
  std::expected<PassResult, std::string> encode_present_pass(const PresentFrameHeader& header,
                                                             std::optional<uint64_t> handoff,
                                                             const ResidentFrame* resident,
                                                             const StagedUpload* staged = nullptr);
  std::expected<void, std::string> encode_clear_pass();
  // Reads the target back and hands the image to the window.
  std::expected<void, std::string> present_target();
  void draw_editor(WGPURenderPassEncoder pass, const CanvasPlacement& placement);
  void write_uniforms(std::span<const uint8_t> bytes);
  bool host_live() const { return host_->is_live(); }

  std::shared_ptr<const GpuContext> context_;
  // Not owned: the presenter holds a plain pointer and does not free it. The surface has to
  // outlive the presenter.
  PresentSurface* host_ = nullptr;
  std::function<bool()> device_lost_;
  // Set once the loss has been passed on to the host, so that mark_device_lost() is called a
  // single time.
  bool device_loss_told_ = false;
  bool editor_ = false;
  SurfaceFormat format_ = SurfaceFormat::bgra8_unorm;
  // The size of target_ in pixels. Both are set before configure_surface(), which reads them to
  // create the texture.
  uint32_t width_ = 1, height_ = 1;
  TextureAndView target_;
  std::optional<TargetReadback> readback_;
  ShaderModuleHandle module_;
  BindGroupLayoutHandle bind_layout_;
  PipelineLayoutHandle pipeline_layout_;
  RenderPipelineHandle pipeline_;
  RenderPipelineHandle background_pipeline_;
  SamplerHandle sampler_;
  BufferHandle uniforms_;
  TextureAndView background_texture_;
  BindGroupHandle background_bind_;
  std::optional<CopyProgram> copy_;
  // Byte frames go through this buffer, kept from frame to frame: the queue's own texture
  // write takes fresh staging memory for every frame of this size, zeroed and faulted in anew.
  BufferHandle upload_;
  std::optional<FrameTexture> frame_;
  std::optional<LastFrame> last_frame_;
  // Empty until the first viewport is applied in editor mode. Until then frames are still copied
  // into the frame texture, but they are not drawn or shown.
  std::optional<EditorViewport> viewport_;
  DeviceLimits limits_;
  uint64_t max_storage_binding_ = 0;
  ResidentCopyCounts counts_;
};

// Another implementation of the interface makes the cast return null and yields default counts, so
// callers need not know which kind of presenter they hold.
ResidentCopyCounts resident_copy_counts(const SurfacePresenterOps& presenter) {
  auto* native = dynamic_cast<const NativeSurfacePresenter*>(&presenter);
  return native ? native->copy_counts() : ResidentCopyCounts{};
}

// The options are captured by value, so the factory can outlive the caller's copy and be used for
// several presenters.
SurfacePresenterFactory gpu_surface_presenter_factory(SurfacePresenterOptions options) {
  return [options](const PresenterRecord& record) {
    return NativeSurfacePresenter::build(record, options);
  };
}

// Sets up the whole presenter or returns an error, in which case the half-built object is freed
// with what it owns. The order matters: the surface format and size must be known before the
// target is made, and the target format before the pipelines are made.
std::expected<std::unique_ptr<SurfacePresenterOps>, std::string> NativeSurfacePresenter::build(
    const PresenterRecord& record, SurfacePresenterOptions options) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected("shared GPU context: " + context.error());
  auto host = validate_native_host_window(record.host);
  if (!host) return std::unexpected(host.error());
  auto size = native_host_client_size(**host);
  if (!size) return std::unexpected(size.error());

  auto presenter = std::make_unique<NativeSurfacePresenter>();
  presenter->context_ = *context;
  // Has to exist before configure_surface() runs, because that call resizes it along with the
  // target.
  presenter->readback_.emplace(presenter->context_);
  presenter->host_ = *host;
  // A test supplied through the options takes precedence. Without one, the global device loss flag
  // is read anew each time the function is called.
  presenter->device_lost_ = options.device_lost
                                ? options.device_lost
                                : std::function<bool()>([] { return gpu::gpu_device_lost.load(); });
  presenter->editor_ = record.editor_mode;
  const GpuContext& ctx = **context;
  auto mode = mode_name(record.editor_mode);

  SurfaceCapabilities caps = presenter->host_->capabilities();
  std::string modes = list_text(caps.present_modes, present_mode_name);
  std::string formats = list_text(caps.formats, format_name);
  std::string alphas = list_text(caps.alpha_modes, alpha_mode_name);
  // Logged ahead of the checks below, so the log also shows the capabilities of a surface that is
  // then refused.
  QV_INFO(kNativePresent, "native surface capabilities", {"mode", mode}, {"present_modes", modes},
          {"formats", formats}, {"alpha_modes", alphas});
  if (caps.formats.empty() || caps.present_modes.empty()) {
    return std::unexpected(fmt::format(
        "shared adapter is incompatible with native surface: modes={}, formats={}, alpha_modes={}",
        modes, formats, alphas));
  }
  // There is no fallback to another present mode: a surface without Mailbox is refused, and the
  // error lists what it does support.
  if (std::ranges::find(caps.present_modes, SurfacePresentMode::mailbox) == caps.present_modes.end()) {
    return std::unexpected(fmt::format(
        "native surface does not support required {} presentation; supported modes: {}", "Mailbox",
        modes));
  }
  // Only 8-bit unorm formats are offered; the sRGB pass of the policy finds nothing more.
  presenter->format_ = caps.formats.front();
  if (std::ranges::find(caps.alpha_modes, SurfaceAlphaMode::opaque) == caps.alpha_modes.end()) {
    return std::unexpected(std::string("shared adapter does not support an opaque native surface"));
  }
  QV_INFO(kNativePresent, "native surface presentation policy", {"mode", mode},
          {"present_mode", "Mailbox"}, {"desired_maximum_frame_latency", 2},
          {"format", format_name(presenter->format_)}, {"alpha_mode", "Opaque"});
  presenter->width_ = size->first;
  presenter->height_ = size->second;
  if (auto configured = presenter->configure_surface(); !configured) {
    return std::unexpected("creating the native surface failed: " + configured.error());
  }

  // The newline keeps the last line of the mode's program, which might be a line comment, from
  // swallowing the start of the common program.
  std::string program = record.editor_mode ? kEditorProgram : kCanvasOutputProgram;
  program += '\n';
  program += kCommonProgram;
  auto module = make_module(ctx, "quorvane.windows_present.shader", program);
  if (!module) return std::unexpected(module.error());
  presenter->module_ = std::move(*module);
  // The order sets the binding numbers: texture 0, sampler 1, uniform 2. The bind groups made
  // below and in ensure_frame_texture() use the same numbers and have to change along with this
  // list.
  const gpu::RenderBinding bindings[] = {gpu::RenderBinding::FloatTexture,
                                         gpu::RenderBinding::FilteringSampler,
                                         gpu::RenderBinding::Uniform};
  auto layout = gpu::make_render_bind_group_layout(
      ctx, "quorvane.windows_output_present.bind_layout", bindings, ShaderStage::Fragment);
  if (!layout) return std::unexpected(layout.error());
  presenter->bind_layout_ = std::move(*layout);
  presenter->pipeline_layout_ = make_pipeline_layout(
      ctx, "quorvane.windows_output_present.pipeline_layout", presenter->bind_layout_.get());
  WGPUEnum target_format = presenter->format_ == SurfaceFormat::bgra8_unorm
                               ? TextureFormat::BGRA8Unorm
                               : TextureFormat::RGBA8Unorm;
  auto pipeline = make_present_pipeline(ctx, "quorvane.windows_output_present.pipeline",
                                        presenter->pipeline_layout_.get(), presenter->module_.get(),
                                        "fs_main", target_format);
  if (!pipeline) return std::unexpected(pipeline.error());
  presenter->pipeline_ = std::move(*pipeline);
  // The background has its own fragment entry but shares module and layout with the frame
  // pipeline, so both read the same uniform block.
  if (record.editor_mode) {
    auto background = make_present_pipeline(
        ctx, "quorvane.windows_editor_present.background_pipeline",
        presenter->pipeline_layout_.get(), presenter->module_.get(), "fs_bg", target_format);
    if (!background) return std::unexpected(background.error());
    presenter->background_pipeline_ = std::move(*background);
  }
  presenter->sampler_ = gpu::make_sampler(ctx, true, "quorvane.windows_output_present.sampler");
  // The sizes match what write_uniforms() is given: the 128 byte editor block, or four 32-bit
  // integers in Canvas Output mode.
  presenter->uniforms_ = gpu::make_gpu_buffer(ctx, record.editor_mode ? 128 : 16,
                                              BufferUsage::Uniform | BufferUsage::CopyDst,
                                              "quorvane.windows_output_present.uniforms");
  if (record.editor_mode) {
    // The shared layout demands a texture at binding 0 even when just the background is drawn, and
    // this single pixel fills the slot. It lets the background be drawn before a frame has
    // arrived.
    auto texture = gpu::make_texture(ctx, 1, 1, TextureFormat::RGBA8Unorm,
                                     TextureUsage::TextureBinding, 1,
                                     "quorvane.windows_editor_present.background_texture");
    if (!texture) return std::unexpected(texture.error());
    presenter->background_texture_ = std::move(*texture);
    presenter->background_bind_ = gpu::make_render_bind_group(
        ctx, presenter->bind_layout_.get(), "quorvane.windows_editor_present.background_bind",
        {{0, nullptr, presenter->background_texture_.view.get(), nullptr},
         {1, nullptr, nullptr, presenter->sampler_.get()},
         {2, presenter->uniforms_.get(), nullptr, nullptr}});
  }
  // WebGPU's core feature set lets every adapter bind RGBA8 unorm textures for storage.
  if (options.build_copy_program) {
    // copy_ must be settled before the first frame, because ensure_frame_texture() adds storage
    // usage to the frame texture only when the program exists.
    auto copy = build_output_copy_pipeline(ctx);
    if (!copy) return std::unexpected(copy.error());
    presenter->copy_ = std::move(*copy);
  }
  WGPULimits limits = ctx.limits();
  presenter->limits_ = {limits.maxBufferSize, limits.maxTextureDimension2D};
  presenter->max_storage_binding_ = limits.maxStorageBufferBindingSize;
  return presenter;
}

// Replaces the render target with one of the current size and format and fits the read-back to it.
// CopySrc is needed because the finished image is copied out of the texture. Views of the former
// target must not be used after this call.
std::expected<void, std::string> NativeSurfacePresenter::configure_surface() {
  WGPUEnum format = format_ == SurfaceFormat::bgra8_unorm ? TextureFormat::BGRA8Unorm
                                                          : TextureFormat::RGBA8Unorm;
  auto target = gpu::make_texture(*context_, width_, height_, format,
                                  TextureUsage::RenderAttachment | TextureUsage::CopySrc, 1,
                                  "quorvane.windows_output_present.surface");
  if (!target) return std::unexpected(target.error());
  target_ = std::move(*target);
  readback_->resize(width_, height_);
  return {};
}

// Asks the host whether the surface can be shown on, and reconfigures once if it is outdated or
// lost. A second such answer is an error, which prevents endless retries. Since this may replace
// target_, callers fetch the target's view only after it has returned.
std::expected<Acquired, std::string> NativeSurfacePresenter::acquire_surface_texture() {
  // The flag is tested first, so once the loss has been reported the device is not asked again.
  if (!device_loss_told_ && device_lost_()) {
    device_loss_told_ = true;
    host_->mark_device_lost();
  }
  for (int asking = 0; asking < 2; ++asking) {
    SurfaceAcquisition answer = host_->acquire();
    switch (answer) {
      case SurfaceAcquisition::success: return Acquired::acquired;
      case SurfaceAcquisition::timeout:
      case SurfaceAcquisition::occluded: return Acquired::skip;
      case SurfaceAcquisition::outdated:
      case SurfaceAcquisition::lost:
        if (asking == 1) {
          return std::unexpected(std::string("native surface remained lost/outdated after reconfigure"));
        }
        if (auto configured = configure_surface(); !configured) {
          return std::unexpected(configured.error());
        }
        // Leaves the switch and not the loop, so the host is asked a second time after the
        // reconfigure.
        break;
      case SurfaceAcquisition::other:
        return std::unexpected("native surface acquisition failed: " +
                               std::string(acquisition_name(answer)));
    }
  }
  return std::unexpected(std::string("native surface remained lost/outdated after reconfigure"));
}

// The last step after a pass has been submitted: it copies target_ out and gives the image to the
// host. In editor mode the image carries a destination rectangle at the viewport's position, with
// the fraction of the coordinates cut off. In Canvas Output mode no rectangle is passed.
std::expected<void, std::string> NativeSurfacePresenter::present_target() {
  // An editor surface has no place in the window before its first viewport: nothing is shown.
  if (editor_ && !viewport_) return {};
  std::optional<SurfaceRect> destination;
  if (editor_ && viewport_) {
    destination = SurfaceRect{static_cast<int32_t>(viewport_->surface_x),
                              static_cast<int32_t>(viewport_->surface_y), width_, height_};
  }
  return readback_->hand_off(target_.texture.get(), format_ == SurfaceFormat::rgba8_unorm,
                            destination, *host_);
}

// Keeps the texture while the size stays the same, so frames of one size reuse it and its bind
// group. After a size change the new texture does not hold the last frame any more, so last_frame_
// is valid again only once the new frame has been recorded.
std::expected<void, std::string> NativeSurfacePresenter::ensure_frame_texture(uint32_t width,
                                                                              uint32_t height) {
  if (frame_ && frame_->width == width && frame_->height == height) return {};
  // The old texture is let go before the new one is made, so this presenter does not hold on to
  // both. If creation fails, frame_ stays empty and redraws are skipped.
  frame_.reset();
  WGPUFlags usage = TextureUsage::CopyDst | TextureUsage::TextureBinding;
  if (copy_) usage |= TextureUsage::StorageBinding;
  auto texture = gpu::make_texture(*context_, width, height, TextureFormat::RGBA8Unorm, usage, 1,
                                   "quorvane.windows_output_present.frame");
  if (!texture) return std::unexpected(texture.error());
  FrameTexture frame{std::move(*texture), {}, width, height};
  frame.bind = gpu::make_render_bind_group(*context_, bind_layout_.get(),
                                           "quorvane.windows_output_present.bind",
                                           {{0, nullptr, frame.texture.view.get(), nullptr},
                                            {1, nullptr, nullptr, sampler_.get()},
                                            {2, uniforms_.get(), nullptr, nullptr}});
  frame_ = std::move(frame);
  return {};
}

// Records the copy from a buffer already on the GPU into the frame texture, without submitting it.
// The pixels are expected as packed 4 byte texels with no gap between rows. The copy takes effect
// when the caller submits the encoder.
std::expected<void, std::string> NativeSurfacePresenter::record_resident_copy(
    WGPUCommandEncoder encoder, const ResidentFrame& frame, uint32_t width, uint32_t height) {
  if (!frame_) return std::unexpected(std::string("resident copy without a frame texture"));
  // From 2 to the power of 30 on, width times 4 no longer fits the 32-bit bytesPerRow.
  if (width >= (1u << 30)) {
    return std::unexpected(fmt::format("resident row byte count overflows: {}x4", width));
  }
  if ((frame.usage & BufferUsage::CopySrc) == 0) {
    return std::unexpected(std::string("resident buffer is missing COPY_SRC usage"));
  }
  WGPUTexelCopyTextureInfo texture{};
  texture.texture = frame_->texture.texture.get();
  texture.aspect = TextureAspect::All;
  WGPUTexelCopyBufferInfo buffer{};
  buffer.buffer = frame.buffer.get();
  switch (choose_resident_copy(width, height, copy_.has_value(), frame.usage, frame.buffer.size(),
                               max_storage_binding_)) {
    case ResidentCopyMethod::direct: {
      // A copy of one row may leave the stride undefined, which lets a single row of any width
      // pass the rule of 256.
      buffer.layout.bytesPerRow = height >= 2 ? width * 4 : WGPU_COPY_STRIDE_UNDEFINED;
      buffer.layout.rowsPerImage = height >= 2 ? height : WGPU_COPY_STRIDE_UNDEFINED;
      const WGPUExtent3D extent{width, height, 1};
      api().CommandEncoderCopyBufferToTexture(encoder, &buffer, &texture, &extent);
      ++counts_.direct;
      return {};
    }
    case ResidentCopyMethod::compute: {
      BindGroupHandle bind;
      {
        WGPUBindGroupEntry entries[2]{};
        entries[0].binding = 0;
        entries[0].buffer = frame.buffer.get();
        // Binds the buffer from its start to its end, which is why the choice above compared the
        // complete buffer size with the limit.
        entries[0].size = WGPU_WHOLE_SIZE;
        entries[1].binding = 1;
        entries[1].textureView = frame_->texture.view.get();
        WGPUBindGroupDescriptor desc{};
        desc.label = to_view("quorvane.windows_output_copy.bind");
        desc.layout = copy_->layout.get();
        desc.entryCount = 2;
        desc.entries = entries;
        bind = BindGroupHandle(api().DeviceCreateBindGroup(context_->device.get(), &desc));
      }
      gpu::record_compute_pass(encoder, "quorvane.windows_output_copy.pass",
                               copy_->pipeline.get(), bind.get(), gpu::workgroups_16(width),
                               gpu::workgroups_16(height));
      ++counts_.compute;
      return {};
    }
    // One copy command per row avoids the stride rule, since each copy covers one row. At width
    // 100, row 3 starts at byte 1200. The counter rises with the rows here, so a frame of 1080
    // rows adds 1080, whereas the other two paths add one per frame.
    case ResidentCopyMethod::row_by_row: {
      buffer.layout.bytesPerRow = WGPU_COPY_STRIDE_UNDEFINED;
      buffer.layout.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
      const WGPUExtent3D extent{width, 1, 1};
      for (uint32_t y = 0; y < height; ++y) {
        buffer.layout.offset = uint64_t{y} * width * 4;
        texture.origin = {0, y, 0};
        api().CommandEncoderCopyBufferToTexture(encoder, &buffer, &texture, &extent);
        ++counts_.row_copies;
      }
      return {};
    }
  }
  return {};
}

// The queue applies this write ahead of command buffers submitted later. It therefore has to be
// called before the submit of the pass that reads the uniforms, though it may come after recording
// has begun.
void NativeSurfacePresenter::write_uniforms(std::span<const uint8_t> bytes) {
  api().QueueWriteBuffer(context_->queue.get(), uniforms_.get(), 0, bytes.data(), bytes.size());
}

// The background is drawn first, while the viewport still covers the whole target, and the canvas
// then goes on top within its clipped rectangle. If the placement is not drawn, frame_ is not
// touched. Otherwise it must be set.
void NativeSurfacePresenter::draw_editor(WGPURenderPassEncoder pass,
                                         const CanvasPlacement& placement) {
  api().RenderPassEncoderSetPipeline(pass, background_pipeline_.get());
  api().RenderPassEncoderSetBindGroup(pass, 0, background_bind_.get(), 0, nullptr);
  api().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
  if (!placement.drawn) return;
  const auto& v = placement.viewport;
  api().RenderPassEncoderSetViewport(pass, v.x, v.y, v.width, v.height, 0.0f, 1.0f);
  api().RenderPassEncoderSetPipeline(pass, pipeline_.get());
  api().RenderPassEncoderSetBindGroup(pass, 0, frame_->bind.get(), 0, nullptr);
  api().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

// Writes a byte frame into the kept upload buffer with rows padded to the pitch that a buffer to
// texture copy needs. An empty result is not an error: the caller then uses the queue's write for
// this frame.
std::optional<NativeSurfacePresenter::StagedUpload> NativeSurfacePresenter::stage_frame_bytes(
    const PresentFrameHeader& header, std::span<const uint8_t> bytes) {
  // Computed in 64 bits, so that neither the row length nor the product with the height below can
  // wrap.
  const uint64_t row = uint64_t{header.width} * 4;
  // A frame whose bytes do not fill it goes to the queue's write, which reports it.
  if (header.width == 0 || header.height == 0 || bytes.size() < row * header.height) {
    return std::nullopt;
  }
  const uint32_t pitch = TargetReadback::stride_for(header.width);  // a multiple of 256
  const uint64_t size = uint64_t{pitch} * header.height;
  // A frame beyond the device's buffer size also goes to the queue's write.
  if (size > limits_.max_buffer_size) return std::nullopt;
  // Only the total size decides about reuse. Frames of different shape may share the buffer when
  // their sizes agree, because the pitch is returned along with it.
  if (!upload_ || api().BufferGetSize(upload_.get()) != size) {
    upload_ = gpu::make_gpu_buffer(*context_, size, BufferUsage::MapWrite | BufferUsage::CopySrc,
                                   "quorvane.windows_output_present.upload");
    if (!upload_) return std::nullopt;
  }
  auto written = gpu::write_gpu_buffer_mapped(
      *context_, upload_.get(), size, "native present upload", [&](std::span<uint8_t> to) {
        // When the row length is already a multiple of 256, as with the 256 bytes of width 64, one
        // copy can move the whole frame. At width 100 a row has 400 bytes, so rows are placed one
        // by one and the padding between them is left unwritten.
        if (pitch == row) {
          std::memcpy(to.data(), bytes.data(), static_cast<size_t>(row * header.height));
          return;
        }
        for (uint32_t y = 0; y < header.height; ++y) {
          std::memcpy(to.data() + size_t{y} * pitch, bytes.data() + size_t{y} * row,
                      static_cast<size_t>(row));
        }
      });
  if (!written) {
    // The queue's write takes this frame; the next one makes the buffer again.
    QV_WARN("quorvane::native_present", "native present upload buffer failed",
            {"error", written.error()});
    upload_ = {};
    return std::nullopt;
  }
  return StagedUpload{upload_.get(), pitch};
}

// Records the pending copy into the frame texture, then draws that texture into the target and
// hands it on. With neither a resident nor a staged frame it redraws what the texture already
// holds. A result with presented unset means the frame was kept but not shown.
std::expected<NativeSurfacePresenter::PassResult, std::string>
NativeSurfacePresenter::encode_present_pass(const PresentFrameHeader& header,
                                            std::optional<uint64_t> handoff,
                                            const ResidentFrame* resident,
                                            const StagedUpload* staged) {
  const auto pass_started = Clock::now();
  CommandEncoderHandle encoder =
      gpu::make_encoder(*context_, "quorvane.windows_output_present.encoder");
  // The copies are recorded ahead of the render pass in the same encoder, so the pass samples the
  // new pixels.
  if (staged) {
    WGPUTexelCopyBufferInfo from{};
    from.buffer = staged->buffer;
    from.layout.bytesPerRow = staged->bytes_per_row;
    from.layout.rowsPerImage = header.height;
    WGPUTexelCopyTextureInfo to{};
    to.texture = frame_->texture.texture.get();
    to.aspect = TextureAspect::All;
    const WGPUExtent3D extent{header.width, header.height, 1};
    api().CommandEncoderCopyBufferToTexture(encoder.get(), &from, &to, &extent);
  }
  if (resident) {
    if (auto copied = record_resident_copy(encoder.get(), *resident, header.width, header.height);
        !copied) {
      return std::unexpected(copied.error());
    }
  }
  CanvasPlacement placement;
  if (editor_) {
    // A frame is shown only with the viewport that carries the same handoff, so that image and
    // placement belong together. The encoder is still submitted, because its copy brings the
    // pixels into the frame texture, from where apply_editor_viewport() can draw them once the
    // matching viewport arrives.
    if (!viewport_ || !handoff || *handoff != viewport_->handoff) {
      gpu::submit_encoder(*context_, std::move(encoder));
      return PassResult{};
    }
    placement = place_editor_canvas(*viewport_, width_, height_);
    auto params = editor_present_params(*viewport_, width_, height_, header.color_space,
                                        placement.uv_rect, false);
    if (!params) return std::unexpected(params.error());
    // Written before acquiring, and not undone if the surface is then skipped. Later passes write
    // their own uniforms before they draw.
    write_uniforms(*params);
  } else {
    const uint32_t params[4] = {header.color_space, 0, 0, 0};
    write_uniforms(std::span(reinterpret_cast<const uint8_t*>(params), sizeof params));
  }
  const auto acquire_started = Clock::now();
  auto acquired = acquire_surface_texture();
  const auto acquire_ended = Clock::now();
  if (!acquired || *acquired == Acquired::skip) {
    // Submitted on a skip too, so that the copied frame is in place for a later redraw. No render
    // pass has been recorded at this point.
    gpu::submit_encoder(*context_, std::move(encoder));
    if (!acquired) return std::unexpected(acquired.error());
    return PassResult{};
  }
  gpu::RenderPassStart start;
  // Opaque black fills the bars that remain around a fitted frame.
  start.color = {0.0, 0.0, 0.0, 1.0};
  gpu::record_render_pass(encoder.get(), "quorvane.windows_output_present.pass",
                          target_.view.get(), nullptr, start, [&](WGPURenderPassEncoder pass) {
                            if (editor_) {
                              draw_editor(pass, placement);
                              return;
                            }
                            auto v = object_fit_contain(width_, height_, header.width, header.height);
                            api().RenderPassEncoderSetViewport(pass, v.x, v.y, v.width, v.height,
                                                               0.0f, 1.0f);
                            api().RenderPassEncoderSetPipeline(pass, pipeline_.get());
                            api().RenderPassEncoderSetBindGroup(pass, 0, frame_->bind.get(), 0,
                                                                nullptr);
                            api().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
                          });
  gpu::submit_encoder(*context_, std::move(encoder));
  if (auto presented = present_target(); !presented) return std::unexpected(presented.error());
  const auto presented_at = Clock::now();
  const auto acquire = acquire_ended - acquire_started;
  // The pass time leaves out the wait for the surface. If 5 ms pass from start to hand-off and 1
  // ms of it went into acquiring, 4 ms are reported. The read-back is part of that figure, since
  // the end is taken after present_target().
  return PassResult{true, presented_at, acquire, (presented_at - pass_started) - acquire};
}

// Handles one frame from start to finish: settle the surface size, make the frame texture fit,
// bring in the pixels, then draw and show. The frame is remembered even if it was not shown. In
// editor mode a frame with handoff 7 that arrives under a viewport with handoff 6 is kept, and
// drawn when viewport 7 asks for a redraw.
std::expected<PresentResult, std::string> NativeSurfacePresenter::present_frame_job(
    const PresentFrameHeader& header, std::optional<uint64_t> handoff,
    const PresentPayload& payload) {
  auto started = Clock::now();
  // Forgets the last frame on failure, because the frame texture may by then have been replaced or
  // partly updated and no longer match the stored header.
  auto fail = [&](std::string message) {
    last_frame_.reset();
    return std::unexpected(std::move(message));
  };
  if (!editor_) {
    auto size = native_host_client_size(*host_);
    if (!size) return fail(size.error());
    // A changed window is handled before the new pixels are brought in, so the resize redraws the
    // previous frame at the new size, or clears if there is none.
    if (size->first != width_ || size->second != height_) {
      if (auto resized = resize_presenter_surface(size->first, size->second); !resized) {
        return fail(resized.error());
      }
    }
  } else {
    if (!host_live()) return fail("editor surface host was destroyed");
    if (!handoff) return fail("editor frame is missing a handoff nonce");
  }
  if (auto ensured = ensure_frame_texture(header.width, header.height); !ensured) {
    return fail(ensured.error());
  }
  const ResidentFrame* resident = nullptr;
  std::optional<Clock::duration> upload;
  std::optional<StagedUpload> staged;
  if (auto* bytes = std::get_if<0>(&payload)) {
    const auto upload_started = Clock::now();
    staged = stage_frame_bytes(header, *bytes);
    if (!staged) {
      WGPUTexelCopyTextureInfo texture{};
      texture.texture = frame_->texture.texture.get();
      texture.aspect = TextureAspect::All;
      WGPUTexelCopyBufferLayout layout{0, header.width * 4, header.height};
      const WGPUExtent3D extent{header.width, header.height, 1};
      // The queue's write does not need rows padded to 256 bytes, so the packed bytes can go in as
      // they are. It is ordered ahead of the submit that follows.
      api().QueueWriteTexture(context_->queue.get(), &texture, bytes->data(), bytes->size(),
                              &layout, &extent);
    }
    // Measured for byte frames only. For a resident frame the value stays empty, and its copy is
    // recorded inside the pass.
    upload = Clock::now() - upload_started;
  } else {
    resident = std::get<1>(payload).get();
  }
  auto pass = encode_present_pass(header, handoff, resident, staged ? &*staged : nullptr);
  if (!pass) return fail(pass.error());
  // Stored after the pass has succeeded, so header and frame texture describe the same frame.
  last_frame_ = LastFrame{header, editor_ ? handoff : std::nullopt};
  auto elapsed = std::max(Clock::duration::zero(), Clock::now() - started);
  std::optional<PresentStageTimings> timings;
  if (pass->presented) {
    timings = PresentStageTimings{upload, pass->acquire, pass->encode_submit_present};
  }
  return PresentResult{pass->presented, pass->presented_at, elapsed, timings};
}

// Clears the target to opaque black with a render pass that draws nothing, then shows it. Unlike a
// frame pass, it reports a skipped surface as an error, because the old image would otherwise stay
// visible while the caller believes it is gone.
std::expected<void, std::string> NativeSurfacePresenter::encode_clear_pass() {
  auto acquired = acquire_surface_texture();
  if (!acquired) return std::unexpected(acquired.error());
  if (*acquired == Acquired::skip) {
    return std::unexpected(std::string("native surface timed out while clearing presenter"));
  }
  CommandEncoderHandle encoder =
      gpu::make_encoder(*context_, "quorvane.windows_output_present.clear_encoder");
  gpu::RenderPassStart start;
  start.color = {0.0, 0.0, 0.0, 1.0};
  gpu::record_render_pass(encoder.get(), "quorvane.windows_output_present.clear_pass",
                          target_.view.get(), nullptr, start, [](WGPURenderPassEncoder) {});
  gpu::submit_encoder(*context_, std::move(encoder));
  return present_target();
}

// Drops the frame before clearing, so a later resize or viewport change cannot bring the old image
// back. The size is adjusted here directly and not through resize_presenter_surface(), which would
// run a clear pass of its own before the one below.
std::expected<void, std::string> NativeSurfacePresenter::clear_presenter() {
  frame_.reset();
  last_frame_.reset();
  if (!editor_) {
    auto size = native_host_client_size(*host_);
    if (!size) return std::unexpected(size.error());
    if (size->first != width_ || size->second != height_) {
      width_ = size->first;
      height_ = size->second;
      if (auto configured = configure_surface(); !configured) {
        return std::unexpected(configured.error());
      }
    }
  }
  return encode_clear_pass();
}

// Returns false if the size is already right, and true after the target has been replaced. The new
// target starts without the image, so the last frame is drawn again from the frame texture, or the
// surface is cleared when no frame is kept. Zero sizes are raised to 1.
std::expected<bool, std::string> NativeSurfacePresenter::resize_presenter_surface(uint32_t width,
                                                                                  uint32_t height) {
  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  if (width == width_ && height == height_) return false;
  width_ = width;
  height_ = height;
  if (auto configured = configure_surface(); !configured) return std::unexpected(configured.error());
  if (last_frame_ && frame_) {
    // No payload is passed, so the pass records no copy. A skipped surface still counts as a
    // successful resize.
    auto pass = encode_present_pass(last_frame_->header, last_frame_->handoff, nullptr);
    if (!pass) return std::unexpected(pass.error());
  } else {
    if (auto cleared = encode_clear_pass(); !cleared) return std::unexpected(cleared.error());
  }
  return true;
}

// In Canvas Output mode this follows the window's client size and reports whether the target
// changed. In editor mode the size comes from the viewport, so the call merely checks that the
// host is alive and reports no change.
std::expected<bool, std::string> NativeSurfacePresenter::poll_presenter_host_size() {
  if (editor_) {
    if (!host_live()) return std::unexpected(std::string("editor surface host was destroyed"));
    return false;
  }
  auto size = native_host_client_size(*host_);
  if (!size) return std::unexpected(size.error());
  return resize_presenter_surface(size->first, size->second);
}

// Sets an explicit size in Canvas Output mode. It lasts until the next poll or frame, as both
// compare the target with the window's client area and go back to that if they differ.
std::expected<bool, std::string> NativeSurfacePresenter::resize_presenter(uint32_t width,
                                                                          uint32_t height) {
  if (editor_) return std::unexpected(std::string("resize is unavailable in editor presenter mode"));
  return resize_presenter_surface(width, height);
}

// Takes over a new placement and, if asked, redraws at once. A kept frame with the same handoff is
// drawn with its canvas, otherwise the background alone is shown. The viewport is stored only
// after its size has been accepted and the target fits it, so a rejected viewport leaves the
// former one in force.
std::expected<ViewportApplication, std::string> NativeSurfacePresenter::apply_editor_viewport(
    const EditorViewport& viewport, bool redraw) {
  if (!editor_) {
    return std::unexpected(std::string("editor viewport is unavailable in Canvas Output mode"));
  }
  if (!host_live()) return std::unexpected(std::string("editor surface host was destroyed"));
  // Turns a fractional size into whole pixels by cutting off the fraction, so 800.9 becomes 800.
  // NaN, zero and negative values fail the first test and become 0, which is refused below. Large
  // values are capped because converting a double outside the integer's range is undefined.
  auto saturate = [](double v) -> uint32_t {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(v);
  };
  uint32_t w = saturate(viewport.surface_width), h = saturate(viewport.surface_height);
  uint32_t limit = limits_.max_texture_dimension_2d;
  if (w == 0 || h == 0 || w > limit || h > limit) {
    return std::unexpected(
        fmt::format("editor presenter surface {}x{} exceeds adapter limit {}", w, h, limit));
  }
  ViewportApplication application;
  if (w != width_ || h != height_) {
    width_ = w;
    height_ = h;
    if (auto configured = configure_surface(); !configured) {
      return std::unexpected(configured.error());
    }
    application.surface_changed = true;
  }
  viewport_ = viewport;
  // Without a redraw the new placement takes effect with the next pass. surface_changed tells the
  // caller that the target was replaced and does not hold the earlier image.
  if (!redraw) return application;
  // The viewport was stored just above, so the handoff test inside encode_present_pass() holds
  // here as well.
  if (last_frame_ && frame_ && last_frame_->handoff == viewport.handoff) {
    auto pass = encode_present_pass(last_frame_->header, last_frame_->handoff, nullptr);
    if (!pass) return std::unexpected(pass.error());
    application.presented = pass->presented;
    if (pass->presented) application.presented_at = pass->presented_at;
    return application;
  }
  // No frame belongs to this viewport yet. The canvas is not drawn, so the uv rectangle and color
  // space are mere fillers, but checker, grid and background colors still come from the viewport.
  auto params = editor_present_params(viewport, width_, height_, std::nullopt, {0, 0, 1, 1}, false);
  if (!params) return std::unexpected(params.error());
  write_uniforms(*params);
  auto acquired = acquire_surface_texture();
  if (!acquired) return std::unexpected(acquired.error());
  if (*acquired == Acquired::skip) return application;
  CommandEncoderHandle encoder =
      gpu::make_encoder(*context_, "quorvane.windows_editor_present.background_encoder");
  gpu::RenderPassStart start;
  start.color = {0.0, 0.0, 0.0, 1.0};
  gpu::record_render_pass(encoder.get(), "quorvane.windows_editor_present.background_pass",
                          target_.view.get(), nullptr, start, [&](WGPURenderPassEncoder pass) {
                            api().RenderPassEncoderSetPipeline(pass, background_pipeline_.get());
                            api().RenderPassEncoderSetBindGroup(pass, 0, background_bind_.get(), 0,
                                                                nullptr);
                            api().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
                          });
  gpu::submit_encoder(*context_, std::move(encoder));
  // presented is not set on this path even though the background was shown, because no frame went
  // with it.
  if (auto presented = present_target(); !presented) return std::unexpected(presented.error());
  return application;
}

// Starts the presenter with the GPU factory and its default options. The overload that takes a
// factory lets a caller supply another implementation.
std::expected<WindowsOutputPresenter, WindowsPresenterStartError> start_native_surface_presenter(
    const WindowsPresenterStartRequest& request, PresentCompletionCallback callback) {
  return start_native_surface_presenter(request, std::move(callback),
                                        gpu_surface_presenter_factory());
}

}  // namespace quorvane::output_presenter
