// DDS: uncompressed masks and the BC1 to BC3 (DXT1, DXT3, DXT5) block formats.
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

// Decodes the image that starts right after the 128-byte header. open must succeed before decode,
// which relies on the layout stored there; the decoder only views the bytes, so they must outlive
// it.
class DdsDecoder final : public Decoder {
public:
  Result<void> open(std::span<const uint8_t> data) {
    if (data.size() < 128 || le32(&data[4]) != 124) return cannot_decode("invalid DDS header");
    d_ = data;
    height = le32(&data[12]);
    width = le32(&data[16]);
    const uint32_t pf_flags = le32(&data[80]);
    const std::string_view four(reinterpret_cast<const char*>(&data[84]), 4);
    if (pf_flags & 0x4) {
      if (four == "DXT1")
        kind_ = Kind::Bc1;
      else if (four == "DXT3")
        kind_ = Kind::Bc2;
      else if (four == "DXT5")
        kind_ = Kind::Bc3;
      else
        return cannot_decode("unsupported DDS format " + std::string(four));
    } else if (pf_flags & (0x40 | 0x20000)) {
      kind_ = Kind::Masks;
      bits_ = le32(&data[88]);
      if (bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32) {
        return cannot_decode("unsupported DDS pixel size");
      }
      for (int c = 0; c < 4; ++c) masks_[c] = le32(&data[92 + 4 * c]);
      // A zero mask makes decode write 255, so files without the alpha flag come out opaque.
      if (!(pf_flags & 0x1)) masks_[3] = 0;
      // Greyscale has one mask, which all three colours then read: with mask 0xFF, a value of 90
      // becomes (90, 90, 90).
      if (pf_flags & 0x20000) masks_[1] = masks_[2] = masks_[0];
    } else {
      return cannot_decode("unsupported DDS pixel format");
    }
    return {};
  }
  Result<Bytes> decode() override {
    Bytes out(uint64_t{width} * height * 4);
    const uint8_t* p = d_.data() + 128;
    const uint64_t avail = d_.size() - 128;
    if (kind_ == Kind::Masks) {
      const uint32_t bpp = bits_ / 8;
      if (avail / bpp < uint64_t{width} * height) return cannot_decode("DDS data is truncated");
      for (uint64_t i = 0; i < uint64_t{width} * height; ++i) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < bpp; ++k) v |= uint32_t{p[i * bpp + k]} << (8 * k);
        for (int c = 0; c < 4; ++c) out[i * 4 + c] = masks_[c] ? extract(v, masks_[c]) : 255;
      }
      return out;
    }
    // Partial blocks count in full: a 5 by 5 image has 2 by 2 blocks, 32 bytes in BC1.
    const uint64_t bw = (uint64_t{width} + 3) / 4, bh = (uint64_t{height} + 3) / 4;
    const uint64_t block = kind_ == Kind::Bc1 ? 8 : 16;
    if (avail / block < bw * bh) return cannot_decode("DDS data is truncated");
    for (uint64_t by = 0; by < bh; ++by) {
      for (uint64_t bx = 0; bx < bw; ++bx) {
        const uint8_t* b = p + (by * bw + bx) * block;
        uint8_t px[16][4];
        // BC2 and BC3 hold 8 bytes of alpha before the colours. Colour is decoded first because
        // decode_color also sets alpha, which the branches below then replace.
        decode_color(kind_ == Kind::Bc1 ? b : b + 8, kind_ == Kind::Bc1, px);
        if (kind_ == Kind::Bc2) {
          // Alpha is 4 bits, low half of each byte first; the factor 17 takes 15 to 255 and 8 to
          // 136.
          for (int i = 0; i < 16; ++i)
            px[i][3] = static_cast<uint8_t>(((b[i / 2] >> (4 * (i & 1))) & 15) * 17);
        } else if (kind_ == Kind::Bc3) {
          decode_alpha(b, px);
        }
        for (int i = 0; i < 16; ++i) {
          const uint64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
          // Drops pixels of edge blocks outside the image: at width 5 the second block keeps only
          // x = 4.
          if (x < width && y < height) std::memcpy(&out[(y * width + x) * 4], px[i], 4);
        }
      }
    }
    return out;
  }

