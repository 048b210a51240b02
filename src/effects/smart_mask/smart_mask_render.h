// The render-time matte of the smart mask effect: with `autoRegenerate` set, the matte is
// made from the very frame that reaches the effect, while the layer stack renders.
//
// The frame, its size, the model and (for the prompt model) the prompts make one content key,
// an MD5 digest; the matte is stored in the asset store under an id derived from that key,
// so a frame seen before costs one digest pass and one lookup and runs no model. Otherwise
// the whole-image matte model or the prompt-segmentation model runs on the frame (through
// the same sessions as the smart mask commands, waiting for them without limit) and the
// matte is stored as an 8-bit grey PNG. The dispatch renders the effect with the returned
// asset id and cache key in place of the record's, for that render only.
//
// Key bytes, one MD5 in this order: "quorvane-smart-mask-render-v1", width and height as
// little-endian u32, the model id, then "sam" and per prompt x and y (clamped to 0..1,
// little-endian single floats) and "subtract" or "add", or "auto" for the whole-image
// model, then the frame's bytes. Prompt ids do not count.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_store.h"
#include "effects/shared/enumerations.h"
#include "image/image_state.h"
#include "smart_mask/smart_mask_models.h"
#include "smart_mask/smart_mask_parameters.h"

namespace quorvane::effects {

inline constexpr std::string_view kSmartMaskRenderKeyTag = "quorvane-smart-mask-render-v1";
inline constexpr std::string_view kSmartMaskRenderCachePrefix = "render:smart-mask:";

struct SmartMaskRenderMatte {
  std::string assetId;  // "asset-" + 32 hex digits
  records::AssetMeta assetMeta;
  std::string cacheKey;  // "render:smart-mask:" + 32 hex digits
  std::string modelId;
};

// Nothing when no render-time matte applies (an empty frame, autoRegenerate off, regionMode
// sam without prompts); the stored or new matte; or an error text.
std::expected<std::optional<SmartMaskRenderMatte>, std::string> render_smart_mask_params(
    const smart_mask::SmartMaskParameters& params, const uint8_t* frame, size_t length,
    uint32_t width, uint32_t height, const quorvane::smart_mask::SmartMaskApp& app,
    const quorvane::assets::AssetStore& store);

// A copy of the frame as an image, or "SMART_MASK_INPUT:render buffer length ... cannot
// form WxH RGBA" when the length is not width x height x 4.
std::expected<image::RgbaFrame, std::string> rgba_image_from_render_buffer(const uint8_t* frame,
                                                                           size_t length,
                                                                           uint32_t width,
                                                                           uint32_t height);

// The content key "render:smart-mask:" + hex MD5 of the key bytes above.
std::string smart_mask_render_cache_key(const smart_mask::SmartMaskParameters& params,
                                        std::string_view model_id, const uint8_t* frame,
                                        size_t length, uint32_t width, uint32_t height);
// The matte's asset id for a content key: "asset-" + hex MD5 of the key's bytes.
std::string smart_mask_render_asset_id(std::string_view cache_key);

}  // namespace quorvane::effects
