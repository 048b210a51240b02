/*
 * Adds bloom, halation, anamorphic flare and glow to a packed frame through chains of GPU compute
 * passes. Each CPU entry point hands its plan and a graph function to one runner, which fetches
 * the shared context and pipelines, checks sizes, uploads, runs the graph and downloads. A graph
 * first extracts the highlights, then blurs them, often at reduced size, and last composites them
 * with the input. Bloom, halation and the flare blur scalar fields, while the two glows blur
 * fields of four floats a pixel. The pipeline record borrows programs from other registry groups,
 * so those must be built first.
 */
#include "gpu/optics/optics_glow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "gpu/blur/blur_passes.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"
#include "gpu/resize/resize_pass.h"
#include "gpu/shader_compose.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kGlowWgsl =
#include "gpu/optics/optics_glow.wgsl.inc"
    ;
constexpr std::string_view kResizeWgsl =
#include "gpu/optics/scalar_resize.wgsl.inc"
    ;
constexpr std::string_view kStem = "optics_glow";

// One pass of `record` over width x height with the block at binding 0 and `buffers` from
// binding 1, as its own submission.
template <class Block>
void dispatch(const GpuContext& context, const PassPipeline& record, std::string_view stem,
              const Block& block, std::initializer_list<WGPUBuffer> buffers, uint32_t width,
              uint32_t height) {
  BufferHandle params = make_uniform(context, block, gpu_label(stem, "params"));
  // The uniform goes first, so the buffer at index i of the caller's list lands at binding i + 1.
  // That order has to match the kinds given for the pass in build_optics_glow_group or
  // build_scalar_resize_group.
  std::vector<WGPUBuffer> all{params.get()};
  all.insert(all.end(), buffers.begin(), buffers.end());
  BindGroupHandle bg = bind_buffers(context, record.layout.get(), gpu_label(stem, "bg"), all);
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(stem, "enc"));
  record_compute_pass(encoder.get(), gpu_label(stem, "pass"), record.pipeline.get(), bg.get(),
                      workgroups_16(width), workgroups_16(height));
  // Submitting here lets the local uniform and bind group go at the end of the scope, because
  // WebGPU keeps the resources of submitted work alive. The queue runs submissions in order, so
  // the next dispatch can read what this one wrote.
  submit_encoder(context, std::move(encoder));
}

// Scalar fields and composited frames take the same size from frame_buffer_size, so this one
// helper serves both. The four-float highlight is larger and is allocated in enhanced_highlight.
LayerBuffer field_buffer(const GpuContext& context, uint32_t width, uint32_t height,
                         std::string_view label) {
  const uint64_t size = frame_buffer_size(width, height);
  return LayerBuffer(make_gpu_buffer(context, size, kLayerUsage, label), size);
}

// Division rounded up, so a partial block at the right or bottom edge still gets a pixel: 1921 by
// 4 gives 1924 / 4 = 481. The factor must not be zero, which is why callers raise it to at least 1
// first.
uint32_t reduced(uint32_t n, uint32_t factor) { return (n + factor - 1) / factor; }

// The block carries both sizes as well as the factors. Calls that shrink pass the real factors,
// while calls that enlarge pass 1 and 1 and leave the scale to the two sizes.
LayerBuffer resize(const GpuContext& context, const OpticsGlowPipelines& p,
                   const LayerBuffer& field, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh,
                   uint32_t fx, uint32_t fy, bool down, std::string_view label) {
  LayerBuffer out = field_buffer(context, dw, dh, label);
  const ScalarResizeParams block{sw, sh, dw, dh, fx, fy, 0, 0};
  dispatch(context, down ? p.resize_down : p.resize_up,
           down ? "scalar_resize.downsample" : "scalar_resize.upsample",
           block, {field.get(), out.get()}, dw, dh);
  return out;
}

// Kernels have 2r + 1 weights, so integer division by two recovers the radius: 7 weights give 3.
// The two axes may have different radii.
LayerBuffer separable(const GpuContext& context, const OpticsGlowPipelines& p,
                      const LayerBuffer& field, uint32_t width, uint32_t height,
                      std::span<const float> wx, std::span<const float> wy) {
  return encode_scalar_blur_separable(context, p.scalar_blur, width, height, field,
                                      static_cast<uint32_t>(wx.size() / 2), wx,
                                      static_cast<uint32_t>(wy.size() / 2), wy);
}

