// The prompt-segmentation chain: encoder input, embedding, decoder, mask plane and grey matte.
#include <algorithm>
#include <cmath>
#include <limits>

#include "smart_mask/smart_mask_inference.h"
#include "smart_mask/smart_mask_run.h"
#include "pixel/blend.h"

namespace quorvane::smart_mask {

namespace {

// Prefix of this chain's model errors. The cancelled text and the missing-pin error go out without
// it.
constexpr std::string_view kSamOnnx = "SMART_MASK_SAM_ONNX:";


// A cancel terminates the run options, so the stopped run comes back as an ordinary failure with
// the runtime's own message. The flag is therefore tested first: the caller gets the cancelled
// text instead of an inference error. A failure with another cause reads as cancelled too once the
// flag is set.
std::string sam_inference_error_text(const SmartMaskCancellationEntry* entry,
                                     std::string_view context, const std::string& message) {
  if (smart_mask_cancelled(entry)) return std::string(kSmartMaskCancelledText);
  return std::string(kSamOnnx) + std::string(context) + ": " + message;
}

// One session of the pair: from the path when the manifest gives no digest, else from the
// file's bytes once their SHA-256 matched (read once, never opened a second time).
std::expected<std::unique_ptr<Ort::Session>, std::string> build_sam_session(
    const std::filesystem::path& path, std::string_view file, std::string_view sha256) {
  if (sha256.empty()) return build_smart_mask_session(path);
  auto bytes = read_checked_sam_model_file(path, file, sha256);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return build_smart_mask_session_from_bytes(*bytes);
}

// Reuses the held pair when model id and both paths match; otherwise builds both and
// replaces the pair only when both builds succeed.
std::expected<void, std::string> ensure_sam_sessions(std::optional<SmartMaskSamSessions>& held,
                                                     const SmartMaskSamModelManifest& manifest,
                                                     const std::filesystem::path& encoder_path,
                                                     const std::filesystem::path& decoder_path) {
  // The key is the model id plus both paths. Neither digest nor file content is part of it, so a
  // pair that is already held is reused without reading the files again.
  if (held && held->model_id == manifest.id && held->encoder_path == encoder_path &&
      held->decoder_path == decoder_path) {
    return {};
  }
  // Both builds go into locals first. If the decoder fails, the new encoder is dropped and `held`
  // keeps its earlier pair; the error return keeps the caller from running that pair for the wrong
  // model. Until the assignment below, the old and the new sessions are loaded at the same time.
  auto encoder = build_sam_session(encoder_path, manifest.encoderFile, manifest.encoderSha256);
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  auto decoder = build_sam_session(decoder_path, manifest.decoderFile, manifest.decoderSha256);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  held = SmartMaskSamSessions{manifest.id, encoder_path, decoder_path, std::move(*encoder),
                              std::move(*decoder)};
  return {};
}

// The shared steps: run options, the session lock, the session pair, the run.
template <typename Pick>
std::expected<RunOutputs, std::string> run_sam_model(
    SmartMaskSamRuntime& runtime, const SmartMaskSamModelManifest& manifest,
    const std::filesystem::path& encoder_path, const std::filesystem::path& decoder_path,
    const SmartMaskCancellationEntry* entry, std::span<const char* const> input_names,
    std::span<Ort::Value> inputs, std::string_view context, Pick pick) {
  // Comes before the lock, so a failure here returns without waiting for a busy session.
  auto run_options = start_model_run(entry, kSamOnnx);
  if (!run_options) return std::unexpected(std::move(run_options.error()));
  // The guard lives until this function returns, so checking the pair, building it and running the
  // model all happen under one lock, and encoder and decoder runs of the same runtime take turns.
  // With a null entry the wait has no way out but the lock becoming free or being found poisoned.
  auto slot = lock_runtime_cancellable(runtime.sessions(), entry,
                                       "SMART_MASK_SAM_ONNX:runtime session lock poisoned");
  if (!slot) return std::unexpected(std::move(slot.error()));
  // A reference into the locked slot, valid only while `slot` is alive; do not let it or the
  // picked session leave this function.
  auto& held = **slot;
  // Repeated for each run, because the lock is released between an encode and its decode and
  // another caller may have put a different model's pair in the slot meanwhile.
  if (auto ready = ensure_sam_sessions(held, manifest, encoder_path, decoder_path); !ready) {
    return std::unexpected(std::move(ready.error()));
  }
  if (!held) return std::unexpected(std::string(kSamOnnx) + "sessions failed to initialise");
  auto outputs = run_session(pick(*held), **run_options, input_names, inputs);
  if (!outputs) return std::unexpected(sam_inference_error_text(entry, context, outputs.error()));
  return outputs;
}

}  // namespace

// Turns the RGBA frame into planar RGB floats, scaled down so that the longer side fits the limit.
// Smaller images keep their size. The resulting width and height must travel with the embedding,
// since `decode_sam_mask` places the pins in that scaled image.
SamEncoderInput prepare_sam_encoder_input(const image::RgbaFrame& image,
                                          uint32_t max_input_dimension) {
  const uint32_t m = std::max<uint32_t>(max_input_dimension, 1);
  const uint32_t w = std::max<uint32_t>(image.width, 1);
  const uint32_t h = std::max<uint32_t>(image.height, 1);
  const uint32_t longest = std::max(w, h);
  // The scale is capped at 1. Example: 4000x3000 with a limit of 1024 gives 1024 / 4000 = 0.256,
  // so the output is 1024x768.
  const float s = m < longest ? static_cast<float>(m) / static_cast<float>(longest) : 1.0f;
  SamEncoderInput out;
  // The floor of 1 keeps a very thin image from losing a side: 5000x1 with a limit of 1000 has a
  // scaled height of 0.2, which still becomes one row.
  out.width = std::max<uint32_t>(round_u32(static_cast<float>(w) * s), 1);
  out.height = std::max<uint32_t>(round_u32(static_cast<float>(h) * s), 1);
  // Declared outside the branch because `pixels` may point into it until the loop below is done.
  std::vector<uint8_t> resized;
  std::span<const uint8_t> pixels = image.pixels;
  if (out.width != image.width || out.height != image.height) {
    resized = pixel::resize_lanczos3(image.pixels, image.width, image.height, out.width, out.height);
    pixels = resized;
  }
  const size_t plane = size_t{out.width} * out.height;
  out.values.resize(plane * 3);
  for (int c = 0; c < 3; ++c) {
    // Interleaved bytes become three consecutive planes and alpha is dropped. In a 2x1 image
    // (`plane` = 2) the green of the second pixel moves from byte 1 * 4 + 1 = 5 to value 1 * 2 + 1
    // = 3. Values end up in 0 to 1.
    for (size_t i = 0; i < plane; ++i) out.values[c * plane + i] = pixels[i * 4 + c] / 255.0f;
  }
  return out;
}

// Runs the encoder on a prepared input and returns its embedding with the dims the model reported.
// Nothing is stored in the runtime's embedding cache here; that is left to the caller. The decoder
// path is needed as well because the sessions are held and built as a pair.
std::expected<SamEmbedding, std::string> encode_sam_image_embedding(
    SmartMaskSamRuntime& runtime, const SmartMaskSamModelManifest& manifest,
    const std::filesystem::path& encoder_path, const std::filesystem::path& decoder_path,
    const SamEncoderInput& input, const SmartMaskCancellationEntry* entry) {
  // Batch, channels, height, width: height comes before width, matching the row-by-row planes.
  const std::array<int64_t, 4> shape{1, 3, input.height, input.width};
  std::vector<Ort::Value> inputs;
  try {
    inputs.push_back(float_tensor(input.values, shape));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(kSamOnnx) + "failed to create image tensor: " + e.what());
  }
  const char* name = manifest.imageInputTensor.c_str();
  auto outputs = run_sam_model(runtime, manifest, encoder_path, decoder_path, entry, {&name, 1},
                               inputs, "encoder inference failed",
                               [](SmartMaskSamSessions& s) -> Ort::Session& { return *s.encoder; });
  if (!outputs) return std::unexpected(std::move(outputs.error()));
  const Ort::Value* embedding = outputs->find(manifest.embeddingTensor);
  if (embedding == nullptr) {
    return std::unexpected(std::string(kSamOnnx) + "encoder did not return `" +
                           manifest.embeddingTensor + "`");
  }
  auto tensor = read_float_tensor(*embedding);
  if (!tensor) {
    return std::unexpected(std::string(kSamOnnx) + "expected f32 embedding tensor: " +
                           tensor.error());
  }
  return std::move(*tensor);
}

