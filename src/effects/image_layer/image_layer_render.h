#pragma once
// The layers that draw a picture that does not come from the layer stack: the image layer
// with an asset source, and the AI outpaint and AI edit layers, which show a generated
// asset. Each takes the layer's RGBA8 pixels (borrowed, never changed), its size and its
// parameter record, and builds a new frame.
//
// A missing picture never fails a render: without an asset id, or for an id the store does
// not hold, the layer passes through unchanged and a log event says why. Errors are a
// frame of the wrong byte length and the texts of the asset decoder (a failed decode, a
// poisoned store). Assets are decoded in the canvas colour space and cached by the store.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "assets/asset_store.h"
#include "effects/ai_edit/ai_edit_parameters.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/image_layer/image_parameters.h"
#include "image/color_management.h"
#include "image/image_state.h"

namespace quorvane::effects {

using commands::assets::AssetStore;

// The image layer with an asset source; the result has the layer's size. A layer with a
// side of 0 is returned as it is.
std::expected<utils::RgbaFrame, std::string> apply_image_effect(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const ImageParameters& params,
                                                                const AssetStore& store,
                                                                utils::ColorSpace color_space);

// The outpainted asset replaces the frame ("canvas", at the asset size reduced by a render
// scale below 1) or is drawn so that the source picture's region lands where the source
// picture sits on the canvas ("image", at the layer's size).
std::expected<utils::RgbaFrame, std::string> apply_ai_outpaint(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const AiOutpaintParameters& params,
                                                               const AssetStore& store,
                                                               float render_scale,
                                                               utils::ColorSpace color_space);

// The edited asset replaces the frame: "upscale" at the asset size (reduced by a render scale
// below 1), any other operation resized to the layer.
std::expected<utils::RgbaFrame, std::string> apply_ai_edit(std::span<const uint8_t> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const AiEditParameters& params,
                                                           const AssetStore& store,
                                                           float render_scale,
                                                           utils::ColorSpace color_space);

// The dispatch arms of "image", "ai_outpaint" and "ai_edit": read the record (failing with
// the kind's parameter line), then draw from the managed asset store. The canvas colour
// space does not reach the dispatch request yet, so assets are decoded for Display P3, the
// space every loaded source image is kept in. Image layers with a video or live source pass
// the frame through (no video source or capture can be loaded in this build; a video id
// logs "video source not loaded; rendering unchanged") and skip the region composite.
inline constexpr utils::ColorSpace kArmCanvasColorSpace = utils::ColorSpace::DisplayP3;
std::expected<CpuArmResult, std::string> run_image_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_ai_outpaint_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_ai_edit_arm(const CpuArmCall& call);

// Separable Lanczos resampling with radius 3 (sinc(x) sinc(x/3)), straight RGBA8.
std::vector<uint8_t> resize_lanczos3(std::span<const uint8_t> pixels, uint32_t width,
                                     uint32_t height, uint32_t new_width, uint32_t new_height);

}  // namespace quorvane::effects
