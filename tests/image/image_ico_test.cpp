// ICO entries stored as bitmaps: without an alpha channel their transparency is the AND mask.
#include <gtest/gtest.h>

#include <string>

#include "image/image_decode.h"
#include "image/image_fixtures.h"

namespace {

namespace qu = quorvane::image;
using Bytes = std::vector<uint8_t>;

void put_ico_le(Bytes& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A one-entry ICO of a w x h bitmap of `bpp` bits (8: a grey palette, index = value; 24: the
// given values as blue = green = red), rows bottom-up, followed by the AND mask of
// `transparent` (top-down, one flag a pixel) unless `with_mask` is false.
Bytes ico_of(uint32_t w, uint32_t h, uint16_t bpp, const Bytes& values,
             const std::vector<bool>& transparent, bool with_mask) {
  Bytes bmp;
  for (uint32_t v : {40u, w, 2 * h}) put_ico_le(bmp, v, 4);
  put_ico_le(bmp, 1, 2);
  put_ico_le(bmp, bpp, 2);
  for (int i = 0; i < 6; ++i) put_ico_le(bmp, 0, 4);  // compression .. important colours
  if (bpp == 8) {
    for (uint32_t i = 0; i < 256; ++i) put_ico_le(bmp, i * 0x010101u, 4);
  }
  const size_t colour_stride = (size_t{w} * bpp + 31) / 32 * 4;
  const size_t mask_stride = (size_t{w} + 31) / 32 * 4;
  for (uint32_t y = h; y-- > 0;) {
    Bytes row;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t v = values[size_t{y} * w + x];
      if (bpp == 8) {
        row.push_back(v);
      } else {
        row.insert(row.end(), {v, v, v});
      }
    }
    row.resize(colour_stride, 0);
    bmp.insert(bmp.end(), row.begin(), row.end());
  }
  if (with_mask) {
    for (uint32_t y = h; y-- > 0;) {
      Bytes row(mask_stride, 0);
      for (uint32_t x = 0; x < w; ++x) {
        if (transparent[size_t{y} * w + x]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      bmp.insert(bmp.end(), row.begin(), row.end());
    }
  }
  Bytes ico = {0, 0, 1, 0, 1, 0};
  ico.insert(ico.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(h), 0, 0});
  put_ico_le(ico, 1, 2);
  put_ico_le(ico, bpp, 2);
  put_ico_le(ico, static_cast<uint32_t>(bmp.size()), 4);
  put_ico_le(ico, 22, 4);
  ico.insert(ico.end(), bmp.begin(), bmp.end());
  return ico;
}

}  // namespace

TEST(ImageIco, BitmapEntriesTakeTheirTransparencyFromTheAndMask) {
  // 3 x 2 (each mask row padded to 4 bytes): the top-left and the bottom-right pixels are
  // transparent.
  const uint32_t w = 3, h = 2;
  const Bytes values = {10, 20, 30, 40, 50, 60};
  const std::vector<bool> transparent = {true, false, false, false, false, true};
  for (uint16_t bpp : {8, 24}) {
    for (bool with_mask : {true, false}) {
      const std::string label =
          std::to_string(bpp) + " bits" + (with_mask ? "" : ", entry without its mask");
      auto r = qu::decode_image_with_limits(ico_of(w, h, bpp, values, transparent, with_mask),
                                            {qu::ImageFormat::Ico}, qu::ColorSpace::Srgb);
      ASSERT_TRUE(r) << label << ": " << r.error();
      ASSERT_EQ(r->width, w) << label;
      ASSERT_EQ(r->height, h) << label;
      for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(r->pixels[i * 4], values[i]) << label << " pixel " << i;
        EXPECT_EQ(r->pixels[i * 4 + 3], with_mask && transparent[i] ? 0 : 255)
            << label << " pixel " << i;
      }
    }
  }
}