// Maps pin positions, given as fractions of the image, to x, y pairs in pixels of the scaled
// image, in prompt order.
std::vector<float> sam_point_coords(const std::vector<SmartMaskSamPrompt>& prompts, uint32_t width,
                                    uint32_t height) {
  // Scaling by size minus one puts 1.0 on the last pixel: at width 1024, x = 0.5 gives 511.5 and x
  // = 1 gives 1023. The 64-bit subtraction keeps a width of 0 from wrapping around, and the factor
  // is at least 1.
  const float sx = static_cast<float>(std::max<int64_t>(int64_t{width} - 1, 1));
  const float sy = static_cast<float>(std::max<int64_t>(int64_t{height} - 1, 1));
  std::vector<float> coords;
  coords.reserve(prompts.size() * 2);
  for (const auto& p : prompts) {
    // A NaN position counts as 0.
    const float x = std::isnan(p.x) ? 0.0f : std::clamp(p.x, 0.0f, 1.0f);
    // `std::clamp` would let a NaN through, since its comparisons with NaN are false, hence the
    // separate test. Other values outside the image are pulled to its edge, so 1.2 counts as 1.
    const float y = std::isnan(p.y) ? 0.0f : std::clamp(p.y, 0.0f, 1.0f);
    coords.push_back(x * sx);
    coords.push_back(y * sy);
  }
  return coords;
}

