#pragma once
// The two inference chains of the smart masks.
//
// Whole-image matte: decode_smart_mask_image -> prepare_matte_input -> run_smart_mask_matte
// -> matte_output_to_mask -> encode_smart_mask_png. The image is fitted into the model's
// fixed input (aspect kept, Lanczos3, centred on opaque black, normalised by the manifest's
// mean and std); the output (sigmoid unless the manifest says otherwise) is cropped back to
// the content rectangle and resized to the source size.
//
// Prompt segmentation: prepare_sam_encoder_input -> encode_sam_image_embedding (cached by
// the caller) ... decode_sam_mask -> sam_mask_to_gray. The encoder sees the image scaled
// down to at most maxInputDimension on its longer side, on the 0..1 scale; the decoder gets
// the point prompts in pixels of that scaled image and picks the candidate with the best
// predicted IoU.
//
// Model runs take their runtime's session lock by polling (several callers may reach a
// model at once; one run at a time), reuse the held session when the model id and paths
// match, and report runs terminated by a cancel with the cancelled text. Without a
// cancellation entry (the render-time path) a run cannot be cancelled and waits for the lock
// as long as it takes. Every failure is one error text that starts with its stage's code.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_state.h"
#include "smart_mask/smart_mask_models.h"
#include "smart_mask/smart_mask_parameters.h"
#include "smart_mask/smart_mask_runtime.h"

namespace quorvane::smart_mask {

// One byte a pixel, rows top to bottom: 0 outside, 255 inside.
struct GrayMatte {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// --- Whole-image matte ----------------------------------------------------------------------

// Base64 (after the first comma, if any, so data URLs work), then any image format.
std::expected<image::RgbaFrame, std::string> decode_smart_mask_image(std::string_view base64);

struct PreparedMatteInput {
  std::vector<float> values;  // 3 x inputHeight x inputWidth, planar R, G, B
  uint32_t content_width = 1;
  uint32_t content_height = 1;
  uint32_t offset_x = 0;
  uint32_t offset_y = 0;
};

PreparedMatteInput prepare_matte_input(const image::RgbaFrame& image,
                                       const SmartMaskModelManifest& manifest);

// The output tensor: dimensions outermost first, values row-major.
using MatteOutput = FloatTensor;

std::expected<MatteOutput, std::string> run_smart_mask_matte(
    SmartMaskRuntime& runtime, const SmartMaskModelManifest& manifest,
    const std::filesystem::path& model_path, std::vector<float> values,
    const SmartMaskCancellationEntry* entry);

std::expected<GrayMatte, std::string> matte_output_to_mask(const MatteOutput& output,
                                                           const PreparedMatteInput& input,
                                                           const SmartMaskModelManifest& manifest,
                                                           uint32_t source_width,
                                                           uint32_t source_height);

// 8-bit grey PNG of the matte.
std::expected<std::vector<uint8_t>, std::string> encode_smart_mask_png(const GrayMatte& mask);

// --- Prompt segmentation --------------------------------------------------------------------

struct SamEncoderInput {
  std::vector<float> values;  // 3 x height x width, planar R, G, B on 0..1
  uint32_t width = 1;
  uint32_t height = 1;
};

SamEncoderInput prepare_sam_encoder_input(const image::RgbaFrame& image,
                                          uint32_t max_input_dimension);

using SamEmbedding = FloatTensor;

std::expected<SamEmbedding, std::string> encode_sam_image_embedding(
    SmartMaskSamRuntime& runtime, const SmartMaskSamModelManifest& manifest,
    const std::filesystem::path& encoder_path, const std::filesystem::path& decoder_path,
    const SamEncoderInput& input, const SmartMaskCancellationEntry* entry);

// Raw mask logits of the chosen candidate, dims [1, 1, h, w].
using SamMaskTensor = FloatTensor;

std::expected<SamMaskTensor, std::string> decode_sam_mask(
    SmartMaskSamRuntime& runtime, const SmartMaskSamModelManifest& manifest,
    const std::filesystem::path& encoder_path, const std::filesystem::path& decoder_path,
    const SmartMaskSamEmbedding& embedding, const std::vector<SmartMaskSamPrompt>& prompts,
    const SmartMaskCancellationEntry* entry);

std::expected<GrayMatte, std::string> sam_mask_to_gray(const SamMaskTensor& mask,
                                                       uint32_t target_width,
                                                       uint32_t target_height);

// The prompts' points in pixels of a width x height scaled image (positions clamped to 0..1,
// scale max(size - 1, 1)), x then y per point.
std::vector<float> sam_point_coords(const std::vector<SmartMaskSamPrompt>& prompts, uint32_t width,
                                    uint32_t height);
// One label a point in prompt order: 1 for an add point, 0 (background) for a subtract point.
std::vector<float> sam_point_labels(const std::vector<SmartMaskSamPrompt>& prompts);

// Position of the best value (ties and NaN go to the later index); 0 for none.
std::size_t best_iou_index(std::span<const float> values);
std::expected<SamMaskTensor, std::string> select_sam_mask_plane(const FloatTensor& masks,
                                                                std::size_t index);

// --- Both chains in one go, without cancellation (the render-time smart mask) -------------

// Whole-image matte of the image, at the image's size.
std::expected<GrayMatte, std::string> render_matte_with_birefnet(const image::RgbaFrame& image,
                                                                 const SmartMaskApp& app);
// Prompt-segmentation matte of the image, at the image's size; the embedding kept by the
// prepare command is neither read nor replaced.
std::expected<GrayMatte, std::string> render_matte_with_sam(
    const std::vector<SmartMaskSamPrompt>& prompts, const image::RgbaFrame& image,
    const SmartMaskApp& app);

}  // namespace quorvane::smart_mask