LayerBuffer bright_mask(const GpuContext& context, const OpticsGlowPipelines& p,
                        const LayerBuffer& input, const GlowParams& params) {
  LayerBuffer mask = field_buffer(context, params.width, params.height, "quorvane.gpu.optics_glow.mask");
  dispatch(context, p.bright_mask, "optics_glow.bm", params, {input.get(), mask.get()},
           params.width, params.height);
  return mask;
}

// Three effects share this program and give the fields a, b and c different contents: bloom passes
// its three colour sums, halation passes red, green-blue and the mask, and the flare passes
// streak, body and the mask. The mode_id in the block differs for each. The fields must have the
// size of the frame.
LayerBuffer composite(const GpuContext& context, const OpticsGlowPipelines& p,
                      const LayerBuffer& input, const GlowParams& params, const LayerBuffer& a,
                      const LayerBuffer& b, const LayerBuffer& c) {
  LayerBuffer out =
      field_buffer(context, params.width, params.height, "quorvane.gpu.optics_glow.composite.out");
  dispatch(context, p.composite, "optics_glow.co", params,
           {input.get(), a.get(), b.get(), c.get(), out.get()}, params.width, params.height);
  return out;
}

// Sets only the fields common to the effects. quality_model, softness and veil_w keep the defaults
// of the struct, and the encoders that need them assign them afterwards.
GlowParams glow_params(uint32_t width, uint32_t height, uint32_t mode, float intensity,
                       float threshold, float falloff, const std::array<float, 3>& tint) {
  GlowParams g;
  g.width = width;
  g.height = height;
  g.mode_id = mode;
  g.intensity = intensity;
  g.threshold = threshold;
  g.falloff = falloff;
  g.tint_r = tint[0];
  g.tint_g = tint[1];
  g.tint_b = tint[2];
  return g;
}

LayerBuffer anamorphic_field_blur(const GpuContext& context, const OpticsGlowPipelines& p,
                                  const AnamorphicFlareGpuPlan& plan, const LayerBuffer& field,
                                  uint32_t width, uint32_t height, float along, float across) {
  // A horizontal streak follows the pixel rows, so the separable chain can blur it and only x is
  // reduced. Keeping y at factor 1 preserves the fine detail of the narrow direction.
  if (plan.horizontal) {
    return encode_scalar_resize_chain(context, p, field, width, height, along, across,
                                      plan.downsample, 1);
  }
  // At other angles the streak crosses both axes, so both are reduced by the same factor, which
  // leaves the angle unchanged in the small field.
  const uint32_t f = std::max<uint32_t>(plan.downsample, 1);
  const bool down = plan.downsample > 1;
  const uint32_t w = down ? reduced(width, f) : width, h = down ? reduced(height, f) : height;
  LayerBuffer work = down ? resize(context, p, field, width, height, w, h, f, f, true,
                                   "quorvane.gpu.scalar_resize.down.out")
                          : field;
  const float ff = static_cast<float>(f);
  // Sigmas are in full-size pixels and shrink with the field, but not below 0.5. With a factor of
  // 4, a sigma of 40 along the streak becomes 10, and 1.5 across it becomes 0.375 and is raised to
  // 0.5.
  work = encode_scalar_dir_resident_pass(context, p.scalar_dir, work, w, h, plan.angle,
                                         std::max(along / ff, 0.5f));
  // Adding half of pi turns the direction by 90 degrees, so the second pass blurs across the
  // streak that the first one drew out.
  work = encode_scalar_dir_resident_pass(context, p.scalar_dir, work, w, h,
                                         plan.angle + 1.5707964f, std::max(across / ff, 0.5f));
  if (!down) return work;
  return resize(context, p, work, w, h, width, height, 1, 1, false,
                "quorvane.gpu.scalar_resize.up.out");
}

}  // namespace

namespace {

// A second reference to a record of the registry.
PassPipeline share_pass(const PassPipeline& p) {
  PassPipeline out;
  // The reference is added before the raw pointer is wrapped, because the new handle releases one
  // when it is destroyed. Without it the two handles would share a single count. An empty handle
  // is passed through empty.
  if (p.layout) api().BindGroupLayoutAddRef(p.layout.get());
  if (p.pipeline) api().ComputePipelineAddRef(p.pipeline.get());
  out.layout = BindGroupLayoutHandle(p.layout.get());
  out.pipeline = ComputePipelineHandle(p.pipeline.get());
  return out;
}

// Does for the linear field record what share_pass does for a single pass. The two layouts and
// four pipelines each get a reference of their own.
LinearRgbaFieldPipelines share_linear(const LinearRgbaFieldPipelines& p) {
  const auto layout = [](const BindGroupLayoutHandle& h) {
    if (h) api().BindGroupLayoutAddRef(h.get());
    return BindGroupLayoutHandle(h.get());
  };
  const auto pipeline = [](const ComputePipelineHandle& h) {
    if (h) api().ComputePipelineAddRef(h.get());
    return ComputePipelineHandle(h.get());
  };
  LinearRgbaFieldPipelines out;
  out.blur_layout = layout(p.blur_layout);
  out.resize_layout = layout(p.resize_layout);
  out.blur = pipeline(p.blur);
  out.directional = pipeline(p.directional);
  out.downsample = pipeline(p.downsample);
  out.upsample = pipeline(p.upsample);
  return out;
}

}  // namespace

