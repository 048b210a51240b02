/*
 * Turns a resolved style plan into a finished frame: a mask is derived from the frame's alpha,
 * shaped by the plan's mask kind, then used to lay one solid colour into a new buffer.
 * encode_layer_style records these steps on one encoder, so each pass reads the buffer that the
 * pass before it returned, and the recording order is the data order. run_layer_style_gpu wraps it
 * for CPU callers with the shared context and pipelines, a size check, the uploads and the
 * download.
 */
#include "gpu/layer_style/layer_style_pass.h"

#include <algorithm>

#include "gpu/core_pipelines/core_pipelines.h"

namespace quorvane::gpu {

namespace {

// Gives a pass the neutral range 0 to 1 and full opacity; callers then set only what their pass
// adds, such as a radius, an offset or a colour.
MaskPipelineParams block_of(uint32_t width, uint32_t height, uint32_t mode) {
  MaskPipelineParams b;
  b.width = width;
  b.height = height;
  b.mode = mode;
  b.low = 0;
  b.high = 1;
  b.opacity = 1;
  return b;
}

}  // namespace

LayerBuffer encode_layer_style(const MaskPipelines& masks, const PassPipeline& scalar_blur,
                               const GpuContext& context, const LayerBuffer& input, uint32_t width,
                               uint32_t height, const LayerStylePlan& plan,
                               const LayerBuffer* caster) {
  // `encoder` is a borrowed handle, usable only while `owned` still holds the encoder, so all
  // recording has to come before the submission at the end.
  CommandEncoderHandle owned = make_encoder(context, "quorvane.gpu.layer_style.enc");
  const wgpu::WGPUCommandEncoder encoder = owned.get();
  auto process = [&](uint32_t mode, uint32_t radius, const LayerBuffer& mask) {
    MaskPipelineParams b = block_of(width, height, mode);
    b.radius = radius;
    return encode_mask_pipeline_process_pass(masks, context, encoder, b, mask);
  };
  // The order of the operands matters: `b` is taken away from `a`, so the larger shape goes first.
  auto subtract = [&](const LayerBuffer& a, const LayerBuffer& b) {
    return encode_mask_pipeline_combine_pass(masks, context, encoder,
                                             block_of(width, height, kCombineSubtract), a, b);
  };
  // Two rounds of a horizontal and a vertical box of radius r.
  auto blur = [&](LayerBuffer mask) {
    // A zero blur records no pass and hands the mask back unchanged.
    if (plan.blur_px == 0) return mask;
    // The longer side is passed so that one set of weights serves both axes.
    const std::vector<float> weights =
        box_blur_weights_within(plan.blur_px, std::max(width, height));
    // The weights are a centred row of 2r + 1 taps, so the integer division recovers r: 7 weights
    // give radius 3.
    const auto radius = static_cast<uint32_t>(weights.size() / 2);
    // Each pass reads the result of the one before, four passes in all. Repeating the box softens
    // its flat profile: two equal three-tap boxes along one axis combine to 1, 2, 3, 2, 1 over 9.
    for (int round = 0; round < 2; ++round) {
      for (uint32_t axis = 0; axis < 2; ++axis) {
        mask = encode_scalar_blur_resident_pass(scalar_blur, context, encoder,
                                                {width, height, radius, axis}, mask, weights);
      }
    }
    return mask;
  };
  const LayerBuffer alpha =
      encode_mask_pipeline_derive_pass(masks, context, encoder, block_of(width, height, 0), input);
  LayerBuffer m;
  using M = LayerStylePlan::Mask;
  // Each enumerator has a case and there is no default, so a new mask kind needs its own case
  // here; without one, `m` would reach the composite still empty.
  switch (plan.mask) {
    case M::stroke_inside:
      // Erosion pulls the edge inwards by width_px, so the difference is the band just inside the
      // shape.
      m = subtract(alpha, process(kOpErode, plan.width_px, alpha));
      break;
    case M::stroke_center:
      // The band reaches width_px to both sides of the edge, which is why the plan carries half
      // the width: a 6 pixel stroke comes in as 3.
      m = subtract(process(kOpDilate, plan.width_px, alpha), process(kOpErode, plan.width_px, alpha));
      break;
    case M::stroke_outside:
      m = subtract(process(kOpDilate, plan.width_px, alpha), alpha);
      break;
    case M::outer_glow:
      // The spread grows the shape before the blur, so the blur softens the grown edge.
      // Subtracting the unblurred alpha last keeps the glow out of the shape itself.
      m = subtract(blur(plan.spread_px > 0 ? process(kOpDilate, plan.spread_px, alpha) : alpha), alpha);
      break;
    case M::drop_shadow: {
      // The offset needs its own block because `process` sets a radius and no dx or dy.
      MaskPipelineParams b = block_of(width, height, kOpOffset);
      b.dx = plan.dx;
      b.dy = plan.dy;
      LayerBuffer s = encode_mask_pipeline_process_pass(masks, context, encoder, b,
                                                        caster != nullptr ? *caster : alpha);
      // The same order as the glow, grow and then blur, but alpha is not subtracted, so the shadow
      // continues beneath the shape.
      if (plan.spread_px > 0) s = process(kOpDilate, plan.spread_px, s);
      m = blur(std::move(s));
      break;
    }
  }
  const uint64_t size = frame_buffer_size(width, height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage,
                                  "quorvane.gpu.mask_pipeline.composite.out"),
                  size);
  // An empty frame skips the composite, and `out` is returned as allocated. The product is widened
  // first because 65536 x 65536 would wrap to 0 in 32 bits.
  if (uint64_t{width} * height > 0) {
    MaskPipelineParams b = block_of(width, height, 0);
    b.opacity = plan.opacity;
    b.placement = plan.placement;
    b.color[0] = plan.colour[0];
    b.color[1] = plan.colour[1];
    b.color[2] = plan.colour[2];
    BufferHandle params = make_uniform(context, b, "quorvane.gpu.mask_pipeline.composite.params");
    // The buffers follow the binding order of composite_bgl: parameters, frame, mask, output.
    BindGroupHandle bg = bind_buffers(context, masks.composite_bgl.get(),
                                      "quorvane.gpu.mask_pipeline.composite.bg",
                                      {params.get(), input.get(), m.get(), out.get()});
    dispatch_mask_pipeline_pass(encoder, "quorvane.gpu.mask_pipeline.composite.enc",
                                masks.composite_solid.get(), 2, bg.get(), width, height);
  }
  submit_encoder(context, std::move(owned));
  return out;
}

std::expected<Bytes, std::string> run_layer_style_gpu(std::span<const uint8_t> pixels,
                                                      uint32_t width, uint32_t height,
                                                      const LayerStylePlan& plan,
                                                      std::span<const float> caster) {
  // Each failure returns its text before anything is uploaded, and the frame size is checked
  // before any buffer is made from it.
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto masks = shared_mask_pipelines();
  if (!masks) return std::unexpected(masks.error());
  auto core = shared_core_pipelines();
  if (!core) return std::unexpected(core.error());
  if (auto fits = check_frame_binding(**context, "layer style", width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const LayerBuffer input = upload_layer_buffer(**context, pixels);
  // The optional keeps the uploaded caster alive while the encode call holds a pointer into it. An
  // empty span leaves it unset, and the null pointer then selects the frame's own alpha.
  std::optional<LayerBuffer> field;
  if (!caster.empty()) field = upload_scalar_field(**context, caster);
  const LayerBuffer out = encode_layer_style(**masks, (*core)->scalar_blur, **context, input, width,
                                             height, plan, field ? &*field : nullptr);
  return download_layer_buffer(**context, out, out.size(), width, height);
}

}  // namespace quorvane::gpu
