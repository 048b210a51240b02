/*
 * Checks the image decoder by building small encoded pictures in memory or in a temporary
 * directory, decoding them, and comparing pixels or the exact error text. The pictures come from
 * the project's own exporter, from direct calls to libjpeg, libtiff, OpenEXR and giflib, from
 * command-line tools, and from byte lists written by hand. Many cases go through both entry
 * points, a file path and a buffer whose format the caller names, and expect the same outcome from
 * each. Expected values are RGBA with four bytes a pixel, top row first. Helpers that damage or
 * rebuild a picture depend on the exact byte layout of its format, so sizes and offsets must
 * change together.
 */
#include "image/image_decode.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <array>
#include <cmath>
#include <limits>

#include "image/color_management.h"
#include "image/image_export_codec.h"
#include "image/image_fixtures.h"
#include "support/temp_dir.h"

namespace qu = quorvane::image;
namespace qt = quorvane::testing;
using qt::Bytes;

namespace {

// Uses the exporter under its numeric colour space, where 0 gives an sRGB file and 1 a Display P3
// one. The result carries both a cICP and an iCCP chunk, which the colour tests drop or patch. A
// failed export throws from value() and so ends the test.
Bytes png_of(const Bytes& px, uint32_t w, uint32_t h, uint8_t cs) {
  return qu::encode_export_image(px, w, h, qu::ExportFormat::png, std::nullopt, cs).value();
}

// A baseline JPEG of `px` in the given input colour space (3 or 4 samples a pixel), carrying
// `icc` in APP2 segments when it is not empty; progressive on asking.
Bytes jpeg_of(const Bytes& px, uint32_t w, uint32_t h, J_COLOR_SPACE space, int components,
              const Bytes& icc = {}, bool progressive = false) {
  // The standard error manager ends the process on a fatal libjpeg error, so this helper has no
  // failure result to pass back. A wrong pairing of `space` and `components` would therefore stop
  // the whole test program.
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long len = 0;
  // With a null buffer and zero length the library allocates the output itself and may move it as
  // it grows. `out` and `len` are final after jpeg_finish_compress, and the buffer is then ours to
  // free.
  jpeg_mem_dest(&c, &out, &len);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = space;
  // Needs in_color_space to be set already, since it picks the stored colour space from it: RGB
  // input is stored as YCbCr, while CMYK stays CMYK. The progressive script replaces the default
  // scans, so it has to come after this call.
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // The APP2 segments may be written at this point alone: after compression has started and before
  // the first scanline goes out.
  if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
  for (uint32_t y = 0; y < h; ++y) {
    // The row type of libjpeg is not const, though compression just reads the samples. For a
    // picture 2 wide with 3 components, row 1 starts at byte 1 * 2 * 3 = 6.
    JSAMPROW r = const_cast<uint8_t*>(&px[size_t{y} * w * components]);
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Copied out before the free below, because `out` belongs to the malloc heap and not to the
  // vector.
  Bytes b(out, out + len);
  std::free(out);
  return b;
}

// A 2 x 2 baseline RGB JPEG carrying `icc` in APP2 segments.
Bytes jpeg_with_icc(const Bytes& icc) {
  const Bytes px = {200, 10, 10, 10, 200, 10, 200, 10, 10, 10, 200, 10};
  return jpeg_of(px, 2, 2, JCS_RGB, 3, icc);
}

// Takes over the handle and closes it, so a caller can pass a freshly created profile straight in
// and must not use it afterwards. The first save has no buffer and just reports the size; the
// second fills a buffer of that size.
Bytes lcms_profile_bytes(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  Bytes b(n);
  cmsSaveProfileToMem(p, b.data(), &n);
  cmsCloseProfile(p);
  return b;
}

// An 8-bit RGB or RGBA TIFF (unassociated alpha) of `px` in strips of `rows_per_strip` rows.
void write_tiff(const std::filesystem::path& p, const Bytes& rgba, uint32_t w, uint32_t h,
                uint16_t spp, uint32_t rows_per_strip, uint16_t compression) {
  // The ASSERT macros return from the function they stand in, which is why this helper is void. A
  // failure here is recorded but does not by itself stop the calling test, which goes on to the
  // decoding.
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // The predictor tag belongs to the LZW codec, so libtiff knows it only once the compression has
  // been set. It stores differences between neighbouring samples, which the decoder has to add up
  // again.
  if (compression == COMPRESSION_LZW) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  // RGB photometry accounts for three samples, so a fourth must be declared. Marking it as
  // unassociated tells readers that the colours are not multiplied by alpha and are to be taken as
  // they stand.
  if (spp == 4) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // The source has four bytes a pixel whatever `spp` is, so three samples simply leave the alpha
  // out. With w = 37, pixel x = 2 of row 1 is read from (37 + 2) * 4 = 156. The row is filled
  // afresh for each line, which matters because horizontal differencing may alter the buffer
  // handed to the library.
  Bytes row(size_t{w} * spp);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (uint16_t c = 0; c < spp; ++c) row[x * spp + c] = rgba[(size_t{y} * w + x) * 4 + c];
    }
    ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
  }
  // Closing writes the directory that describes the strips; until then the file can't be read
  // back.
  TIFFClose(t);
}

// What libjpeg itself gives, one row a call, as RGBA (CMYK composed as the loader does it).
Bytes reference_jpeg_rgba(const Bytes& jpg) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpg.data(), static_cast<unsigned long>(jpg.size()));
  jpeg_read_header(&d, TRUE);
  // The stored colour space is known once the header is read, and the output space must be chosen
  // before decompression starts. libjpeg turns YCCK into CMYK but not into RGB, so both
  // four-channel kinds are requested as CMYK and composed below.
  const bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
  d.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&d);
  // output_components is set by jpeg_start_decompress, so the row buffer can't be sized earlier.
  // It is 4 for CMYK and 3 for RGB.
  const size_t n = d.output_components;
  Bytes row(size_t{d.output_width} * n), out;
  // jpeg_read_scanlines advances output_scanline itself, which is what ends this loop. All rows
  // have to be read before jpeg_finish_decompress.
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (size_t x = 0; x < d.output_width; ++x) {
      const uint8_t* p = &row[x * n];
      // Each colour is scaled by the fourth sample, black, and adding 127 rounds to the nearest
      // value: a colour of 100 with a black of 129 gives (12900 + 127) / 255 = 51, where plain
      // division would give 50.
      if (cmyk) {
        // Adobe CMYK is stored inverted, so the samples are used as they are.
        for (int c = 0; c < 3; ++c) out.push_back(static_cast<uint8_t>((p[c] * p[3] + 127) / 255));
      } else {
        out.insert(out.end(), p, p + 3);
      }
      out.push_back(255);
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// Writes a picture one row high with a pixel for each array. The floats go in as they are, so
// callers pass linear colours already multiplied by alpha, as OpenEXR expects, and can also pass
// values that a decoder must refuse.
void write_exr(const std::filesystem::path& p, const std::vector<std::array<float, 4>>& px) {
  Imf::Header h(static_cast<int>(px.size()), 1);
  for (const char* c : {"R", "G", "B", "A"}) h.channels().insert(c, Imf::Channel(Imf::FLOAT));
  Imf::OutputFile f(p.c_str(), h);
  Imf::FrameBuffer fb;
  char* base = const_cast<char*>(reinterpret_cast<const char*>(px.data()));
  const char* names[4] = {"R", "G", "B", "A"};
  // A pixel is four floats, 16 bytes, so each channel starts 4 bytes after the one before and
  // steps by 16. The row stride can be 0 because there is just row 0. Slices are matched to
  // channels by name, so their order is free. They point into `px`, which must stay alive until
  // writePixels returns.
  for (int c = 0; c < 4; ++c) fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + 4 * c, 16, 0));
  f.setFrameBuffer(fb);
  f.writePixels(1);
}

}  // namespace

