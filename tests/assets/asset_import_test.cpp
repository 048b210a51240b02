/*
 * Checks what the import calls accept, what they record about a file and with which message they
 * refuse it. The helpers at the top build files byte by byte or through libpng, so that a case can
 * be cut, damaged or patched at a known place. The tests pass these to the plain store, the image,
 * SVG and environment imports, or the typed import that chooses by file name. After a refusal,
 * several tests also look into the map, since a refused file must leave no entry behind. Accepted
 * pictures are in places decoded again, to show that import and decode agree.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <string>

#include "assets/asset_decode.h"
#include "assets/asset_fixtures.h"
#include "assets/asset_import.h"
#include "image/color_management.h"
#include "image/image_export_codec.h"

// fontconfig keeps allocations of its once-built, process-wide configuration (SVG parsing
// builds it) that the leak checker cannot see as reachable.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its plain C name, so it has to stay outside the namespaces.
  // Leaks whose allocation stack passes through the named library are then not reported.
  return "leak:libfontconfig.so\n";
}

namespace quorvane::assets {
namespace {

using testing::png_bytes;
using testing::text_bytes;

// Builds a file that has a signature and nothing else of use: each int is cut to its low byte and
// `pad` zero bytes follow, so only the first bytes can decide the format.
std::vector<uint8_t> bytes_of(std::initializer_list<int> head, size_t pad = 32) {
  std::vector<uint8_t> out;
  for (int b : head) out.push_back(static_cast<uint8_t>(b));
  out.resize(out.size() + pad, 0);
  return out;
}

// The CRC-32 that PNG chunks carry, computed bit by bit: it starts with all bits set and is
// inverted at the end. Without a matching value a reader may refuse a chunk for its checksum and
// never reach the check under test.
uint32_t crc32_of(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    crc ^= b;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG that holds only its header (and an empty IDAT): enough for the size probe.
std::vector<uint8_t> png_header_only(uint32_t w, uint32_t h) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Writes one chunk: length, type, data, CRC, with both numbers in big-endian order. The length
  // counts the data alone, so the 13 bytes of IHDR give 0, 0, 0, 13.
  auto chunk = [&](const char* type, std::vector<uint8_t> data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int s : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(n >> s));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    // The CRC covers the type and the data but not the length, which is why those two are first
    // joined in `body`.
    const uint32_t crc = crc32_of(body);
    for (int s : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(crc >> s));
  };
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {w, h}) {
    for (int s : {24, 16, 8, 0}) ihdr.push_back(static_cast<uint8_t>(v >> s));
  }
  // 8 bits per sample, colour type 6 (RGBA), then the standard compression and filter methods and
  // no interlacing. With the two sizes this makes the 13 bytes that IHDR must have.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {});
  return out;
}

// A complete PNG written by libpng: every sample `value`, any depth, colour type and
// interlacing (1-bit grey keeps a large image small).
std::vector<uint8_t> png_written(uint32_t w, uint32_t h, int depth, int color, bool interlaced,
                                 uint8_t value = 0x5A) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng passes its output on in pieces; each one is appended to `out`, which reaches the
  // callback as the io pointer.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, w, h, depth, color, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A palette image needs its table before the pixel data. The samples are then indices: the
  // default 0x5A = 90 selects the colour (90, 165, 45).
  if (color == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    png_set_PLTE(png, info, palette.data(), 256);
  }
  png_write_info(png, info);
  // Returns 7 for Adam7 and 1 without interlacing. libpng picks the pixels of each pass itself, so
  // the loop below has to hand over all full-width rows again in every pass.
  const int passes = png_set_interlace_handling(png);
  const uint64_t channels = color == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                            : color == PNG_COLOR_TYPE_RGB        ? 3
                            : color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                 : 1;
  // Bits are rounded up to whole bytes: 33 pixels of 1-bit grey need (33 + 7) / 8 = 5 bytes.
  // `value` fills bytes, so a 16-bit sample becomes 0x5A5A and 1-bit pixels follow its bit
  // pattern.
  std::vector<png_byte> row((uint64_t{w} * channels * depth + 7) / 8, value);
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A Radiance header without pixels: all the environment checks read.
std::vector<uint8_t> hdr_header(uint32_t w, uint32_t h) {
  return text_bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " +
                    std::to_string(w) + "\n");
}

// The checks depend on this exact text: the 2:1 shape gives the expected raster size, and the
// length and the id are compared with its bytes.
const char* kSvg100x50 = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">)"
                         R"(<rect width="100" height="50" fill="#ff0000"/></svg>)";

TEST(AssetImport, SignatureTableDecidesAcceptedAndRefusedFormats) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  // The Radiance case is a complete file and still refused: environments have their own import,
  // and the plain store does not take them.
  const Case cases[] = {
      {bytes_of({'D', 'D', 'S', ' '}), "Unsupported image format: Dds"},
      {bytes_of({0, 0, 1, 0}), "Unsupported image format: Ico"},
      {testing::hdr_bytes(4, 2), "Unsupported image format: Hdr"},
      {bytes_of({'q', 'o', 'i', 'f'}), "Unsupported image format: Qoi"},
      {bytes_of({'P', '6'}), "Unsupported image format: Pnm"},
      {bytes_of({0x76, 0x2F, 0x31, 0x01}), "Unsupported image format: OpenExr"},
      {bytes_of({0, 0, 0, 0x1C, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}),
       "Unsupported image format: Avif"},
      {bytes_of({'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'}), "Unsupported image format: Farbfeld"},
      {text_bytes("just some text"), "Unrecognised image format"},
  };
  AssetStore store = new_asset_store();
  for (const Case& c : cases) {
    auto r = store_asset_bytes(store, c.bytes, "file.bin");
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // The signature and 4 zero bytes are enough to be recognised as PNG, but there is no IHDR to
  // read. The failure therefore comes from the size probe and not from the signature table.
  auto truncated =
      store_asset_bytes(store, bytes_of({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 4), "t.png");
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().starts_with("Couldn't read image dimensions: "));
  EXPECT_TRUE(store.lock_map("p").value()->empty());

  auto png = store_asset_bytes(store, png_bytes(7, 3), "ok.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mime, "image/png");
  EXPECT_EQ(png->width, 7u);
  EXPECT_EQ(png->height, 3u);
  // The recorded length is that of the bytes handed in, so a PNG is kept as it came and not
  // encoded anew.
  EXPECT_EQ(png->byteLen, png_bytes(7, 3).size());
}

TEST(AssetImport, SizeComesFromTheHeaderAndTheLimitAppliesAfterProbing) {
  AssetStore store = new_asset_store();
  // 8192 * 8192 = 67108864 pixels is exactly the limit and passes; 8193 * 8192 = 67117056 is over
  // it.
  auto ok =
      store_asset_bytes(store, png_written(8192, 8192, 1, PNG_COLOR_TYPE_GRAY, false), "big.png");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->width, 8192u);
  // This file has no pixel data at all. Getting the limit message rather than a decode error shows
  // that the size is judged before any pixels are decoded.
  auto over = store_asset_bytes(store, png_header_only(8193, 8192), "bigger.png");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Image dimensions exceed the 67 megapixel decode limit");
}

// A file cut off or damaged after a readable header would be stored and then skipped by
// every render: the import decodes it through and refuses it with the decoder's reason.
TEST(AssetImport, CutOffOrDamagedRasterIsRefusedAtImport) {
  auto encoded = [](image::ExportFormat f) {
    std::vector<uint8_t> px(uint64_t{96} * 64 * 4);
    // Varied values keep the encoders from shrinking the picture to almost nothing, so that a cut
    // has pixel data to remove.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + i / 389);
    return *image::encode_export_image(px, 96, 64, f, 90, 0);
  };
  auto cut = [](std::vector<uint8_t> b, size_t keep_percent) {
    b.resize(b.size() * keep_percent / 100);
    return b;
  };
  auto damaged = [](std::vector<uint8_t> b) {
    // XOR with a nonzero value changes every byte it touches, so the file keeps its length and has
    // wrong content in the middle.
    for (size_t i = b.size() / 2; i < b.size() / 2 + 48; ++i) b[i] ^= 0x5A;
    return b;
  };
  const std::vector<uint8_t> rgba = png_written(96, 64, 8, PNG_COLOR_TYPE_RGB_ALPHA, false);
  const std::vector<uint8_t> adam7 = png_written(96, 64, 16, PNG_COLOR_TYPE_GRAY, true);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"png rgba", rgba, true},
      {"png interlaced grey 16", adam7, true},
      {"png interlaced palette", png_written(33, 17, 8, PNG_COLOR_TYPE_PALETTE, true), true},
      {"png grey 1 bit", png_written(33, 17, 1, PNG_COLOR_TYPE_GRAY, false), true},
      {"png cut off", cut(rgba, 60), false},
      {"png interlaced cut off", cut(adam7, 60), false},
      {"png damaged", damaged(rgba), false},
      {"webp cut off", cut(encoded(image::ExportFormat::webp), 60), false},
      {"bmp cut off", cut(encoded(image::ExportFormat::bmp), 60), false},
      // libjpeg would finish a cut-off scan in grey (with a warning); the decoder refuses it.
      {"jpeg cut off", cut(encoded(image::ExportFormat::jpeg), 60), false},
  };
  // A new store for each case, so that an empty map after a refusal speaks for this case alone.
  for (const Case& c : cases) {
    AssetStore store = new_asset_store();
    auto r = store_asset_bytes(store, c.bytes, "picture");
    EXPECT_EQ(r.has_value(), c.accepted) << c.name << ": " << (r ? "" : r.error());
    if (r) {
      EXPECT_TRUE(get_decoded_asset_image(store, r->assetId)) << c.name;
    } else {
      EXPECT_TRUE(r.error().starts_with("Cannot decode image: ")) << c.name << ": " << r.error();
      EXPECT_TRUE(store.lock_map("p").value()->empty()) << c.name;
    }
  }
}

// What the image layer's decode refuses (colour information, an edge above its limit) would be
// stored and then fail every render of the layer: the image import refuses it with the
// decode's own message. The plain store (model textures, relink checks) keeps such bytes.
TEST(AssetImport, WhatTheLayerDecodeRefusesIsRefusedByTheImageImport) {
  std::vector<uint8_t> px(uint64_t{8} * 6 * 4, 200);
  auto encoded = [&](image::ExportFormat f) {
    return *image::encode_export_image(px, 8, 6, f, 90, 1);  // carries the Display P3 profile
  };
  // The embedded profile with `value` written at `offset` of its header.
  auto profile_patched = [](std::vector<uint8_t> b, size_t offset, std::string_view value) {
    const auto fixed = image::fixed_sdr_icc_profile_bytes(1);
    // The search key is the first 40 bytes of the profile, which takes in both patched fields: the
    // colour model at 16 and the ICC signature at 36. It can only match where the file holds the
    // profile uncompressed.
    auto at = std::search(b.begin(), b.end(), fixed.begin(), fixed.begin() + 40);
    EXPECT_NE(at, b.end());
    // Four bytes replace four, so the lengths stored around the profile stay right. A failed
    // search has already been reported above, and the file is then returned unchanged.
    if (at != b.end()) std::copy(value.begin(), value.end(), at + static_cast<ptrdiff_t>(offset));
    return b;
  };
  // The PNG's cICP chunk with other code points, its CRC made anew.
  auto cicp_patched = [](std::vector<uint8_t> b, std::vector<uint8_t> values) {
    const std::string_view type = "cICP";
    auto at = std::search(b.begin(), b.end(), type.begin(), type.end());
    EXPECT_NE(at, b.end());
    if (at == b.end()) return b;
    // `at` points to the chunk type, so the four code points start at +4 and the CRC at +8.
    std::copy(values.begin(), values.end(), at + 4);
    const uint32_t crc = crc32_of(std::vector<uint8_t>(at, at + 8));
    // The shifts run 24, 16, 8, 0, which puts the highest byte first. With the old CRC the chunk
    // could be refused as damaged instead of for its colour encoding.
    for (int i = 0; i < 4; ++i) at[8 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;  // empty: accepted
  };
  const std::string model = "Unsupported image ICC colour model";
  const std::string malformed = "Malformed or unsupported image ICC profile";
  // 16384 and 16385 sit on either side of the edge limit, and the last case shows that height is
  // held to it as well as width.
  const Case cases[] = {
      {"jpeg with the Display P3 profile", encoded(image::ExportFormat::jpeg), ""},
      {"jpeg with a CMYK profile", profile_patched(encoded(image::ExportFormat::jpeg), 16, "CMYK"),
       model},
      {"jpeg with a malformed profile",
       profile_patched(encoded(image::ExportFormat::jpeg), 36, "xxxx"), malformed},
      {"webp with a CMYK profile", profile_patched(encoded(image::ExportFormat::webp), 16, "CMYK"),
       model},
      {"tiff with a CMYK profile", profile_patched(encoded(image::ExportFormat::tiff), 16, "CMYK"),
       model},
      {"png with Display P3 cICP", encoded(image::ExportFormat::png), ""},
      {"png with an HDR cICP", cicp_patched(encoded(image::ExportFormat::png), {9, 16, 0, 1}),
       "Unsupported PNG cICP colour encoding; only SDR sRGB and Display P3 RGB are supported"},
      {"png 16384 wide", png_written(16384, 1, 1, PNG_COLOR_TYPE_GRAY, false), ""},
      {"png 16385 wide", png_written(16385, 1, 1, PNG_COLOR_TYPE_GRAY, false),
       "Image dimensions exceed maximum edge of 16384 px"},
      {"png 16385 high", png_written(2, 16385, 1, PNG_COLOR_TYPE_GRAY, false),
       "Image dimensions exceed maximum edge of 16384 px"},
  };
  for (const Case& c : cases) {
    AssetStore store = new_asset_store();
    // The plain store has to take every case, including those that the image import refuses below.
    EXPECT_TRUE(store_asset_bytes(store, c.bytes, "stored")) << c.name;
    // Starts again with an empty store; otherwise the entry stored above would break the check
    // that a refused import leaves nothing behind.
    store = new_asset_store();
    auto r = import_image_asset_bytes(store, c.bytes, "picture");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // What the import accepted must also give a frame, or the layer would fail later with a file
      // that looked fine.
      auto decoded = try_decode_asset_image(store, r->assetId, image::ColorSpace::DisplayP3);
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
      EXPECT_TRUE(decoded->has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_TRUE(store.lock_map("p").value()->empty()) << c.name;
  }
}

TEST(AssetImport, SvgIsRasterisedByStoreAndKeptByTheSvgImport) {
  AssetStore store = new_asset_store();
  auto raster = store_asset_bytes(store, text_bytes(kSvg100x50), "logo.svg");
  ASSERT_TRUE(raster) << raster.error();
  EXPECT_EQ(raster->mime, "image/png");
  EXPECT_EQ(raster->filename, "logo.svg");
  // The longer side is scaled to 1024: 100 x 50 grows by 10.24 to 1024 x 512. The name stays
  // "logo.svg" although the stored bytes are now a PNG.
  EXPECT_EQ(raster->width, 1024u);
  EXPECT_EQ(raster->height, 512u);

  auto svg = import_svg_asset(store, text_bytes(kSvg100x50), "logo.svg");
  ASSERT_TRUE(svg) << svg.error();
  EXPECT_EQ(svg->mime, "image/svg+xml");
  // Unlike the raster above, this entry keeps the size written in the document, the length of the
  // original text and an id made from that text.
  EXPECT_EQ(svg->width, 100u);
  EXPECT_EQ(svg->height, 50u);
  EXPECT_EQ(svg->byteLen, std::string_view(kSvg100x50).size());
  EXPECT_EQ(svg->assetId, asset_id_for_digest(text_bytes(kSvg100x50)));

  // Content decides: SVG text under another name is an SVG; PNG bytes named .svg are not.
  EXPECT_TRUE(import_svg_asset(store, text_bytes(kSvg100x50), "drawing.txt"));
  const std::string refused = "Unsupported SVG asset; use an .svg file";
  EXPECT_EQ(import_svg_asset(store, png_bytes(2, 2), "logo.svg").error(), refused);
  // The typed import goes by the name, so ".svg" leads to the SVG import and its refusal. The
  // plain store below ignores the name and stores the PNG.
  EXPECT_EQ(import_typed_asset_bytes(store, "id", png_bytes(2, 2), "logo.svg").error(), refused);
  EXPECT_EQ(store_asset_bytes(store, png_bytes(2, 2), "logo.svg")->mime, "image/png");

  auto tiny = import_svg_asset(
      store,
      text_bytes(R"(<svg xmlns="http://www.w3.org/2000/svg" width="0.4" height="0.4"></svg>)"),
      "tiny.svg");
  ASSERT_TRUE(tiny) << tiny.error();
  // A size of 0.4 must not be recorded as 0, so each side is at least 1.
  EXPECT_EQ(tiny->width, 1u);
  EXPECT_EQ(tiny->height, 1u);
  auto bad = import_svg_asset(store, text_bytes("<svg <<<"), "bad.svg");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Couldn't parse SVG: ")) << bad.error();
}

TEST(AssetImport, EnvironmentChecksRunInOrder) {
  struct Case {
    uint32_t w, h;
    std::string name;
    std::string error;  // empty: accepted
  };
  // 4096 x 2048 is the inclusive limit, and a square passes as landscape, so only width < height
  // is refused. The last two names fail because the final extension is "gz" and because ".hdr"
  // counts as a name without an extension.
  const Case cases[] = {
      {4096, 2048, "sky.hdr", ""},
      {2048, 2048, "Sky.HDR", ""},
      {64, 32, "cut.hdr", "Environment pixel data is truncated"},
      {4097, 2048, "sky.hdr", "Environment exceeds the 4096x2048 limit"},
      {4096, 2049, "sky.hdr", "Environment exceeds the 4096x2048 limit"},
      {1024, 2048, "sky.hdr", "Environment must use a landscape equirectangular orientation"},
      {64, 32, "sky.hdr.gz", "Unsupported environment format; use a Radiance .hdr file"},
      {64, 32, ".hdr", "Unsupported environment format; use a Radiance .hdr file"},
  };
  AssetStore store = new_asset_store();
  for (const Case& c : cases) {
    // Accepted sizes come with all their pixels; the cut file lacks its last one.
    const bool cut = c.name == "cut.hdr";
    // The refused sizes carry a header without pixels. Their messages name the size, shape or name
    // and not truncation, so those checks come before the one for missing pixels.
    std::vector<uint8_t> bytes =
        c.error.empty() || cut ? testing::hdr_bytes(c.w, c.h) : hdr_header(c.w, c.h);
    if (cut) bytes.resize(bytes.size() - 4);
    auto r = import_environment_asset(store, std::move(bytes), c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << " " << r.error();
      EXPECT_EQ(r->mime, "image/vnd.radiance");
      EXPECT_EQ(r->width, c.w);
    } else {
      ASSERT_FALSE(r) << c.w << "x" << c.h;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto garbage = import_environment_asset(store, text_bytes("not radiance"), "sky.hdr");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("Couldn't read Radiance environment dimensions: "));

  // 64 MiB is accepted; one byte more is refused before the header is read.
  std::vector<uint8_t> limit = testing::hdr_bytes(64, 32);
  // 64 * 1024 * 1024 = 67108864. The zeros follow a complete 64 x 32 picture, so the import also
  // has to accept extra bytes after the last pixel.
  limit.resize(67108864, 0);
  EXPECT_TRUE(import_environment_asset(store, limit, "big.hdr"));
  limit.push_back(0);
  EXPECT_EQ(import_environment_asset(store, std::move(limit), "big.hdr").error(),
            "Environment is too large; Radiance payloads are limited to 64 MiB");
}

TEST(AssetImport, TypedImportRoutesByNameAndReplaces) {
  AssetStore store = new_asset_store();
  ASSERT_TRUE(import_typed_asset_bytes(store, "id", png_bytes(2, 2), "a.png"));
  // Two arbitrary bytes are accepted as a model: the type comes from the extension, in any letter
  // case, and the content is not checked here. The entry replaces the PNG stored under the same
  // id.
  auto model = import_typed_asset_bytes(store, "id", {0xde, 0xad}, "chair.GLB");
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->mime, "model/gltf-binary");
  // Models have no pixel size, so it is recorded as 0 and must not be used as a divisor.
  EXPECT_EQ(model->width, 0u);
  EXPECT_EQ(asset_store_get(store, "id")->mime, "model/gltf-binary");

  auto env = import_typed_asset_bytes(store, "env", testing::hdr_bytes(8, 4), "sky.hdr");
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->mime, "image/vnd.radiance");
  auto svg = import_typed_asset_bytes(store, "svg", text_bytes(kSvg100x50), "logo.SVG");
  ASSERT_TRUE(svg) << svg.error();
  EXPECT_EQ(svg->mime, "image/svg+xml");
  // SVG content under another name is rasterised but keeps the caller's id.
  auto raster = import_typed_asset_bytes(store, "caller-id", text_bytes(kSvg100x50), "logo.txt");
  ASSERT_TRUE(raster) << raster.error();
  // The plain store picks the id itself, while here the caller's id has to survive even though the
  // content is turned into a PNG.
  EXPECT_EQ(raster->assetId, "caller-id");
  EXPECT_EQ(raster->mime, "image/png");
}

TEST(AssetImport, FileNameExtensionAndModelMime) {
  // The extension comes back in its original case, so callers have to compare without regard to
  // case, as the model lookup does for "x.OBJ".
  EXPECT_EQ(file_name_extension("Sky.HDR"), "HDR");
  // Only the last path part counts: the dot in "dir.d" is no extension. A name that merely starts
  // with its dot has none either.
  EXPECT_EQ(file_name_extension("dir.d/sky"), std::nullopt);
  EXPECT_EQ(file_name_extension(".hdr"), std::nullopt);
  EXPECT_EQ(file_name_extension(".."), std::nullopt);
  EXPECT_EQ(file_name_extension("a.tar.gz"), "gz");
  EXPECT_EQ(model_mime_for_filename("scene.gltf"), "model/gltf+json");
  EXPECT_EQ(model_mime_for_filename("x.OBJ"), "model/obj");
  // An unknown model extension gives an empty result and not a general type, so the caller can
  // tell that the file is no model.
  EXPECT_EQ(model_mime_for_filename("x.fbx"), std::nullopt);
}

}  // namespace
}  // namespace quorvane::assets
