/*
 * Each test encodes a small RGBA frame with one export format and checks the result from several
 * sides: bytes at fixed header offsets, the text an external command-line tool prints about the
 * file, and the pixels read back by the project's own decoder. Lossless formats must return the
 * input exactly, while JPEG and EXR get a tolerance. Frames come mostly from the shared gradient
 * generator, and files live in a per-test temporary directory. The colour space travels as 0 or 1,
 * paired with sRGB and Display P3 when decoding.
 */
#include "image/image_export_codec.h"

#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include "image/color_management.h"
#include "image/image_decode.h"
#include "image/image_fixtures.h"
#include "support/temp_dir.h"

namespace qu = quorvane::image;
namespace qt = quorvane::testing;
using qt::Bytes;
using qu::ExportFormat;

namespace {

// Quality comes last here, although the codec takes it before the colour space. A failed encode is
// recorded as a non-fatal failure with its message and yields an empty buffer.
Bytes encode(const Bytes& px, uint32_t w, uint32_t h, qu::ExportFormat f, uint8_t cs = 0,
             std::optional<uint8_t> q = std::nullopt) {
  auto r = qu::encode_export_image(px, w, h, f, q, cs);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : Bytes{};
}

std::string identify(const std::filesystem::path& p, const std::string& format) {
  return qt::run_tool({"/usr/bin/identify", "-format", format, p.string()}).stdout_text;
}

}  // namespace

TEST(ExportChecks, SizeAndLengthMessagesInOrder) {
  struct Case {
    uint32_t w, h;
    size_t bytes;
    const char* text;
  };
  // The rows pin the order of the checks. The two area rows pass an empty buffer, yet the area
  // message is expected, so the area is judged before the buffer length. 16384 x 4097 is 67125248
  // pixels, one row over the limit, with both edges still allowed; 8193 x 8193 exceeds it by a
  // similar amount.
  const Case cases[] = {
      {0, 10, 0, "Export image dimensions must be positive"},
      {16385, 1, 16385 * 4, "Export image dimensions exceed maximum edge of 16384 px"},
      {16384, 4097, 0, "Export image dimensions exceed maximum area of 67108864 pixels"},
      {8193, 8193, 0, "Export image dimensions exceed maximum area of 67108864 pixels"},
      {2, 2, 15, "Export RGBA buffer length mismatch: expected 16 bytes, received 15"},
  };
  for (const Case& c : cases) {
    Bytes px(c.bytes);
    auto r = qu::encode_export_image(px, c.w, c.h, qu::ExportFormat::png, std::nullopt, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  // 16384 x 4096 is exactly 67108864 pixels, so this shows that both the edge and the area limit
  // are inclusive.
  EXPECT_TRUE(qu::check_export_frame(Bytes(size_t{16384} * 4096 * 4), 16384, 4096));
}

TEST(ExportPng, ChunkOrderColourChunksAndPixels) {
  qt::TempDir dir;
  const Bytes px = qt::test_frame(17, 13);
  for (uint8_t cs : {0, 1}) {
    const Bytes png = encode(px, 17, 13, qu::ExportFormat::png, cs);
    auto chunks = qt::png_chunks(png);
    std::vector<std::string> types;
    for (auto& c : chunks) {
      // Neighbouring IDAT chunks collapse into one entry, because the number of them depends on
      // how the data was split. Any other repeated chunk is kept and would break the comparison
      // below.
      if (types.empty() || types.back() != c.type || c.type != "IDAT") types.push_back(c.type);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "iCCP", "cICP", "IDAT", "IEND"}));
    // IHDR starts with four bytes each of width and height, which puts the bit depth at 8 and the
    // colour type at 9.
    EXPECT_EQ(chunks[0].data[8], 8);  // bit depth
    EXPECT_EQ(chunks[0].data[9], 6);  // RGBA
    // Only the first cICP byte, the colour primaries, follows the colour space; transfer, matrix
    // and range flag stay the same.
    EXPECT_EQ(chunks[2].data, (Bytes{static_cast<uint8_t>(cs ? 12 : 1), 13, 0, 1}));
    // iCCP data opens with a NUL-terminated profile name, here a single underscore.
    EXPECT_EQ(chunks[1].data[0], '_');
    EXPECT_EQ(chunks[1].data[1], 0);
    // Decoded back in its own space the pixels are the input.
    auto back = qu::decode_image_with_limits(png, {qu::ImageFormat::Png},
                                             cs ? qu::ColorSpace::DisplayP3 : qu::ColorSpace::Srgb);
    ASSERT_TRUE(back) << back.error();
    // The frame has partly transparent pixels, so exact equality also shows that colour is stored
    // without being multiplied by alpha.
    EXPECT_EQ(back->pixels, px);
    const auto file = dir / ("f" + std::to_string(cs) + ".png");
    qt::write_bytes(file, png);
    EXPECT_EQ(identify(file, "%w %h %[channels]"), "17 13 srgba");
    // The embedded profile is accepted by ImageMagick's colour engine and is byte-identical.
    const auto icc = dir / "p.icc";
    // An output name ending in .icc makes ImageMagick write out the embedded profile instead of an
    // image.
    qt::run_tool({"/usr/bin/convert", file.string(), icc.string()});
    auto fixed = qu::fixed_sdr_icc_profile_bytes(cs);
    EXPECT_EQ(qt::read_bytes(icc), Bytes(fixed.begin(), fixed.end()));
  }
}

