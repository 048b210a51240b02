// The whole-image matte chain, the PNG of a matte and the model-run steps both chains share.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <limits>

#include <fmt/format.h>
#include <png.h>

#include "base/base64.h"
#include "base/unicode_text.h"
#include "smart_mask/smart_mask_inference.h"
#include "smart_mask/smart_mask_run.h"
#include "image/image_decode.h"
#include "pixel/blend.h"
#include "pixel/pixel_parallel.h"

namespace quorvane::smart_mask {

namespace {

constexpr std::string_view kOnnx = "SMART_MASK_ONNX:";

// Maps 0..1 to 0..255 with rounding, so 0.5 becomes 127.5 and then 128. NaN has to be caught
// first, because clamp lets it through and converting it to an integer is undefined.
uint8_t unit_to_byte(float v) {
  if (std::isnan(v)) return 0;
  const float scaled = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f);
  return static_cast<uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

}  // namespace

// Shape text for error messages: dimensions 1, 1, 256, 256 give "[1, 1, 256, 256]", and no
// dimensions give "[]".
std::string dims_text(std::span<const int64_t> dims) {
  std::string out = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(dims[i]);
  }
  return out + "]";
}

GrayMatte resize_gray_lanczos3(const GrayMatte& matte, uint32_t width, uint32_t height) {
  return {width, height,
          pixel::resize_lanczos3_gray(matte.pixels, matte.width, matte.height, width, height)};
}

std::expected<image::RgbaFrame, std::string> decode_smart_mask_image(std::string_view base64) {
  // Only the text up to the first comma is dropped, so "data:image/png;base64,AAAA" leaves "AAAA".
  // Text without a comma is taken whole.
  if (auto comma = base64.find(','); comma != std::string_view::npos) {
    base64 = base64.substr(comma + 1);
  }
  base64 = base::trim_unicode_whitespace(base64);
  auto bytes = base::decode_base64_strict(base64);
  if (!bytes) return std::unexpected("SMART_MASK_INPUT:invalid base64 image: " + bytes.error());
  image::FormatHint hint;
  // The format is guessed from the leading bytes, not from a data URL's media type, which was cut
  // off above. An unrecognised signature leaves the hint unset, and the decoder still gets its
  // try.
  if (auto format = image::image_format_from_signature(*bytes)) hint.value = *format;
  auto image = image::decode_image_with_limits(*bytes, hint, image::ColorSpace::Srgb);
  if (!image) return std::unexpected("SMART_MASK_INPUT:invalid image: " + image.error());
  return std::move(*image);
}

PreparedMatteInput prepare_matte_input(const image::RgbaFrame& image,
                                       const SmartMaskModelManifest& manifest) {
  // Sizes are raised to at least 1 so that the ratios below never divide by zero.
  // run_smart_mask_matte and matte_output_to_mask raise the manifest's sizes the same way, and all
  // three must agree on the tensor's shape.
  const uint32_t W = std::max<uint32_t>(manifest.inputWidth, 1);
  const uint32_t H = std::max<uint32_t>(manifest.inputHeight, 1);
  const uint32_t w = std::max<uint32_t>(image.width, 1);
  const uint32_t h = std::max<uint32_t>(image.height, 1);
  // The smaller ratio makes both sides fit. A 4000 x 3000 image in a 1024 x 1024 input gives s =
  // 0.256, content 1024 x 768, offset_x 0 and offset_y 128.
  const float s = std::min(static_cast<float>(W) / static_cast<float>(w),
                           static_cast<float>(H) / static_cast<float>(h));
  PreparedMatteInput in;
  // The lower bound keeps very thin images alive: 10000 x 1 in a 1024 x 1024 input scales its
  // height to 0.1, which would round to 0. The upper bound keeps the content on the canvas if
  // rounding overshoots.
  in.content_width = std::clamp<uint32_t>(round_u32(static_cast<float>(w) * s), 1, W);
  in.content_height = std::clamp<uint32_t>(round_u32(static_cast<float>(h) * s), 1, H);
  in.offset_x = (W - in.content_width) / 2;
  in.offset_y = (H - in.content_height) / 2;

  const auto resized = pixel::resize_lanczos3(image.pixels, image.width, image.height,
                                              in.content_width, in.content_height);
  std::vector<uint8_t> canvas(size_t{W} * H * 4, 0);
  // The zeroed canvas is transparent, so the alpha bytes are set to make the padding opaque black.
  for (size_t i = 0; i < size_t{W} * H; ++i) canvas[i * 4 + 3] = 255;
  for (uint32_t y = 0; y < in.content_height; ++y) {
    for (uint32_t x = 0; x < in.content_width; ++x) {
      const uint8_t* fg = &resized[(size_t{y} * in.content_width + x) * 4];
      uint8_t* bg = &canvas[((size_t{y} + in.offset_y) * W + x + in.offset_x) * 4];
      // Fully transparent pixels leave the black canvas as it is and opaque ones replace it. Only
      // partial alpha needs the blend below.
      if (fg[3] == 0) continue;
      if (fg[3] == 255) {
        std::copy_n(fg, 4, bg);
        continue;
      }
      // Source-over blend on straight alpha. The canvas is opaque here, so out_a is 1 and the
      // division cannot meet zero. A value of 200 with alpha 128 gives 200 * 0.502 = 100.4, which
      // the cast cuts to 100.
      const float a = fg[3] / 255.0f;
      const float b = bg[3] / 255.0f;
      const float out_a = b + a - b * a;
      for (int c = 0; c < 3; ++c) {
        const float v = (fg[c] / 255.0f * a + bg[c] / 255.0f * b * (1.0f - a)) / out_a;
        bg[c] = static_cast<uint8_t>(std::clamp(255.0f * v, 0.0f, 255.0f));
      }
      bg[3] = static_cast<uint8_t>(std::clamp(255.0f * out_a, 0.0f, 255.0f));
    }
  }
  const size_t plane = size_t{W} * H;
  in.values.resize(plane * 3);
  // Interleaved RGBA becomes three consecutive planes, with alpha left out. A block writes only
  // its own index range within each plane, so blocks do not touch each other's output.
  pixel::for_pixel_blocks(plane, [&](size_t first, size_t last) {
    for (int c = 0; c < 3; ++c) {
      const float mean = manifest.mean[c];
      const float sd = manifest.std_dev[c];
      for (size_t i = first; i < last; ++i) {
        in.values[c * plane + i] = (canvas[i * 4 + c] / 255.0f - mean) / sd;
      }
    }
  });
  return in;
}

