// Grey and RGB TIFFs with an alpha sample decode to straight RGBA whatever their layout: 8 and 16
// bits, associated and unassociated alpha, black-is-zero and white-is-zero, strips, tiles and
// separate planes.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_decode.h"
#include "support/temp_dir.h"

namespace {

namespace qu = quorvane::image;
namespace qt = quorvane::testing;

struct GreyAlpha {
  uint8_t grey, alpha;  // straight 8-bit values
};

struct Layout {
  uint16_t bits;
  uint16_t extra;  // EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA
  uint16_t photometric;
  bool tiled;
};

// One row of `px` written as grey and alpha samples of the layout: 16-bit samples are v * 257,
// associated samples hold alpha times the grey (or, white-is-zero, alpha times the darkness).
void write_grey_alpha_tiff(const std::filesystem::path& p, const std::vector<GreyAlpha>& px,
                           const Layout& l) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_NE(t, nullptr);
  const auto w = static_cast<uint32_t>(px.size());
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 2);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &l.extra);
  const uint32_t top = l.bits == 8 ? 255 : 65535;
  const uint32_t scale = l.bits == 8 ? 1 : 257;
  std::vector<uint16_t> samples;
  for (const GreyAlpha& v : px) {
    const uint32_t a = v.alpha * scale;
    uint32_t g = v.grey * scale;
    const bool associated = l.extra == EXTRASAMPLE_ASSOCALPHA;
    if (associated) g = (g * a + top / 2) / top;
    if (l.photometric == PHOTOMETRIC_MINISWHITE) g = (associated ? a : top) - g;
    samples.push_back(static_cast<uint16_t>(g));
    samples.push_back(static_cast<uint16_t>(a));
  }
  const uint32_t tile = 16;
  const size_t row_samples = size_t{l.tiled ? tile : w} * 2;
  samples.resize(std::max(samples.size(), row_samples), 0);
  std::vector<uint8_t> bytes(size_t{l.tiled ? tile : 1} * row_samples * l.bits / 8, 0);
  for (size_t i = 0; i < row_samples; ++i) {
    if (l.bits == 8) {
      bytes[i] = static_cast<uint8_t>(samples[i]);
    } else {
      std::memcpy(&bytes[i * 2], &samples[i], 2);
    }
  }
  if (l.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
    ASSERT_EQ(TIFFWriteEncodedTile(t, 0, bytes.data(), static_cast<tmsize_t>(bytes.size())),
              static_cast<tmsize_t>(bytes.size()));
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
    ASSERT_EQ(TIFFWriteScanline(t, bytes.data(), 0, 0), 1);
  }
  TIFFClose(t);
}

}  // namespace

TEST(ImageTiff, GreyWithAlphaDecodesToStraightRgba) {
  qt::TempDir dir;
  const std::vector<GreyAlpha> px = {{100, 102}, {200, 255}, {0, 0}, {255, 51}, {30, 153}};
  for (uint16_t bits : {8, 16}) {
    for (uint16_t extra : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA}) {
      for (uint16_t photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
        for (bool tiled : {false, true}) {
          const Layout layout{bits, extra, photometric, tiled};
          const std::string label =
              std::to_string(bits) + " bits, " +
              (extra == EXTRASAMPLE_ASSOCALPHA ? "associated" : "unassociated") + ", " +
              (photometric == PHOTOMETRIC_MINISWHITE ? "white-is-zero" : "black-is-zero") +
              (tiled ? ", tiles" : ", strips");
          const auto file = dir / "ga.tif";
          write_grey_alpha_tiff(file, px, layout);
          auto r = qu::decode_image_file(file, qu::ColorSpace::Srgb);
          ASSERT_TRUE(r) << label << ": " << r.error();
          ASSERT_EQ(r->width, px.size()) << label;
          ASSERT_EQ(r->pixels.size(), px.size() * 4) << label;
          for (size_t i = 0; i < px.size(); ++i) {
            const uint8_t* got = &r->pixels[i * 4];
            EXPECT_EQ(got[3], px[i].alpha) << label << ", pixel " << i;
            for (int c = 0; c < 3; ++c) {
              EXPECT_LE(std::abs(int{got[c]} - int{px[i].grey}), 1)
                  << label << ", pixel " << i << ", channel " << c << ": " << int{got[c]};
            }
          }
        }
      }
    }
  }
}

