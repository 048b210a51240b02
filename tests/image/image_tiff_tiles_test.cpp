// Tiled TIFFs read through libtiff's RGBA reader: uncompressed tiles of any byte size, from a
// file and from memory, give every pixel of every tile, edge tiles included.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image_decode.h"
#include "support/temp_dir.h"

namespace tiff_tile_test {

namespace qu = quorvane::image;
namespace qt = quorvane::testing;
using Bytes = std::vector<uint8_t>;

struct TileLayout {
  uint16_t photometric;  // PHOTOMETRIC_RGB or PHOTOMETRIC_MINISBLACK
  uint16_t bits;         // 8 or 16 (16-bit samples v * 257)
  uint16_t compression;
  uint16_t planar = PLANARCONFIG_CONTIG;
};

// The 8-bit value of sample `c` of pixel (x, y).
uint8_t tile_sample(uint32_t x, uint32_t y, uint16_t c) {
  return static_cast<uint8_t>(x * 11 + y * 7 + c * 60);
}

// A w x h TIFF in 16 x 16 tiles whose samples are `tile_sample`; tiles past the image's edge
// are padded with zeros.
void write_tiled_tiff(const std::filesystem::path& p, uint32_t w, uint32_t h, const TileLayout& l) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_NE(t, nullptr);
  const uint16_t spp = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  constexpr uint32_t kTile = 16;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
  TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
  const size_t sample_bytes = l.bits / 8;
  // Separate planes: one tile a plane, each holding one sample a pixel.
  const bool separate = l.planar == PLANARCONFIG_SEPARATE;
  const uint16_t planes = separate ? spp : 1, tile_spp = separate ? 1 : spp;
  for (uint16_t plane = 0; plane < planes; ++plane) {
    for (uint32_t ty = 0; ty < h; ty += kTile) {
      for (uint32_t tx = 0; tx < w; tx += kTile) {
        Bytes tile(size_t{kTile} * kTile * tile_spp * sample_bytes, 0);
        for (uint32_t y = ty; y < std::min(h, ty + kTile); ++y) {
          for (uint32_t x = tx; x < std::min(w, tx + kTile); ++x) {
            for (uint16_t k = 0; k < tile_spp; ++k) {
              const uint16_t c = separate ? plane : k;
              const size_t i = ((size_t{y - ty} * kTile + (x - tx)) * tile_spp + k) * sample_bytes;
              const uint8_t v = tile_sample(x, y, c);
              if (sample_bytes == 1) {
                tile[i] = v;
              } else {
                const uint16_t wide = static_cast<uint16_t>(v * 257);
                std::memcpy(&tile[i], &wide, 2);
              }
            }
          }
        }
        ASSERT_EQ(TIFFWriteEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, plane), tile.data(),
                                       static_cast<tmsize_t>(tile.size())),
                  static_cast<tmsize_t>(tile.size()));
      }
    }
  }
  TIFFClose(t);
}

Bytes read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Uncompressed 16 x 16 tiles of RGB or grey hold 768, 1536 or 256 bytes (256 a plane when the
// planes are separate), not whole KiB; they were refused with "Invalid tile byte count".
// Compressed tiles are read as before.
TEST(ImageTiff, TilesOfEveryByteSizeDecode) {
  qt::TempDir dir;
  const uint32_t w = 20, h = 18;  // 2 x 2 tiles, the right and bottom ones partly outside
  const TileLayout cases[] = {
      {PHOTOMETRIC_RGB, 8, COMPRESSION_NONE},                         // 768-byte tiles
      {PHOTOMETRIC_RGB, 16, COMPRESSION_NONE},                        // 1536-byte tiles
      {PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_NONE},                  // 256-byte tiles
      {PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, PLANARCONFIG_SEPARATE},  // 256 bytes a plane
      {PHOTOMETRIC_RGB, 8, COMPRESSION_LZW},
  };
  for (const TileLayout& l : cases) {
    const bool rgb = l.photometric == PHOTOMETRIC_RGB;
    const std::string label = std::string(rgb ? "RGB " : "grey ") + std::to_string(l.bits) +
                              " bits" + (l.compression == COMPRESSION_NONE ? "" : ", LZW") +
                              (l.planar == PLANARCONFIG_SEPARATE ? ", separate planes" : "");
    const auto file = dir / "tiled.tif";
    write_tiled_tiff(file, w, h, l);
    const Bytes bytes = read_all(file);
    auto from_file = qu::decode_image_file(file, qu::ColorSpace::Srgb);
    auto from_memory = qu::decode_image_with_limits(bytes, qu::FormatHint{qu::ImageFormat::Tiff},
                                                    qu::ColorSpace::Srgb);
    for (const auto* r : {&from_file, &from_memory}) {
      const char* form = r == &from_file ? " (file)" : " (memory)";
      ASSERT_TRUE(*r) << label << form << ": " << r->error();
      ASSERT_EQ((*r)->width, w) << label << form;
      ASSERT_EQ((*r)->height, h) << label << form;
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* got = &(*r)->pixels[(size_t{y} * w + x) * 4];
          for (uint16_t c = 0; c < 3; ++c) {
            ASSERT_EQ(got[c], tile_sample(x, y, rgb ? c : 0))
                << label << form << ", pixel " << x << "," << y << ", channel " << c;
          }
          ASSERT_EQ(got[3], 255) << label << form << ", pixel " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace tiff_tile_test