TEST(ImageFormat, ContentWinsThenExtension) {
  qt::TempDir dir;
  const Bytes jpg = jpeg_with_icc({});
  // JPEG bytes under a PNG name: if the extension were believed first, the PNG reader would get
  // them and the decoding would fail.
  qt::write_bytes(dir / "photo.png", jpg);
  auto a = qu::decode_image_file(dir / "photo.png", qu::ColorSpace::Srgb);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->width, 2u);
  // No signature: the extension names the decoder, which then refuses the bytes.
  qt::write_bytes(dir / "noise.jpg", Bytes{1, 2, 3, 4, 5, 6});
  auto b = qu::decode_image_file(dir / "noise.jpg", qu::ColorSpace::Srgb);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().starts_with("Cannot decode image: ")) << b.error();
  // The six bytes match no signature, so the name decides. The standard library treats \".jpg\" as
  // a file name without an extension, and \"noise.\" has nothing after its dot, so both must end
  // like the unknown \"xyz\".
  for (const char* name : {"noise.xyz", "noise", ".jpg", "noise."}) {
    qt::write_bytes(dir / name, Bytes{1, 2, 3, 4, 5, 6});
    auto c = qu::decode_image_file(dir / name, qu::ColorSpace::Srgb);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "Unknown image format") << name;
  }
  EXPECT_EQ(qu::image_format_from_signature(Bytes{0x76, 0x2F, 0x31, 0x01}),
            qu::ImageFormat::OpenExr);
  // The extension is passed without its dot, and upper case is accepted.
  EXPECT_EQ(qu::image_format_from_extension("TIF"), qu::ImageFormat::Tiff);
  // For a buffer the caller states the format, here as text and elsewhere as an enum value. With
  // nothing stated the same JPEG is refused, although its signature would identify it.
  auto d = qu::decode_image_with_limits(jpg, {std::string("jpeg")}, qu::ColorSpace::Srgb);
  EXPECT_TRUE(d);
  EXPECT_EQ(qu::decode_image_with_limits(jpg, {}, qu::ColorSpace::Srgb).error(),
            "Unknown image format");
}

