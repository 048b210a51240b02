// JPEG (libjpeg-turbo).
#include "image/decoders/decoder.h"

#include <algorithm>
#include <bit>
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

// Needs jpeglib.h ahead of it.
#include <jerror.h>

namespace quorvane::image::decoders {
namespace {

struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {0};
  bool input_ended = false;
};
void jpeg_on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  longjmp(e->jump, 1);
}
// Warnings are dropped, but for one: the file ended and the decoder then needed more of the
// pixel data than it holds. The library would paint the rest of the picture grey and carry
// on, so a cut-off file would load as if whole. A file that only lacks its end marker, or a
// progressive file that ends between two scans, needs no data it does not hold and still
// decodes.
void jpeg_on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
    e->input_ended = true;
  } else if (cinfo->err->msg_code == JWRN_HIT_MARKER && e->input_ended) {
    std::snprintf(e->text, sizeof e->text, "JPEG pixel data is truncated");
    longjmp(e->jump, 1);
  }
}

// Scans a progressive file may hold. Every scan is decoded over the whole image, and a scan of
// a few bytes (end-of-band runs, or a scan repeated, which the library only warns about) can
// cost milliseconds, so a small file of many scans could keep the decoder busy for minutes.
// Real files have about ten; 500 is the bound libjpeg-turbo's own TurboJPEG API offers.
constexpr int kJpegMaxScans = 500;

// Called by the library as it reads its input: refuses the scan after the last allowed one.
void jpeg_on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kJpegMaxScans) return;
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  std::snprintf(e->text, sizeof e->text, "progressive JPEG has more than %d scans", kJpegMaxScans);
  longjmp(e->jump, 1);
}

bool jpeg_header(jpeg_decompress_struct* d, JpegErr* e, std::span<const uint8_t> data,
                 jpeg_progress_mgr* progress, bool* multiple_scans) {
  if (setjmp(e->jump)) return false;
  jpeg_create_decompress(d);
  d->progress = progress;
  jpeg_mem_src(d, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_save_markers(d, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(d, TRUE);
  *multiple_scans = jpeg_has_multiple_scans(d);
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
// One row of CMYK (Adobe's inverted samples when `inverted`) to opaque RGBA. A pixel is
// read and written as one word.
void cmyk_row_to_rgba(const uint8_t* src, uint8_t* dst, size_t width, bool inverted) {
  static_assert(std::endian::native == std::endian::little);
  const uint32_t flip = inverted ? 0 : 0xFFFFFFFFu;  // 255 - v for each sample
  for (const uint8_t* end = src + width * 4; src != end; src += 4, dst += 4) {
    uint32_t v;
    std::memcpy(&v, src, 4);
    v ^= flip;
    const uint32_t c = v & 0xFF, m = (v >> 8) & 0xFF, y = (v >> 16) & 0xFF, k = v >> 24;
    const uint32_t rgba = (c * k + 127) / 255 | ((m * k + 127) / 255) << 8 |
                          ((y * k + 127) / 255) << 16 | 0xFF000000u;
    std::memcpy(dst, &rgba, 4);
  }
}

// Rows asked of the reader in one call.
constexpr uint32_t kJpegBatchRows = 16;

// RGB(A) is decoded straight into `out`, several rows a call; CMYK goes through `cmyk_rows`.
// Without `whole`, `out` holds one batch of rows, which every call overwrites.
bool jpeg_pixels(jpeg_decompress_struct* d, JpegErr* e, uint8_t* out, uint8_t* cmyk_rows,
                 bool whole = true) {
  if (setjmp(e->jump)) return false;
  const bool cmyk = d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK;
  d->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(d);
  const size_t stride = size_t{d->output_width} * 4;
  const bool inverted = d->saw_Adobe_marker;
  JSAMPROW rows[kJpegBatchRows];
  while (d->output_scanline < d->output_height) {
    const uint32_t y0 = whole ? d->output_scanline : 0;
    const uint32_t n = std::min(kJpegBatchRows, d->output_height - d->output_scanline);
    for (uint32_t i = 0; i < n; ++i) {
      rows[i] = (cmyk ? cmyk_rows : out + stride * y0) + stride * i;
    }
    const uint32_t got = jpeg_read_scanlines(d, rows, n);
    if (!cmyk) continue;
    for (uint32_t i = 0; i < got; ++i) {
      cmyk_row_to_rgba(rows[i], out + stride * (y0 + i), d->output_width, inverted);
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
    progress_.progress_monitor = jpeg_on_progress;
    created_ = true;
    bool multiple_scans = false;
    if (!jpeg_header(&d_, &e_, data, &progress_, &multiple_scans)) return cannot_decode(e_.text);
    width = d_.image_width;
    height = d_.image_height;
    // A file of several scans (progressive, or components in scans of their own) is decoded
    // through a coefficient buffer of the whole image, 128 bytes a block of each component,
    // held beside the frame.
    if (multiple_scans) {
      for (int c = 0; c < d_.num_components; ++c) {
        const jpeg_component_info& comp = d_.comp_info[c];
        const auto round_up = [](uint64_t v, uint64_t m) {
          return m == 0 ? v : (v + m - 1) / m * m;
        };
        coefficient_bytes_ += round_up(comp.width_in_blocks, comp.h_samp_factor) *
                              round_up(comp.height_in_blocks, comp.v_samp_factor) * sizeof(JBLOCK);
      }
    }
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
    if (uint64_t{width} * height * 4 + coefficient_bytes_ > kDecodeAllocationLimit) {
      return cannot_decode("Memory limit exceeded");
    }
    Bytes out(uint64_t{width} * height * 4);
    const bool cmyk_source = d_.jpeg_color_space == JCS_CMYK || d_.jpeg_color_space == JCS_YCCK;
    Bytes cmyk(cmyk_source ? size_t{width} * 4 * std::min(kJpegBatchRows, height) : 0);
    if (!jpeg_pixels(&d_, &e_, out.data(), cmyk.data())) return cannot_decode(e_.text);
    return out;
  }
  Result<void> check() override {
    if (uint64_t{width} * height * 4 + coefficient_bytes_ > kDecodeAllocationLimit) {
      return cannot_decode("Memory limit exceeded");
    }
    const size_t batch = size_t{width} * 4 * std::min(kJpegBatchRows, height);
    const bool cmyk_source = d_.jpeg_color_space == JCS_CMYK || d_.jpeg_color_space == JCS_YCCK;
    Bytes rows(batch);
    Bytes cmyk(cmyk_source ? batch : 0);
    if (!jpeg_pixels(&d_, &e_, rows.data(), cmyk.data(), false)) return cannot_decode(e_.text);
    return {};
  }

private:
  jpeg_decompress_struct d_{};
  JpegErr e_{};
  jpeg_progress_mgr progress_{};
  uint64_t coefficient_bytes_ = 0;
  bool created_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_jpeg_decoder(std::span<const uint8_t> data) {
  auto d = std::make_unique<JpegDecoder>();
  if (auto r = d->open(data); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