void build_scalar_resize_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                       BindingKind::ReadWriteStorage};
  // build_optics_glow_group looks these up as "scalar_resize.downsample" and
  // "scalar_resize.upsample", so the stem and the entry names must stay in step with it.
  constexpr std::string_view kEntries[] = {"downsample", "upsample"};
  build_entry_group(builder, registry, "scalar_resize", kResizeWgsl, kBindings, kEntries);
}

void build_optics_glow_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  // The blur, linear field and scalar resize programs are the registry's own rows, created
  // before this one.
  const auto down = registry.pass_programs.find("scalar_resize.downsample");
  const auto up = registry.pass_programs.find("scalar_resize.upsample");
  // The core record is dereferenced near the end and the two resize rows are copied from, so a
  // missing group ends the build here with its name in the error.
  if (!registry.core) return builder.fail(registry.missing_group(kCoreGroupKey));
  if (down == registry.pass_programs.end() || up == registry.pass_programs.end()) {
    return builder.fail(registry.missing_group("scalar_resize"));
  }
  // The record is filled privately and stored in the registry only as the last step. A failed
  // build therefore leaves registry.optics_glow untouched and not half filled.
  auto out = std::make_shared<OpticsGlowPipelines>();
  auto module = builder.composed_module("shader", composed_program("optics-glow"), kGlowWgsl);
  using K = BindingKind;
  // Creates the bind group layout, pipeline layout and pipeline of one entry point. It returns the
  // pipeline layout so that another entry with the same bindings can reuse it, as
  // enhanced_highlight does with that of bright_mask.
  auto make = [&](PassPipeline& record, std::string_view word, std::string_view entry,
                  std::initializer_list<K> kinds) {
    std::vector<LayoutEntry> entries;
    // The size is read before the push, so the kinds are numbered 0, 1, 2 and so on in the order
    // listed.
    for (K k : kinds) entries.push_back({static_cast<uint32_t>(entries.size()), k});
    record.layout = builder.bind_group_layout(std::string(word) + ".bgl", entries);
    const std::array<WGPUBindGroupLayout, 1> layouts{record.layout.get()};
    auto layout = builder.pipeline_layout(std::string(word) + ".pl", layouts);
    record.pipeline = builder.compute_pipeline(entry, layout, module, entry);
    return layout;
  };
  const K u = K::Uniform, r = K::ReadStorage, w = K::ReadWriteStorage;
  // In each list the uniform comes first and the rest follow the buffer order of the matching
  // dispatch call. The bright pass, for example, reads the input at 1 and writes its red, green
  // and blue fields at 2, 3 and 4.
  auto bm = make(out->bright_mask, "bm", "bright_mask", {u, r, w});
  make(out->bright_pass, "bp", "bright_pass", {u, r, w, w, w});
  // The enhanced highlight writes through the bright mask's layout.
  out->enhanced_highlight.layout = share_pass(out->bright_mask).layout;
  out->enhanced_highlight.pipeline =
      builder.compute_pipeline("enhanced_highlight", bm, module, "enhanced_highlight");
  make(out->accumulate, "ac", "accumulate", {u, r, w});
  make(out->composite, "co", "composite", {u, r, r, r, r, w});
  make(out->enhanced_composite, "ec", "enhanced_composite", {u, r, r, r, w});
  if (!builder.finish()) return;
  // These programs belong to other records. Taking extra references lets this record hold them on
  // its own count.
  out->resize_down = share_pass(*down->second);
  out->resize_up = share_pass(*up->second);
  out->scalar_blur = share_pass(registry.core->scalar_blur);
  out->scalar_dir = share_pass(registry.core->scalar_dir);
  out->linear_field = share_linear(registry.core->linear_rgba_field);
  registry.optics_glow = std::move(out);
}