TEST(ImageFile, OnlyRegularFilesAreRead) {
  qt::TempDir dir;
  auto missing = qu::decode_image_file(dir / "none.png", qu::ColorSpace::DisplayP3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open image: No such file or directory");
  // Opening both of these can succeed, so the kind of file has to be tested separately. Reading
  // /dev/zero to its end would not finish.
  for (const std::filesystem::path& p : {std::filesystem::path("/dev/zero"), dir.path()}) {
    auto r = qu::decode_image_file(p, qu::ColorSpace::DisplayP3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to open image: not a regular file") << p;
  }
}

TEST(ImageLimits, RefusedFromTheHeaderBeforeDecoding) {
  qt::TempDir dir;
  struct Case {
    uint32_t w, h;
    const char* text;
  };
  // The first case is one pixel over the edge limit. The third has an allowed edge but one row too
  // many: 16384 * 4096 = 67108864 is the largest area, and 4097 rows make 67125248.
  for (Case c : {Case{16385, 1, "Image dimensions exceed maximum edge of 16384 px"},
                 Case{20000, 10, "Image dimensions exceed maximum edge of 16384 px"},
                 Case{16384, 4097, "Image dimensions exceed maximum area of 67108864 pixels"}}) {
    // Each round overwrites the same file, so after the loop it holds the 16384 x 4097 picture.
    // The truncation check below reads that one back and expects the area message; reordering the
    // cases would change it.
    const auto p = dir / "big.png";
    qt::write_gray_png(p, c.w, c.h);
    auto r = qu::decode_image_file(p, qu::ColorSpace::DisplayP3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  // The size test comes before the pixels: a header with truncated data still gets it.
  Bytes png = qt::read_bytes(dir / "big.png");
  // The 8-byte signature and the 25-byte IHDR chunk end at byte 33, so 200 bytes keep the
  // dimensions but cut the rest.
  png.resize(200);
  EXPECT_EQ(qu::decode_image_with_limits(png, {qu::ImageFormat::Png}, qu::ColorSpace::Srgb).error(),
            "Image dimensions exceed maximum area of 67108864 pixels");
}

// A header the PNG reader refuses is bad metadata, in both forms: read before any decoder.
TEST(ImageFormat, DamagedPngHeaderIsInvalidMetadata) {
  // An intact export from which each damaged copy is made. The test decodes it at the end, which
  // shows that the refusals come from the changes and not from the base picture.
  const Bytes good = png_of(qt::test_frame(8, 3), 8, 3, 0);
  const qt::PngChunk ihdr = qt::png_chunks(good).at(0);
  ASSERT_EQ(ihdr.type, "IHDR");
  // The header with some of its bytes (offset, value) changed, its checksum fixed.
  auto with_ihdr = [&](std::initializer_list<std::pair<size_t, uint8_t>> changes) {
    Bytes b = good, data = ihdr.data;
    // Offsets count from the start of the IHDR data: width in 0 to 3 and height in 4 to 7, both
    // big-endian, then bit depth at 8, colour type at 9 and compression method at 10. The width of
    // 8 fits in byte 3, so clearing that byte makes the width 0.
    for (const auto& [at, value] : changes) data[at] = value;
    qt::patch_png_chunk(b, ihdr, data);
    return b;
  };
  Bytes bad_crc = good;
  // `at` is where the chunk's length field starts. Skipping 8 bytes of length and type and the 13
  // data bytes lands on the checksum, byte 8 + 8 + 13 = 29 of the file. An XOR with a non-zero
  // value is certain to change it.
  bad_crc[ihdr.at + 8 + ihdr.data.size()] ^= 0x5A;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The first case breaks the checksum alone. The others have a valid checksum, so the reader must
  // refuse the field itself; a palette picture, colour type 3, may not have 16-bit samples.
  const Case cases[] = {
      {"IHDR checksum", bad_crc},
      {"width 0", with_ihdr({{3, 0}})},
      {"palette of 16 bits", with_ihdr({{8, 16}, {9, 3}})},
      {"compression method 1", with_ihdr({{10, 1}})},
  };
  qt::TempDir dir;
  for (const Case& c : cases) {
    auto memory =
        qu::decode_image_with_limits(c.bytes, {qu::ImageFormat::Png}, qu::ColorSpace::Srgb);
    ASSERT_FALSE(memory) << c.name;
    EXPECT_TRUE(memory.error().starts_with("Invalid PNG metadata: "))
        << c.name << ": " << memory.error();
    qt::write_bytes(dir / "damaged.png", c.bytes);
    auto file = qu::decode_image_file(dir / "damaged.png", qu::ColorSpace::DisplayP3);
    ASSERT_FALSE(file) << c.name;
    // The two calls ask for different target spaces, yet the messages must be identical, since the
    // header is refused before colour plays a part.
    EXPECT_EQ(file.error(), memory.error()) << c.name;
  }
  EXPECT_TRUE(qu::decode_image_with_limits(good, {qu::ImageFormat::Png}, qu::ColorSpace::Srgb));
}

TEST(ImageColour, PngCicpDecidesTheSourceSpace) {
  const Bytes px = qt::test_frame(8, 3);
  Bytes converted = px;
  // The numbers are the same as in png_of: from 0, sRGB, to 1, Display P3. This is what a picture
  // taken as sRGB must look like when Display P3 is asked for.
  ASSERT_TRUE(qu::convert_rgba_between_color_spaces(converted, 0, 1));
  struct Case {
    Bytes cicp;
    bool ok;
    bool stays;
  };
  // The four bytes are primaries, transfer function, matrix and full-range flag. Primaries 1 mean
  // sRGB, so the pixels get converted; 12 mean Display P3, the requested space, so they stay. The
  // third case has other primaries and another transfer function, and the last differs from the
  // first just in its range flag.
  const Case cases[] = {{{1, 13, 0, 1}, true, false},
                        {{12, 13, 0, 1}, true, true},
                        {{9, 16, 0, 1}, false, false},
                        {{1, 13, 0, 0}, false, false}};
  for (const Case& c : cases) {
    // Written with the Display P3 profile, so an accepted cICP must win over the iCCP.
    Bytes png = png_of(px, 8, 3, 1);
    // Chunk positions belong to this one buffer, so they are listed again for each new PNG. Index
    // 2 relies on the exporter writing cICP as its third chunk.
    auto chunks = qt::png_chunks(png);
    qt::patch_png_chunk(png, chunks[2], c.cicp);
    auto r = qu::decode_image_with_limits(png, {qu::ImageFormat::Png}, qu::ColorSpace::DisplayP3);
    if (!c.ok) {
      ASSERT_FALSE(r);
      EXPECT_EQ(
          r.error(),
          "Unsupported PNG cICP colour encoding; only SDR sRGB and Display P3 RGB are supported");
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    // With the embedded profile in charge, the first case would come back as `px`, so `converted`
    // proves that the cICP chunk was the one used.
    EXPECT_EQ(r->pixels, c.stays ? px : converted);
  }
  // Without cICP the iCCP profile (the fixed Display P3 one) is used as is: no transform.
  Bytes no_cicp = qt::drop_png_chunks(png_of(px, 8, 3, 1), "cICP");
  EXPECT_EQ(qu::decode_image_with_limits(no_cicp, {qu::ImageFormat::Png}, qu::ColorSpace::DisplayP3)
                ->pixels,
            px);
  // Without any colour chunk the pixels are sRGB.
  Bytes bare = qt::drop_png_chunks(qt::drop_png_chunks(png_of(px, 8, 3, 0), "cICP"), "iCCP");
  EXPECT_EQ(
      qu::decode_image_with_limits(bare, {qu::ImageFormat::Png}, qu::ColorSpace::DisplayP3)->pixels,
      converted);
}

TEST(ImageColour, EmbeddedProfilesByColourModel) {
  // CMYK profile in a JPEG.
  cmsHPROFILE cmyk = cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300);
  ASSERT_NE(cmyk, nullptr);
  // An ink-limiting link is a profile whose data colour space is CMYK and which the library can
  // build without a profile file. The JPEG around it holds ordinary RGB, so what gets refused is
  // the profile's colour model and not the pixels.
  const Bytes cmyk_icc = lcms_profile_bytes(cmyk);
  auto r = qu::decode_image_with_limits(jpeg_with_icc(cmyk_icc), {qu::ImageFormat::Jpeg},
                                        qu::ColorSpace::DisplayP3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unsupported image ICC colour model");

  // Two pixels with alpha 77 and 0, so that the alpha checks below cover a partly and a fully
  // transparent pixel.
  Bytes px = {200, 10, 10, 77, 1, 2, 3, 0};
  EXPECT_EQ(qu::apply_embedded_icc_profile(px, Bytes{1, 2, 3}, qu::ColorSpace::Srgb).error(),
            "Malformed or unsupported image ICC profile");
  // Five bytes are one pixel and a stray byte. The length is checked even here, where no profile
  // is given and the target is sRGB already.
  Bytes five(5);
  EXPECT_EQ(qu::apply_embedded_icc_profile(five, std::nullopt, qu::ColorSpace::Srgb).error(),
            "Colour conversion requires whole RGBA pixels");
  // An sRGB profile from another writer converts like the fixed one, alpha untouched.
  const Bytes other_srgb = lcms_profile_bytes(cmsCreate_sRGBProfile());
  // Passing no profile means the pixels are taken as sRGB, so both copies should reach nearly the
  // same Display P3 values.
  Bytes via_other = px, via_fixed = px;
  ASSERT_TRUE(qu::apply_embedded_icc_profile(via_other, other_srgb, qu::ColorSpace::DisplayP3));
  ASSERT_TRUE(qu::apply_embedded_icc_profile(via_fixed, std::nullopt, qu::ColorSpace::DisplayP3));
  for (size_t i = 0; i < px.size(); ++i) {
    // Two writers may round their curves and matrices differently, so colours may be 2 apart.
    // Alpha takes no part in the conversion and has to match exactly.
    EXPECT_NEAR(via_other[i], via_fixed[i], 2) << i;
    if (i % 4 == 3) {
      EXPECT_EQ(via_other[i], px[i]);
    }
  }
  // A grey profile: the red byte drives all three channels.
  cmsToneCurve* lin = cmsBuildGamma(nullptr, 1.0);
  // The curve still belongs to the caller after the profile is built, and is freed once the
  // profile has been saved to bytes.
  const Bytes gray = lcms_profile_bytes(cmsCreateGrayProfile(cmsD50_xyY(), lin));
  cmsFreeToneCurve(lin);
  // Green and blue differ widely from red on purpose: three equal output channels are then
  // possible only if those two bytes were ignored.
  Bytes g = {128, 0, 255, 9};
  ASSERT_TRUE(qu::apply_embedded_icc_profile(g, gray, qu::ColorSpace::Srgb));
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(g[1], g[2]);
  EXPECT_EQ(g[3], 9);
  // Takes bytes 0 and 3 of each pixel. The fifth byte starts a pixel that has no alpha, so it adds
  // nothing to the result.
  EXPECT_EQ(qu::collect_red_alpha_pairs(Bytes{1, 2, 3, 4, 5}), (Bytes{1, 4}));
}

TEST(ImageTiff, StripLayoutsFromFileAndMemory) {
  qt::TempDir dir;
  const uint32_t w = 37, h = 23;
  const Bytes px = qt::test_frame(w, h);
  Bytes opaque = px;
  // A file with three samples stores no alpha, and the decoder must fill it in as 255.
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  struct Case {
    uint16_t spp;
    uint32_t rows_per_strip;
    uint16_t compression;
  };
  // Strips that do not divide the height, one strip for the whole image, one row a strip,
  // and compressed strips with a predictor.
  for (Case c :
       {Case{4, 5, COMPRESSION_NONE}, Case{3, 5, COMPRESSION_NONE}, Case{4, 100, COMPRESSION_NONE},
        Case{3, 1, COMPRESSION_NONE}, Case{4, 4, COMPRESSION_LZW}, Case{3, 7, COMPRESSION_LZW}}) {
    // Of the 23 rows, strips of 5 leave a last strip of 3 and strips of 7 leave one of 2, so a
    // reader that assumes full strips would run past the data. 100 rows a strip is more than the
    // whole height.
    const auto file = dir / "a.tif";
    write_tiff(file, px, w, h, c.spp, c.rows_per_strip, c.compression);
    const Bytes& want = c.spp == 4 ? px : opaque;
    const std::string label = std::to_string(c.spp) + " samples, " +
                              std::to_string(c.rows_per_strip) + " rows, compression " +
                              std::to_string(c.compression);
    auto from_file = qu::decode_image_file(file, qu::ColorSpace::Srgb);
    ASSERT_TRUE(from_file) << from_file.error() << " " << label;
    EXPECT_EQ(from_file->pixels, want) << label;
    auto from_memory = qu::decode_image_with_limits(qt::read_bytes(file), {qu::ImageFormat::Tiff},
                                                    qu::ColorSpace::Srgb);
    ASSERT_TRUE(from_memory) << from_memory.error() << " " << label;
    EXPECT_EQ(from_memory->pixels, want) << label;
  }
}

TEST(ImageFile, TruncatedTiffAndExrFailInBothForms) {
  qt::TempDir dir;
  const Bytes px = qt::test_frame(40, 30);
  const auto tif = dir / "a.tif", exr = dir / "a.exr";
  // The exported files keep their directory and tile table ahead of the pixel data, so only
  // pixel data is cut.
  for (auto [file, format] :
       {std::pair{tif, qu::ExportFormat::tiff}, std::pair{exr, qu::ExportFormat::exr}}) {
    qt::write_bytes(file, qu::encode_export_image(px, 40, 30, format, std::nullopt, 0).value());
  }
  for (const auto& [file, format] :
       {std::pair{tif, qu::ImageFormat::Tiff}, std::pair{exr, qu::ImageFormat::OpenExr}}) {
    Bytes bytes = qt::read_bytes(file);
    // Cutting from the end assumes that each export is longer than 600 bytes. The shortened bytes
    // are written back over the file, so the file and memory forms are tested on the same data.
    bytes.resize(bytes.size() - 600);
    qt::write_bytes(file, bytes);
    auto from_file = qu::decode_image_file(file, qu::ColorSpace::Srgb);
    ASSERT_FALSE(from_file) << file;
    // Just the common prefix is compared here; the words after it may differ between the two
    // formats.
    EXPECT_TRUE(from_file.error().starts_with("Cannot decode image: ")) << from_file.error();
    auto from_memory = qu::decode_image_with_limits(bytes, {format}, qu::ColorSpace::Srgb);
    ASSERT_FALSE(from_memory) << file;
    EXPECT_TRUE(from_memory.error().starts_with("Cannot decode image: ")) << from_memory.error();
  }
}

TEST(ImageJpeg, RowsMatchTheLibraryForRgbAndCmyk) {
  // Taller than the rows read in one call and not a multiple of the block size.
  const uint32_t w = 29, h = 45;
  const Bytes rgba = qt::test_frame(w, h);
  Bytes rgb, cmyk;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    // One frame feeds both pictures. The RGB copy drops the alpha, while the CMYK copy uses all
    // four bytes as ink samples, so the alpha byte serves as black.
    rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    cmyk.insert(cmyk.end(), {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
  }
  for (const Bytes& jpg : {jpeg_of(rgb, w, h, JCS_RGB, 3), jpeg_of(cmyk, w, h, JCS_CMYK, 4)}) {
    // The unmanaged form is used so that no colour conversion stands between the decoder and the
    // comparison. JPEG is lossy, so the reference is what libjpeg gives for the same bytes and not
    // the source frame.
    auto r = qu::decode_image_unmanaged(jpg, qu::ImageFormat::Jpeg);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pixels, reference_jpeg_rgba(jpg));
  }
}

TEST(ImageJpeg, CutOffPixelDataIsRefusedAMissingEndMarkerIsNot) {
  qt::TempDir dir;
  const uint32_t w = 64, h = 48;
  const Bytes rgba = qt::test_frame(w, h);
  Bytes rgb;
  // The range stops before the alpha byte. Taking the address of element i + 3 stays in bounds
  // because the frame consists of whole pixels.
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
  for (bool progressive : {false, true}) {
    const Bytes jpg = jpeg_of(rgb, w, h, JCS_RGB, 3, {}, progressive);
    auto whole = qu::decode_image_with_limits(jpg, {qu::ImageFormat::Jpeg}, qu::ColorSpace::Srgb);
    ASSERT_TRUE(whole) << whole.error();
    // Without the end marker every pixel is still there.
    const Bytes no_end(jpg.begin(), jpg.end() - 2);
    // The end marker is two bytes long. Its absence alone must not be taken for truncation, and
    // the pixels have to equal those of the whole file.
    auto unended =
        qu::decode_image_with_limits(no_end, {qu::ImageFormat::Jpeg}, qu::ColorSpace::Srgb);
    ASSERT_TRUE(unended) << progressive << ": " << unended.error();
    EXPECT_EQ(unended->pixels, whole->pixels) << progressive;
    // Cut halfway through the data of the last scan.
    size_t last_scan = 0;
    // Looks for the start-of-scan marker, FF DA. Inside compressed data an FF byte is followed by
    // a stuffed zero or a restart marker, so scan data can't imitate it. The last match is kept
    // because a progressive file has several scans.
    for (size_t i = 0; i + 1 < jpg.size(); ++i) {
      if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) last_scan = i;
    }
    // The midpoint between the marker and the end of the file: a scan starting at 700 in a file of
    // 1500 bytes is cut at 1100. In the progressive file the earlier scans are complete and
    // already give a coarse value for the whole picture, so a decoder could easily return it as
    // good.
    const Bytes cut(jpg.begin(), jpg.begin() + (last_scan + jpg.size()) / 2);
    const auto file = dir / "cut.jpg";
    qt::write_bytes(file, cut);
    const std::string refused = "Cannot decode image: JPEG pixel data is truncated";
    auto from_file = qu::decode_image_file(file, qu::ColorSpace::DisplayP3);
    ASSERT_FALSE(from_file) << progressive;
    EXPECT_EQ(from_file.error(), refused);
    auto from_memory =
        qu::decode_image_with_limits(cut, {qu::ImageFormat::Jpeg}, qu::ColorSpace::Srgb);
    ASSERT_FALSE(from_memory) << progressive;
    EXPECT_EQ(from_memory.error(), refused);
    // The check that returns no pixels must reach the same verdict, with the same text, as the
    // full decoding.
    auto checked = qu::check_image_decodes(cut, qu::ImageFormat::Jpeg);
    ASSERT_FALSE(checked) << progressive;
    EXPECT_EQ(checked.error(), refused);
  }
}

TEST(ImageExr, UnpremultipliesAndChecksSamples) {
  qt::TempDir dir;
  const auto p = dir / "a.exr";
  // Three pixels for three paths: alpha 0 must give four zeros whatever the colour says; 0.25
  // divided by alpha 0.5 gives linear 0.5, which is 0.735 in sRGB; opaque red passes through
  // unchanged. Alpha is not gamma-encoded, so 0.5 * 255 = 127.5 rounds to 128.
  write_exr(p, {{5, 5, 5, 0}, {0.25f, 0.25f, 0.25f, 0.5f}, {1, 0, 0, 1}});
  auto r = qu::decode_image_file(p, qu::ColorSpace::Srgb);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(Bytes(r->pixels.begin(), r->pixels.begin() + 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(r->pixels[4], 188);  // 0.735 * 255
  EXPECT_EQ(r->pixels[7], 128);
  EXPECT_EQ(Bytes(r->pixels.begin() + 8, r->pixels.end()), (Bytes{255, 0, 0, 255}));
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::array<float, 4> px;
    const char* text;
  };
  // The infinite colour has alpha 0, so colours must be checked before a transparent pixel is
  // cleared. A NaN alpha must be reported as non-finite and not as out of range.
  for (const Case& c : {Case{{0, 0, 0, 1.5f}, "OpenEXR alpha sample is outside 0\u20131"},
                        Case{{inf, 0, 0, 0}, "Non-finite OpenEXR colour sample"},
                        Case{{0, 0, 0, std::nanf("")}, "Non-finite OpenEXR alpha sample"}}) {
    write_exr(p, {c.px});
    auto e = qu::decode_image_file(p, qu::ColorSpace::Srgb);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.text);
  }
}

// An attribute that declares more value bytes than the file holds is refused from its header,
// before the library sets aside the declared size (up to 2 GiB) for it; one whose value fits
// is read past, in a single-part file as in each part of a multi-part one.
TEST(ImageExr, AttributeLargerThanTheFileIsRefused) {
  qt::TempDir dir;
  const auto p = dir / "a.exr";
  write_exr(p, {{0, 0, 0, 1}, {1, 1, 1, 1}, {1, 0, 0, 1}});
  const Bytes file = qt::read_bytes(p);
  const auto with_note = [&](uint32_t declared) {
    // The first 8 bytes are the magic number and the version field, and the attributes start right
    // after them. The new attribute goes in front of the real ones, so the reader has to pass it
    // to find the dimensions.
    Bytes b(file.begin(), file.begin() + 8);
    // The explicit length of 12 keeps both NUL terminators, 7 bytes of name and 5 of type; without
    // it the view would end at the first NUL. The size follows in little-endian order, and the
    // value is 4 bytes long whatever size is declared.
    for (char c : std::string_view("qvNote\0blob\0", 12)) b.push_back(static_cast<uint8_t>(c));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(declared >> (8 * i)));
    b.insert(b.end(), {'a', 'b', 'c', 'd'});
    b.insert(b.end(), file.begin() + 8, file.end());
    return b;
  };
  // Declares exactly the 4 bytes that are there, so an unfamiliar attribute alone is no reason for
  // a refusal, and the 3 x 1 size is still found.
  const auto fits = qu::read_image_dimensions(with_note(4), qu::ImageFormat::OpenExr);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(*fits, (std::pair<uint32_t, uint32_t>{3, 1}));
  // The copy is 20 bytes longer than the file and the value starts at byte 24, so file.size() - 4
  // bytes remain. The first size is 9 more than that, a near miss; the second is close to the
  // largest signed 32-bit number.
  for (uint32_t declared : {uint32_t(file.size() + 5), 0x7FFFFFF0u}) {
    const Bytes big = with_note(declared);
    const auto dims = qu::read_image_dimensions(big, qu::ImageFormat::OpenExr);
    ASSERT_FALSE(dims) << declared;
    EXPECT_EQ(dims.error(), "Cannot decode image: unexpected end of file");
    const auto frame = qu::decode_image_with_limits(big, {qu::ImageFormat::OpenExr},
                                                    qu::ColorSpace::Srgb);
    ASSERT_FALSE(frame) << declared;
    EXPECT_EQ(frame.error(), "Cannot decode image: unexpected end of file");
  }
  // Multi-part: the second part's header is checked too.
  Bytes multi(file.begin(), file.begin() + 8);
  // Byte 5 holds bits 8 to 15 of the little-endian version field, so 0x10 here sets bit 12, the
  // multi-part flag.
  multi[5] |= 0x10;
  using namespace std::literals;
  // The first part has one valid attribute, a one-byte string, and a lone NUL ends its header. The
  // second part then declares 0x7FFFFFF0 bytes for its value. The sv suffix keeps the embedded
  // NULs in the views.
  for (std::string_view attr :
       {"name\0string\0\1\0\0\0a"sv, "\0"sv, "name\0string\0\xF0\xFF\xFF\x7F"sv}) {
    multi.insert(multi.end(), attr.begin(), attr.end());
  }
  // Just three bytes follow the oversized declaration. With a declared size of 1 they would be the
  // value, the end of the second header and the end of the header list.
  multi.insert(multi.end(), {'b', 0, 0});
  const auto parts = qu::read_image_dimensions(multi, qu::ImageFormat::OpenExr);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error(), "Cannot decode image: unexpected end of file");
}

TEST(ImageFormats, ReadersOfTheOtherFormats) {
  qt::TempDir dir;
  const Bytes px = qt::test_frame(6, 5);
  Bytes opaque = px;
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  // Files written by ImageMagick from our sRGB PNG, decoded back to sRGB.
  const auto src = dir / "src.png";
  // Without cICP and iCCP the tool gets plain pixels and no profile that it could apply or copy
  // into its output.
  qt::write_bytes(src,
                  qt::drop_png_chunks(qt::drop_png_chunks(png_of(px, 6, 5, 0), "cICP"), "iCCP"));
  struct Case {
    const char* name;
    bool alpha;
    int tolerance;
  };
  // A tolerance of 255 marks the formats whose pixel values aren't compared. `alpha` tells whether
  // the format brings back the source alpha or gives 255.
  for (Case c : {Case{"a.gif", false, 255}, Case{"a.bmp", true, 0}, Case{"a.ppm", false, 0},
                 Case{"a.pam", true, 0}, Case{"a.dds", true, 0}, Case{"a.hdr", false, 255},
                 Case{"a.ico", true, 0}, Case{"a.tif", true, 0}, Case{"a.webp", true, 0}}) {
    const auto out = dir / c.name;
    // The arguments start with the program and the source, and the output name must come last,
    // after the options for its format. Lossless WebP and uncompressed DDS are asked for because
    // these cases allow no difference in any byte.
    std::vector<std::string> argv = {"/usr/bin/convert", src.string()};
    if (std::string(c.name) == "a.hdr" || std::string(c.name) == "a.ppm") argv.push_back("-alpha");
    if (std::string(c.name) == "a.hdr" || std::string(c.name) == "a.ppm") argv.push_back("off");
    if (std::string(c.name) == "a.webp") argv.push_back("-define");
    if (std::string(c.name) == "a.webp") argv.push_back("webp:lossless=true");
    if (std::string(c.name) == "a.hdr") argv.insert(argv.begin() + 1, {"-colorspace", "RGB"});
    if (std::string(c.name) == "a.dds")
      argv.insert(argv.end(), {"-define", "dds:compression=none"});
    argv.push_back(out.string());
    // The test depends on this program being installed at that path: a run that fails stops the
    // test and does not skip it.
    auto run = qt::run_tool(argv);
    ASSERT_EQ(run.exit_code, 0) << c.name << run.stderr_text;
    auto r = qu::decode_image_file(out, qu::ColorSpace::Srgb);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    ASSERT_EQ(r->width, 6u) << c.name;
    ASSERT_EQ(r->height, 5u) << c.name;
    const Bytes& want = c.alpha ? px : opaque;
    if (c.tolerance == 255) continue;  // GIF palette, linear HDR samples: size only
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_NEAR(r->pixels[i], want[i], c.tolerance) << c.name << " byte " << i;
    }
  }
}

TEST(ImageFormats, FarbfeldSixteenBitSamples) {
  // The 8-byte magic is followed by width 2 and height 1 as big-endian 32-bit numbers. Samples are
  // big-endian too, so the high byte is pushed first.
  Bytes ff = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd', 0, 0, 0, 2, 0, 0, 0, 1};
  for (uint16_t v : {0xFFFF, 0x0000, 0x8080, 0x0101, 0x1234, 0x7F7F, 0xFFFF, 0x0000}) {
    ff.push_back(static_cast<uint8_t>(v >> 8));
    ff.push_back(static_cast<uint8_t>(v));
  }
  auto r = qu::decode_image_with_limits(ff, {qu::ImageFormat::Farbfeld}, qu::ColorSpace::Srgb);
  ASSERT_TRUE(r) << r.error();
  // A 16-bit sample is 257 times its 8-bit value: 0x8080 gives 128 and 0x0101 gives 1. A value in
  // between, 0x1234 = 4660, gives 4660 / 257 = 18.1, hence 18.
  EXPECT_EQ(r->pixels, (Bytes{255, 0, 128, 1, 18, 127, 255, 0}));
  // 20 bytes leave the 16-byte header and two of the eight samples.
  ff.resize(20);
  EXPECT_TRUE(qu::decode_image_with_limits(ff, {qu::ImageFormat::Farbfeld}, qu::ColorSpace::Srgb)
                  .error()
                  .starts_with("Cannot decode image: "));
}

TEST(ImageFormats, AnimatedWebpGivesItsFirstFrame) {
  qt::TempDir dir;
  const auto red = dir / "red.png", blue = dir / "blue.png", anim = dir / "anim.webp";
  ASSERT_EQ(
      qt::run_tool({"/usr/bin/convert", "-size", "4x3", "xc:#ff0000", red.string()}).exit_code, 0);
  ASSERT_EQ(
      qt::run_tool({"/usr/bin/convert", "-size", "4x3", "xc:#0000ff", blue.string()}).exit_code, 0);
  // Red goes in first and blue second, without loss, so an exact red pixel identifies the first
  // frame.
  auto made = qt::run_tool(
      {"/usr/bin/img2webp", "-lossless", red.string(), blue.string(), "-o", anim.string()});
  ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
  auto r = qu::decode_image_file(anim, qu::ColorSpace::Srgb);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 4u);
  EXPECT_EQ(Bytes(r->pixels.begin(), r->pixels.begin() + 4), (Bytes{255, 0, 0, 255}));
}