std::expected<MatteOutput, std::string> run_smart_mask_matte(
    SmartMaskRuntime& runtime, const SmartMaskModelManifest& manifest,
    const std::filesystem::path& model_path, std::vector<float> values,
    const SmartMaskCancellationEntry* entry) {
  const int64_t W = std::max<uint32_t>(manifest.inputWidth, 1);
  const int64_t H = std::max<uint32_t>(manifest.inputHeight, 1);
  const std::array<int64_t, 4> shape{1, 3, H, W};
  std::optional<Ort::Value> input;
  // The tensor is built before the session lock is requested, so a failure here never waits for
  // another run.
  try {
    input = float_tensor(values, shape);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(kOnnx) + "failed to create input tensor: " + e.what());
  }
  auto run_options = start_model_run(entry, kOnnx);
  if (!run_options) return std::unexpected(std::move(run_options.error()));

  // The slot is held until the function returns. No other caller can therefore replace the session
  // while it runs or while its output is being read.
  auto slot = lock_runtime_cancellable(runtime.session(), entry,
                                       "SMART_MASK_ONNX:runtime session lock poisoned");
  if (!slot) return std::unexpected(std::move(slot.error()));
  auto& held = **slot;
  if (!held || held->model_id != manifest.id || held->model_path != model_path) {
    // The new session is assigned only after it has been built. If building fails, the session
    // held before stays in place for later calls.
    auto built = build_smart_mask_session(model_path);
    if (!built) return std::unexpected(std::move(built.error()));
    held = SmartMaskMatteSession{manifest.id, model_path, std::move(*built)};
  }
  const char* input_name = manifest.inputTensor.c_str();
  auto outputs = run_session(*held->session, **run_options, {&input_name, 1}, {&*input, 1});
  if (!outputs) {
    // A terminated run comes back as an ordinary failure, so the entry is asked whether a cancel
    // was the cause. A run that finished successfully is returned without this question.
    if (smart_mask_cancelled(entry)) return std::unexpected(std::string(kSmartMaskCancelledText));
    return std::unexpected(std::string(kOnnx) + "model inference failed: " + outputs.error());
  }
  const Ort::Value* out = outputs->find(manifest.outputTensor);
  if (out == nullptr) {
    return std::unexpected(std::string(kOnnx) + "model did not return output tensor `" +
                           manifest.outputTensor + "`");
  }
  auto tensor = read_float_tensor(*out);
  if (!tensor) {
    return std::unexpected(std::string(kOnnx) + "expected f32 output tensor: " + tensor.error());
  }
  return std::move(*tensor);
}