std::expected<const OpticsGlowPipelines*, std::string> shared_optics_glow_pipelines() {
  return shared_registry_record(&GpuPipelineRegistry::optics_glow, kStem);
}

// Returns 2r + 1 weights that sum to 1, with r = ceil(3 sigma) kept within 1 to 200. A sigma of
// 0.5 gives r = 2 and 5 weights, while 80 would give 240 and is cut to 200, so 401 weights. Zero
// or NaN gives 0, 1, 0, which leaves the field as it is.
std::vector<float> optics_gaussian_kernel(float sigma) {
  const double c = std::ceil(3.0 * static_cast<double>(sigma));
  // NaN and very large values are replaced before the cast, since converting a double that does
  // not fit the integer type is undefined.
  int64_t r = std::isnan(c) ? 0
              : c >= static_cast<double>(std::numeric_limits<int32_t>::max())
                  ? std::numeric_limits<int32_t>::max()
                  : static_cast<int64_t>(c);
  if (r < 2) r = 1;
  r = std::min<int64_t>(r, 200);
  std::vector<float> w(static_cast<size_t>(2 * r + 1), 0.0f);
  // Written as a negated comparison so that NaN takes this branch too. It also keeps a zero sigma
  // away from the division below.
  if (!(sigma > 0.0f)) {
    w[static_cast<size_t>(r)] = 1.0f;
    return w;
  }
  float sum = 0.0f;
  for (int64_t i = -r; i <= r; ++i) {
    const float x = static_cast<float>(i);
    w[static_cast<size_t>(i + r)] = std::exp(-(x * x) / (2.0f * sigma * sigma));
    sum += w[static_cast<size_t>(i + r)];
  }
  // The sum of the cut-off curve depends on sigma and radius, so dividing by it keeps the blur
  // from changing the overall brightness.
  if (sum > 0.0f) {
    for (float& v : w) v /= sum;
  }
  return w;
}

// Blurs at a reduced size so that wide sigmas need fewer weights. For 1920x1080 with factors 4 and
// 1 and sigmas 24 and 1.5, the field shrinks to 480x1080 and is blurred with sigmas 6 and 1.5,
// giving radii 18 and 5. The result always has the original size.
LayerBuffer encode_scalar_resize_chain(const GpuContext& context, const OpticsGlowPipelines& p,
                                       const LayerBuffer& field, uint32_t width, uint32_t height,
                                       float sigma_x, float sigma_y, uint32_t factor_x,
                                       uint32_t factor_y) {
  const uint32_t fx = std::max<uint32_t>(factor_x, 1), fy = std::max<uint32_t>(factor_y, 1);
  // Without reduction the sigmas are used as given, and the 0.5 minimum of the reduced path does
  // not apply. A zero sigma here leaves that axis unblurred.
  if (fx == 1 && fy == 1) {
    return separable(context, p, field, width, height, optics_gaussian_kernel(sigma_x),
                     optics_gaussian_kernel(sigma_y));
  }
  const uint32_t w = reduced(width, fx), h = reduced(height, fy);
  LayerBuffer small = resize(context, p, field, width, height, w, h, fx, fy, true,
                             "quorvane.gpu.scalar_resize.down_xy.out");
  small = separable(context, p, small, w, h,
                    optics_gaussian_kernel(std::max(sigma_x / static_cast<float>(fx), 0.5f)),
                    optics_gaussian_kernel(std::max(sigma_y / static_cast<float>(fy), 0.5f)));
  // The exact target size is passed because it cannot be worked back from the reduced one: 481
  // times 4 is 1924, not 1921.
  return resize(context, p, small, w, h, width, height, 1, 1, false,
                "quorvane.gpu.scalar_resize.up.out");
}