TEST(ImageFormats, DdsBlockCompression) {
  qt::TempDir dir;
  // Flat colours survive block compression exactly (up to the 565 rounding).
  const auto src = dir / "flat.png", dds = dir / "flat.dds";
  // 9 x 6 is no multiple of the 4 x 4 block, so the file holds 3 x 2 blocks covering 12 x 8 and
  // the decoder must leave out the excess. Full red is exact in 565 form: the largest 5-bit value
  // expands to 255.
  ASSERT_EQ(
      qt::run_tool({"/usr/bin/convert", "-size", "9x6", "xc:#ff0000", src.string()}).exit_code, 0);
  for (const char* mode : {"dxt1", "dxt5"}) {
    auto made = qt::run_tool({"/usr/bin/convert", src.string(), "-define",
                              std::string("dds:compression=") + mode, dds.string()});
    ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
    auto r = qu::decode_image_file(dds, qu::ColorSpace::Srgb);
    ASSERT_TRUE(r) << mode << ": " << r.error();
    ASSERT_EQ(r->width, 9u);
    ASSERT_EQ(r->height, 6u);
    for (size_t i = 0; i < r->pixels.size(); i += 4) {
      ASSERT_EQ(Bytes(r->pixels.begin() + i, r->pixels.begin() + i + 4), (Bytes{255, 0, 0, 255}))
          << mode;
    }
  }
}