// One label per pin in the same order as `sam_point_coords`, so the two tensors line up: 0
// excludes the point, 1 includes it.
std::vector<float> sam_point_labels(const std::vector<SmartMaskSamPrompt>& prompts) {
  std::vector<float> labels;
  labels.reserve(prompts.size());
  for (const auto& p : prompts) {
    labels.push_back(p.op == SmartMaskPromptOp::subtract ? 0.0f : 1.0f);
  }
  return labels;
}

// Checks the embedding, builds the four decoder inputs, runs the decoder and returns one mask
// plane of raw values, which `sam_mask_to_gray` turns into grey. The embedding must come from the
// same model as the manifest; its `modelId` is not compared here.
std::expected<SamMaskTensor, std::string> decode_sam_mask(
    SmartMaskSamRuntime& runtime, const SmartMaskSamModelManifest& manifest,
    const std::filesystem::path& encoder_path, const std::filesystem::path& decoder_path,
    const SmartMaskSamEmbedding& embedding, const std::vector<SmartMaskSamPrompt>& prompts,
    const SmartMaskCancellationEntry* entry) {
  if (embedding.dims.size() != 4) {
    return std::unexpected(std::string(kSamOnnx) + "unsupported embedding shape " +
                           dims_text(embedding.dims));
  }
  static const std::vector<float> kNoValues;
  // A missing value buffer counts as an empty one, so the size check below deals with it. The
  // fallback is static because a reference to it is kept.
  const std::vector<float>& values = embedding.values ? *embedding.values : kNoValues;
  std::vector<Ort::Value> inputs;
  {
    // A count that does not fit is no shape an embedding can have.
    const auto needed = checked_element_count(embedding.dims);
    if (!needed) {
      return std::unexpected(std::string(kSamOnnx) + "unsupported embedding shape " +
                             dims_text(embedding.dims));
    }
    // The shape and the buffer must agree before a tensor is made from them: {1, 256, 64, 64}
    // needs exactly 1048576 values.
    if (*needed != values.size()) {
      return std::unexpected(std::string(kSamOnnx) + "failed to create embedding tensor: shape " +
                             dims_text(embedding.dims) + " does not hold " +
                             std::to_string(values.size()) + " values");
    }
    try {
      inputs.push_back(float_tensor(values, embedding.dims));
    } catch (const std::exception& e) {
      return std::unexpected(std::string(kSamOnnx) + "failed to create embedding tensor: " +
                             e.what());
    }
  }
  if (prompts.empty()) {
    return std::unexpected(std::string("SMART_MASK_SAM_PROMPTS:Pin selection needs at least one pin"));
  }
  const int64_t n = static_cast<int64_t>(prompts.size());
  // Uses the scaled size, not `sourceWidth` and `sourceHeight`, because the embedding was computed
  // from the scaled image.
  const auto coords = sam_point_coords(prompts, embedding.width, embedding.height);
  const auto labels = sam_point_labels(prompts);
  // Height first, then width.
  const std::array<int64_t, 2> size{embedding.height, embedding.width};
  try {
    // One batch, one group of n points, two coordinates each. Three pins give {1, 1, 3, 2} and six
    // values.
    const std::array<int64_t, 4> shape{1, 1, n, 2};
    inputs.push_back(float_tensor(coords, shape));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(kSamOnnx) + "failed to create prompt coords tensor: " +
                           e.what());
  }
  try {
    const std::array<int64_t, 3> shape{1, 1, n};
    inputs.push_back(float_tensor(labels, shape));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(kSamOnnx) + "failed to create prompt labels tensor: " +
                           e.what());
  }
  try {
    const std::array<int64_t, 1> shape{2};
    inputs.push_back(int64_tensor(size, shape));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(kSamOnnx) + "failed to create image-size tensor: " +
                           e.what());
  }
  // Names and inputs are paired by position, so this order must match the order of the `push_back`
  // calls above: embedding, coordinates, labels, image size.
  const std::array<const char*, 4> names{
      manifest.embeddingTensor.c_str(), manifest.pointCoordsTensor.c_str(),
      manifest.pointLabelsTensor.c_str(), manifest.origImageSizeTensor.c_str()};
  auto outputs = run_sam_model(runtime, manifest, encoder_path, decoder_path, entry, names,
                               inputs, "decoder inference failed",
                               [](SmartMaskSamSessions& s) -> Ort::Session& { return *s.decoder; });
  if (!outputs) return std::unexpected(std::move(outputs.error()));
  const Ort::Value* masks_value = outputs->find(manifest.outputMasksTensor);
  if (masks_value == nullptr) {
    return std::unexpected(std::string(kSamOnnx) + "decoder did not return `" +
                           manifest.outputMasksTensor + "`");
  }
  auto masks = read_float_tensor(*masks_value);
  if (!masks) {
    return std::unexpected(std::string(kSamOnnx) + "expected f32 output mask tensor: " +
                           masks.error());
  }
  // The scores are optional. If the model returns none, or they cannot be read as floats, plane 0
  // is used and the decode still succeeds.
  size_t index = 0;
  if (const Ort::Value* iou = outputs->find(manifest.iouPredictionsTensor)) {
    if (auto scores = read_float_tensor(*iou)) index = best_iou_index(scores->values);
  }
  return select_sam_mask_plane(*masks, index);
}

