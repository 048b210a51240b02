// TIFFs read through libtiff's RGBA reader whose pixel data cannot be decoded are refused, in
// both forms, instead of coming back whole with the unreadable rows left black; so are TIFFs
// whose ICC profile entry cannot be read, instead of loading as if they carried no profile.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/color_management.h"
#include "image/image_decode.h"
#include "support/temp_dir.h"

namespace tiff_damage_test {

namespace qu = quorvane::image;
namespace qt = quorvane::testing;
using Bytes = std::vector<uint8_t>;

// Builds small TIFFs with libtiff, spoils chosen bytes of the finished file and checks that
// decoding then returns an error. Each test first decodes the intact file, so a later refusal can
// only come from the damage. The spoiled bytes then go through decode_image_file by path and
// decode_image_with_limits from memory, and both must fail alike. One test overwrites compressed
// pixel data at a fixed offset; the other finds the ICC entry in the directory and patches its
// type and count.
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
  // gtest's fatal assertions return from the enclosing function without a value, so the writers
  // here must stay void.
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
  // libtiff takes the length of each colour map column from BitsPerSample, so that tag must be set
  // first; 256 entries fit 8-bit samples only. Multiplying by 257 spreads 0 to 255 over the full
  // 16-bit range: 255 * 257 = 65535.
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<uint16_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) {
      r[i] = static_cast<uint16_t>(i * 257);
      g[i] = static_cast<uint16_t>((255 - i) * 257);
      b[i] = 0x8080;
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  // Whole bytes a pixel: 3 * 16 / 8 = 6 for 16-bit RGB, 1 for 8-bit grey or palette.
  const size_t pixel_bytes = size_t{spp} * l.bits / 8;
  // As 37 is odd, each run of 256 bytes holds every byte value once. Deflate therefore cannot
  // shrink a block to the 24 bytes that the test overwrites, and the damage stays inside the first
  // block.
  const auto fill = [&](Bytes& block) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
  };
  if (l.tiled) {
    // The tile size must be set before TIFFNumberOfTiles, which derives its count from it: 32 x 32
    // pixels give 4 tiles.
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
  // Closing writes the directory after the pixel data; until then the file cannot be read back.
  TIFFClose(t);
}

// A file that cannot be opened gives an empty vector, not an error, so callers check the size or
// content.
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
    // The overwrite below covers bytes 8 to 31, which must exist.
    ASSERT_GT(bytes.size(), 40u);
    // 0xFF is no valid start for a zlib stream: its low four bits name method 15, where deflate is
    // 8. The header in bytes 0 to 7 and the directory behind the pixels stay intact, so the file
    // still opens and fails only when pixels are decoded.
    std::memset(bytes.data() + 8, 0xFF, 24);
    write_file_bytes(file, bytes);
    auto from_file = qu::decode_image_file(file, qu::ColorSpace::Srgb);
    ASSERT_FALSE(from_file) << l.name << ": decoded as a whole image";
    // Only the prefix is compared, which leaves the rest of the message free to differ between
    // layouts.
    EXPECT_TRUE(from_file.error().starts_with("Cannot decode image: ")) << from_file.error();
    auto from_memory = qu::decode_image_with_limits(bytes, qu::FormatHint{qu::ImageFormat::Tiff},
                                                    qu::ColorSpace::Srgb);
    ASSERT_FALSE(from_memory) << l.name << ": decoded as a whole image";
    EXPECT_TRUE(from_memory.error().starts_with("Cannot decode image: ")) << from_memory.error();
  }
}

// An uncompressed 8 x 4 RGB TIFF that carries `icc` in tag 34675.
void write_tiff_with_icc(const std::filesystem::path& p, std::span<const uint8_t> icc) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
  // TIFFSetField is variadic and reads the count as a 32-bit value, so the cast from size_t is
  // needed.
  TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
  Bytes strip(8 * 4 * 3);
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
            static_cast<tmsize_t>(strip.size()));
  TIFFClose(t);
}

// The byte offset of the first directory's entry for `tag` in a little-endian classic TIFF.
size_t entry_offset(const Bytes& b, uint16_t tag) {
  const auto u16 = [&](size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
  uint32_t dir;
  // Copied in host byte order, so this needs a little-endian host as well as a little-endian file.
  std::memcpy(&dir, &b[4], 4);
  for (size_t i = 0; i < u16(dir); ++i) {
    const size_t at = dir + 2 + i * 12;
    if (u16(at) == tag) return at;
  }
  return 0;
}

TEST(ImageTiff, UnreadableIccProfileEntryIsRefused) {
  qt::TempDir dir;
  const auto file = dir / "profiled.tif";
  write_tiff_with_icc(file, qu::fixed_sdr_icc_profile_bytes(1));
  ASSERT_TRUE(qu::decode_image_file(file, qu::ColorSpace::DisplayP3));
  const Bytes whole = read_file_bytes(file);
  const size_t at = entry_offset(whole, TIFFTAG_ICCPROFILE);
  ASSERT_NE(at, 0u);
  const uint32_t profile_size = static_cast<uint32_t>(qu::fixed_sdr_icc_profile_bytes(1).size());
  struct Case {
    const char* name;
    uint16_t type;
    uint32_t count;
    const char* error;
  };
  // Each row aims at a different check. The file's own size as count overruns the end because the
  // value starts after the header. The two huge counts must hit the size limit first. Half the
  // profile's size in 2-byte values spans no more than the original bytes, so only the conversion
  // to bytes can fail.
  const Case cases[] = {
      {"bytes past the end of the file", TIFF_UNDEFINED, static_cast<uint32_t>(whole.size()),
       "Invalid TIFF ICC metadata: tag value lies past the end of the file"},
      {"2 GiB of bytes", TIFF_UNDEFINED, 0x7FFFFFFFu,
       "Invalid TIFF ICC metadata: tag value exceeds the 1 MiB limit"},
      {"4 GiB of bytes", TIFF_UNDEFINED, 0xFFFFFFFFu,
       "Invalid TIFF ICC metadata: tag value exceeds the 1 MiB limit"},
      {"16-bit values above 255", TIFF_SHORT, profile_size / 2,
       "Invalid TIFF ICC metadata: tag value cannot be read"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that patches do not add up.
    Bytes bytes = whole;
    // Within an entry the type is at +2 and the count at +4. The value offset at +8 is left alone
    // and still points to the real profile.
    std::memcpy(&bytes[at + 2], &c.type, 2);
    std::memcpy(&bytes[at + 4], &c.count, 4);
    write_file_bytes(file, bytes);
    auto from_file = qu::decode_image_file(file, qu::ColorSpace::DisplayP3);
    ASSERT_FALSE(from_file) << c.name << ": loaded as if it carried no profile";
    // The whole message is compared, since it tells which check refused the entry.
    EXPECT_EQ(from_file.error(), c.error) << c.name;
    auto from_memory = qu::decode_image_with_limits(bytes, qu::FormatHint{qu::ImageFormat::Tiff},
                                                    qu::ColorSpace::DisplayP3);
    ASSERT_FALSE(from_memory) << c.name << ": loaded as if it carried no profile";
    EXPECT_EQ(from_memory.error(), c.error) << c.name;
  }
}

}  // namespace tiff_damage_test
