// What a small file may ask of the decoders: the scans of a JPEG are bounded, and the working
// memory a decoder needs beside the frame (a JPEG's coefficient buffer, a WebP animation's
// canvases) counts against the allocation limit, so a hostile file of a few hundred bytes can
// neither keep a decoder busy for minutes nor make it allocate past the limit.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/encode.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "image/image_decode.h"
#include "image/image_fixtures.h"

namespace {

namespace qu = quorvane::image;
using Bytes = std::vector<uint8_t>;

// A progressive JPEG of w x h pixels, grey or (with 3 components) YCbCr without chroma
// subsampling, in two scans: the DC coefficients, then the first approximation of the first
// component's AC coefficients at a point transform of 10 bits, which leaves them all zero, so
// that scan is a few end-of-band runs.
Bytes progressive_jpeg(uint32_t w, uint32_t h, int components = 1) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &out, &len);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  for (int i = 0; i < components; ++i) {
    c.comp_info[i].h_samp_factor = 1;
    c.comp_info[i].v_samp_factor = 1;
  }
  const jpeg_scan_info scans[2] = {{components, {0, 1, 2, 0}, 0, 0, 0, 0},
                                   {1, {0, 0, 0, 0}, 1, 63, 0, 10}};
  c.scan_info = scans;
  c.num_scans = 2;
  jpeg_start_compress(&c, TRUE);
  Bytes row(size_t{w} * components);
  for (uint32_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>((x * 7 + y * 3) & 255);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes b(out, out + len);
  std::free(out);
  return b;
}

// The file with its last scan (SOS segment and entropy-coded data) repeated `extra` more times
// before the end marker. The decoder takes a repeated scan as a bogus progression, a warning,
// and decodes it over the whole image again.
Bytes with_last_scan_repeated(const Bytes& jpg, size_t extra) {
  size_t last_sos = 0;
  for (size_t i = 2; i + 1 < jpg.size(); ++i) {
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) last_sos = i;
  }
  const size_t eoi = jpg.size() - 2;
  EXPECT_NE(last_sos, 0u);
  EXPECT_EQ(jpg[eoi], 0xFF);
  EXPECT_EQ(jpg[eoi + 1], 0xD9);
  const Bytes scan(jpg.begin() + static_cast<std::ptrdiff_t>(last_sos),
                   jpg.begin() + static_cast<std::ptrdiff_t>(eoi));
  Bytes out(jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(eoi));
  for (size_t k = 0; k < extra; ++k) out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The bytes of `jpg` with the frame header's height and width replaced.