// Splits the highlights into three scalar fields, blurs them octave by octave at the reduced size,
// sums the weighted octaves and composites the sums at full size. The enhanced flag changes only
// quality_model in the block.
LayerBuffer encode_bloom(const GpuContext& context, const OpticsGlowPipelines& p,
                         const LayerBuffer& input, uint32_t width, uint32_t height,
                         const BloomGpuPlan& plan, bool enhanced) {
  GlowParams params =
      glow_params(width, height, 2, plan.intensity, plan.threshold, 0.0f, plan.tint);
  params.quality_model = enhanced ? 1 : 0;
  params.softness = plan.softness;
  std::array<LayerBuffer, 3> fields{
      field_buffer(context, width, height, "quorvane.gpu.optics_glow.bp.r"),
      field_buffer(context, width, height, "quorvane.gpu.optics_glow.bp.g"),
      field_buffer(context, width, height, "quorvane.gpu.optics_glow.bp.b")};
  dispatch(context, p.bright_pass, "optics_glow.bp", params,
           {input.get(), fields[0].get(), fields[1].get(), fields[2].get()}, width, height);

  // A plan factor of 0 counts as 1, meaning no reduction. From here to the final upsampling the
  // fields and sums are w by h, while params keeps the full frame size.
  const uint32_t f = std::max<uint32_t>(plan.downsample, 1);
  const uint32_t w = f > 1 ? reduced(width, f) : width, h = f > 1 ? reduced(height, f) : height;
  if (f > 1) {
    for (LayerBuffer& field : fields) {
      field = resize(context, p, field, width, height, w, h, f, f, true,
                     "quorvane.gpu.scalar_resize.down.out");
    }
  }
  // Buffers start zeroed.
  std::array<LayerBuffer, 3> acc{field_buffer(context, w, h, "quorvane.gpu.scalar_blur.field"),
                                 field_buffer(context, w, h, "quorvane.gpu.scalar_blur.field"),
                                 field_buffer(context, w, h, "quorvane.gpu.scalar_blur.field")};
  for (const BloomOctave& octave : plan.octaves) {
    // The copy takes the reduced size and the weight of the octave in place of the intensity.
    // Changing params itself would give the composite the wrong size and strength.
    GlowParams ac = params;
    ac.width = w;
    ac.height = h;
    ac.intensity = octave.weight;
    for (size_t c = 0; c < 3; ++c) {
      // The blurred field replaces its source, so each octave widens the previous one and the
      // order of octaves matters. Gaussian kernels add in variance: sigma 3 followed by sigma 4
      // acts like a single sigma of 5.
      fields[c] = separable(context, p, fields[c], w, h, octave.weights, octave.weights);
      dispatch(context, p.accumulate, "optics_glow.ac", ac, {fields[c].get(), acc[c].get()}, w, h);
    }
  }
  // Sizes are compared and not the factor, because rounding up can leave a tiny frame as it was. A
  // 1x1 frame with factor 4 stays 1x1 and needs no upsampling.
  if (w != width || h != height) {
    for (LayerBuffer& a : acc) {
      a = resize(context, p, a, w, h, width, height, 1, 1, false,
                 "quorvane.gpu.scalar_resize.up.out");
    }
  }
  return composite(context, p, input, params, acc[0], acc[1], acc[2]);
}

LayerBuffer encode_halation(const GpuContext& context, const OpticsGlowPipelines& p,
                            const LayerBuffer& input, uint32_t width, uint32_t height,
                            const HalationGpuPlan& plan) {
  const GlowParams params =
      glow_params(width, height, 1, plan.intensity, plan.threshold, plan.falloff, plan.tint);
  // One mask feeds both blurs and is also the third field of the composite, so it is kept
  // unblurred.
  const LayerBuffer mask = bright_mask(context, p, input, params);
  const LayerBuffer red =
      encode_scalar_resize_chain(context, p, mask, width, height, plan.red_sigma, plan.red_sigma,
                                 plan.red_downsample, plan.red_downsample);
  // When the two sigmas differ by no more than 0.01 the red field is used again, which saves a
  // whole blur chain. Sigmas of 12 and 12.005 share one field, and the green-blue downsample
  // factor then has no effect.
  const LayerBuffer green_blue =
      std::abs(plan.green_blue_sigma - plan.red_sigma) > 0.01f
          ? encode_scalar_resize_chain(context, p, mask, width, height, plan.green_blue_sigma,
                                       plan.green_blue_sigma, plan.green_blue_downsample,
                                       plan.green_blue_downsample)
          : red;
  return composite(context, p, input, params, red, green_blue, mask);
}

LayerBuffer encode_anamorphic_flare(const GpuContext& context, const OpticsGlowPipelines& p,
                                    const LayerBuffer& input, uint32_t width, uint32_t height,
                                    const AnamorphicFlareGpuPlan& plan) {
  const GlowParams params =
      glow_params(width, height, 3, plan.intensity, plan.threshold, plan.falloff, plan.tint);
  const LayerBuffer mask = bright_mask(context, p, input, params);
  // Streak and body both start from the mask, so neither blur widens the other. With sigmas of 40
  // along and 2 across, the streak uses those values and the body uses 22 and 9.
  const LayerBuffer streak = anamorphic_field_blur(context, p, plan, mask, width, height,
                                                   plan.sigma_along, plan.sigma_across);
  // A shorter, taller and softer glow around the streak.
  const LayerBuffer body = anamorphic_field_blur(context, p, plan, mask, width, height,
                                                 plan.sigma_along * 0.55f, plan.sigma_across * 4.5f);
  return composite(context, p, input, params, streak, body, mask);
}

