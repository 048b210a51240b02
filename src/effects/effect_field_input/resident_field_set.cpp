/*
 * Resolves an effect's field requests into GPU buffers of floats. For each request
 * resolve_resident_field_set reads the input, then takes one of three routes by its source: derive
 * from the input layer and shape, take or replace the layer mask and shape, or look in the cache
 * and otherwise resolve on the CPU and upload. The routes meet again at the end, where error,
 * warning and semantic are handled alike. The state that outlives a call here is the resident
 * field cache and the shared mask pipelines.
 */
#include "effects/effect_field_input/resident_field_set.h"

#include "gpu/blur/blur_passes.h"

namespace quorvane::effects {

namespace {

// Runs the input's mask operations over a raw field. The operations come from
// build_field_mask_ops, are translated by gpu_mask_stages and run as one pipeline call; the result
// keeps the size and semantic of the raw field and takes only its buffer from the pipeline.
std::expected<ResidentField, std::string> shape_on_gpu(const gpu::GpuContext& context,
                                                       const EffectFieldInput& input,
                                                       ResidentField raw) {
  auto record = gpu::shared_mask_pipelines();
  if (!record) return std::unexpected(std::move(record.error()));
  const auto stages = gpu_mask_stages(build_field_mask_ops(input));
  auto out = gpu::run_mask_pipeline_stages(
      **record, context, gpu::GpuMaskBuffer{raw.buffer, raw.width, raw.height, 0, {}}, stages);
  if (!out) return std::unexpected(std::move(out.error()));
  return ResidentField{out->buffer, raw.width, raw.height, raw.semantic};
}

}  // namespace

ResidentField upload_mask(const gpu::GpuContext& context, const MaskBuffer& mask,
                          FieldSemantic semantic) {
  std::vector<float> values(mask.bytes.size());
  // Byte 255 becomes 1.0, 51 becomes 0.2 and 0 stays 0.
  for (size_t i = 0; i < values.size(); ++i) values[i] = mask.bytes[i] / 255.0f;
  return ResidentField{gpu::upload_scalar_field(context, values), mask.width, mask.height,
                       semantic};
}

// Gives one stage for each operation, in the same order, since reordering them, such as a blur and
// a threshold, would change the mask. A stage has slots for the arguments of every kind of
// operation; the visitor fills those its kind uses and leaves the others at their defaults.
std::vector<gpu::MaskStage> gpu_mask_stages(std::span<const MaskOp> ops) {
  std::vector<gpu::MaskStage> out;
  for (const MaskOp& op : ops) {
    gpu::MaskStage s;
    // The tag is set outside the visitor, so an operation that matches no branch below still gives
    // a stage, with its tag and default arguments.
    s.tag = mask_op_code(op);
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, MaskOffset>) {
            s.dx = o.dx;
            s.dy = o.dy;
          } else if constexpr (std::is_same_v<T, MaskDilate> || std::is_same_v<T, MaskErode>) {
            s.radius = o.radius;
          } else if constexpr (std::is_same_v<T, MaskBoxBlur>) {
            s.radius = o.radius;
            s.iterations = o.passes;
          } else if constexpr (std::is_same_v<T, MaskThreshold>) {
            // A threshold has a single level, which travels in the low slot; the high slot keeps
            // its default.
            s.low = o.level;
          } else if constexpr (std::is_same_v<T, MaskSmoothstep>) {
            s.low = o.low;
            s.high = o.high;
          } else if constexpr (std::is_same_v<T, MaskRemap>) {
            s.low = o.black;
            s.high = o.white;
            s.invert = o.invert;
          }
        },
        op);
    out.push_back(s);
  }
  return out;
}

ResidentField zero_resident_field(const gpu::GpuContext& context, uint32_t width, uint32_t height,
                                  FieldSemantic semantic) {
  // Widening width first makes the product a size_t: 70000 by 70000 is 4,900,000,000 pixels, which
  // would wrap in 32 bits.
  const std::vector<float> zeros(size_t{width} * height, 0.0f);
  return ResidentField{gpu::upload_scalar_field(context, zeros), width, height, semantic};
}

