// BMP, TGA, PNM, Radiance HDR (stb_image).
#include "image/decoders/decoder.h"
#include "image/image_decode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS (1 << 24)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace quorvane::image {

// stb_image reads a byte past the end as 0, and a run-length scanline that meets the end
// then reads runs of length 0 without end; flat pixels past the end are left as whatever
// its stack held. This walks the scanlines the way stb_image does.
bool radiance_pixel_data_runs_out(std::span<const uint8_t> data) {
  size_t pos = 0;
  auto line = [&] {  // one header line (stb_image keeps its first 1023 bytes)
    std::string t;
    while (pos < data.size() && data[pos] != '\n') {
      if (t.size() < 1023) t.push_back(static_cast<char>(data[pos]));
      ++pos;
    }
    if (pos < data.size()) ++pos;
    return t;
  };
  (void)line();  // the identifier
  for (std::string t = line(); !t.empty() && t[0] != '\0'; t = line()) {
  }
  const std::string size_line = line();
  if (size_line.size() < 3 || size_line.compare(0, 3, "-Y ") != 0) return false;
  // stb_image keeps each size as an int, so a number past its range wraps the way the cast
  // wraps it ("4294967304" is 8): the walk reads the size stb_image decodes with.
  char* rest = nullptr;
  const long height = static_cast<int>(std::strtol(size_line.c_str() + 3, &rest, 10));
  while (*rest == ' ') ++rest;
  if (std::strncmp(rest, "+X ", 3) != 0) return false;
  const long width = static_cast<int>(std::strtol(rest + 3, nullptr, 10));
  if (width <= 0 || height <= 0 || width > STBI_MAX_DIMENSIONS || height > STBI_MAX_DIMENSIONS)
    return false;  // no pixels, or refused by stb_image
  // From `from` on, every remaining pixel of the picture is read flat, four bytes each.
  auto flat_runs_out = [&](size_t from) {
    return (data.size() - from) / 4 < static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  };
  if (width < 8 || width >= 32768) return flat_runs_out(pos);  // flat rows: no runs
  auto byte_at = [&](size_t i) { return i < data.size() ? long{data[i]} : 0L; };
  for (long y = 0; y < height; ++y) {
    if (byte_at(pos) != 2 || byte_at(pos + 1) != 2 || (byte_at(pos + 2) & 0x80))
      return flat_runs_out(std::min(pos, data.size()));  // not a run-length row: read flat
    if (((byte_at(pos + 2) << 8) | byte_at(pos + 3)) != width) return false;  // refused
    pos += 4;
    for (int k = 0; k < 4; ++k) {
      for (long x = 0; x < width;) {
        if (pos >= data.size()) return true;
        const long count = data[pos++];
        const bool run = count > 128;
        const long n = run ? count - 128 : count;
        if (n > width - x) return false;  // refused
        const size_t payload = run ? 1 : static_cast<size_t>(n);
        if (data.size() - pos < payload) return true;
        pos += payload;
        x += n;
      }
    }
  }
  return false;
}

}  // namespace quorvane::image

