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
    }
    width = inner_->width;
    height = inner_->height;
    native_bytes_per_pixel = inner_->native_bytes_per_pixel;
    return {};
  }
  Result<Profile> icc() override { return inner_->icc(); }
  Result<Bytes> decode() override { return inner_->decode(); }

private:
  Bytes bmp_;
  std::unique_ptr<Decoder> inner_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_ico_decoder(std::span<const uint8_t> data) {
  auto d = std::make_unique<IcoDecoder>();
  if (auto r = d->open(data); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
