// Field sets on the GPU: the same request walk as `resolve_field_set`, with every field held
// as one f32 from 0 to 1 a pixel in a GPU buffer. Alpha and luminance fields are derived
// from the resident input layer and shaped by the GPU mask pipeline (never cached); layer
// masks are taken as they are when their size matches, else a zero field with the
// "missing-layer-mask" warning; procedural and asset fields are resolved on the CPU,
// uploaded once and kept in the resident field cache. Each GPU step submits its own work.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "effects/effect_field/field_cache.h"
#include "effects/effect_field_input/field_set.h"
#include "gpu/context/gpu_context.h"
#include "gpu/mask/mask_pipeline_pass.h"

namespace quorvane::effects {

struct ResidentFieldSet {
  std::vector<FieldSetWarning> warnings;  // in request order
  std::unordered_map<std::string, ResidentField> fields;
};

// A decoded field asset with its content digest, as the asset store answers.
struct FieldAssetLookup {
  std::shared_ptr<const FieldAssetImage> image;
  std::optional<std::array<uint8_t, 32>> digest;  // none: the image is not used
};
using FieldAssetFinder = std::function<std::optional<FieldAssetLookup>(std::string_view id)>;

// The stages of the GPU mask pipeline for the CPU operations.
std::vector<gpu::MaskStage> gpu_mask_stages(std::span<const MaskOp> ops);

// A byte mask as a resident field (each byte / 255).
ResidentField upload_mask(const gpu::GpuContext& context, const MaskBuffer& mask,
                          FieldSemantic semantic);

ResidentField zero_resident_field(const gpu::GpuContext& context, uint32_t width, uint32_t height,
                                  FieldSemantic semantic);

// `layer_mask` and `find_asset` may be absent; the executor's resolver passes neither.
// `render_scale` scales the inputs' pixel lengths (`field_request_input`).
std::expected<ResidentFieldSet, std::string> resolve_resident_field_set(
    const gpu::GpuContext& context, std::string_view effect_type,
    std::span<const EffectFieldRequest> requests, const json::Value& parameters,
    const gpu::LayerBuffer& input, uint32_t width, uint32_t height,
    const std::optional<ResidentField>& layer_mask, const FieldAssetFinder& find_asset,
    float render_scale = 1.0f);

std::expected<ResidentFieldSet, std::string> resolve_executor_field_set(
    const gpu::GpuContext& context, std::string_view effect_type,
    std::span<const EffectFieldRequest> requests, const json::Value& parameters,
    const gpu::LayerBuffer& input, uint32_t width, uint32_t height, float render_scale = 1.0f);

}  // namespace quorvane::effects