TEST(ExportJpeg, BaselineLayoutQualityAndFlattening) {
  qt::TempDir dir;
  const Bytes px = qt::test_frame(20, 9);
  const Bytes jpg = encode(px, 20, 9, qu::ExportFormat::jpeg, 1);
  ASSERT_GT(jpg.size(), 20u);
  EXPECT_EQ(jpg[0], 0xFF);
  EXPECT_EQ(jpg[1], 0xD8);
  EXPECT_EQ(jpg[3], 0xE0);  // APP0 first
  // The explicit length 5 keeps the terminating NUL, which is part of the JFIF identifier, in the
  // expected string.
  EXPECT_EQ(std::string(jpg.begin() + 6, jpg.begin() + 11), std::string("JFIF\0", 5));
  EXPECT_EQ(jpg[11], 1);
  EXPECT_EQ(jpg[12], 2);
  EXPECT_EQ(jpg[13], 0);
  // Marker order after APP0.
  std::vector<uint8_t> markers;
  // The walk starts after the two-byte start marker. A segment's big-endian length counts its own
  // two bytes but not the marker, so a segment of length 16 at offset 2 puts the next one at 20.
  size_t at = 2;
  while (at + 4 <= jpg.size() && jpg[at] == 0xFF) {
    // Consecutive segments with the same marker count once, so the number of tables or profile
    // pieces does not matter.
    if (markers.empty() || markers.back() != jpg[at + 1]) markers.push_back(jpg[at + 1]);
    // Entropy-coded data follows the start-of-scan header and has no length field, so the walk has
    // to end here.
    if (jpg[at + 1] == 0xDA) break;
    at += 2 + (size_t{jpg[at + 2]} << 8 | jpg[at + 3]);
  }
  // In order: APP0, APP2 with the profile, quantisation tables, baseline frame header, Huffman
  // tables, start of scan.
  EXPECT_EQ(markers, (std::vector<uint8_t>{0xE0, 0xE2, 0xDB, 0xC0, 0xC4, 0xDA}));
  const auto file = dir / "a.jpg";
  qt::write_bytes(file, jpg);
  // No quality was passed, so 95 is the default. Sampling of 1x1 for all three components means
  // chroma keeps full resolution.
  EXPECT_EQ(identify(file, "%w %h %Q %[jpeg:sampling-factor]"), "20 9 95 1x1,1x1,1x1");
  // Out-of-range qualities are clamped to 1 and 100 rather than refused.
  for (auto [q, expect] : {std::pair{0, "1"}, std::pair{255, "100"}, std::pair{50, "50"}}) {
    qt::write_bytes(file, encode(px, 20, 9, qu::ExportFormat::jpeg, 0, static_cast<uint8_t>(q)));
    EXPECT_EQ(identify(file, "%Q"), expect);
  }
  // 200 * 128 / 255 is 100.4, giving 100; the fully transparent pixel turns black. The ninth byte
  // is an incomplete pixel and is dropped, which is also why three bytes alone give an empty
  // result below.
  EXPECT_EQ(qu::flatten_rgba_over_black(Bytes{200, 100, 50, 128, 9, 9, 9, 0, 1}),
            (Bytes{100, 50, 25, 0, 0, 0}));
  EXPECT_TRUE(qu::flatten_rgba_over_black(Bytes{1, 2, 3}).empty());
}

