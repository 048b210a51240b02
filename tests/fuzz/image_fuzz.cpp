// deps: qv_image
// variants: png jpeg gif webp tiff bmp tga ico dds pnm farbfeld hdr exr
// max_len: 65536
// libFuzzer targets for the image decoders, one per format: any bytes go through the
// editor's own decode entry with its size limits, as that format, into sRGB. A frame that
// decodes is within the limits and holds every pixel, and the import's decode-through check
// passes it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <ImfThreading.h>

#include "fuzz/fuzz_checks.h"
#include "image/image_decode.h"
#include "image/image_state.h"

namespace {

using namespace quorvane::image;

struct Variant {
  std::string_view name;
  ImageFormat format;
};
constexpr Variant kVariants[] = {
    {"png", ImageFormat::Png},     {"jpeg", ImageFormat::Jpeg},         {"gif", ImageFormat::Gif},
    {"webp", ImageFormat::WebP},   {"tiff", ImageFormat::Tiff},         {"bmp", ImageFormat::Bmp},
    {"tga", ImageFormat::Tga},     {"ico", ImageFormat::Ico},           {"dds", ImageFormat::Dds},
    {"pnm", ImageFormat::Pnm},     {"farbfeld", ImageFormat::Farbfeld}, {"hdr", ImageFormat::Hdr},
    {"exr", ImageFormat::OpenExr},
};

constexpr ImageFormat format_of(std::string_view name) {
  for (const Variant& v : kVariants)
    if (v.name == name) return v.format;
  throw "unknown variant";
}

constexpr ImageFormat kFormat = format_of(QV_FUZZ_VARIANT);

// Largest frame decoded in full: 256 x 256 pixels, 256 KiB of RGBA. Every branch of a decoder's
// pixel path (rows, tiles, strips, MCUs, interlace passes, palettes) is reached by frames far
// smaller, while a header of a few bytes may ask for the editor's whole 64-megapixel limit and
// cost a quarter gigabyte per input, which left the decoders at a few hundred runs a second.
// A larger header within the limits is still opened and measured; one beyond the edge and
// area limits, or large enough that its decoder's own bytes a pixel pass the allocation
// limit, still goes through the decode entry, which refuses it before any pixel buffer
// exists. (Holding every format to 16 bytes a pixel would decode a GIF or ICO header of 32 to
// 64 megapixels at 4 bytes a pixel in full: a zero-filled screen of up to 256 MiB for a few
// bytes of input.) The replay test decodes every kept input in full whatever its size, so a
// slow or memory-hungry large frame once found stays checked.
#ifndef QV_FUZZ_REPLAY
constexpr uint64_t kMaxFuzzedPixels = uint64_t{1} << 16;

bool decoded_in_full(const ImageHeader& header) {
  const uint64_t area = uint64_t{header.width} * header.height;
  if (header.width > kMaxImageEdge || header.height > kMaxImageEdge || area > kMaxImagePixels) {
    return true;
  }
  return area <= kMaxFuzzedPixels || area * header.native_bytes_per_pixel > kDecodeAllocationLimit;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz_checks::require;
  const std::span<const uint8_t> bytes(data, size);
  ensure_openexr_threads();
#ifndef QV_FUZZ_REPLAY
  // A fuzzing process has one core: OpenEXR's pool of one thread per core would only take
  // turns on it, handing every block of lines to another thread and back. The library then
  // decodes in the calling thread, through the same code.
  static const bool one_thread = [] {
    Imf::setGlobalThreadCount(0);
    return true;
  }();
  (void)one_thread;
  if (auto header = read_image_header(bytes, kFormat); header && !decoded_in_full(*header)) {
    return 0;
  }
#endif
  auto frame = decode_image_with_limits(bytes, FormatHint{kFormat}, ColorSpace::Srgb);
  if (!frame) {
    require(!frame.error().empty(), "a refusal has a message");
    return 0;
  }
  require(frame->width > 0 && frame->height > 0, "a frame has pixels");
  require(frame->width <= kMaxImageEdge && frame->height <= kMaxImageEdge, "edges within limit");
  require(uint64_t{frame->width} * frame->height <= kMaxImagePixels, "area within limit");
  require(frame->pixels.size() == uint64_t{frame->width} * frame->height * 4,
          "the frame holds every pixel");
  // The import's decode-through keeps no pixels but refuses nothing that decodes. Not held of
  // OpenEXR: for some damaged files the library copies lines from a buffer it never filled, so
  // two decodes of one file may differ (one finds a non-finite sample, the other does not).
  if constexpr (kFormat != ImageFormat::OpenExr) {
    require(check_image_decodes(bytes, kFormat).has_value(),
            "the decode-through check passes what decodes");
  }
  return 0;
}