namespace {

struct RgbaLayout {
  uint16_t bits;
  uint16_t extra;  // EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA
  uint16_t planar;
  bool tiled;
};

// One row of `px` (straight 8-bit RGBA) as RGB and alpha samples of the layout, in one 16 x 16
// tile or one strip: 16-bit samples are v * 257, associated colours hold alpha times the colour.
void write_rgba_tiff(const std::filesystem::path& p, const std::vector<std::array<uint8_t, 4>>& px,
                     const RgbaLayout& l) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_NE(t, nullptr);
  const auto w = static_cast<uint32_t>(px.size());
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &l.extra);
  const uint32_t tile = 16;
  const uint32_t cols = l.tiled ? tile : w, rows = l.tiled ? tile : 1;
  const uint32_t top = l.bits == 8 ? 255 : 65535, scale = l.bits == 8 ? 1 : 257;
  // samples[plane][y * cols + x] for separate planes, samples[0][(y * cols + x) * 4 + c] else.
  const bool separate = l.planar == PLANARCONFIG_SEPARATE;
  std::vector<std::vector<uint16_t>> samples(
      separate ? 4 : 1, std::vector<uint16_t>(size_t{cols} * rows * (separate ? 1 : 4)));
  for (uint32_t x = 0; x < w; ++x) {
    const uint32_t a = px[x][3] * scale;
    for (int c = 0; c < 4; ++c) {
      uint32_t v = px[x][c] * scale;
      if (c < 3 && l.extra == EXTRASAMPLE_ASSOCALPHA) v = (v * a + top / 2) / top;
      if (separate) {
        samples[c][x] = static_cast<uint16_t>(v);
      } else {
        samples[0][size_t{x} * 4 + c] = static_cast<uint16_t>(v);
      }
    }
  }
  if (l.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
  }
  for (size_t plane = 0; plane < samples.size(); ++plane) {
    std::vector<uint8_t> bytes(samples[plane].size() * l.bits / 8);
    for (size_t i = 0; i < samples[plane].size(); ++i) {
      if (l.bits == 8) {
        bytes[i] = static_cast<uint8_t>(samples[plane][i]);
      } else {
        std::memcpy(&bytes[i * 2], &samples[plane][i], 2);
      }
    }
    const auto n = static_cast<tmsize_t>(bytes.size());
    const auto index = static_cast<uint32_t>(plane);
    if (l.tiled) {
      ASSERT_EQ(TIFFWriteEncodedTile(t, index, bytes.data(), n), n);
    } else {
      ASSERT_EQ(TIFFWriteEncodedStrip(t, index, bytes.data(), n), n);
    }
  }
  TIFFClose(t);
}

}  // namespace

// Layouts that the straight 8-bit strip reader does not take (tiles, separate planes, 16-bit
// samples) keep the colours of unassociated alpha as stored, also under alpha 0 and low alpha;
// associated alpha is divided out.
TEST(ImageTiff, RgbaLayoutsDecodeToStraightRgba) {
  qt::TempDir dir;
  const std::vector<std::array<uint8_t, 4>> px = {
      {49, 62, 80, 0}, {48, 62, 80, 4}, {200, 30, 140, 51}, {10, 250, 90, 128}, {255, 128, 0, 255}};
  struct Case {
    uint16_t bits, planar;
    bool tiled;
  };
  const Case cases[] = {
      {8, PLANARCONFIG_CONTIG, true},     {8, PLANARCONFIG_SEPARATE, false},
      {16, PLANARCONFIG_CONTIG, false},   {16, PLANARCONFIG_CONTIG, true},
      {16, PLANARCONFIG_SEPARATE, false},
  };
  for (const Case& k : cases) {
    for (uint16_t extra : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA}) {
      const bool associated = extra == EXTRASAMPLE_ASSOCALPHA;
      const std::string label =
          std::to_string(k.bits) + " bits, " + (associated ? "associated" : "unassociated") + ", " +
          (k.planar == PLANARCONFIG_SEPARATE ? "separate planes" : "contiguous") +
          (k.tiled ? ", tiles" : ", strips");
      const auto file = dir / "rgba.tif";
      write_rgba_tiff(file, px, RgbaLayout{k.bits, extra, k.planar, k.tiled});
      auto r = qu::decode_image_file(file, qu::ColorSpace::Srgb);
      ASSERT_TRUE(r) << label << ": " << r.error();
      ASSERT_EQ(r->pixels.size(), px.size() * 4) << label;
      for (size_t i = 0; i < px.size(); ++i) {
        const uint8_t* got = &r->pixels[i * 4];
        const int a = px[i][3];
        EXPECT_EQ(got[3], a) << label << ", pixel " << i;
        // Associated colours were rounded to alpha's precision when written: a colour is known
        // to within 255 / alpha, and not at all under alpha 0.
        if (associated && a == 0) continue;
        const int tolerance = associated ? 1 + 255 / (2 * a) : (k.bits == 16 ? 1 : 0);
        for (int c = 0; c < 3; ++c) {
          EXPECT_LE(std::abs(int{got[c]} - int{px[i][c]}), tolerance)
              << label << ", pixel " << i << ", channel " << c << ": " << int{got[c]};
        }
      }
    }
  }
}