namespace {

// Uses one factor for both axes. As with the scalar version, calls that enlarge pass 1 and the two
// sizes set the scale.
LayerBuffer linear_resize(const GpuContext& context, const OpticsGlowPipelines& p,
                          const LayerBuffer& field, uint32_t sw, uint32_t sh, uint32_t dw,
                          uint32_t dh, uint32_t f, LinearFieldResize which) {
  return encode_linear_rgba_field_resize_pass(p.linear_field, context, field,
                                              LinearFieldResizeParams{sw, sh, dw, dh, f, f, 0, 0},
                                              which);
}

// The directional kernel of the glow's core: radius ceil(3 s) within 1..300, weights divided
// by max(sum, 0.000001).
LayerBuffer directional(const GpuContext& context, const OpticsGlowPipelines& p,
                        const LayerBuffer& field, uint32_t w, uint32_t h, float sigma, float dx,
                        float dy) {
  // The clamp comes before the cast, so a huge sigma cannot overflow the integer: 120 gives 360
  // and is cut to 300, so 601 weights. Sigma divides below and has no zero check here, so it must
  // be positive; encode_glow raises it to at least 0.5.
  const int32_t r = static_cast<int32_t>(std::clamp(std::ceil(3.0f * sigma), 1.0f, 300.0f));
  std::vector<float> weights(static_cast<size_t>(2 * r + 1));
  float sum = 0.0f;
  for (int32_t i = -r; i <= r; ++i) {
    const float x = static_cast<float>(i);
    sum += weights[static_cast<size_t>(i + r)] = std::exp(-(x * x) / (2.0f * sigma * sigma));
  }
  for (float& v : weights) v /= std::max(sum, 0.000001f);
  return encode_linear_rgba_field_directional_pass(p.linear_field, context, field, w, h,
                                                   static_cast<uint32_t>(r), dx, dy, weights);
}

LayerBuffer enhanced_highlight(const GpuContext& context, const OpticsGlowPipelines& p,
                               const LayerBuffer& input, const GlowParams& params) {
  // Four floats take 16 bytes a pixel. The product is widened to 64 bits first, since 16384 x
  // 16384 x 16 is 2 to the power 32 and would wrap to 0 in 32 bits. The minimum of 16 keeps the
  // buffer from being empty when a side is 0.
  const uint64_t size = std::max<uint64_t>(uint64_t{params.width} * params.height * 16, 16);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage,
                                  "quorvane.gpu.optics_glow.enhanced_highlight.out"),
                  size);
  dispatch(context, p.enhanced_highlight, "optics_glow.eh", params, {input.get(), out.get()},
           params.width, params.height);
  return out;
}

// Core and tail must already be back at the full frame size, because the dispatch covers
// params.width by params.height. The output is a packed frame again, not a four-float field.
LayerBuffer enhanced_composite(const GpuContext& context, const OpticsGlowPipelines& p,
                               const LayerBuffer& input, const GlowParams& params,
                               const LayerBuffer& core, const LayerBuffer& tail) {
  LayerBuffer out = field_buffer(context, params.width, params.height,
                                 "quorvane.gpu.optics_glow.enhanced_composite.out");
  dispatch(context, p.enhanced_composite, "optics_glow.ec", params,
           {input.get(), core.get(), tail.get(), out.get()}, params.width, params.height);
  return out;
}

}  // namespace

