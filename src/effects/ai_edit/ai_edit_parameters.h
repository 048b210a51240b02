// Parameters of the layers that show the result of a generative image operation: the
// result is an image asset that replaces the incoming frame; without an `assetId`, or when
// the asset is not in the store, the frame passes through unchanged.
//
// AiEditParameters ("ai_edit"): `effectType` "upscale" shows the asset at its own size
// (reduced by the render scale below 1); any other operation resizes it to the frame.
// AiOutpaintParameters ("ai_outpaint") adds where the source image lies inside the larger
// generated image (size and offset in asset pixels; a size of 0 means the whole asset), its
// offset on the canvas when known, whether the whole generated canvas or only the source
// image's region is shown, and a placement transform that is only checked and stored.
// Sizes and offsets are strict u32 (1024.0 is a type error); further keys such as
// "generationHistory" are skipped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "effects/transform/transform.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// "image": the region of the generated image that corresponds to the source image;
// "canvas": the whole generated image.
enum class OutpaintOutputMode : uint8_t { image, canvas };

struct AiEditParameters {
  std::string effectType = "edit";
  std::optional<std::string> assetId;
  std::optional<std::string> assetFilename;
  uint32_t assetWidth = 0;
  uint32_t assetHeight = 0;
  std::optional<std::string> assetMime;
};

struct AiOutpaintParameters {
  OutpaintOutputMode outputMode = OutpaintOutputMode::canvas;
  std::optional<std::string> assetId;
  std::optional<std::string> assetFilename;
  uint32_t assetWidth = 0;
  uint32_t assetHeight = 0;
  std::optional<std::string> assetMime;
  Transform transform;  // default: the layer where it is (centred, unturned, unscaled)
  uint32_t outpaintSourceWidth = 0;
  uint32_t outpaintSourceHeight = 0;
  uint32_t outpaintOffsetX = 0;
  uint32_t outpaintOffsetY = 0;
  std::optional<uint32_t> outpaintCanvasOffsetX;
  std::optional<uint32_t> outpaintCanvasOffsetY;
};

inline const auto& describe(qj::tag<OutpaintOutputMode>) {
  static const auto desc = qj::enumeration<OutpaintOutputMode>({"image", "canvas"});
  return desc;
}

inline const auto& describe(qj::tag<AiEditParameters>) {
  using R = AiEditParameters;
  static const auto desc = qj::record<R>("AiEditParameters")
                               .field("effectType", &R::effectType)
                               .field("assetId", &R::assetId)
                               .field("assetFilename", &R::assetFilename)
                               .field("assetWidth", &R::assetWidth)
                               .field("assetHeight", &R::assetHeight)
                               .field("assetMime", &R::assetMime);
  return desc;
}

inline const auto& describe(qj::tag<AiOutpaintParameters>) {
  using R = AiOutpaintParameters;
  static const auto desc = qj::record<R>("AiOutpaintParameters")
                               .field("outputMode", &R::outputMode)
                               .field("assetId", &R::assetId)
                               .field("assetFilename", &R::assetFilename)
                               .field("assetWidth", &R::assetWidth)
                               .field("assetHeight", &R::assetHeight)
                               .field("assetMime", &R::assetMime)
                               .field("transform", &R::transform)
                               .field("outpaintSourceWidth", &R::outpaintSourceWidth)
                               .field("outpaintSourceHeight", &R::outpaintSourceHeight)
                               .field("outpaintOffsetX", &R::outpaintOffsetX)
                               .field("outpaintOffsetY", &R::outpaintOffsetY)
                               .field("outpaintCanvasOffsetX", &R::outpaintCanvasOffsetX)
                               .field("outpaintCanvasOffsetY", &R::outpaintCanvasOffsetY);
  return desc;
}

std::expected<AiEditParameters, std::string> parse_ai_edit_parameters(const qj::Value& v);
std::expected<AiOutpaintParameters, std::string> parse_ai_outpaint_parameters(const qj::Value& v);
std::expected<OutpaintOutputMode, std::string> parse_outpaint_output_mode(const qj::Value& v);

}  // namespace quorvane::effects
