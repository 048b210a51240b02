/*
 * Makes the small JPEG data URL shown for a recent file. `make_recent_thumbnail` decodes the
 * image, takes the target size from `recent_thumbnail_size`, resizes if needed, and passes the
 * RGBA pixels to `encode_rgb_jpeg`. libjpeg reports fatal errors through a callback, which jumps
 * back into the encoder and becomes an ordinary error string there.
 */
#include "commands/recent/recent_thumbnail.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "commands/assets/asset_commands.h"
#include "image/image_decode.h"
#include "pixel/blend.h"

namespace quorvane::commands::recent {
namespace {

// `mgr` has to stay the first member: the library keeps only a pointer to it, which
// `on_jpeg_error` casts back to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg does not allow this callback to return, and its default one ends the process. The text
// is formatted before the jump, while the codec state still exists.
void on_jpeg_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void no_jpeg_message(j_common_ptr, int) {}

// The clamp keeps the cast within uint32_t and a side at one pixel or more: 2 at scale 0.1 rounds
// to 0 and becomes 1.
uint32_t scaled_side(uint32_t side, double r) {
  const double v = std::round(static_cast<double>(side) * r);
  return static_cast<uint32_t>(std::max(1.0, std::min(v, 4294967295.0)));
}

}  // namespace

std::pair<uint32_t, uint32_t> recent_thumbnail_size(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return {1, 1};
  const double w = width, h = height, side = kThumbnailLongSide;
  // The short side's whole pixels, at least one: a side that would scale below one pixel
  // would otherwise give the scale 0 and a 1 x 1 thumbnail.
  const auto whole = [](double v) { return std::max(1.0, std::floor(v)); };
  // The short side is floored first and the scale taken from it. If the long side were 100, 300 x
  // 200 gives 66.67, so 66, a scale of 0.33 and a 99 x 66 result. Nothing caps the scale at 1, so
  // smaller images are enlarged.
  const double r = width > height ? std::min(side / w, whole(h * side / w) / h)
                                  : std::min(side / h, whole(w * side / h) / w);
  return {scaled_side(width, r), scaled_side(height, r)};
}

std::expected<std::vector<uint8_t>, std::string> encode_rgb_jpeg(std::span<const uint8_t> rgba,
                                                                 uint32_t width, uint32_t height,
                                                                 int quality) {
  // Widened to 64 bits before multiplying; in 32 bits, 65536 x 65536 would wrap to 0 and pass the
  // check.
  if (width == 0 || height == 0 || rgba.size() < uint64_t{width} * height * 4) {
    return std::unexpected(std::string("the frame holds fewer bytes than its size"));
  }
  // The row of RGB that is handed to the encoder, and the encoder's output buffer; both are
  // plain C storage, so that a jump out of the library leaves nothing to unwind.
  std::vector<uint8_t> row(size_t{width} * 3);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  err.mgr.emit_message = no_jpeg_message;
  // Set before the first library call that can fail, so that `on_jpeg_error` has a valid place to
  // land.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(out);
    return std::unexpected(std::string(err.message));
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &out_size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Reads the input colour space, so that is set above; it also resets the quality, so
  // `jpeg_set_quality` comes after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  JSAMPROW rows[1] = {row.data()};
  // `jpeg_write_scanlines` advances `next_scanline`, which ends the loop. Alpha is dropped without
  // blending.
  while (c.next_scanline < c.image_height) {
    const uint8_t* src = rgba.data() + size_t{c.next_scanline} * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      row[x * 3] = src[x * 4];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 2];
    }
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Copied only after finishing, which sets the final pointer and size. Destroying the compressor
  // does not free this buffer.
  std::vector<uint8_t> bytes(out, out + out_size);
  std::free(out);
  return bytes;
}

std::expected<std::string, std::string> make_recent_thumbnail(const std::filesystem::path& path) {
  auto frame = image::decode_image_file(path, image::ColorSpace::Srgb);
  if (!frame) {
    // A file that cannot be opened already carries the prefix; it is not said twice.
    constexpr std::string_view kPrefix = "Failed to open image: ";
    if (frame.error().starts_with(kPrefix)) return std::unexpected(std::move(frame.error()));
    return std::unexpected(std::string(kPrefix) + frame.error());
  }
  const auto [w, h] = recent_thumbnail_size(frame->width, frame->height);
  std::vector<uint8_t> pixels =
      (w == frame->width && h == frame->height)
          ? std::move(frame->pixels)
          : pixel::resize_lanczos3(frame->pixels, frame->width, frame->height, w, h);
  auto jpeg = encode_rgb_jpeg(pixels, w, h, kThumbnailQuality);
  if (!jpeg) return std::unexpected("Failed to encode JPEG: " + jpeg.error());
  return "data:image/jpeg;base64," + assets::base64_encode(*jpeg);
}

}  // namespace quorvane::commands::recent