TEST(ExportJpeg, TranslucentRowsEncodeAsTheirFlattenedPixels) {
  // Opaque rows and rows with some alpha, over more rows than the writer takes in one call: the
  // file is the one of the frame flattened over black beforehand.
  const uint32_t w = 13, h = 41;
  Bytes px = qt::test_frame(w, h), flat = px;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      // Rows 0, 3, 6 and so on keep their varying alpha, and the others become opaque, so both
      // kinds alternate within a batch of rows.
      if (y % 3 != 0) p[3] = 255;
      // Row 20 is otherwise opaque, so a test for opaque rows that overlooked the last pixel would
      // be caught here.
      if (y == 20 && x == w - 1) p[3] = 0;
    }
  }
  const Bytes rgb = qu::flatten_rgba_over_black(px);
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    std::copy_n(&rgb[i * 3], 3, &flat[i * 4]);
    flat[i * 4 + 3] = 255;
  }
  for (uint8_t cs : {0, 1}) {
    const Bytes a = encode(px, w, h, qu::ExportFormat::jpeg, cs, 90);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, encode(flat, w, h, qu::ExportFormat::jpeg, cs, 90));
  }
  // And the pixels decode back close to the flattened ones.
  auto back = qu::decode_image_unmanaged(encode(px, w, h, qu::ExportFormat::jpeg, 0, 100),
                                         qu::ImageFormat::Jpeg);
  ASSERT_TRUE(back) << back.error();
  // Even at quality 100 JPEG is lossy, hence the tolerance; alpha is compared too and must come
  // back near 255.
  for (size_t i = 0; i < flat.size(); ++i) ASSERT_NEAR(back->pixels[i], flat[i], 8) << i;
}

TEST(ExportTiff, StripsTagsAndProfile) {
  qt::TempDir dir;
  const Bytes px = qt::test_frame(1000, 3);
  const Bytes tif = encode(px, 1000, 3, qu::ExportFormat::tiff, 1);
  EXPECT_EQ(Bytes(tif.begin(), tif.begin() + 4), (Bytes{'I', 'I', 42, 0}));
  const auto file = dir / "a.tif";
  qt::write_bytes(file, tif);
  const std::string info = qt::run_tool({"/usr/bin/tiffinfo", file.string()}).stdout_text;
  EXPECT_NE(info.find("Image Width: 1000 Image Length: 3"), std::string::npos) << info;
  // The strip height depends on the width, not on the image's three rows: 250 rows of 4000 bytes
  // make 1000000 bytes. At the widest edge below, 16 rows of 65536 bytes make 1048576.
  EXPECT_NE(info.find("Rows/Strip: 250"), std::string::npos) << info;
  EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
  EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
  EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos) << info;
  EXPECT_NE(info.find("ICC Profile: <present>, " +
                      std::to_string(qu::fixed_sdr_icc_profile_bytes(1).size()) + " bytes"),
            std::string::npos)
      << info;
  auto back = qu::decode_image_file(file, qu::ColorSpace::DisplayP3);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->pixels, px);
  // 16 rows a strip at the widest edge.
  const Bytes wide = encode(Bytes(size_t{16384} * 2 * 4, 1), 16384, 2, qu::ExportFormat::tiff);
  qt::write_bytes(file, wide);
  EXPECT_NE(qt::run_tool({"/usr/bin/tiffinfo", file.string()}).stdout_text.find("Rows/Strip: 16"),
            std::string::npos);
}

TEST(ExportWebp, ExtendedLosslessLayout) {
  qt::TempDir dir;
  const Bytes px = qt::test_frame(33, 7);
  const Bytes webp = encode(px, 33, 7, qu::ExportFormat::webp, 1);
  EXPECT_EQ(std::string(webp.begin(), webp.begin() + 4), "RIFF");
  // The RIFF size field leaves out the four-byte tag and the field itself, hence the 8.
  EXPECT_EQ(qt::le32_at(webp, 4), webp.size() - 8);
  EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8X");
  // 0x30 combines the VP8X flags for an ICC profile (0x20) and alpha (0x10).
  EXPECT_EQ(webp[20], 0x30);
  // The canvas size is stored as 24-bit little-endian values minus one, so 33 x 7 reads as 32 and
  // 6.
  EXPECT_EQ(webp[24] | webp[25] << 8 | webp[26] << 16, 32);
  EXPECT_EQ(webp[27] | webp[28] << 8 | webp[29] << 16, 6);
  EXPECT_EQ(std::string(webp.begin() + 30, webp.begin() + 34), "ICCP");
  const auto file = dir / "a.webp";
  qt::write_bytes(file, webp);
  auto info = qt::run_tool({"/usr/bin/webpinfo", file.string()});
  EXPECT_EQ(info.exit_code, 0) << info.stdout_text;
  EXPECT_NE(info.stdout_text.find("Chunk VP8L"), std::string::npos);
  EXPECT_NE(info.stdout_text.find("ICCP: 1"), std::string::npos) << info.stdout_text;
  EXPECT_EQ(info.stdout_text.find("Errors detected"), std::string::npos);
  auto back = qu::decode_image_file(file, qu::ColorSpace::DisplayP3);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->pixels, px);
  // An opaque frame still carries the alpha flag.
  EXPECT_EQ(encode(Bytes(16, 255), 2, 2, qu::ExportFormat::webp)[20], 0x30);
}

