// TIFFs read through libtiff's RGBA reader whose pixel data cannot be decoded are refused, in
// both forms, instead of coming back whole with the unreadable rows left black.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image_decode.h"
#include "support/temp_dir.h"

namespace tiff_damage_test {

namespace qu = quorvane::image;
namespace qt = quorvane::testing;
using Bytes = std::vector<uint8_t>;

struct DamagedLayout {
  const char* name;
  uint16_t photometric;  // PHOTOMETRIC_RGB, PHOTOMETRIC_MINISBLACK or PHOTOMETRIC_PALETTE
  uint16_t bits;
  bool tiled;
};

// A 32 x 32 deflate-compressed TIFF of the layout, in strips of 8 rows or 16 x 16 tiles. libtiff
// writes the pixel data first, so the first strip or tile starts right after the 8-byte header.
void write_deflate_tiff(const std::filesystem::path& p, const DamagedLayout& l) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_NE(t, nullptr);
  constexpr uint32_t kSide = 32;
  const uint16_t spp = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSide);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSide);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<uint16_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) {
      r[i] = static_cast<uint16_t>(i * 257);
      g[i] = static_cast<uint16_t>((255 - i) * 257);
      b[i] = 0x8080;
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  const size_t pixel_bytes = size_t{spp} * l.bits / 8;
  const auto fill = [&](Bytes& block) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
  };
  if (l.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
    Bytes tile(16 * 16 * pixel_bytes);
    fill(tile);
    for (uint32_t k = 0; k < TIFFNumberOfTiles(t); ++k) {
      ASSERT_EQ(TIFFWriteEncodedTile(t, k, tile.data(), static_cast<tmsize_t>(tile.size())),
                static_cast<tmsize_t>(tile.size()));
    }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8u);
    Bytes strip(8 * kSide * pixel_bytes);
    fill(strip);
    for (uint32_t k = 0; k < TIFFNumberOfStrips(t); ++k) {
      ASSERT_EQ(TIFFWriteEncodedStrip(t, k, strip.data(), static_cast<tmsize_t>(strip.size())),
                static_cast<tmsize_t>(strip.size()));
    }
  }
  TIFFClose(t);
}

Bytes read_file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file_bytes(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(ImageTiff, UndecodablePixelDataIsRefused) {
  qt::TempDir dir;
  const DamagedLayout cases[] = {
      {"16-bit RGB strips", PHOTOMETRIC_RGB, 16, false},
      {"8-bit grey strips", PHOTOMETRIC_MINISBLACK, 8, false},
      {"8-bit palette strips", PHOTOMETRIC_PALETTE, 8, false},
      {"8-bit RGB tiles", PHOTOMETRIC_RGB, 8, true},
  };
  for (const DamagedLayout& l : cases) {
    const auto file = dir / "damaged.tif";
    write_deflate_tiff(file, l);
    // Undamaged, the layout decodes.
    ASSERT_TRUE(qu::decode_image_file(file, qu::ColorSpace::Srgb)) << l.name;
    // The first strip or tile's deflate stream made unreadable.
    Bytes bytes = read_file_bytes(file);
    ASSERT_GT(bytes.size(), 40u);
    std::memset(bytes.data() + 8, 0xFF, 24);
    write_file_bytes(file, bytes);
    auto from_file = qu::decode_image_file(file, qu::ColorSpace::Srgb);
    ASSERT_FALSE(from_file) << l.name << ": decoded as a whole image";
    EXPECT_TRUE(from_file.error().starts_with("Cannot decode image: ")) << from_file.error();
    auto from_memory = qu::decode_image_with_limits(bytes, qu::FormatHint{qu::ImageFormat::Tiff},
                                                    qu::ColorSpace::Srgb);
    ASSERT_FALSE(from_memory) << l.name << ": decoded as a whole image";
    EXPECT_TRUE(from_memory.error().starts_with("Cannot decode image: ")) << from_memory.error();
  }
}

}  // namespace tiff_damage_test
