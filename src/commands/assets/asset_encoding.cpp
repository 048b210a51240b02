// The PNG and base64 encoders of the asset commands, beside the model import that also uses them.

#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "commands/assets/asset_commands.h"

namespace quorvane::commands::assets {
namespace {

// Holds the PNG output and the error text of one encode. libpng hands its address back to the
// callbacks, so it must outlive the write struct.
struct PngSink {
  std::vector<uint8_t> bytes;
  char error[256] = {0};
};

void png_sink_write(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + n);
}
void png_sink_flush(png_structp) {}
// libpng forbids an error handler to return, so this keeps the message, cut to 255 characters, and
// jumps back to the setjmp in png_write_rows.
void png_sink_error(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->error, sizeof sink->error, "%s", msg);
  png_longjmp(png, 1);
}
void png_sink_warning(png_structp, png_const_charp) {}

// Keeps the setjmp frame live during the row writes and owns no local whose destructor a jump
// would skip. The caller must set the sink as I/O pointer first, because it is read back here.
bool png_write_rows(png_structp png, png_infop info, std::span<const uint8_t> rgba, uint32_t w,
                    uint32_t h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, png_get_io_ptr(png), png_sink_write, png_sink_flush);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y) {
    // The offset is computed in 64 bits: at w = 100, row 3 starts at byte 1200.
    png_write_row(png, const_cast<png_bytep>(rgba.data() + uint64_t{y} * w * 4));
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> encode_rgba_png(std::span<const uint8_t> rgba,
                                                                 uint32_t width, uint32_t height,
                                                                 size_t initial_capacity) {
  // Widening first matters: 65536 by 65536 would wrap to 0 in 32 bits and let an empty buffer
  // through.
  if (rgba.size() < uint64_t{width} * height * 4) {
    return std::unexpected(std::string("pixel buffer shorter than its size"));
  }
  PngSink sink;
  sink.bytes.reserve(initial_capacity);
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_sink_error, png_sink_warning);
  if (!png) return std::unexpected(std::string("cannot create PNG writer"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(std::string("cannot create PNG writer"));
  }
  png_set_write_fn(png, &sink, png_sink_write, png_sink_flush);
  const bool ok = png_write_rows(png, info, rgba, width, height);
  png_destroy_write_struct(&png, &info);
  // The sink outlives the destroyed write struct, so its message can still be read here.
  if (!ok) return std::unexpected(std::string(sink.error[0] ? sink.error : "PNG write failed"));
  return std::move(sink.bytes);
}

// Each 3 bytes become four 6-bit indexes into the alphabet, so "Man" gives "TWFu".
std::string base64_encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two bytes remain and the missing low bits are zero. A lone "M" gives "TQ==", and two
  // bytes end in a single "=".
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace quorvane::commands::assets