private:
  enum class Kind { Masks, Bc1, Bc2, Bc3 };
  // `mask` must not be zero, as decode checks, because counting its trailing zeros would be
  // undefined. Mask 0xF800 and value 0x8000 give shift 11 and 16 * 255 / 31 = 131.
  static uint8_t extract(uint32_t v, uint32_t mask) {
    const int shift = __builtin_ctz(mask);
    const uint64_t m = mask >> shift;
    // 64-bit: a channel of more than 24 bits times 255 does not fit in 32.
    return static_cast<uint8_t>(uint64_t{(v & mask) >> shift} * 255 / m);
  }
  static void rgb565(uint16_t v, int* c) {
    c[0] = ((v >> 11) & 31) * 255 / 31;
    c[1] = ((v >> 5) & 63) * 255 / 63;
    c[2] = (v & 31) * 255 / 31;
  }
  static void decode_color(const uint8_t* b, bool bc1, uint8_t px[16][4]) {
    const uint16_t c0 = le16(b), c1 = le16(b + 2);
    int pal[4][4];
    rgb565(c0, pal[0]);
    rgb565(c1, pal[1]);
    pal[0][3] = pal[1][3] = 255;
    // Only BC1 uses the order of the two colours as a mode switch: unless the first is larger,
    // index 2 is their midpoint and index 3 transparent black. Channels 255 and 0 give 170 and 85
    // with four colours, or the midpoint 127.
    const bool four = !bc1 || c0 > c1;
    for (int k = 0; k < 3; ++k) {
      if (four) {
        pal[2][k] = (2 * pal[0][k] + pal[1][k]) / 3;
        pal[3][k] = (pal[0][k] + 2 * pal[1][k]) / 3;
      } else {
        pal[2][k] = (pal[0][k] + pal[1][k]) / 2;
        pal[3][k] = 0;
      }
    }
    pal[2][3] = 255;
    pal[3][3] = four ? 255 : 0;
    const uint32_t idx = le32(b + 4);
    for (int i = 0; i < 16; ++i) {
      const int* c = pal[(idx >> (2 * i)) & 3];
      for (int k = 0; k < 4; ++k) px[i][k] = static_cast<uint8_t>(c[k]);
    }
  }
  static void decode_alpha(const uint8_t* b, uint8_t px[16][4]) {
    int a[8] = {b[0], b[1]};
    // The order of the end values picks the mode: 200 and 60 give six steps from 180 down to 80,
    // while 50 and 100 give 60, 70, 80, 90, then 0 and 255.
    if (a[0] > a[1]) {
      for (int k = 1; k < 7; ++k) a[k + 1] = ((7 - k) * a[0] + k * a[1]) / 7;
    } else {
      for (int k = 1; k < 5; ++k) a[k + 1] = ((5 - k) * a[0] + k * a[1]) / 5;
      a[6] = 0;
      a[7] = 255;
    }
    // Sixteen 3-bit indices fill 48 bits and cross byte borders, so the six bytes are joined
    // before any is read.
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) bits |= uint64_t{b[2 + k]} << (8 * k);
    for (int i = 0; i < 16; ++i) px[i][3] = static_cast<uint8_t>(a[(bits >> (3 * i)) & 7]);
  }
  std::span<const uint8_t> d_;
  Kind kind_ = Kind::Masks;
  uint32_t bits_ = 32;
  uint32_t masks_[4] = {0, 0, 0, 0};
};

}  // namespace

// When open fails, its text is passed on and the decoder is freed here.
Result<std::unique_ptr<Decoder>> open_dds_decoder(std::span<const uint8_t> data) {
  auto d = std::make_unique<DdsDecoder>();
  if (auto r = d->open(data); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