// Index of the highest score. On a tie the later one wins, so {0.7, 0.9, 0.9} gives 2; an empty
// list gives 0, which is why callers need no check of their own.
std::size_t best_iou_index(std::span<const float> values) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (!(values[best] > values[i])) best = i;
  }
  return best;
}

// Copies one height x width plane out of a decoder output that may hold several candidates, and
// reports it as {1, 1, h, w} whatever the input rank was.
std::expected<SamMaskTensor, std::string> select_sam_mask_plane(const FloatTensor& masks,
                                                                std::size_t index) {
  const auto& d = masks.dims;
  auto unsupported = [&] {
    return std::unexpected(std::string(kSamOnnx) + "unsupported SAM mask shape " + dims_text(d));
  };
  if (d.size() <= 2) return unsupported();
  const int64_t h = d[d.size() - 2];
  const int64_t w = d[d.size() - 1];
  if (h <= 0 || w <= 0) return unsupported();
  // Plane sizes and ranges are counted with overflow checks: a count that does not fit is an
  // unsupported shape.
  const auto plane = checked_mul(static_cast<uint64_t>(h), static_cast<uint64_t>(w));
  if (!plane) return unsupported();
  const uint64_t p = *plane;
  const uint64_t count = masks.values.size();
  uint64_t planes = 0;
  // With five or more dims the third one states the number of candidates. With three or four it is
  // worked out from the values: {1, 4, 256, 256} holds 262144 values, and 262144 / 65536 gives 4
  // planes.
  if (d.size() >= 5) {
    planes = d[2] > 0 ? static_cast<uint64_t>(d[2]) : 1;
  } else {
    planes = count < p ? 1 : std::max<uint64_t>(count / p, 1);
  }
  // `planes` is at least 1 here, so the subtraction cannot wrap. An index past the end falls back
  // to the last plane: index 5 of 3 planes becomes 2.
  const uint64_t k = std::min<uint64_t>(index, planes - 1);
  // Guards the copy below. Dims may claim more than the buffer holds, and once (k + 1) * p is
  // known to fit and lie within `count`, so does k * p. With k = 2 and p = 65536 the copied range
  // is 131072 to 196608.
  const auto end = checked_mul(k + 1, p);
  if (!end || *end > count) {
    return std::unexpected(std::string(kSamOnnx) + "mask tensor shape " + dims_text(d) +
                           " exceeds value count " + std::to_string(count));
  }
  SamMaskTensor out;
  out.dims = {1, 1, h, w};
  out.values.assign(masks.values.begin() + static_cast<std::ptrdiff_t>(k * p),
                    masks.values.begin() + static_cast<std::ptrdiff_t>((k + 1) * p));
  return out;
}

