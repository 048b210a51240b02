// ICO: the largest entry, PNG or BMP.
#include "image/decoders/decoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvane::image::decoders {
namespace {

class IcoDecoder final : public Decoder {
public:
  Result<void> open(std::span<const uint8_t> data) {
    if (data.size() < 6) return cannot_decode("ICO header is truncated");
    const uint16_t count = le16(&data[4]);
    if (count == 0 || data.size() < 6 + size_t{count} * 16)
      return cannot_decode("ICO directory is truncated");
    size_t best = 0;
    uint64_t best_area = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = &data[6 + i * 16];
      const uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
      if (w * h > best_area) {
        best_area = w * h;
        best = i;
      }
    }
    const uint8_t* e = &data[6 + best * 16];
    const uint32_t size = le32(e + 8), offset = le32(e + 12);
    if (offset > data.size() || size > data.size() - offset)
      return cannot_decode("ICO entry is out of bounds");
    auto entry = data.subspan(offset, size);
    if (starts_with(entry, "\x89PNG")) {
      auto png = open_png_decoder(entry);
      if (!png) return std::unexpected(png.error());
      inner_ = std::move(*png);
    } else {
      if (entry.size() < 40) return cannot_decode("ICO bitmap is truncated");
      // A headerless bitmap whose height counts the AND mask too: give it a file header and
      // its real height.
      const uint32_t header = le32(entry.data());
      const uint16_t bpp = le16(&entry[14]);
      uint32_t colors = le32(&entry[32]);
      if (colors == 0 && bpp <= 8) colors = 1u << bpp;
      bmp_.assign(14, 0);
      bmp_.insert(bmp_.end(), entry.begin(), entry.end());
      bmp_[0] = 'B';
      bmp_[1] = 'M';
      const uint32_t total = static_cast<uint32_t>(bmp_.size());
      const uint32_t pixels_at = 14 + header + colors * 4;
      std::memcpy(&bmp_[2], &total, 4);
      std::memcpy(&bmp_[10], &pixels_at, 4);
      int32_t h = static_cast<int32_t>(le32(&bmp_[14 + 8]));
      h /= 2;
      std::memcpy(&bmp_[14 + 8], &h, 4);
      auto stb = open_stb_decoder(bmp_, false);
      if (!stb) return std::unexpected(stb.error());
      inner_ = std::move(*stb);
      // Without an alpha channel (palette or 24-bit pixels) the transparency is in the AND
      // mask after the colour rows: one bit a pixel (set: transparent), rows stored as the
      // colour rows are, each padded to a multiple of 4 bytes. A mask the entry does not hold
      // leaves the pixels opaque.
      const uint32_t w = inner_->width, ih = inner_->height;
      const uint64_t colour_stride = (uint64_t{w} * bpp + 31) / 32 * 4;
      const uint64_t mask_at = uint64_t{header} + uint64_t{colors} * 4 + colour_stride * ih;
      mask_stride_ = (uint64_t{w} + 31) / 32 * 4;
      const bool masked = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24;
      if (masked && mask_at <= entry.size() && mask_stride_ * ih <= entry.size() - mask_at) {
        mask_ = entry.subspan(static_cast<size_t>(mask_at), static_cast<size_t>(mask_stride_ * ih));
        mask_bottom_up_ = h > 0;
      }
    }
    width = inner_->width;
    height = inner_->height;
    native_bytes_per_pixel = inner_->native_bytes_per_pixel;
    return {};
  }
  Result<Profile> icc() override { return inner_->icc(); }
  Result<Bytes> decode() override {
    auto px = inner_->decode();
    if (!px || mask_.empty()) return px;
    for (uint64_t y = 0; y < height; ++y) {
      const uint8_t* row = mask_.data() + (mask_bottom_up_ ? height - 1 - y : y) * mask_stride_;
      for (uint64_t x = 0; x < width; ++x) {
        if ((row[x / 8] >> (7 - x % 8)) & 1) (*px)[(y * width + x) * 4 + 3] = 0;
      }
    }
    return px;
  }

private:
  Bytes bmp_;
  std::span<const uint8_t> mask_;
  uint64_t mask_stride_ = 0;
  bool mask_bottom_up_ = true;
  std::unique_ptr<Decoder> inner_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_ico_decoder(std::span<const uint8_t> data) {
  auto d = std::make_unique<IcoDecoder>();
  if (auto r = d->open(data); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
