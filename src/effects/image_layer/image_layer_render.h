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
#include "effects/image_layer/video_frame.h"

namespace quorvane::effects {

using quorvane::assets::AssetStore;

// The image layer with an asset source; the result has the layer's size. A layer with a
// side of 0 is returned as it is.
std::expected<image::RgbaFrame, std::string> apply_image_effect(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const ImageParameters& params,
                                                                const AssetStore& store,
                                                                image::ColorSpace color_space);

// The image layer with a video source: frame `frame_index` of the source fetched at the
// render scale and placed as an asset picture is. No video id, or an id the store has not
// loaded, leaves the layer unchanged (the second with a warning); fetch errors and a frame
// whose byte length disagrees with its size are errors.
std::expected<image::RgbaFrame, std::string> apply_video_image_effect(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const ImageParameters& params, const VideoFrameServices& videos, uint64_t frame_index,
    float render_scale);

// The outpainted asset replaces the frame ("canvas", at the asset size reduced by a render
// scale below 1) or is drawn so that the source picture's region lands where the source
// picture sits on the canvas ("image", at the layer's size).
std::expected<image::RgbaFrame, std::string> apply_ai_outpaint(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const AiOutpaintParameters& params,
                                                               const AssetStore& store,
                                                               float render_scale,
                                                               image::ColorSpace color_space);

// The edited asset replaces the frame: "upscale" at the asset size (reduced by a render scale
// below 1), any other operation resized to the layer.
std::expected<image::RgbaFrame, std::string> apply_ai_edit(std::span<const uint8_t> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const AiEditParameters& params,
                                                           const AssetStore& store,
                                                           float render_scale,
                                                           image::ColorSpace color_space);

// The dispatch arms of "image", "ai_outpaint" and "ai_edit": read the record (failing with
// the kind's parameter line), then draw from the managed asset store, the assets decoded for
// the canvas colour space that the request's application handle carries (Display P3, the
// space every loaded source image is kept in, when it carries none). Image layers with a
// video source draw the frame of the render's time through the registered video frame
// services (a layer that has not started yet is left unchanged); a live source draws the
// newest frame of its capture over the input on the GPU (the input unchanged while the
// capture has no frame; without a GPU, "Live video requires a GPU adapter: ..."). Both skip
// the region composite.
inline constexpr image::ColorSpace kArmCanvasColorSpace = image::ColorSpace::DisplayP3;
image::ColorSpace arm_canvas_color_space(const DispatchRequest& request);
std::expected<CpuArmResult, std::string> run_image_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_ai_outpaint_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_ai_edit_arm(const CpuArmCall& call);

// Separable Lanczos resampling with radius 3 (sinc(x) sinc(x/3)), straight RGBA8.
std::vector<uint8_t> resize_lanczos3(std::span<const uint8_t> pixels, uint32_t width,
                                     uint32_t height, uint32_t new_width, uint32_t new_height);

}  // namespace quorvane::effects