// Turns raw mask values into an 8-bit matte with the logistic function, then resizes it to the
// target size. The resize works on the grey bytes, after the conversion.
std::expected<GrayMatte, std::string> sam_mask_to_gray(const SamMaskTensor& mask,
                                                       uint32_t target_width,
                                                       uint32_t target_height) {
  // Order matters in the test below: the rank is checked before the last two dims are read, and
  // each side is limited to 32 bits before the 64-bit product is formed, so that product cannot
  // overflow.
  const auto& d = mask.dims;
  // The plane is at most the largest model input side squared, so a shape that a handful of
  // values claims cannot make a huge matte.
  if (d.size() <= 2 || d[d.size() - 2] <= 0 || d[d.size() - 1] <= 0 ||
      d[d.size() - 2] > std::numeric_limits<uint32_t>::max() ||
      d[d.size() - 1] > std::numeric_limits<uint32_t>::max() ||
      static_cast<uint64_t>(d[d.size() - 2]) * static_cast<uint64_t>(d[d.size() - 1]) >
          kMaxMaskPlanePixels) {
    return std::unexpected(std::string(kSamOnnx) + "unsupported SAM mask shape " + dims_text(d));
  }
  GrayMatte matte{static_cast<uint32_t>(d[d.size() - 1]), static_cast<uint32_t>(d[d.size() - 2]),
                  {}};
  matte.pixels.resize(size_t{matte.width} * matte.height);
  for (size_t i = 0; i < matte.pixels.size(); ++i) {
    // Values missing at the end of the plane read as 0, which becomes mid-grey, not black.
    const float v = i < mask.values.size() ? mask.values[i] : 0.0f;
    // A value of 0 gives 0.5, and 127.5 rounds to 128. A large negative value makes the
    // exponential infinite and the result 0; a large positive one gives 255.
    const float q = 1.0f / (1.0f + std::exp(-v));
    const float b = std::round(std::min(q, 1.0f) * 255.0f);
    // A NaN passes through the steps above and has to be caught before the cast, because
    // converting it to an integer is undefined.
    matte.pixels[i] = std::isnan(b) ? 0 : static_cast<uint8_t>(std::clamp(b, 0.0f, 255.0f));
  }
  if (matte.width == target_width && matte.height == target_height) return matte;
  // A target side of 0 is treated as 1.
  return resize_gray_lanczos3(matte, std::max<uint32_t>(target_width, 1),
                              std::max<uint32_t>(target_height, 1));
}

// --- Render-time chains ---------------------------------------------------------------------

std::expected<GrayMatte, std::string> render_matte_with_birefnet(const image::RgbaFrame& image,
                                                                 const SmartMaskApp& app) {
  // Each step needs the one before it, and the first error is returned unchanged.
  auto manifest = load_smart_mask_manifest(app);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto model = resolve_smart_mask_model(app, *manifest);
  if (!model) return std::unexpected(std::move(model.error()));
  PreparedMatteInput input = prepare_matte_input(image, *manifest);
  // Only the values are moved out; `input` itself is still needed to map the output back to the
  // image size.
  auto output = run_smart_mask_matte(*app.runtime, *manifest, *model, std::move(input.values),
                                     nullptr);
  if (!output) return std::unexpected(std::move(output.error()));
  return matte_output_to_mask(*output, input, *manifest, image.width, image.height);
}

// Runs the whole chain for one frame: encode, decode, grey matte at the frame's own size. It
// neither looks up nor replaces the cached embedding, so each call pays for a full encoder run and
// leaves the embedding kept for other requests alone. With no cancellation entry, it waits for a
// busy session until the lock is free.
std::expected<GrayMatte, std::string> render_matte_with_sam(
    const std::vector<SmartMaskSamPrompt>& prompts, const image::RgbaFrame& image,
    const SmartMaskApp& app) {
  auto manifest = load_smart_mask_sam_manifest(app);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto files = resolve_smart_mask_sam_model_files(app, *manifest);
  if (!files) return std::unexpected(std::move(files.error()));
  const SamEncoderInput input = prepare_sam_encoder_input(image, manifest->maxInputDimension);
  auto embedding = encode_sam_image_embedding(*app.sam_runtime, *manifest, files->first,
                                              files->second, input, nullptr);
  if (!embedding) return std::unexpected(std::move(embedding.error()));
  // Lives for this call only. `width` and `height` must be those of the encoder input, as the pins
  // are scaled by them.
  const SmartMaskSamEmbedding transient{
      .cacheKey = "render",
      .modelId = manifest->id,
      .dims = std::move(embedding->dims),
      .values = std::make_shared<const std::vector<float>>(std::move(embedding->values)),
      .width = input.width,
      .height = input.height,
      .sourceWidth = image.width,
      .sourceHeight = image.height};
  auto mask = decode_sam_mask(*app.sam_runtime, *manifest, files->first, files->second, transient,
                              prompts, nullptr);
  if (!mask) return std::unexpected(std::move(mask.error()));
  return sam_mask_to_gray(*mask, image.width, image.height);
}

}  // namespace quorvane::smart_mask