std::expected<GrayMatte, std::string> matte_output_to_mask(const MatteOutput& output,
                                                           const PreparedMatteInput& input,
                                                           const SmartMaskModelManifest& manifest,
                                                           uint32_t source_width,
                                                           uint32_t source_height) {
  const size_t n = output.values.size();
  if (n == 0) return std::unexpected(std::string(kOnnx) + "model returned an empty output tensor");
  const uint64_t W = std::max<uint32_t>(manifest.inputWidth, 1);
  const uint64_t H = std::max<uint32_t>(manifest.inputHeight, 1);
  uint64_t mw = 0, mh = 0;
  // A value count equal to the input size settles the shape whatever the dimensions say, so a flat
  // [H * W] output is accepted too.
  if (n == W * H) {
    mw = W;
    mh = H;
  } else {
    const auto& d = output.dims;
    if (d.size() >= 2) {
      const int64_t dh = d[d.size() - 2];
      const int64_t dw = d[d.size() - 1];
      // Otherwise the last two dimensions are height and width, and leading ones may hold more
      // planes, of which the first is used: [1, 2, 256, 256] has 131072 values and the first 65536
      // are read. Dividing n instead of multiplying the dimensions avoids overflow.
      if (dh > 0 && dw > 0 && static_cast<uint64_t>(dh) <= n / static_cast<uint64_t>(dw)) {
        mw = static_cast<uint64_t>(dw);
        mh = static_cast<uint64_t>(dh);
      }
    }
    if (mw == 0) {
      return std::unexpected(std::string(kOnnx) + "unsupported output tensor shape " +
                             dims_text(output.dims));
    }
  }
  const bool sigmoid = manifest.outputActivation == "sigmoid";
  GrayMatte matte{static_cast<uint32_t>(mw), static_cast<uint32_t>(mh),
                  std::vector<uint8_t>(mw * mh)};
  pixel::for_pixel_blocks(matte.pixels.size(), [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      float v = output.values[i];
      if (sigmoid) v = 1.0f / (1.0f + std::exp(-v));
      matte.pixels[i] = unit_to_byte(v);
    }
  });
  // Content offsets and sizes are in input pixels and must be scaled to the output's grid. For a
  // 1024 input and a 256 output the factor is 0.25, so offset 128 and height 768 become 32 and
  // 192.
  const float sx = static_cast<float>(mw) / static_cast<float>(W);
  const float sy = static_cast<float>(mh) / static_cast<float>(H);
  // Capping the origin at the last column and row leaves at least one pixel for the crop, and the
  // crop size is then capped at what remains. The copy below relies on both.
  const uint32_t x0 = std::min<uint32_t>(round_u32(input.offset_x * sx), matte.width - 1);
  const uint32_t y0 = std::min<uint32_t>(round_u32(input.offset_y * sy), matte.height - 1);
  const uint32_t cw =
      std::min<uint32_t>(std::max<uint32_t>(round_u32(input.content_width * sx), 1), matte.width - x0);
  const uint32_t ch = std::min<uint32_t>(std::max<uint32_t>(round_u32(input.content_height * sy), 1),
                                         matte.height - y0);
  GrayMatte crop{cw, ch, std::vector<uint8_t>(size_t{cw} * ch)};
  for (uint32_t y = 0; y < ch; ++y) {
    std::copy_n(&matte.pixels[(size_t{y} + y0) * matte.width + x0], cw, &crop.pixels[size_t{y} * cw]);
  }
  // Cropping comes before resizing so that the padding is not blended into the matte's edges.
  const uint32_t tw = std::max<uint32_t>(source_width, 1);
  const uint32_t th = std::max<uint32_t>(source_height, 1);
  return resize_gray_lanczos3(crop, tw, th);
}

std::expected<std::vector<uint8_t>, std::string> encode_smart_mask_png(const GrayMatte& mask) {
  struct Writer {
    std::vector<uint8_t> bytes;
    std::string error;
  } writer;
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, &writer,
      [](png_structp p, png_const_charp message) {
        // libpng does not allow its error handler to return. The message is stored first, because
        // the jump leaves this function for the setjmp below.
        static_cast<Writer*>(png_get_error_ptr(p))->error = message;
        png_longjmp(p, 1);
      },
      [](png_structp, png_const_charp) {});
  if (png == nullptr) {
    return std::unexpected(std::string("SMART_MASK_ASSET:failed to write PNG header: ") +
                           "out of memory");
  }
  png_infop info = png_create_info_struct(png);
  // Which stage failed: the header (signature and IHDR) or the image data.
  volatile bool in_body = false;
  // setjmp returns 0 on the direct pass and nonzero when an error jumps back here. in_body is
  // volatile because it changes after setjmp and is read after the jump, when an ordinary local
  // would be indeterminate.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    const std::string detail = writer.error.empty() ? "out of memory" : writer.error;
    return std::unexpected(std::string(in_body ? "SMART_MASK_ASSET:failed to write PNG body: "
                                               : "SMART_MASK_ASSET:failed to write PNG header: ") +
                           detail);
  }
  png_set_write_fn(
      png, &writer,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* w = static_cast<Writer*>(png_get_io_ptr(p));
        w->bytes.insert(w->bytes.end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, mask.width, mask.height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  in_body = true;
  // The row loop takes pointers straight into the matte, so a short buffer must be stopped before
  // it. The jump reuses the cleanup above and is reported as a body failure, since in_body is
  // already true.
  if (mask.pixels.size() < size_t{mask.width} * mask.height) {
    writer.error = "matte holds fewer bytes than its size";
    png_longjmp(png, 1);
  }
  for (uint32_t y = 0; y < mask.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(&mask.pixels[size_t{y} * mask.width]));
  }
  // Writes the closing chunk. The byte vector is a complete PNG only after this call.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(writer.bytes);
}

}  // namespace quorvane::smart_mask