namespace {

// The output callback of giflib. UserData is the pointer given to EGifOpen, here the byte vector
// being filled. The returned count must equal `n`, or the library takes the write as failed.
int write_gif_bytes(GifFileType* g, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(g->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// A GIF of a `screen_w` x `screen_h` screen holding one frame at (left, top) whose rows,
// top to bottom, are `rows` (palette indices), stored in interlaced order when asked.
Bytes gif_of(int screen_w, int screen_h, int left, int top, const std::vector<Bytes>& rows,
             bool interlace, const std::vector<GifColorType>& colors) {
  Bytes out;
  int err = 0;
  // `out` has to outlive the handle, because EGifCloseFile still writes the closing byte through
  // the callback. EXPECT is used below because ASSERT can't stand in a function that returns a
  // value.
  GifFileType* g = EGifOpen(&out, write_gif_bytes, &err);
  // giflib makes a colour map only when the number of entries is a power of two. The map is copied
  // into the screen description, so this one is freed at the end by the helper.
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
  // `rows` must not be empty and its rows must have equal lengths, since the width is taken from
  // the first one.
  const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
  EXPECT_EQ(EGifPutScreenDesc(g, screen_w, screen_h, 8, 0, map), GIF_OK);
  // A null map gives the frame no palette of its own, so its indices refer to the palette of the
  // screen.
  EXPECT_EQ(EGifPutImageDesc(g, left, top, w, h, interlace, nullptr), GIF_OK);
  std::vector<int> order;
  for (auto [start, step] : interlace
                                ? std::vector<std::pair<int, int>>{{0, 8}, {4, 8}, {2, 4}, {1, 2}}
                                : std::vector<std::pair<int, int>>{{0, 1}}) {
    // Interlaced rows are stored in four passes, and giflib writes lines in the order it gets
    // them, so the caller has to reorder. For 4 rows the passes give 0, nothing, 2, then 1 and 3.
    for (int y = start; y < h; y += step) order.push_back(y);
  }
  for (int y : order) {
    // A copy, because EGifPutLine takes a pointer through which it may change the indices.
    Bytes line = rows[static_cast<size_t>(y)];
    EXPECT_EQ(EGifPutLine(g, line.data(), w), GIF_OK);
  }
  EXPECT_EQ(EGifCloseFile(g, &err), GIF_OK);
  GifFreeMapObject(map);
  return out;
}

}  // namespace

TEST(ImageFormats, GifFramePaintedOnItsScreen) {
  const std::vector<GifColorType> colors = {
      {10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
  const std::vector<Bytes> rows = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  for (bool interlace : {false, true}) {
    // A 2 x 4 frame at (1, 1) on a 3 x 5 screen covers columns 1 to 2 and rows 1 to 4. Row 0 and
    // column 0 are left unpainted and must come out transparent.
    const Bytes gif = gif_of(3, 5, 1, 1, rows, interlace, colors);
    auto r = qu::decode_image_with_limits(gif, {qu::ImageFormat::Gif}, qu::ColorSpace::Srgb);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->width, 3u);
    ASSERT_EQ(r->height, 5u);
    for (uint32_t y = 0; y < 5; ++y) {
      for (uint32_t x = 0; x < 3; ++x) {
        Bytes want = {0, 0, 0, 0};
        if (x >= 1 && y >= 1) {
          // Screen positions are moved back by the frame's offset: pixel (2, 3) takes rows[2][1] =
          // 3, the colour {100, 110, 120}. The same result is expected in both storage orders.
          const GifColorType c = colors[rows[y - 1][x - 1]];
          want = {c.Red, c.Green, c.Blue, 255};
        }
        const size_t at = (size_t{y} * 3 + x) * 4;
        EXPECT_EQ(Bytes(r->pixels.begin() + at, r->pixels.begin() + at + 4), want)
            << "interlace " << interlace << " pixel " << x << "," << y;
      }
    }
  }
  // Frame data that ends early is refused, also under a screen of the largest size.
  Bytes cut = gif_of(16384, 4096, 0, 0, rows, true, colors);
  // 38 bytes in total; the palette has 4 colours of 3 bytes. 16384 * 4096 is exactly the largest
  // allowed area, so the size test lets the picture through and the missing data must cause the
  // refusal.
  cut.resize(6 + 7 + 12 + 10 + 3);  // header, screen, palette, frame, part of the first block
  auto r = qu::decode_image_with_limits(cut, {qu::ImageFormat::Gif}, qu::ColorSpace::Srgb);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot decode image: ")) << r.error();
}

TEST(ImageFormats, PixelDataThatEndsEarlyIsRefused) {
  // 2 x 2 pictures whose pixel data ends exactly where it must: they decode; one byte less
  // is refused (the decoder would fill the rest in).
  const Bytes bmp = {
      'B', 'M', 70, 0,  0,  0, 0, 0, 0, 0, 54, 0, 0, 0,         // file header
      40,  0,   0,  0,  2,  0, 0, 0, 2, 0, 0,  0, 1, 0, 24, 0,  // size, planes, bits
      0,   0,   0,  0,  0,  0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0,
      0,   0,   0,  0,  0,  0, 0, 0, 1, 2, 3,  4, 5, 6, 0,  0,  // bottom row (BGR) and its padding
      7,   8,   9,  10, 11, 12};                                // top row, its padding left out
  // An 18-byte header: type 2 is uncompressed colour, then 2 x 2 pixels of 24 bits. The 0x20 flag
  // puts the first stored row at the top, so the expected pixels follow file order with blue and
  // red swapped.
  const Bytes tga_header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
  Bytes tga = tga_header;
  for (uint8_t v = 1; v <= 12; ++v) tga.push_back(v);
  Bytes tga_rle = tga_header;
  // Type 10 is the run-length form of the same picture. In a packet byte the high bit marks a run
  // and the low seven bits hold the count less one, so 0x83 repeats the next pixel 4 times.
  tga_rle[2] = 10;
  tga_rle.insert(tga_rle.end(), {0x83, 1, 2, 3});  // one run of four pixels
  Bytes tga_packets = tga_rle;                     // a run of two, then two raw pixels
  // Cuts back to the header, which keeps type 10. Then 0x81 is a run of 2 and 0x01 announces 2
  // literal pixels.
  tga_packets.resize(tga_header.size());
  tga_packets.insert(tga_packets.end(), {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9});
  const std::string hdr_head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n";
  Bytes hdr(hdr_head.begin(), hdr_head.end());
  // Rows shorter than 8 pixels aren't run-length coded in this format, so each pixel is four plain
  // bytes and 16 bytes complete the picture.
  for (int i = 0; i < 4; ++i) hdr.insert(hdr.end(), {128, 64, 32, 129});
  struct Case {
    const char* name;
    qu::ImageFormat format;
    Bytes bytes;
    Bytes pixels;  // empty: not compared
  };
  // The BMP is stored bottom row first in BGR order, so its last six bytes, 7 to 12, come out
  // first, as 9, 8, 7 and 12, 11, 10.
  for (const Case& c : {Case{"BMP",
                             qu::ImageFormat::Bmp,
                             bmp,
                             {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
                        Case{"TGA",
                             qu::ImageFormat::Tga,
                             tga,
                             {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}},
                        Case{"TGA",
                             qu::ImageFormat::Tga,
                             tga_rle,
                             {3, 2, 1, 255, 3, 2, 1, 255, 3, 2, 1, 255, 3, 2, 1, 255}},
                        Case{"TGA",
                             qu::ImageFormat::Tga,
                             tga_packets,
                             {3, 2, 1, 255, 3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}},
                        Case{"HDR", qu::ImageFormat::Hdr, hdr, {}}}) {
    auto whole = qu::decode_image_with_limits(c.bytes, {c.format}, qu::ColorSpace::Srgb);
    ASSERT_TRUE(whole) << c.name << ": " << whole.error();
    EXPECT_EQ(whole->width, 2u);
    EXPECT_EQ(whole->height, 2u);
    if (!c.pixels.empty()) EXPECT_EQ(whole->pixels, c.pixels) << c.name;
    // One byte short is the smallest possible cut. For the run-length pictures it falls inside a
    // packet, whose count promises more than is left.
    const Bytes cut(c.bytes.begin(), c.bytes.end() - 1);
    auto r = qu::decode_image_with_limits(cut, {c.format}, qu::ColorSpace::Srgb);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(),
              std::string("Cannot decode image: ") + c.name + " pixel data is truncated");
  }
}

TEST(ImageFormats, BmpStoredTopDownHasItsHeight) {
  // The 2 x 2 picture above with a negative height: its first row in the file is the top.
  const Bytes bmp = {
      'B', 'M', 70, 0,  0,  0,  0, 0, 0,    0,    54,   0,    0, 0,  // file header
      40,  0,   0,  0,  2,  0,  0, 0, 0xfe, 0xff, 0xff, 0xff, 1, 0, 24, 0,
      0,   0,   0,  0,  0,  0,  0, 0, 0,    0,    0,    0,    0, 0, 0,  0,
      0,   0,   0,  0,  0,  0,  0, 0, 1,    2,    3,    4,    5, 6, 0,  0,  // top row and padding
      7,   8,   9,  10, 11, 12, 0, 0};                                      // bottom row
  // The height bytes fe ff ff ff are -2 as a signed number. Read as unsigned they would make a
  // height of over four thousand million and fail the size limits.
  auto dims = qu::read_image_dimensions(bmp, qu::ImageFormat::Bmp);
  ASSERT_TRUE(dims) << dims.error();
  EXPECT_EQ(*dims, std::make_pair(2u, 2u));
  auto r = qu::decode_image_with_limits(bmp, {qu::ImageFormat::Bmp}, qu::ColorSpace::Srgb);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->height, 2u);
  // The same stored bytes as before give the two rows in the opposite order, since here the file
  // runs from the top down.
  EXPECT_EQ(r->pixels, (Bytes{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}));
}

namespace {

// A BMP of `width` x 2 pixels whose indices are run-length coded (RLE8, or RLE4 when
// `four_bit`), with the palette 0 black, 1 red, 2 green, 3 blue.
Bytes bmp_rle_of(uint32_t width, bool four_bit, const Bytes& runs) {
  // 54 bytes of headers and a palette of 4 entries with 4 bytes each put the pixel data at byte
  // 70. The palette written below must keep that size. The bytes that follow start at offset 18
  // with the width.
  Bytes b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 16, 0, 0, 0, 40, 0, 0, 0};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(width);
  put32(2);
  b.insert(b.end(), {1, 0, static_cast<uint8_t>(four_bit ? 4 : 8), 0});
  // BMP uses 1 for RLE8 and 2 for RLE4, and each goes with its own bit depth, written just above.
  put32(four_bit ? 2 : 1);  // compression
  put32(static_cast<uint32_t>(runs.size()));
  put32(0);
  put32(0);
  put32(4);  // palette entries
  put32(0);
  b.insert(b.end(), {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0});  // BGR0
  b.insert(b.end(), runs.begin(), runs.end());
  return b;
}

}  // namespace

TEST(ImageFormats, RunLengthBmpIsExpanded) {
  using Px = std::array<uint8_t, 4>;
  constexpr Px K = {0, 0, 0, 255}, R = {255, 0, 0, 255}, G = {0, 255, 0, 255}, B = {0, 0, 255, 255};
  auto row = [](std::initializer_list<Px> px) {
    Bytes out;
    for (const Px& p : px) {
      for (uint8_t v : p) out.push_back(v);
    }
    return out;
  };
  auto concat = [](Bytes top, const Bytes& bottom) {
    top.insert(top.end(), bottom.begin(), bottom.end());
    return top;
  };
  struct Case {
    const char* name;
    Bytes file;
    Bytes pixels;  // top row first; empty: refused as truncated
  };
  // Bytes go in pairs: a count and an index make a run, while 0 starts a command: 0 ends the row,
  // 1 ends the picture, 2 moves by two further bytes, and 3 or more announces that many literals.
  // In the delta case {1, 2} paints green at the bottom left, the move goes from column 1 to
  // column 2 one row up, and {1, 3} paints blue there.
  const Case cases[] = {
      // Bottom row: a run of three red; top row: the literal indices 2, 3, 1 (padded).
      {"RLE8 runs and literals", bmp_rle_of(3, false, {3, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 1}),
       concat(row({G, B, R}), row({R, R, R}))},
      // A run alternates its two nibbles; a literal of three nibbles fills two bytes.
      {"RLE4 nibbles", bmp_rle_of(3, true, {3, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 1}),
       concat(row({B, R, G}), row({R, G, R}))},
      // A delta skips one pixel and moves up a row; skipped pixels take index 0; the end of
      // the picture leaves the rest at index 0.
      {"RLE8 delta and early end", bmp_rle_of(3, false, {1, 2, 0, 2, 1, 1, 1, 3, 0, 1}),
       concat(row({K, K, B}), row({G, K, K}))},
      // Runs longer than the row are cut at its edge.
      {"RLE8 run past the edge", bmp_rle_of(2, false, {5, 1, 0, 0, 2, 3, 0, 1}),
       concat(row({B, B}), row({R, R}))},
      // Every row written without the end-of-picture mark.
      {"RLE8 without end mark", bmp_rle_of(2, false, {2, 1, 0, 0, 2, 2}),
       concat(row({G, G}), row({R, R}))},
      {"RLE8 cut off", bmp_rle_of(2, false, {2, 1, 0, 0, 1, 2}), {}},
      {"RLE8 literal cut off", bmp_rle_of(4, false, {0, 4, 1, 2}), {}},
  };
  for (const Case& c : cases) {
    // The dimensions come from the header alone, so they must be readable even for the two files
    // whose runs are cut off.
    auto dims = qu::read_image_dimensions(c.file, qu::ImageFormat::Bmp);
    ASSERT_TRUE(dims) << c.name << ": " << dims.error();
    auto r = qu::decode_image_with_limits(c.file, {qu::ImageFormat::Bmp}, qu::ColorSpace::Srgb);
    if (c.pixels.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), "Cannot decode image: BMP pixel data is truncated") << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->height, 2u) << c.name;
    EXPECT_EQ(r->pixels, c.pixels) << c.name;
  }
  // The size limits hold before anything is expanded.
  Bytes huge = bmp_rle_of(3, false, {0, 1});
  // Bytes 18 and 19 are the low half of the little-endian width: 0x5001 = 20481. The run data is
  // just an end mark, so the refusal can't come from the pixels.
  huge[18] = 0x01;
  huge[19] = 0x50;  // 20481 pixels wide
  auto r = qu::decode_image_with_limits(huge, {qu::ImageFormat::Bmp}, qu::ColorSpace::Srgb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Image dimensions exceed maximum edge of 16384 px");
}

namespace {

// `png` with the profile of its iCCP chunk replaced by `icc`, named "_" and held in a zlib
// stream of stored blocks.
Bytes png_with_iccp(const Bytes& png, const Bytes& icc) {
  // The profile name and its NUL, compression method 0, then the two-byte zlib header. Stored
  // blocks keep the profile bytes uncompressed, so no compressor is needed.
  Bytes data = {'_', 0, 0, 0x78, 0x01};
  for (size_t at = 0; at < icc.size(); at += 65535) {
    // A stored block has a 16-bit length, so at most 65535 bytes fit. A profile of 70000 bytes
    // becomes blocks of 65535 and 4465, and the second one gets the final flag because 65535 +
    // 4465 reaches the end. An empty `icc` would write no block, so callers pass a real profile.
    const auto n = static_cast<uint16_t>(std::min<size_t>(65535, icc.size() - at));
    const auto inv = static_cast<uint16_t>(~n);
    data.push_back(at + n == icc.size() ? 1 : 0);
    // The length and its bitwise complement, both little-endian. Inflaters compare the two and
    // reject the stream if they don't match.
    data.insert(data.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(inv), uint8_t(inv >> 8)});
    data.insert(data.end(), icc.begin() + static_cast<std::ptrdiff_t>(at),
                icc.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  // Adler-32 over the uncompressed bytes, which ends a zlib stream. It is written high byte first,
  // unlike the block lengths above.
  uint32_t a = 1, b = 0;
  for (uint8_t v : icc) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = b << 16 | a;
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(adler >> (24 - 8 * i)));
  Bytes out(png.begin(), png.begin() + 8);
  for (const auto& c : qt::png_chunks(png)) {
    // Other chunks are copied whole: 12 bytes of length, type and checksum around the data. The
    // new profile takes the place of an existing iCCP chunk, so a PNG without one would come back
    // unchanged.
    if (c.type != "iCCP") {
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(c.at),
                 png.begin() + static_cast<std::ptrdiff_t>(c.at + 12 + c.data.size()));
      continue;
    }
    Bytes chunk = {0, 0, 0, 0, 'i', 'C', 'C', 'P'};
    // The length field counts the data alone, while the checksum further down covers the type and
    // the data. That is why it starts at byte 4 and spans 4 more bytes than the data.
    for (int i = 0; i < 4; ++i) chunk[i] = static_cast<uint8_t>(data.size() >> (24 - 8 * i));
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uint32_t crc = qt::crc32_of(&chunk[4], 4 + data.size());
    for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

}  // namespace

// The PNG reader hands over the embedded profile as it is stored; the colour handling alone
// decides whether it can be used.
TEST(ImageColour, PngProfilesReachTheColourHandling) {
  const Bytes px = qt::test_frame(4, 2);
  // The cICP chunk has to go because it would win over the profile. The iCCP chunk stays, as
  // png_with_iccp needs one to replace.
  const Bytes base = qt::drop_png_chunks(png_of(px, 4, 2, 0), "cICP");
  cmsToneCurve* lin = cmsBuildGamma(nullptr, 1.0);
  const Bytes gray = lcms_profile_bytes(cmsCreateGrayProfile(cmsD50_xyY(), lin));
  cmsFreeToneCurve(lin);
  const Bytes cmyk = lcms_profile_bytes(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300));
  const Bytes lab = lcms_profile_bytes(cmsCreateLab4Profile(nullptr));
  struct Case {
    const char* name;
    Bytes icc;
    const char* error;
  };
  // Both are well-formed profiles with a colour model that doesn't suit RGB pixels. Expecting the
  // message of the colour handling shows that the PNG reader didn't reject or drop them first.
  const Case cases[] = {
      {"cmyk", cmyk, "Unsupported image ICC colour model"},
      {"lab", lab, "Unsupported image ICC colour model"},
  };
  for (const Case& c : cases) {
    auto r = qu::decode_image_with_limits(png_with_iccp(base, c.icc), {qu::ImageFormat::Png},
                                          qu::ColorSpace::DisplayP3);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // A grey profile on colour pixels is applied through the red and alpha bytes.
  Bytes expected = px;
  // The expected pixels come from applying the same profile directly. Equality then means that the
  // profile went through the PNG reader unchanged and was applied once.
  ASSERT_TRUE(qu::apply_embedded_icc_profile(expected, gray, qu::ColorSpace::DisplayP3));
  auto g = qu::decode_image_with_limits(png_with_iccp(base, gray), {qu::ImageFormat::Png},
                                        qu::ColorSpace::DisplayP3);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->pixels, expected);
}
