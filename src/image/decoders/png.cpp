// PNG (libpng).
#include "image/decoders/decoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <png.h>
#include <zlib.h>

namespace quorvane::image::decoders {
namespace {

struct PngCtx {
  std::span<const uint8_t> data;
  size_t pos = 0;
  char error[256] = {0};
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytep scratch = nullptr;  // the row buffer of a check, freed with the reader
};

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* c = static_cast<PngCtx*>(png_get_io_ptr(png));
  if (c->data.size() - c->pos < n) png_error(png, "unexpected end of file");
  std::memcpy(out, c->data.data() + c->pos, n);
  c->pos += n;
}
void png_on_error(png_structp png, png_const_charp msg) {
  auto* c = static_cast<PngCtx*>(png_get_error_ptr(png));
  std::snprintf(c->error, sizeof c->error, "%s", msg);
  png_longjmp(png, 1);
}
void png_on_warning(png_structp, png_const_charp) {}

bool png_read_header(PngCtx* c) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_set_read_fn(c->png, c, png_read_mem);
  png_set_user_limits(c->png, 0x7fffffff, 0x7fffffff);
  png_read_info(c->png, c->info);
  return true;
}

// Decodes into `rows`, one pointer a row; with `rows` null every row (of every interlace
// pass) is read into one scratch row and dropped, which checks the stream without keeping it.
bool png_read_pixels(PngCtx* c, png_bytepp rows) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_structp png = c->png;
  png_infop info = c->info;
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) && depth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (rows != nullptr) {
    png_read_image(png, rows);
    return true;
  }
  // Sized once the transforms are set; kept in the context, so the reader frees it after a
  // longjmp too.
  png_bytep scratch = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
  c->scratch = scratch;
  const uint32_t height = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < height; ++y) png_read_row(png, scratch, nullptr);
  }
  return true;
}

// Inflates a zlib stream of at most `limit` bytes; nothing when it is corrupt or larger.
std::optional<Bytes> inflate_profile(std::span<const uint8_t> packed, uint64_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  Bytes out;
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < limit) {
    const size_t at = out.size();
    out.resize(static_cast<size_t>(std::min<uint64_t>(limit, at + 65536)));
    z.next_out = out.data() + at;
    z.avail_out = static_cast<uInt>(out.size() - at);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// The profile of the first iCCP chunk before the image data: keyword, NUL, compression
// method 0, then the zlib-compressed profile. A chunk that cannot be read carries no profile.
Profile read_png_iccp(std::span<const uint8_t> b) {
  size_t at = 8;
  while (b.size() >= at + 8) {
    const uint32_t len = be32(&b[at]);
    const std::string_view type(reinterpret_cast<const char*>(&b[at + 4]), 4);
    if (type == "IDAT" || type == "IEND" || b.size() - at - 8 < len) break;
    if (type == "iCCP") {
      const std::span<const uint8_t> data = b.subspan(at + 8, len);
      const auto nul = std::find(data.begin(), data.end(), uint8_t{0});
      const size_t name_len = static_cast<size_t>(nul - data.begin());
      if (name_len == 0 || name_len > 79 || data.size() < name_len + 2 || data[name_len + 1] != 0) {
        return Profile{};
      }
      return inflate_profile(data.subspan(name_len + 2), kPngMetadataLimit);
    }
    at += 12 + size_t{len};
  }
  return Profile{};
}

class PngDecoder final : public Decoder {
public:
  ~PngDecoder() override {
    if (c_.png && c_.scratch) png_free(c_.png, c_.scratch);
    if (c_.png) png_destroy_read_struct(&c_.png, c_.info ? &c_.info : nullptr, nullptr);
  }
  Result<void> open(std::span<const uint8_t> data) {
    c_.data = data;
    c_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c_, png_on_error, png_on_warning);
    if (!c_.png) return cannot_decode("cannot create PNG reader");
    c_.info = png_create_info_struct(c_.png);
    if (!c_.info) return cannot_decode("cannot create PNG reader");
    if (!png_read_header(&c_)) return cannot_decode(c_.error);
    width = png_get_image_width(c_.png, c_.info);
    height = png_get_image_height(c_.png, c_.info);
    native_bytes_per_pixel = png_get_bit_depth(c_.png, c_.info) == 16 ? 8 : 4;
    return {};
  }
  // Read from the chunk itself: libpng drops a profile whose colour model does not suit the
  // image, which would leave such pixels unconverted instead of refused.
  Result<Profile> icc() override { return read_png_iccp(c_.data); }
  Result<Bytes> decode() override {
    Bytes out(uint64_t{width} * height * 4);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = out.data() + uint64_t{y} * width * 4;
    if (!png_read_pixels(&c_, rows.data())) return cannot_decode(c_.error);
    return out;
  }
  Result<void> check() override {
    if (!png_read_pixels(&c_, nullptr)) return cannot_decode(c_.error);
    return {};
  }

private:
  PngCtx c_;
};

// The chunks before the image data as the PNG reader takes them, with the decoder's own
// settings: what it refuses there (a header of invalid values, a critical chunk whose checksum
// fails) is refused as metadata, before any decoder is made. Nothing when it reads them.
std::optional<std::string> png_header_refusal(std::span<const uint8_t> data) {
  PngCtx c;
  c.data = data;
  c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, png_on_error, png_on_warning);
  if (!c.png) return "cannot create PNG reader";
  c.info = png_create_info_struct(c.png);
  std::optional<std::string> refused;
  if (!c.info) {
    refused = "cannot create PNG reader";
  } else if (!png_read_header(&c)) {
    refused = c.error;
  }
  png_destroy_read_struct(&c.png, c.info ? &c.info : nullptr, nullptr);
  return refused;
}

}  // namespace

Result<std::optional<Cicp>> read_png_cicp(std::span<const uint8_t> b) {
  static constexpr uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() < 8 || std::memcmp(b.data(), kSig, 8) != 0) {
    return fail("Invalid PNG metadata: invalid PNG signature");
  }
  std::optional<Cicp> cicp;
  uint64_t used = 0;
  size_t at = 8;
  bool first = true;
  while (true) {
    if (b.size() - at < 8) return fail("Invalid PNG metadata: unexpected end of file");
    const uint32_t len = be32(&b[at]);
    const std::string_view type(reinterpret_cast<const char*>(&b[at + 4]), 4);
    if (len > 0x7FFFFFFFu) return fail("Invalid PNG metadata: chunk length out of range");
    if (first && type != "IHDR") return fail("Invalid PNG metadata: IHDR chunk missing");
    first = false;
    if (type == "IDAT" || type == "IEND") break;
    used += len;
    if (used > kPngMetadataLimit) return fail("Invalid PNG metadata: memory limit exceeded");
    if (b.size() - at - 8 < uint64_t{len} + 4) {
      return fail("Invalid PNG metadata: unexpected end of file");
    }
    if (type == "cICP") {
      if (len != 4) return fail("Invalid PNG metadata: invalid cICP chunk length");
      const uint8_t* d = &b[at + 8];
      cicp = Cicp{d[0], d[1], d[2], d[3]};
    }
    at += 12 + size_t{len};
  }
  if (auto refused = png_header_refusal(b)) return fail("Invalid PNG metadata: " + *refused);
  return cicp;
}

Result<std::unique_ptr<Decoder>> open_png_decoder(std::span<const uint8_t> data) {
  auto d = std::make_unique<PngDecoder>();
  if (auto r = d->open(data); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
