// Parameters of the smart mask effect: the layer is masked by a matte that a local model
// computes, either a whole-image matte or a segmentation driven by point prompts. The
// record names the matte image in the asset store, the two models, how the subject is
// chosen (`regionMode` with `regions` and `samPrompts`) and how the matte becomes a mask
// (`mode`, `threshold`, `softness`, `featherPx`, `cleanupRadiusPx`, `polarity`, `invert`,
// `fillColor`, `inactiveBehavior`).
//
// Free texts: `mode` "mask" (also "subject") and "fill"; "cutout" and any other text cut
// out. `inactiveBehavior` "reveal" gives an opaque white frame while no matte is available;
// "passthrough" and any other text pass the input through. An empty model id stands for the
// default model when the matte is computed. The reader checks types and the three closed
// enumerations only; it clamps nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/defaults.h"
#include "json/record.h"

namespace quorvane::smart_mask {

namespace qj = quorvane::json;

// Smart mask: which regions take part, whether a prompt adds or subtracts, and which side
// of the segmentation the mask keeps.
enum class SmartMaskRegionMode : uint8_t { all, click, sam };
enum class SmartMaskPromptOp : uint8_t { add, subtract };
enum class SmartMaskPolarity : uint8_t { foreground, background };

inline const auto& describe(qj::tag<SmartMaskRegionMode>) {
  static const auto desc = qj::enumeration<SmartMaskRegionMode>({"all", "click", "sam"});
  return desc;
}
inline const auto& describe(qj::tag<SmartMaskPromptOp>) {
  static const auto desc = qj::enumeration<SmartMaskPromptOp>({"add", "subtract"});
  return desc;
}
inline const auto& describe(qj::tag<SmartMaskPolarity>) {
  static const auto desc = qj::enumeration<SmartMaskPolarity>({"foreground", "background"});
  return desc;
}

// A region picked by a seed point, adding to or subtracting from the selection.
struct SmartMaskRegion {
  std::string id;
  SmartMaskPromptOp op = SmartMaskPromptOp::add;
  float seedX = 0.0f;
  float seedY = 0.0f;
};

// A point prompt of the segmentation model: "add" marks the subject, "subtract" a point to
// leave out. Also the element of the prompt-segmentation command's `prompts`.
struct SmartMaskSamPrompt {
  std::string id;
  SmartMaskPromptOp op = SmartMaskPromptOp::add;
  float x = 0.0f;
  float y = 0.0f;
};

struct SmartMaskParameters {
  std::optional<std::string> modelId;     // whole-image matte model
  std::optional<std::string> samModelId;  // prompt-segmentation model
  std::optional<std::string> assetId;     // the matte image
  bool autoRegenerate = false;            // compute the matte while rendering
  std::optional<std::string> lastCacheKey;
  std::string mode = qj::default_mode_cutout();
  std::string inactiveBehavior = "passthrough";
  SmartMaskPolarity polarity = SmartMaskPolarity::foreground;
  float threshold = 0.5f;
  float softness = 0.1f;
  float featherPx = 1.0f;        // standard deviation of the edge blur
  float cleanupRadiusPx = 0.0f;  // small areas below pi * r^2 pixels are cleaned up
  std::string fillColor = qj::default_effect_color();
  bool invert = false;
  SmartMaskRegionMode regionMode = SmartMaskRegionMode::all;
  std::vector<SmartMaskRegion> regions;
  std::vector<SmartMaskSamPrompt> samPrompts;
};

inline const auto& describe(qj::tag<SmartMaskRegion>) {
  using R = SmartMaskRegion;
  static const auto desc = qj::record<R>("SmartMaskRegion")
                               .field("id", &R::id)
                               .field("op", &R::op)
                               .field("seedX", &R::seedX)
                               .field("seedY", &R::seedY);
  return desc;
}
inline const auto& describe(qj::tag<SmartMaskSamPrompt>) {
  using R = SmartMaskSamPrompt;
  static const auto desc = qj::record<R>("SmartMaskSamPrompt")
                               .field("id", &R::id)
                               .field("op", &R::op)
                               .field("x", &R::x)
                               .field("y", &R::y);
  return desc;
}
inline const auto& describe(qj::tag<SmartMaskParameters>) {
  using R = SmartMaskParameters;
  static const auto desc = qj::record<R>("SmartMaskParameters")
                               .field("modelId", &R::modelId)
                               .field("samModelId", &R::samModelId)
                               .field("assetId", &R::assetId)
                               .field("autoRegenerate", &R::autoRegenerate)
                               .field("lastCacheKey", &R::lastCacheKey)
                               .field("mode", &R::mode)
                               .field("inactiveBehavior", &R::inactiveBehavior)
                               .field("polarity", &R::polarity)
                               .field("threshold", &R::threshold)
                               .field("softness", &R::softness)
                               .field("featherPx", &R::featherPx)
                               .field("cleanupRadiusPx", &R::cleanupRadiusPx)
                               .field("fillColor", &R::fillColor)
                               .field("invert", &R::invert)
                               .field("regionMode", &R::regionMode)
                               .field("regions", &R::regions)
                               .field("samPrompts", &R::samPrompts);
  return desc;
}

std::expected<SmartMaskParameters, std::string> parse_smart_mask_parameters(const qj::Value& v);
std::expected<SmartMaskRegion, std::string> parse_smart_mask_region(const qj::Value& v);
std::expected<SmartMaskSamPrompt, std::string> parse_smart_mask_sam_prompt(const qj::Value& v);
// The lists: a JSON array, elements in order, the first failing element's text alone.
std::expected<std::vector<SmartMaskRegion>, std::string> parse_smart_mask_region_list(
    const qj::Value& v);
std::expected<std::vector<SmartMaskSamPrompt>, std::string> parse_smart_mask_sam_prompt_list(
    const qj::Value& v);

}  // namespace quorvane::smart_mask
