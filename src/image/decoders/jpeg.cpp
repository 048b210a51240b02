// JPEG (libjpeg-turbo).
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

#include <jpeglib.h>

namespace quorvane::utils::decoders {
namespace {

struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {0};
};
void jpeg_on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  longjmp(e->jump, 1);
}
void jpeg_on_message(j_common_ptr, int) {}

bool jpeg_header(jpeg_decompress_struct* d, JpegErr* e, std::span<const uint8_t> data) {
  if (setjmp(e->jump)) return false;
  jpeg_create_decompress(d);
  jpeg_mem_src(d, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_save_markers(d, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(d, TRUE);
  return true;
}
bool jpeg_icc(jpeg_decompress_struct* d, JpegErr* e, JOCTET** data, unsigned* len) {
  if (setjmp(e->jump)) return false;
  if (!jpeg_read_icc_profile(d, data, len)) {
    *data = nullptr;
    *len = 0;
  }
  return true;
}
// Rows asked of the reader in one call.
constexpr uint32_t kJpegBatchRows = 16;

// RGB(A) is decoded straight into `out`, several rows a call; CMYK goes through `cmyk_rows`.
bool jpeg_pixels(jpeg_decompress_struct* d, JpegErr* e, uint8_t* out, uint8_t* cmyk_rows) {
  if (setjmp(e->jump)) return false;
  const bool cmyk = d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK;
  d->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(d);
  const size_t stride = size_t{d->output_width} * 4;
  const bool inverted = d->saw_Adobe_marker;
  JSAMPROW rows[kJpegBatchRows];
  while (d->output_scanline < d->output_height) {
    const uint32_t y0 = d->output_scanline;
    const uint32_t n = std::min(kJpegBatchRows, d->output_height - y0);
    for (uint32_t i = 0; i < n; ++i) {
      rows[i] = (cmyk ? cmyk_rows : out + stride * y0) + stride * i;
    }
    const uint32_t got = jpeg_read_scanlines(d, rows, n);
    if (!cmyk) continue;
    for (uint32_t i = 0; i < got; ++i) {
      const uint8_t* row = rows[i];
      uint8_t* dst = out + stride * (y0 + i);
      for (size_t x = 0; x < d->output_width; ++x) {
        int c = row[x * 4], m = row[x * 4 + 1], yy = row[x * 4 + 2], k = row[x * 4 + 3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          yy = 255 - yy;
          k = 255 - k;
        }
        dst[x * 4] = static_cast<uint8_t>((c * k + 127) / 255);
        dst[x * 4 + 1] = static_cast<uint8_t>((m * k + 127) / 255);
        dst[x * 4 + 2] = static_cast<uint8_t>((yy * k + 127) / 255);
        dst[x * 4 + 3] = 255;
      }
    }
  }
  jpeg_finish_decompress(d);
  return true;
}

class JpegDecoder final : public Decoder {
public:
  ~JpegDecoder() override {
    if (created_) jpeg_destroy_decompress(&d_);
  }
  Result<void> open(std::span<const uint8_t> data) {
    d_.err = jpeg_std_error(&e_.mgr);
    e_.mgr.error_exit = jpeg_on_error;
    e_.mgr.emit_message = jpeg_on_message;
    created_ = true;
    if (!jpeg_header(&d_, &e_, data)) return cannot_decode(e_.text);
    width = d_.image_width;
    height = d_.image_height;
    return {};
  }
  Result<Profile> icc() override {
    JOCTET* data = nullptr;
    unsigned len = 0;
    if (!jpeg_icc(&d_, &e_, &data, &len))
      return fail("Invalid image ICC metadata: " + std::string(e_.text));
    if (data == nullptr) return Profile{};
    Bytes p(data, data + len);
    std::free(data);
    return Profile(std::move(p));
  }
  Result<Bytes> decode() override {
    Bytes out(uint64_t{width} * height * 4);
    const bool cmyk_source = d_.jpeg_color_space == JCS_CMYK || d_.jpeg_color_space == JCS_YCCK;
    Bytes cmyk(cmyk_source ? size_t{width} * 4 * std::min(kJpegBatchRows, height) : 0);
    if (!jpeg_pixels(&d_, &e_, out.data(), cmyk.data())) return cannot_decode(e_.text);
    return out;
  }

private:
  jpeg_decompress_struct d_{};
  JpegErr e_{};
  bool created_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_jpeg_decoder(std::span<const uint8_t> data) {
  auto d = std::make_unique<JpegDecoder>();
  if (auto r = d->open(data); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::utils::decoders
