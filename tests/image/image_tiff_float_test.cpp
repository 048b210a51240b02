// TIFFs of 32-bit floating-point samples decode to RGBA8: grey and RGB, with and without
// alpha, strips and tiles, either byte order; samples are limited to 0 to 1 and scaled, with
// no transfer curve.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "image/image_decode.h"
#include "image/image_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace qu = quorvane::image;
namespace qt = quorvane::testing;

struct FloatLayout {
  const char* name;
  uint16_t photometric;
  uint16_t spp;
  uint16_t extra;  // 0: no alpha sample
  bool tiled;
  const char* mode;  // "w" native byte order, "wb" big-endian
};

// One row of `samples` (spp floats a pixel) written in the layout; a tiled file holds one
// 16 x 16 tile padded with zeros.
void write_float_tiff(const std::filesystem::path& p, const std::vector<float>& samples,
                      const FloatLayout& l) {
  TIFF* t = TIFFOpen(p.c_str(), l.mode);
  ASSERT_NE(t, nullptr);
  const auto w = static_cast<uint32_t>(samples.size() / l.spp);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (l.extra != 0) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &l.extra);
  std::vector<float> data = samples;
  if (l.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
    data.resize(size_t{16} * 16 * l.spp, 0.0f);
    ASSERT_GE(TIFFWriteEncodedTile(t, 0, data.data(), static_cast<tmsize_t>(data.size() * 4)), 0);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
    ASSERT_GE(TIFFWriteEncodedStrip(t, 0, data.data(), static_cast<tmsize_t>(data.size() * 4)), 0);
  }
  TIFFClose(t);
}

TEST(ImageTiff, FloatSamplesAreLimitedAndScaled) {
  qt::TempDir dir;
  struct Case {
    FloatLayout layout;
    std::vector<float> samples;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {{"RGB strips", PHOTOMETRIC_RGB, 3, 0, false, "w"},
       {0.0f, 0.5f, 1.0f, -0.5f, 1.5f, 0.25f},
       {0, 128, 255, 255, 0, 255, 64, 255}},
      {{"RGB big-endian", PHOTOMETRIC_RGB, 3, 0, false, "wb"},
       {0.0f, 0.5f, 1.0f, -0.5f, 1.5f, 0.25f},
       {0, 128, 255, 255, 0, 255, 64, 255}},
      {{"RGB tiles", PHOTOMETRIC_RGB, 3, 0, true, "w"},
       {0.0f, 0.5f, 1.0f, -0.5f, 1.5f, 0.25f},
       {0, 128, 255, 255, 0, 255, 64, 255}},
      {{"RGBA straight", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA, false, "w"},
       {1.0f, 0.5f, 0.0f, 0.5f, 0.2f, 0.4f, 0.6f, 0.0f},
       {255, 128, 0, 128, 51, 102, 153, 0}},
      // Associated colours are divided by their alpha; under alpha 0 they become 0.
      {{"RGBA associated", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_ASSOCALPHA, false, "w"},
       {0.5f, 0.25f, 0.0f, 0.5f, 0.2f, 0.4f, 0.6f, 0.0f},
       {255, 128, 0, 128, 0, 0, 0, 0}},
      {{"grey", PHOTOMETRIC_MINISBLACK, 1, 0, false, "w"},
       {0.5f, 2.0f},
       {128, 128, 128, 255, 255, 255, 255, 255}},
      {{"grey white-is-zero", PHOTOMETRIC_MINISWHITE, 1, 0, false, "w"},
       {0.0f, 0.75f},
       {255, 255, 255, 255, 64, 64, 64, 255}},
      {{"grey and alpha", PHOTOMETRIC_MINISBLACK, 2, EXTRASAMPLE_UNASSALPHA, true, "w"},
       {0.2f, 1.0f, 0.8f, 0.4f},
       {51, 51, 51, 255, 204, 204, 204, 102}},
  };
  for (const Case& c : cases) {
    const auto file = dir / "f.tif";
    write_float_tiff(file, c.samples, c.layout);
    auto from_file = qu::decode_image_file(file, qu::ColorSpace::Srgb);
    ASSERT_TRUE(from_file) << c.layout.name << ": " << from_file.error();
    EXPECT_EQ(from_file->width, 2u) << c.layout.name;
    EXPECT_EQ(from_file->pixels, c.want) << c.layout.name;
    auto from_memory = qu::decode_image_with_limits(qt::read_bytes(file), {qu::ImageFormat::Tiff},
                                                    qu::ColorSpace::Srgb);
    ASSERT_TRUE(from_memory) << c.layout.name << ": " << from_memory.error();
    EXPECT_EQ(from_memory->pixels, c.want) << c.layout.name;
  }
}

}  // namespace
