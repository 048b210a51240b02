// The decoders behind `decode_image_*`, one file per codec family in this folder, and what
// they share. Each decoder opens the bytes and reports its size without decoding pixels;
// `decode` then produces RGBA8. Only the image area's own files include this header.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_decode.h"

namespace quorvane::image::decoders {

using Bytes = std::vector<uint8_t>;
using Profile = std::optional<Bytes>;
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}
inline std::unexpected<std::string> cannot_decode(std::string_view why) {
  return fail("Cannot decode image: " + std::string(why));
}

inline bool starts_with(std::span<const uint8_t> b, std::string_view sig, size_t at = 0) {
  if (b.size() < at + sig.size()) return false;
  return std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint8_t float_to_u8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// The bytes of an image: held in memory, or read at offsets from an open regular file (the
// formats whose readers seek, so a large file is never held whole).
struct ImageInput {
  std::span<const uint8_t> memory;
  int fd = -1;
  uint64_t size = 0;

  static ImageInput of(std::span<const uint8_t> bytes) { return {bytes, -1, bytes.size()}; }
  // Copies up to `n` bytes from offset `at` into `out`: the count copied (short at the end of
  // the input), or -1 with errno set when the file cannot be read.
  int64_t read_at(uint64_t at, void* out, uint64_t n) const {
    if (at >= size) return 0;
    n = std::min(n, size - at);
    if (fd < 0) {
      std::memcpy(out, memory.data() + at, n);
      return static_cast<int64_t>(n);
    }
    uint64_t done = 0;
    while (done < n) {
      const ssize_t k =
          ::pread(fd, static_cast<uint8_t*>(out) + done, n - done, static_cast<off_t>(at + done));
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return -1;
      if (k == 0) break;
      done += static_cast<uint64_t>(k);
    }
    return static_cast<int64_t>(done);
  }
};

// Decoders. Each opens the bytes and reports its size without decoding pixels; `decode`
// then produces RGBA8.

class Decoder {
public:
  virtual ~Decoder() = default;
  uint32_t width = 0, height = 0;
  // Bytes a pixel of the decoder's own buffer, for the allocation limit.
  uint32_t native_bytes_per_pixel = 4;
  virtual Result<Profile> icc() { return Profile{}; }
  virtual Result<Bytes> decode() = 0;
  // Runs the decode to its end and keeps no pixels: the same failures as `decode`. Decoders
  // that can read row by row override it so that no whole-image buffer is allocated.
  virtual Result<void> check() {
    auto pixels = decode();
    if (!pixels) return std::unexpected(std::move(pixels.error()));
    return {};
  }
};

// PNG metadata: the chunks before the image data, for cICP.
struct Cicp {
  uint8_t primaries, transfer, matrix, full_range;
};
Result<std::optional<Cicp>> read_png_cicp(std::span<const uint8_t> b);

// The ICC profile of a TIFF (tags of the first directory).
Result<Profile> read_tiff_icc(const ImageInput& data);

// The decoders, opened on their input. TIFF and OpenEXR read `input` at offsets; every other
// decoder takes its bytes in memory.
Result<std::unique_ptr<Decoder>> open_png_decoder(std::span<const uint8_t> data);
Result<std::unique_ptr<Decoder>> open_jpeg_decoder(std::span<const uint8_t> data);
Result<std::unique_ptr<Decoder>> open_gif_decoder(std::span<const uint8_t> data);
Result<std::unique_ptr<Decoder>> open_webp_decoder(std::span<const uint8_t> data);
Result<std::unique_ptr<Decoder>> open_tiff_decoder(const ImageInput& input);
// BMP and TGA, or Radiance HDR when `is_hdr`.
Result<std::unique_ptr<Decoder>> open_stb_decoder(std::span<const uint8_t> data, bool is_hdr);
Result<std::unique_ptr<Decoder>> open_pnm_decoder(std::span<const uint8_t> data);
Result<std::unique_ptr<Decoder>> open_dds_decoder(std::span<const uint8_t> data);
Result<std::unique_ptr<Decoder>> open_farbfeld_decoder(std::span<const uint8_t> data);
Result<std::unique_ptr<Decoder>> open_exr_decoder(const ImageInput& input);
Result<std::unique_ptr<Decoder>> open_ico_decoder(std::span<const uint8_t> data);

}  // namespace quorvane::image::decoders