namespace quorvane::image::decoders {
namespace {

// stb_image reads the pixels of a BMP or TGA past the end as 0 (an uncompressed TGA leaves
// them unwritten), so a file that ends early would decode as a whole picture. These tell
// whether the bytes hold what the pixels need, from where stb_image starts reading them
// (header bytes past the end read as 0, as stb_image reads them); a pixel size stb_image
// refuses is left to its own refusal.
struct Header {
  std::span<const uint8_t> d;
  uint64_t operator[](size_t i) const { return i < d.size() ? d[i] : 0; }
  uint64_t le16(size_t i) const { return (*this)[i] | (*this)[i + 1] << 8; }
  uint64_t le32(size_t i) const { return le16(i) | le16(i + 2) << 16; }
};

uint64_t bmp_pixel_bytes_needed(Header h, uint64_t width, uint64_t height) {
  uint64_t bpp = h.le16(h.le32(14) == 12 ? 24 : 28);
  if (bpp > 16 && bpp != 24) bpp = 32;  // stb_image reads every such size as 32-bit pixels
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
  const uint64_t row = (width * bpp + 7) / 8;
  const uint64_t stride = (row + 3) & ~uint64_t{3};
  return h.le32(10) + stride * (height - 1) + row;
}

// Whether the pixels of a TGA end before the last one. Run-length packets are walked as
// stb_image reads them: each packet's header byte tells how many pixel bytes follow it.
bool tga_pixel_data_runs_out(Header h, uint64_t width, uint64_t height) {
  const bool indexed = h[1] != 0, rle = h[2] >= 8;
  uint64_t pos = 18 + h[0];
  if (indexed) pos += h.le16(3) + h.le16(5) * ((h[7] + 7) / 8);
  const uint64_t pixel = indexed ? (h[16] == 8 ? 1 : 2) : (h[16] + 7) / 8;
  const uint64_t size = h.d.size();
  uint64_t left = width * height;
  if (pixel == 0) return false;  // a pixel size stb_image refuses
  if (!rle) return size < pos + left * pixel;
  while (left > 0) {
    if (pos >= size) return true;
    const uint8_t command = h.d[pos++];
    const uint64_t count = std::min<uint64_t>(left, 1 + (command & 127));
    // A run packet holds one pixel; a raw packet one for each pixel still taken from it.
    const uint64_t payload = (command & 0x80) ? pixel : count * pixel;
    if (size - pos < payload) return true;
    pos += payload;
    left -= count;
  }
  return false;
}

// Why stb_image would decode pixels that are not in `d`, or empty when all are there.
std::string_view missing_pixels(std::span<const uint8_t> d, uint64_t w, uint64_t h) {
  if (w == 0 || h == 0) return {};
  if (starts_with(d, "#?RADIANCE\n") || starts_with(d, "#?RGBE\n"))
    return radiance_pixel_data_runs_out(d) ? "HDR pixel data is truncated" : "";
  if (starts_with(d, "BM"))
    return d.size() < bmp_pixel_bytes_needed({d}, w, h) ? "BMP pixel data is truncated" : "";
  return tga_pixel_data_runs_out({d}, w, h) ? "TGA pixel data is truncated" : "";
}

// BMP pictures compressed with run lengths (RLE8: 8-bit indices, RLE4: 4-bit ones), which
// stb_image does not read: they are expanded into an uncompressed 8-bit BMP of the same
// palette for it. Pixels the runs skip (a delta, or an early end of a line or of the picture)
// take palette index 0.
struct BmpRleLayout {
  uint32_t width = 0, height = 0;
  bool four_bit = false;
  uint64_t info_size = 0, pixels_at = 0, palette_entries = 0;
};

// The layout of a run-length BMP, absent for every other file.
std::optional<BmpRleLayout> bmp_rle_layout(std::span<const uint8_t> d) {
  const Header h{d};
  if (!starts_with(d, "BM") || d.size() < 54) return std::nullopt;
  const uint64_t info = h.le32(14);
  if (info < 40) return std::nullopt;
  const uint64_t compression = h.le32(30), bits = h.le16(28);
  if (!((compression == 1 && bits == 8) || (compression == 2 && bits == 4))) return std::nullopt;
  BmpRleLayout l;
  l.four_bit = compression == 2;
  l.info_size = info;
  l.pixels_at = h.le32(10);
  const uint64_t used = h.le32(46);
  const uint64_t max_entries = l.four_bit ? 16 : 256;
  l.palette_entries = used == 0 || used > max_entries ? max_entries : used;
  const auto w = static_cast<int32_t>(h.le32(18)), ht = static_cast<int32_t>(h.le32(22));
  // Negative sizes (a top-down picture) are not allowed with run lengths; they read as 0
  // and are refused by the size limits.
  l.width = w > 0 ? static_cast<uint32_t>(w) : 0;
  l.height = ht > 0 ? static_cast<uint32_t>(ht) : 0;
  return l;
}

// The uncompressed 8-bit BMP of a run-length one, or the reason it cannot be read.
Result<Bytes> expand_bmp_rle(std::span<const uint8_t> d, const BmpRleLayout& l) {
  const uint64_t stride = (uint64_t{l.width} + 3) & ~uint64_t{3};
  constexpr uint64_t kHead = 14 + 40 + 256 * 4;
  Bytes out(kHead + stride * l.height, 0);
  auto put32 = [&](size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, out.size());
  put32(10, kHead);
  put32(14, 40);
  put32(18, l.width);
  put32(22, l.height);
  out[26] = 1;  // planes
  out[28] = 8;  // bits a pixel, no compression
  put32(46, 256);
  const uint64_t palette_at = 14 + l.info_size;
  for (uint64_t i = 0; i < l.palette_entries * 4; ++i) {
    if (palette_at + i < d.size()) out[54 + i] = d[palette_at + i];
  }
  uint8_t* rows = out.data() + kHead;
  uint64_t pos = l.pixels_at, x = 0, y = 0;  // y counts stored rows, the bottom one first
  auto put = [&](uint8_t index) {
    if (x < l.width && y < l.height) rows[y * stride + x] = index;
    ++x;
  };
  auto byte = [&]() -> std::optional<uint8_t> {
    if (pos >= d.size()) return std::nullopt;
    return d[pos++];
  };
  while (y < l.height) {
    const auto count = byte();
    const auto value = byte();
    // Data that ends before the end-of-picture mark is cut off, unless every row is written.
    if (!count || !value) {
      if (y + 1 == l.height && x >= l.width) break;
      return fail("BMP pixel data is truncated");
    }
    if (*count > 0) {
      for (uint32_t i = 0; i < *count; ++i) {
        put(l.four_bit ? (i % 2 == 0 ? *value >> 4 : *value & 15) : *value);
      }
      continue;
    }
    if (*value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (*value == 1) {  // end of picture
      break;
    } else if (*value == 2) {  // move right and up
      const auto dx = byte();
      const auto dy = byte();
      if (!dx || !dy) return fail("BMP pixel data is truncated");
      x += *dx;
      y += *dy;
    } else {  // literal indices, padded to a whole 16-bit word
      const uint32_t n = *value;
      const uint64_t bytes = l.four_bit ? (n + 1) / 2 : n;
      if (d.size() - std::min<uint64_t>(pos, d.size()) < bytes) {
        return fail("BMP pixel data is truncated");
      }
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t b = d[pos + (l.four_bit ? i / 2 : i)];
        put(l.four_bit ? (i % 2 == 0 ? b >> 4 : b & 15) : b);
      }
      pos += bytes + (bytes & 1);
    }
  }
  return out;
}

class StbDecoder final : public Decoder {
public:
  Result<void> open(std::span<const uint8_t> data, bool is_hdr) {
    data_ = data;
    hdr_ = is_hdr;
    if (!is_hdr) {
      if (auto rle = bmp_rle_layout(data)) {
        rle_ = rle;
        width = rle->width;
        height = rle->height;
        // The expanded 8-bit picture is held beside the frame while stb_image reads it.
        native_bytes_per_pixel = 4 + 1;
        return {};
      }
    }
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &comp)) {
      return cannot_decode(stbi_failure_reason() ? stbi_failure_reason() : "invalid image");
    }
    // A BMP stored top-down gives its height negative; stb_image's loader takes its size.
    if (h < 0) {
      if (h == std::numeric_limits<int>::min()) return cannot_decode("invalid image height");
      h = -h;
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    // A Radiance picture is decoded to four floats a pixel, and that buffer is still held while
    // the RGBA8 frame is filled from it: 20 bytes a pixel at once (stb_image's one scanline of
    // 4 bytes a pixel is freed before the frame exists).
    native_bytes_per_pixel = is_hdr ? 16 + 4 : 4;
    return {};
  }
  Result<Bytes> decode() override {
    int w = 0, h = 0, comp = 0;
    // The frame is allocated only once stb_image has decoded: a refusal costs no frame.
    const uint64_t n = uint64_t{width} * height * 4;
    Bytes out;
    if (rle_) {
      auto expanded = expand_bmp_rle(data_, *rle_);
      if (!expanded) return cannot_decode(expanded.error());
      return decode_expanded(*expanded, n);
    }
    if (auto missing = missing_pixels(data_, width, height); !missing.empty())
      return cannot_decode(missing);
    if (hdr_) {
      float* f =
          stbi_loadf_from_memory(data_.data(), static_cast<int>(data_.size()), &w, &h, &comp, 4);
      if (!f) return cannot_decode(stbi_failure_reason());
      if (uint32_t(w) != width || uint32_t(h) != height) {
        stbi_image_free(f);
        return cannot_decode("image size changed");
      }
      out.resize(n);
      for (size_t i = 0; i < out.size(); ++i) out[i] = float_to_u8(f[i]);
      stbi_image_free(f);
    } else {
      uint8_t* p =
          stbi_load_from_memory(data_.data(), static_cast<int>(data_.size()), &w, &h, &comp, 4);
      if (!p) return cannot_decode(stbi_failure_reason());
      if (uint32_t(w) != width || uint32_t(h) != height) {
        stbi_image_free(p);
        return cannot_decode("image size changed");
      }
      out.assign(p, p + n);
      stbi_image_free(p);
    }
    return out;
  }

private:
  // The pixels of the uncompressed BMP made from a run-length one.
  Result<Bytes> decode_expanded(const Bytes& bmp, uint64_t n) const {
    int w = 0, h = 0, comp = 0;
    uint8_t* p = stbi_load_from_memory(bmp.data(), static_cast<int>(bmp.size()), &w, &h, &comp, 4);
    if (!p) return cannot_decode(stbi_failure_reason());
    if (uint32_t(w) != width || uint32_t(h) != height) {
      stbi_image_free(p);
      return cannot_decode("image size changed");
    }
    Bytes out(p, p + n);
    stbi_image_free(p);
    return out;
  }

  std::span<const uint8_t> data_;
  bool hdr_ = false;
  std::optional<BmpRleLayout> rle_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_stb_decoder(std::span<const uint8_t> data, bool is_hdr) {
  auto d = std::make_unique<StbDecoder>();
  if (auto r = d->open(data, is_hdr); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
