// TIFF orientation: every sample layout comes out in the top-left orientation the same way,
// whether its rows are read as stored (8-bit RGB and RGBA strips) or through libtiff's RGBA
// reader (every other layout).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>

#include "image/image_decode.h"
#include "image/image_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace qu = quorvane::image;
namespace qt = quorvane::testing;
using Bytes = std::vector<uint8_t>;

// A w x h RGB(A) TIFF of `rgba` with `bits` bits a sample (8 or 16, 16-bit samples v * 257)
// and the given Orientation tag.
void write_oriented_tiff(const std::filesystem::path& p, const Bytes& rgba, uint32_t w, uint32_t h,
                         uint16_t spp, uint16_t bits, uint16_t orientation) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  if (spp == 4) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  Bytes row(size_t{w} * spp * bits / 8);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (uint16_t c = 0; c < spp; ++c) {
        const uint8_t v = rgba[(size_t{y} * w + x) * 4 + c];
        const size_t i = size_t{x} * spp + c;
        if (bits == 8) {
          row[i] = v;
        } else {
          const uint16_t wide = static_cast<uint16_t>(v * 257);
          std::memcpy(&row[i * 2], &wide, 2);
        }
      }
    }
    ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
  }
  TIFFClose(t);
}

}  // namespace

TEST(ImageTiff, OrientationIsTheSameForEverySampleLayout) {
  qt::TempDir dir;
  const uint32_t w = 3, h = 2;
  // Opaque, so libtiff's reader (which premultiplies) gives the values back exactly.
  const Bytes px = {1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
                    10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255};
  // The pixel of the stored rows shown at each place, for the stored orientations.
  const Bytes as_stored = px;
  const Bytes mirrored = {7,  8,  9,  255, 4,  5,  6,  255, 1,  2,  3,  255,
                          16, 17, 18, 255, 13, 14, 15, 255, 10, 11, 12, 255};
  const Bytes upside_down = {10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255,
                             1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255};
  const Bytes turned = {16, 17, 18, 255, 13, 14, 15, 255, 10, 11, 12, 255,
                        7,  8,  9,  255, 4,  5,  6,  255, 1,  2,  3,  255};
  struct Case {
    uint16_t orientation;
    const Bytes* want;
  };
  for (const Case& c :
       {Case{ORIENTATION_TOPLEFT, &as_stored}, Case{ORIENTATION_TOPRIGHT, &mirrored},
        Case{ORIENTATION_BOTRIGHT, &turned}, Case{ORIENTATION_BOTLEFT, &upside_down},
        Case{ORIENTATION_LEFTTOP, &as_stored}, Case{ORIENTATION_RIGHTTOP, &mirrored},
        Case{ORIENTATION_RIGHTBOT, &turned}, Case{ORIENTATION_LEFTBOT, &upside_down}}) {
    for (uint16_t spp : {3, 4}) {
      for (uint16_t bits : {8, 16}) {
        const std::string label = "orientation " + std::to_string(c.orientation) + ", " +
                                  std::to_string(spp) + " samples of " + std::to_string(bits) +
                                  " bits";
        const auto file = dir / "o.tif";
        write_oriented_tiff(file, px, w, h, spp, bits, c.orientation);
        auto r = qu::decode_image_file(file, qu::ColorSpace::Srgb);
        ASSERT_TRUE(r) << label << ": " << r.error();
        EXPECT_EQ(r->pixels, *c.want) << label;
      }
    }
  }
}