std::expected<ResidentFieldSet, std::string> resolve_resident_field_set(
    const gpu::GpuContext& context, std::string_view effect_type,
    std::span<const EffectFieldRequest> requests, const json::Value& parameters,
    const gpu::LayerBuffer& input, uint32_t width, uint32_t height,
    const std::optional<ResidentField>& layer_mask, const FieldAssetFinder& find_asset,
    float render_scale) {
  ResidentFieldSet set;
  for (const EffectFieldRequest& request : requests) {
    auto read = field_request_input(effect_type, request, parameters, render_scale);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) continue;
    const EffectFieldInput& in = **read;
    std::optional<FieldWarning> warning;
    // Starts as an error because the type must hold something; each route below assigns it or
    // returns before it is checked.
    std::expected<ResidentField, std::string> field = std::unexpected(std::string());
    const auto& source = in.source.value;
    if (std::holds_alternative<SourceAlpha>(source) ||
        std::holds_alternative<SourceLuminance>(source)) {
      auto record = gpu::shared_mask_pipelines();
      if (!record) return std::unexpected(std::move(record.error()));
      gpu::MaskPipelineParams block;
      block.width = width;
      block.height = height;
      // Mode 0 derives from alpha, mode 1 from luminance.
      block.mode = std::holds_alternative<SourceAlpha>(source) ? 0 : 1;
      const gpu::LayerBuffer raw = gpu::encode_mask_pipeline_derive(**record, context, block, input);
      field = shape_on_gpu(context, in, ResidentField{raw, width, height, in.semantic});
    } else if (std::holds_alternative<LayerMask>(source)) {
      ResidentField raw;
      // Both dimensions must match, as the mask is not resampled here: a 1920 by 1080 mask in a
      // 960 by 540 run gives the zero field and the warning.
      if (layer_mask && layer_mask->width == width && layer_mask->height == height) {
        raw = *layer_mask;
        // The copy takes this input's semantic, so the caller's mask is left as it was.
        raw.semantic = in.semantic;
      } else {
        raw = zero_resident_field(context, width, height, in.semantic);
        warning = missing_layer_mask_warning();
      }
      // The zero field is shaped as well, so the input's operations apply to it just as to a
      // supplied mask.
      field = shape_on_gpu(context, in, std::move(raw));
    } else {
      // The context is given no frame, as alpha and luminance sources have been dealt with above.
      FieldContext ctx;
      ctx.width = width;
      ctx.height = height;
      if (const auto* asset = std::get_if<EffectFieldSource::Asset>(&source)) {
        // Calling an empty std::function throws, so the finder is tested first. Image and digest
        // are set together or not at all; without them the asset goes to the CPU resolver with no
        // image.
        if (find_asset) {
          if (auto found = find_asset(asset->assetId); found && found->image && found->digest) {
            ctx.asset_image = found->image;
            ctx.asset_digest = found->digest;
          }
        }
      }
      // The key covers the input, the size and the asset digest. It can be absent, and then the
      // field is neither looked up nor stored.
      const auto key = field_cache_key(in, width, height, ctx.asset_digest);
      std::optional<ResidentField> hit;
      if (key) hit = resident_field_cache_lookup(*key);
      if (hit) {
        field = std::move(*hit);
      } else {
        auto cpu = resolve_effect_field(in, ctx);
        if (!cpu) return std::unexpected(std::move(cpu.error()));
        warning = cpu->warning;
        field = upload_mask(context, cpu->mask, in.semantic);
        // A cache hit carries no warning, so a field that came with one is left out of the cache;
        // the next run resolves it again and reports the warning again.
        if (key && !warning) resident_field_cache_store(*key, *field);
      }
    }
    if (!field) return std::unexpected(std::move(field.error()));
    if (warning) set.warnings.push_back({request.name, warning->code, warning->message});
    field->semantic = request.semantic;
    // As in the CPU walk, a repeated name keeps its last field.
    set.fields.insert_or_assign(request.name, std::move(*field));
  }
  return set;
}

// With no mask and no finder, a layer mask source always ends as a shaped zero field with its
// warning, and an asset source reaches the CPU resolver without an image.
std::expected<ResidentFieldSet, std::string> resolve_executor_field_set(
    const gpu::GpuContext& context, std::string_view effect_type,
    std::span<const EffectFieldRequest> requests, const json::Value& parameters,
    const gpu::LayerBuffer& input, uint32_t width, uint32_t height, float render_scale) {
  return resolve_resident_field_set(context, effect_type, requests, parameters, input, width,
                                    height, std::nullopt, nullptr, render_scale);
}

}  // namespace quorvane::effects