Bytes with_frame_size(Bytes jpg, uint16_t w, uint16_t h) {
  for (size_t i = 2; i + 8 < jpg.size(); ++i) {
    if (jpg[i] == 0xFF && (jpg[i + 1] == 0xC0 || jpg[i + 1] == 0xC2)) {
      jpg[i + 5] = static_cast<uint8_t>(h >> 8);
      jpg[i + 6] = static_cast<uint8_t>(h);
      jpg[i + 7] = static_cast<uint8_t>(w >> 8);
      jpg[i + 8] = static_cast<uint8_t>(w);
      return jpg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpg;
}

void put_le(Bytes& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_riff_chunk(Bytes& out, const char* fourcc, const Bytes& data) {
  out.insert(out.end(), fourcc, fourcc + 4);
  put_le(out, static_cast<uint32_t>(data.size()), 4);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

// An animated WebP whose canvas is cw x ch and whose one frame is a red 1 x 1 pixel at the
// top left: about a hundred bytes whatever the canvas size.
Bytes animated_webp(uint32_t cw, uint32_t ch) {
  const uint8_t red[4] = {255, 0, 0, 255};
  uint8_t* encoded = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(red, 1, 1, 4, &encoded);
  EXPECT_GT(size, 20u);
  uint32_t vp8l_size = 0;
  std::memcpy(&vp8l_size, encoded + 16, 4);  // "RIFF" size "WEBP" "VP8L" size data
  const Bytes vp8l(encoded + 20, encoded + 20 + vp8l_size);
  WebPFree(encoded);
  Bytes vp8x = {0x02, 0, 0, 0};  // animation
  put_le(vp8x, cw - 1, 3);
  put_le(vp8x, ch - 1, 3);
  const Bytes anim = {0, 0, 0, 0, 0, 0};  // background colour, loop count
  Bytes anmf;
  for (uint32_t v : {0u, 0u, 0u, 0u, 100u}) put_le(anmf, v, 3);  // x, y, w - 1, h - 1, duration
  anmf.push_back(0);
  put_riff_chunk(anmf, "VP8L", vp8l);
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  put_riff_chunk(out, "VP8X", vp8x);
  put_riff_chunk(out, "ANIM", anim);
  put_riff_chunk(out, "ANMF", anmf);
  const uint32_t riff_size = static_cast<uint32_t>(out.size() - 8);
  std::memcpy(&out[4], &riff_size, 4);
  return out;
}

}  // namespace

TEST(ImageDecodeLimits, JpegScanCountIsBounded) {
  const Bytes base = progressive_jpeg(16, 16);
  struct Case {
    size_t extra;
    bool decodes;
  };
  for (const Case& c : {Case{0, true}, Case{498, true}, Case{499, false}, Case{3000, false}}) {
    const Bytes jpg = with_last_scan_repeated(base, c.extra);
    auto r = qu::decode_image_with_limits(jpg, {qu::ImageFormat::Jpeg}, qu::ColorSpace::Srgb);
    if (c.decodes) {
      ASSERT_TRUE(r) << c.extra << ": " << r.error();
      EXPECT_EQ(r->width, 16u);
      EXPECT_EQ(r->height, 16u);
    } else {
      ASSERT_FALSE(r) << c.extra;
      EXPECT_EQ(r.error(), "Cannot decode image: progressive JPEG has more than 500 scans");
    }
  }
}

TEST(ImageDecodeLimits, JpegCoefficientBufferCountsAgainstTheAllocationLimit) {
  // A file of several scans holds 128 bytes a block of each component beside the 4-byte
  // frame: at 16384 x 4096 three full-resolution components need 640 MiB, past the 512 MiB
  // limit. The header claims that size over the data of a 16 x 16 picture.
  const Bytes three = with_frame_size(progressive_jpeg(16, 16, 3), 16384, 4096);
  auto refused = qu::decode_image_with_limits(three, {qu::ImageFormat::Jpeg}, qu::ColorSpace::Srgb);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot decode image: Memory limit exceeded");
  // Within the limit: the small pictures themselves.
  for (int components : {1, 3}) {
    auto r = qu::decode_image_with_limits(progressive_jpeg(16, 16, components),
                                          {qu::ImageFormat::Jpeg}, qu::ColorSpace::Srgb);
    ASSERT_TRUE(r) << components << ": " << r.error();
    EXPECT_EQ(r->pixels.size(), 16u * 16u * 4u);
  }
}

TEST(ImageDecodeLimits, WebpAnimationCanvasesCountAgainstTheAllocationLimit) {
  // The library composes an animation on two canvases of 4 bytes a pixel and the first frame
  // is copied out: at 16384 x 4096 that is 768 MiB, past the 512 MiB limit, for one pixel of
  // frame data.
  auto refused = qu::decode_image_with_limits(animated_webp(16384, 4096), {qu::ImageFormat::WebP},
                                              qu::ColorSpace::Srgb);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot decode image: Memory limit exceeded");
  auto small = qu::decode_image_with_limits(animated_webp(16384, 3), {qu::ImageFormat::WebP},
                                            qu::ColorSpace::Srgb);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width, 16384u);
  EXPECT_EQ(small->height, 3u);
  EXPECT_EQ(Bytes(small->pixels.begin(), small->pixels.begin() + 8),
            (Bytes{255, 0, 0, 255, 0, 0, 0, 0}));
}