// The encoding library stops at 16383 px a side; a frame at the 16384 px limit is written all
// the same, in the same layout, and reads back exactly.
TEST(ExportWebp, FramesAtTheEdgeLimitAreWritten) {
  qt::TempDir dir;
  // Two frames exceed the library's side limit, one in width and one in height; the third sits
  // exactly on it.
  for (auto [w, h] : {std::pair{16384u, 3u}, std::pair{2u, 16384u}, std::pair{16383u, 2u}}) {
    Bytes px = qt::test_frame(w, h);
    // Every seventh pixel gets its own index modulo 256 as alpha (0, 7, 14 and on), giving many
    // more alpha values than the generator's four.
    for (size_t i = 3; i < px.size(); i += 4 * 7) px[i] = static_cast<uint8_t>(i / 4);
    const Bytes webp = encode(px, w, h, qu::ExportFormat::webp, 1);
    ASSERT_GT(webp.size(), 30u);
    EXPECT_EQ(qt::le32_at(webp, 4), webp.size() - 8);
    EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8X");
    EXPECT_EQ(webp[24] | webp[25] << 8 | webp[26] << 16, static_cast<int>(w - 1));
    EXPECT_EQ(webp[27] | webp[28] << 8 | webp[29] << 16, static_cast<int>(h - 1));
    EXPECT_EQ(std::string(webp.begin() + 30, webp.begin() + 34), "ICCP");
    const auto file = dir / "edge.webp";
    qt::write_bytes(file, webp);
    auto info = qt::run_tool({"/usr/bin/webpinfo", file.string()});
    EXPECT_EQ(info.exit_code, 0) << info.stdout_text;
    EXPECT_NE(info.stdout_text.find("Format: Lossless"), std::string::npos) << info.stdout_text;
    EXPECT_EQ(info.stdout_text.find("Errors detected"), std::string::npos);
    auto back = qu::decode_image_file(file, qu::ColorSpace::DisplayP3);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_TRUE(back->pixels == px) << w << "x" << h;
  }
}

TEST(ExportBmpTga, LayoutsAndRunPackets) {
  qt::TempDir dir;
  const Bytes bmp =
      encode(Bytes{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 0}, 3, 1, qu::ExportFormat::bmp);
  // Three pixels take 9 bytes, padded to 12 because BMP rows align to four bytes; with the 54-byte
  // header that makes 66.
  ASSERT_EQ(bmp.size(), 66u);
  EXPECT_EQ(qt::le32_at(bmp, 2), 66u);
  EXPECT_EQ(qt::le32_at(bmp, 10), 54u);
  EXPECT_EQ(qt::le16_at(bmp, 28), 24);
  // Pixels are stored as BGR. The third is transparent and flattens to black, and the last three
  // zeros are row padding.
  EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.end()), (Bytes{30, 20, 10, 60, 50, 40, 0, 0, 0, 0, 0, 0}));
  const auto file = dir / "a.bmp";
  qt::write_bytes(file, encode(qt::test_frame(5, 4), 5, 4, qu::ExportFormat::bmp));
  EXPECT_EQ(identify(file, "%m %w %h"), "BMP3 5 4");

  const Bytes p = {1, 2, 3, 4}, q = {5, 6, 7, 8}, r = {9, 9, 9, 9};
  auto tga_body = [](const Bytes& px, uint32_t w) {
    Bytes t = qu::encode_export_image(px, w, 1, qu::ExportFormat::tga, std::nullopt, 0).value();
    // Type 10 is run-length true colour at 32 bits a pixel; descriptor 0x28 means eight alpha bits
    // and a top-left origin.
    EXPECT_EQ(t[2], 10);
    EXPECT_EQ(t[16], 32);
    EXPECT_EQ(t[17], 0x28);
    return Bytes(t.begin() + 18, t.end());
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes o;
    for (auto& x : parts) o.insert(o.end(), x.begin(), x.end());
    return o;
  };
  const Bytes P = {3, 2, 1, 4}, Q = {7, 6, 5, 8}, R = {9, 9, 9, 9};  // BGRA
  // The high bit of a packet header marks a run and the low seven bits hold the count minus one,
  // so 0x83 is a run of four.
  EXPECT_EQ(tga_body(cat({p, p, p, p}), 4), cat({{0x83}, P}));
  EXPECT_EQ(tga_body(cat({p, q, r}), 3), cat({{0x80}, P, {0x01}, Q, R}));
  // The exact packet split is pinned, not just the decoded pixels: the repeated Q is a raw packet
  // of one followed by a run packet of one.
  EXPECT_EQ(tga_body(cat({p, q, q}), 3), cat({{0x80}, P, {0x00}, Q, {0x80}, Q}));
  Bytes long_run;
  for (int i = 0; i < 130; ++i) long_run.insert(long_run.end(), p.begin(), p.end());
  // A packet holds at most 128 pixels, so 130 equal ones become a run of 128 (0xFF) and a run of 2
  // (0x81).
  EXPECT_EQ(tga_body(long_run, 130), cat({{0xFF}, P, {0x81}, P}));
  qt::write_bytes(dir / "a.tga", encode(qt::test_frame(9, 4), 9, 4, qu::ExportFormat::tga));
  EXPECT_EQ(identify(dir / "a.tga", "%w %h"), "9 4");
  // The decoder reads our TGA back (by its extension) unchanged for an sRGB frame.
  auto back = qu::decode_image_file(dir / "a.tga", qu::ColorSpace::Srgb);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->pixels, qt::test_frame(9, 4));
}