// The four-float counterpart of encode_scalar_resize_chain, with one factor for both axes. A
// 1000-pixel-wide field with factor 8 and sigma 32 is blurred at 125 pixels with sigma 4 and
// radius 12. Unlike the scalar chain, it applies the 0.5 minimum even at factor 1.
LayerBuffer glow_field_passes(const GpuContext& context, const OpticsGlowPipelines& p,
                              const LayerBuffer& field, uint32_t width, uint32_t height,
                              float sigma_x, float sigma_y, uint32_t factor) {
  const uint32_t f = std::max<uint32_t>(factor, 1);
  const uint32_t w = f > 1 ? reduced(width, f) : width, h = f > 1 ? reduced(height, f) : height;
  LayerBuffer work = f > 1 ? linear_resize(context, p, field, width, height, w, h, f,
                                           LinearFieldResize::downsample)
                           : field;
  const float ff = static_cast<float>(f);
  const auto kx = optics_gaussian_kernel(std::max(sigma_x / ff, 0.5f));
  // The argument after the radius picks the axis: 0 with the x kernel here, 1 with the y kernel
  // below. The second pass reads the result of the first, which together make the two-dimensional
  // blur.
  work = encode_linear_rgba_field_axis_pass(p.linear_field, context, work, w, h,
                                            static_cast<uint32_t>(kx.size() / 2), 0, kx);
  const auto ky = optics_gaussian_kernel(std::max(sigma_y / ff, 0.5f));
  work = encode_linear_rgba_field_axis_pass(p.linear_field, context, work, w, h,
                                            static_cast<uint32_t>(ky.size() / 2), 1, ky);
  if (f == 1) return work;
  return linear_resize(context, p, work, w, h, width, height, 1, LinearFieldResize::upsample);
}

LayerBuffer encode_glow(const GpuContext& context, const OpticsGlowPipelines& p,
                        const LayerBuffer& input, uint32_t width, uint32_t height,
                        const GlowGpuPlan& plan) {
  GlowParams params = glow_params(width, height, 4, plan.intensity, plan.threshold, 0.32f, plan.tint);
  params.quality_model = 1;
  params.veil_w = 0.35f;
  // A higher knee gives a lower softness, held within 0.03 to 0.25. A knee of 4 gives 0.08, a knee
  // of 0 gives 0.28 and is cut to 0.25, and a knee of 6 gives -0.02 and is raised to 0.03.
  params.softness = std::min(std::max((4.0f - plan.knee) * 0.05f + 0.08f, 0.03f), 0.25f);
  const LayerBuffer highlight = enhanced_highlight(context, p, input, params);

  const uint32_t f = std::max<uint32_t>(plan.core_downsample, 1);
  const bool down = plan.core_downsample > 1;
  const uint32_t w = down ? reduced(width, f) : width, h = down ? reduced(height, f) : height;
  LayerBuffer core = down ? linear_resize(context, p, highlight, width, height, w, h, f,
                                          LinearFieldResize::downsample)
                          : highlight;
  const float ff = static_cast<float>(f), c = std::cos(plan.angle), s = std::sin(plan.angle);
  // The directions (c, s) and (-s, c) are unit vectors at right angles, so the core can be long
  // one way and narrow the other. At angle 0 they are simply x and y.
  core = directional(context, p, core, w, h, std::max(plan.core_sigma_along / ff, 0.5f), c, s);
  core = directional(context, p, core, w, h, std::max(plan.core_sigma_across / ff, 0.5f), -s, c);
  // The composite reads core and tail at frame size, so a reduced core has to be enlarged first.
  if (down) {
    core = linear_resize(context, p, core, w, h, width, height, 1, LinearFieldResize::upsample);
  }
  // The tail blurs the full-size highlight, not the core.
  const LayerBuffer tail = glow_field_passes(context, p, highlight, width, height,
                                             plan.tail_sigma, plan.tail_sigma, plan.tail_downsample);
  return enhanced_composite(context, p, input, params, core, tail);
}

LayerBuffer encode_diffusion_glow(const GpuContext& context, const OpticsGlowPipelines& p,
                                  const LayerBuffer& input, uint32_t width, uint32_t height,
                                  const DiffusionGlowGpuPlan& plan) {
  // The share is mapped to d / (1 + d), which stays below 1 for any share from 0 up: 0 gives 0, 1
  // gives 0.5 and 3 gives 0.75. It travels in the falloff field, where encode_glow puts a fixed
  // 0.32.
  const float d = plan.tail_share;
  GlowParams params =
      glow_params(width, height, 4, plan.intensity, plan.threshold, d / (1.0f + d), {1, 1, 1});
  params.quality_model = 1;
  // Softness grows with the tail share up to a limit: a share of 1 gives 0.24, while 2 would give
  // 0.4 and is cut to 0.3.
  params.softness = std::min(std::max(0.16f * d + 0.08f, 0.02f), 0.3f);
  const LayerBuffer highlight = enhanced_highlight(context, p, input, params);
  // Core and tail are separate round blurs of the same highlight, each with its own sigma and
  // reduction. Neither takes the other as its source, so their order does not matter.
  const LayerBuffer core = glow_field_passes(context, p, highlight, width, height, plan.core_sigma,
                                             plan.core_sigma, plan.core_downsample);
  const LayerBuffer tail = glow_field_passes(context, p, highlight, width, height, plan.tail_sigma,
                                             plan.tail_sigma, plan.tail_downsample);
  return enhanced_composite(context, p, input, params, core, tail);
}

