// Effect fields: one scalar per output pixel that scales or drives an effect, resolved from
// an `EffectFieldInput` into a byte mask of exactly the render size. The raw mask comes from
// the source (the input's alpha or luminance, the stack item's layer mask, a procedural
// shape or an imported field asset); the shaping steps of `build_field_mask_ops` (levels
// with invert, edges for the "edge" semantic, threshold, erosion, dilation, blur) run on it
// through the mask pipeline, also on the zero field that stands in for a missing source.
// Missing layer masks and assets are warnings, never errors. Procedural fields, and asset
// fields whose content digest is known, are kept in the field mask cache.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/effect_field_input/effect_field_input.h"
#include "effects/mask/mask_pipeline.h"

namespace quorvane::effects {

// A decoded field asset: straight RGBA8, rows top to bottom.
struct FieldAssetImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

struct FieldContext {
  std::span<const uint8_t> frame;  // RGBA8 input; may be empty when the source does not read it
  uint32_t width = 0;
  uint32_t height = 0;
  const MaskBuffer* layer_mask = nullptr;
  std::shared_ptr<const FieldAssetImage> asset_image;
  std::optional<std::array<uint8_t, 32>> asset_digest;  // only for the cache key
};

struct FieldWarning {
  std::string code;
  std::string message;
};

struct ResolvedField {
  MaskBuffer mask;
  FieldSemantic semantic = FieldSemantic::opacity;
  std::optional<FieldWarning> warning;
};

inline constexpr std::string_view kMissingLayerMask = "missing-layer-mask";
inline constexpr std::string_view kMissingFieldAsset = "missing-field-asset";
FieldWarning missing_layer_mask_warning();
FieldWarning missing_field_asset_warning(std::string_view asset_id);

// The input's semantic must already be the one the effect's request names.
std::expected<ResolvedField, std::string> resolve_effect_field(const EffectFieldInput& input,
                                                               const FieldContext& context);

// Remap, Sobel (semantic "edge"), Threshold, Erode, Dilate, BoxBlur (2 passes), each left
// out when its condition fails.
std::vector<MaskOp> build_field_mask_ops(const EffectFieldInput& input);

// --- Samplers ------------------------------------------------------------------------------

// The shape value of every pixel of a width x height output with the effective feather
// (never below 1 / max(width, height)); "depth" makes the radial shape a distance ramp.
std::vector<uint8_t> sample_procedural_field(uint32_t width, uint32_t height,
                                             const ShapeField& shape, FieldSemantic semantic,
                                             float feather);
// The effective feather of a procedural source: the record's, or 1 / max(width, height)
// when that is larger (NaN counts as the minimum; a zero size counts as 1), capped far below
// the float range so that an endless feather shapes the field as a very wide one does.
float effective_feather(float feather, uint32_t width, uint32_t height);

std::optional<int64_t> wrap_texel_coordinate(EffectFieldEdge edge, int64_t c, int64_t n);
float sample_asset_texel(const FieldAssetImage& image, EffectFieldEdge edge,
                         EffectFieldChannel channel, int64_t x, int64_t y);
std::vector<uint8_t> sample_asset_field(uint32_t width, uint32_t height,
                                        const FieldAssetImage& image, EffectFieldChannel channel,
                                        EffectFieldFit fit, EffectFieldEdge edge);

// Bilinear resize of a mask to width x height (pixel centres aligned, edges clamped); a mask
// with no pixels gives zeros.
std::vector<uint8_t> resize_mask_bilinear(const MaskBuffer& mask, uint32_t width,
                                          uint32_t height);

}  // namespace quorvane::effects