TEST(ExportExr, TiledLinearPremultiplied) {
  qt::TempDir dir;
  const Bytes px = {128, 128, 128, 255, 255, 0, 0, 128};
  const auto file = dir / "a.exr";
  qt::write_bytes(file, encode(px, 2, 1, qu::ExportFormat::exr));
  const std::string h = qt::run_tool({"/usr/bin/exrheader", file.string()}).stdout_text;
  for (const char* want :
       {"compression (type compression): run-length", "lineOrder (type lineOrder): random y",
        "single level", "file format version: 2, flags 0x200", "tile size 64 by 64 pixels",
        "A, 32-bit floating-point, sampling 1 1, plinear",
        "B, 32-bit floating-point, sampling 1 1\n", "dataWindow (type box2i): (0 0) - (1 0)",
        "pixelAspectRatio (type float): 1"}) {
    EXPECT_NE(h.find(want), std::string::npos) << want << "\n" << h;
  }
  Imf::InputFile in(file.c_str());
  float v[2][4] = {};
  Imf::FrameBuffer fb;
  const char* names[4] = {"R", "G", "B", "A"};
  for (int c = 0; c < 4; ++c) {
    // The strides describe v: 16 bytes to the next pixel's four floats, 32 to the next row of two
    // pixels. Each channel starts at its own float within the first pixel.
    fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&v[0][c]), 16, 32));
  }
  in.setFrameBuffer(fb);
  in.readPixels(0, 0);
  // sRGB 128 is about 0.21586 in linear light. The second pixel is full red at alpha 128, so its
  // stored red is 1 times 128/255, or 0.50196, the same as its alpha.
  EXPECT_NEAR(v[0][0], 0.21586f, 1e-5);
  EXPECT_NEAR(v[0][2], 0.21586f, 1e-5);
  EXPECT_EQ(v[0][3], 1.0f);
  EXPECT_NEAR(v[1][0], 0.50196f, 1e-5);
  EXPECT_EQ(v[1][1], 0.0f);
  EXPECT_NEAR(v[1][3], 0.50196f, 1e-5);
}

TEST(ExportExr, SeveralTileRowsDecodeBack) {
  qt::TempDir dir;
  // With 64-pixel tiles, 70 x 130 needs two columns and three rows, the last ones only 6 pixels
  // wide and 2 high.
  Bytes px = qt::test_frame(70, 130);
  // Opaque alpha makes premultiplication a no-op, so the tolerance of 1 only has to cover the trip
  // through linear light.
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  qt::write_bytes(dir / "b.exr", encode(px, 70, 130, qu::ExportFormat::exr));
  auto back = qu::decode_image_file(dir / "b.exr", qu::ColorSpace::Srgb);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->pixels.size(), px.size());
  for (size_t i = 0; i < px.size(); ++i) ASSERT_NEAR(back->pixels[i], px[i], 1) << i;
  // A Display P3 frame is converted to sRGB before the samples are made.
  Bytes p3 = px, converted = px;
  // The check runs through TGA, whose pixels can be compared exactly: encoding with colour space 1
  // and decoding as sRGB must equal a direct conversion from 1 to 0.
  ASSERT_TRUE(qu::convert_rgba_between_color_spaces(converted, 1, 0));
  qt::write_bytes(dir / "c.tga", encode(p3, 70, 130, qu::ExportFormat::tga, 1));
  EXPECT_EQ(qu::decode_image_file(dir / "c.tga", qu::ColorSpace::Srgb)->pixels, converted);
}