// Shared path of the CPU entry points. The plan is an untyped pointer, so it must point to the
// plan type that the graph casts it to; the compiler cannot check this. The graph reads it during
// this call only, so a pointer to the caller's argument is enough.
std::expected<Bytes, std::string> run_optics_graph(std::span<const uint8_t> pixels,
                                                   uint32_t width, uint32_t height,
                                                   OpticsGraph graph, const void* plan) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto programs = shared_optics_glow_pipelines();
  if (!programs) return std::unexpected(programs.error());
  // Both size checks come before the upload, so an oversized frame fails with a text and no
  // buffers made. The second check asks for 16 bytes a pixel whichever graph is run, so it also
  // limits effects that use scalar fields alone.
  if (auto fits = check_frame_binding(**context, "optics glow", width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // The highlight and glow fields hold four floats a pixel.
  if (auto fits = check_working_binding(**context, "optics glow", width, height, 16); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const LayerBuffer input = upload_layer_buffer(**context, pixels);
  const LayerBuffer out = graph(**context, **programs, input, width, height, plan);
  return download_layer_buffer(**context, out, out.size(), width, height);
}

namespace {
// Makes a plain function of the OpticsGraph shape from a typed encoder. Because the encoder is a
// template argument, its plan type must equal Plan, which ties the cast to the right type.
template <class Plan, LayerBuffer (*Encode)(const GpuContext&, const OpticsGlowPipelines&,
                                            const LayerBuffer&, uint32_t, uint32_t, const Plan&)>
LayerBuffer graph_of(const GpuContext& c, const OpticsGlowPipelines& p, const LayerBuffer& in,
                     uint32_t w, uint32_t h, const void* plan) {
  return Encode(c, p, in, w, h, *static_cast<const Plan*>(plan));
}
// Bloom needs its own adapter, since encode_bloom takes an extra flag that the signature expected
// by graph_of has no room for.
template <bool Enhanced>
LayerBuffer bloom_graph(const GpuContext& c, const OpticsGlowPipelines& p, const LayerBuffer& in,
                        uint32_t w, uint32_t h, const void* plan) {
  return encode_bloom(c, p, in, w, h, *static_cast<const BloomGpuPlan*>(plan), Enhanced);
}
}  // namespace

// Runs the same encoder as run_optics_bloom with the enhanced flag on, so the two differ only in
// the quality_model sent to the shaders.
std::expected<Bytes, std::string> run_bloom(std::span<const uint8_t> pixels, uint32_t width,
                                            uint32_t height, const BloomGpuPlan& plan) {
  return run_optics_graph(pixels, width, height, &bloom_graph<true>, &plan);
}

std::expected<Bytes, std::string> run_optics_bloom(std::span<const uint8_t> pixels,
                                                   uint32_t width, uint32_t height,
                                                   const BloomGpuPlan& plan) {
  return run_optics_graph(pixels, width, height, &bloom_graph<false>, &plan);
}

std::expected<Bytes, std::string> run_halation_gpu(std::span<const uint8_t> pixels,
                                                   uint32_t width, uint32_t height,
                                                   const HalationGpuPlan& plan) {
  // The template argument and the type of the plan passed after it must agree, because the pointer
  // loses its type on the way through the runner. The same holds for the entry points below.
  return run_optics_graph(pixels, width, height, &graph_of<HalationGpuPlan, encode_halation>,
                          &plan);
}

std::expected<Bytes, std::string> run_glow(std::span<const uint8_t> pixels, uint32_t width,
                                           uint32_t height, const GlowGpuPlan& plan) {
  return run_optics_graph(pixels, width, height, &graph_of<GlowGpuPlan, encode_glow>, &plan);
}

std::expected<Bytes, std::string> run_diffusion_glow(std::span<const uint8_t> pixels,
                                                     uint32_t width, uint32_t height,
                                                     const DiffusionGlowGpuPlan& plan) {
  return run_optics_graph(pixels, width, height,
                          &graph_of<DiffusionGlowGpuPlan, encode_diffusion_glow>, &plan);
}

std::expected<Bytes, std::string> run_anamorphic_flare_gpu(std::span<const uint8_t> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const AnamorphicFlareGpuPlan& plan) {
  return run_optics_graph(pixels, width, height,
                          &graph_of<AnamorphicFlareGpuPlan, encode_anamorphic_flare>, &plan);
}

}  // namespace quorvane::gpu
