// Radiance HDR and uncompressed DDS at their edges: what a Radiance picture holds at once
// while it decodes counts against the allocation limit, and DDS channel masks of any width
// up to 32 bits scale to 8 bits without overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_decode.h"

namespace {

namespace qu = quorvane::image;
using Bytes = std::vector<uint8_t>;

Bytes radiance_header(uint32_t width, uint32_t height) {
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) +
                           " +X " + std::to_string(width) + "\n";
  return Bytes(head.begin(), head.end());
}

}  // namespace

TEST(ImageDecodeLimits, RadianceFloatPictureAndFrameCountAgainstTheAllocationLimit) {
  // The decoder holds four floats a pixel and then the 4-byte frame beside them: 20 bytes a
  // pixel. At 16384 x 1639 that is 537067520 bytes, past the 536870912-byte limit (at 16
  // bytes a pixel it would pass); at 16384 x 1638 it is 536739840 bytes, within it. The
  // headers come without pixel data, so the one within the limit goes on to decoding and is
  // refused there for its missing pixels, before any buffer is allocated.
  struct Case {
    uint32_t height;
    const char* error;
  };
  for (const Case& c : {Case{1639, "Cannot decode image: Memory limit exceeded"},
                        Case{1638, "Cannot decode image: HDR pixel data is truncated"}}) {
    const Bytes hdr = radiance_header(16384, c.height);
    auto limited = qu::decode_image_with_limits(hdr, {qu::ImageFormat::Hdr}, qu::ColorSpace::Srgb);
    ASSERT_FALSE(limited) << c.height;
    EXPECT_EQ(limited.error(), c.error) << c.height;
    auto unmanaged = qu::decode_image_unmanaged(hdr, qu::ImageFormat::Hdr);
    ASSERT_FALSE(unmanaged) << c.height;
    EXPECT_EQ(unmanaged.error(), c.error) << c.height;
  }
  // A small picture with its pixels decodes in full.
  Bytes hdr = radiance_header(2, 1);
  hdr.insert(hdr.end(), {128, 64, 32, 129, 0, 0, 0, 0});
  auto r = qu::decode_image_with_limits(hdr, {qu::ImageFormat::Hdr}, qu::ColorSpace::Srgb);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 2u);
  EXPECT_EQ(r->height, 1u);
  EXPECT_EQ(r->pixels, (Bytes{255, 128, 64, 255, 0, 0, 0, 255}));
}

TEST(ImageDecodeLimits, RadianceSizesPastTheIntRangeAreWalkedAsTheDecoderReadsThem) {
  // The decoder keeps each size as an int: 4294967312 reads as 16 and 4294967297 as 1. A
  // run-length row of 16 pixels that ends after its first count must be found cut short, or
  // the decoder reads zero-length runs past the end without end.
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4294967297 +X 4294967312\n";
  Bytes cut(head.begin(), head.end());
  cut.insert(cut.end(), {2, 2, 0, 16, 0});
  ASSERT_TRUE(qu::radiance_pixel_data_runs_out(cut));  // else the decode below never ends
  auto r = qu::decode_image_with_limits(cut, {qu::ImageFormat::Hdr}, qu::ColorSpace::Srgb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot decode image: HDR pixel data is truncated");
  // The same picture with its 16 pixels in full (one run a channel) decodes at 16 x 1.
  Bytes whole(head.begin(), head.end());
  whole.insert(whole.end(), {2, 2, 0, 16, 144, 128, 144, 64, 144, 32, 144, 129});
  EXPECT_FALSE(qu::radiance_pixel_data_runs_out(whole));
  auto ok = qu::decode_image_with_limits(whole, {qu::ImageFormat::Hdr}, qu::ColorSpace::Srgb);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->width, 16u);
  EXPECT_EQ(ok->height, 1u);
  EXPECT_EQ((Bytes(ok->pixels.begin(), ok->pixels.begin() + 4)), (Bytes{255, 128, 64, 255}));
}

namespace {

// An uncompressed 32-bit DDS of 2 x 2 pixels with the given channel masks (red, green, blue,
// alpha; an alpha mask sets the alpha flag) and pixel words, first row first.
Bytes dds_32bit(const uint32_t (&masks)[4], const std::vector<uint32_t>& words) {
  Bytes b = {'D', 'D', 'S', ' '};
  b.resize(128);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(4, 124);
  put(8, 0x100F);  // caps, height, width, pitch, pixel format
  put(12, 2);      // height
  put(16, 2);      // width
  put(20, 8);      // row pitch
  put(76, 32);     // pixel format size
  put(80, 0x40 | (masks[3] ? 0x1 : 0));
  put(88, 32);
  for (int c = 0; c < 4; ++c) put(92 + 4 * c, masks[c]);
  put(108, 0x1000);  // texture
  for (uint32_t w : words) {
    b.resize(b.size() + 4);
    put(b.size() - 4, w);
  }
  return b;
}

}  // namespace

TEST(ImageFormats, DdsMaskChannelsScaleAtEveryWidth) {
  struct Case {
    const char* name;
    uint32_t masks[4];
    std::vector<uint32_t> words;
    Bytes rgba;
  };
  const Case cases[] = {
      {"R32",
       {0xFFFFFFFF, 0, 0, 0},
       {0xFFFFFFFF, 0x80000000, 0x40404040, 0},
       {255, 255, 255, 255, 127, 255, 255, 255, 64, 255, 255, 255, 0, 255, 255, 255}},
      {"R25G7",
       {0x01FFFFFF, 0xFE000000, 0, 0},
       {0xFFFFFFFF, 0x01000000, 0x02800000, 0},
       {255, 255, 255, 255, 127, 0, 255, 255, 63, 2, 255, 255, 0, 0, 255, 255}},
      // Layouts of 8 and 10 bits a channel give the bytes they always gave.
      {"A8R8G8B8",
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
       {0x80102030, 0xFFFFFFFF, 0x00000000, 0x7F01FE80},
       {16, 32, 48, 128, 255, 255, 255, 255, 0, 0, 0, 0, 1, 254, 128, 127}},
      {"A2B10G10R10",
       {0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000},
       {0xFFFFFFFF, 0x800803FF, 0x40000000, 0x00100001},
       {255, 255, 255, 255, 255, 127, 0, 170, 0, 0, 0, 85, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto r = qu::decode_image_with_limits(dds_32bit(c.masks, c.words), {qu::ImageFormat::Dds},
                                          qu::ColorSpace::Srgb);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->width, 2u) << c.name;
    EXPECT_EQ(r->height, 2u) << c.name;
    EXPECT_EQ(r->pixels, c.rgba) << c.name;
  }
}
