/*
 * Turns encoded image bytes or an image file into an RGBA8 frame, converted to a requested colour
 * space on the main paths. A format is settled from a signature, an extension or a hint;
 * make_decoder then builds the matching Decoder, whose open step parses the header and sets the
 * size. decode_known reads metadata, opens the decoder, checks limits, fetches the ICC profile,
 * decodes and then converts, and that order matters because later steps rely on state left by
 * earlier ones. Decoders keep views of the input between open and decode, so the input must
 * outlive them. Library errors arrive through longjmp, callbacks, return codes or exceptions and
 * are turned into the error strings of std::expected.
 */
#include "utils/image_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include <gif_lib.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <ImathBox.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfThreading.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
// stb_image reads this when it is included, so it has to be defined above the include. It refuses
// an image with a side above 16777216.
#define STBI_MAX_DIMENSIONS (1 << 24)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace quorvane::utils {

using Bytes = std::vector<uint8_t>;
using Profile = std::optional<Bytes>;
template <class T>
using Result = std::expected<T, std::string>;

namespace {

// std::unexpected converts to a Result of whatever value type, so one helper serves functions that
// return bytes, profiles or decoders.
std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}
std::unexpected<std::string> cannot_decode(std::string_view why) {
  return fail("Cannot decode image: " + std::string(why));
}

// The length test comes first so that memcmp stays inside the span: looking for "WEBP" at 8 needs
// at least 12 bytes. A signature that contains a zero byte must come with an explicit length, or
// the string_view ends at that byte.
bool starts_with(std::span<const uint8_t> b, std::string_view sig, size_t at = 0) {
  if (b.size() < at + sig.size()) return false;
  return std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more shifted by
// 24 would not fit. Bytes 00 00 00 0D give 13. The caller must have checked that four bytes are
// there.
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
// Bytes 34 12 give 0x1234. The caller guarantees two readable bytes.
uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint8_t float_to_u8(float v) {
  // Written as a negated test so that NaN, for which every comparison is false, also ends up as 0
  // and does not reach lround.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  // Here v lies strictly between 0 and 1, so the result fits a byte. 0.5 gives 127.5, which lround
  // takes away from zero to 128.
  return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// The bytes of an image: held in memory, or read at offsets from an open regular file (the
// formats whose readers seek, so a large file is never held whole).
struct ImageInput {
  // Stays empty when the input is a file; decoders that take a span can then not be used.
  std::span<const uint8_t> memory;
  // A value of 0 or more selects file reads. The descriptor is borrowed: whoever opened it closes
  // it, after the last read.
  int fd = -1;
  // Total length in both modes. For a file it is the length measured by the caller, so bytes
  // appended later are not read.
  uint64_t size = 0;

  static ImageInput of(std::span<const uint8_t> bytes) { return {bytes, -1, bytes.size()}; }
  // Copies up to `n` bytes from offset `at` into `out`: the count copied (short at the end of
  // the input), or -1 with errno set when the file cannot be read.
  int64_t read_at(uint64_t at, void* out, uint64_t n) const {
    // Testing this first also keeps size - at below from wrapping when a reader has sought past
    // the end.
    if (at >= size) return 0;
    n = std::min(n, size - at);
    if (fd < 0) {
      std::memcpy(out, memory.data() + at, n);
      return static_cast<int64_t>(n);
    }
    // pread may deliver less than asked, so the loop goes on until n bytes are in. It leaves the
    // descriptor's own offset alone, which lets each reader keep its own position.
    uint64_t done = 0;
    while (done < n) {
      const ssize_t k =
          ::pread(fd, static_cast<uint8_t*>(out) + done, n - done, static_cast<off_t>(at + done));
      // A signal that interrupts the call before data arrives is no failure; the same range is
      // asked for again.
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return -1;
      // The file has become shorter than size. The caller gets the short count and decides whether
      // that is an error.
      if (k == 0) break;
      done += static_cast<uint64_t>(k);
    }
    return static_cast<int64_t>(done);
  }
};

// Gives the name used in the message for formats without a decoder. The switch has no default, so
// a compiler can warn when an enumerator is added; the final return covers values outside the
// list.
std::string_view format_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png:
      return "Png";
    case ImageFormat::Jpeg:
      return "Jpeg";
    case ImageFormat::Gif:
      return "Gif";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Tiff:
      return "Tiff";
    case ImageFormat::Bmp:
      return "Bmp";
    case ImageFormat::Ico:
      return "Ico";
    case ImageFormat::Tga:
      return "Tga";
    case ImageFormat::Dds:
      return "Dds";
    case ImageFormat::Pnm:
      return "Pnm";
    case ImageFormat::Farbfeld:
      return "Farbfeld";
    case ImageFormat::Hdr:
      return "Hdr";
    case ImageFormat::OpenExr:
      return "OpenExr";
    case ImageFormat::Avif:
      return "Avif";
    case ImageFormat::Qoi:
      return "Qoi";
  }
  return "Unknown";
}

// ---------------------------------------------------------------------------------------
// PNG metadata: the chunks before the image data, for cICP.

struct Cicp {
  // The four bytes of the chunk in their stored order, which the brace initialiser in
  // read_png_cicp relies on.
  uint8_t primaries, transfer, matrix, full_range;
};

// Walks the chunks up to the first IDAT or IEND and gives an empty optional when no cICP is among
// them. A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC; the CRC is stepped
// over without being checked. Broken structure is an error even when the file has no cICP.
Result<std::optional<Cicp>> read_png_cicp(std::span<const uint8_t> b) {
  static constexpr uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() < 8 || std::memcmp(b.data(), kSig, 8) != 0) {
    return fail("Invalid PNG metadata: invalid PNG signature");
  }
  std::optional<Cicp> cicp;
  // Sums the declared lengths of the chunks before the image data, in 64 bits so that many large
  // lengths cannot wrap past the limit.
  uint64_t used = 0;
  size_t at = 8;
  bool first = true;
  while (true) {
    // The bounds check further down keeps `at` within the span, so this subtraction does not wrap.
    if (b.size() - at < 8) return fail("Invalid PNG metadata: unexpected end of file");
    const uint32_t len = be32(&b[at]);
    const std::string_view type(reinterpret_cast<const char*>(&b[at + 4]), 4);
    if (len > 0x7FFFFFFFu) return fail("Invalid PNG metadata: chunk length out of range");
    if (first && type != "IHDR") return fail("Invalid PNG metadata: IHDR chunk missing");
    first = false;
    // Leaves before the length of IDAT is compared with the remaining bytes, so image data that is
    // cut off is left for the pixel decoder to report.
    if (type == "IDAT" || type == "IEND") break;
    used += len;
    if (used > kPngMetadataLimit) return fail("Invalid PNG metadata: memory limit exceeded");
    // Data and CRC must both be present. The sum is made in 64 bits, and the 8 header bytes are
    // already known to exist.
    if (b.size() - at - 8 < uint64_t{len} + 4) {
      return fail("Invalid PNG metadata: unexpected end of file");
    }
    if (type == "cICP") {
      if (len != 4) return fail("Invalid PNG metadata: invalid cICP chunk length");
      const uint8_t* d = &b[at + 8];
      // With several cICP chunks the last one wins.
      cicp = Cicp{d[0], d[1], d[2], d[3]};
    }
    // 12 is length, type and CRC. An IHDR with 13 data bytes moves from 8 to 33.
    at += 12 + size_t{len};
  }
  return cicp;
}

// ---------------------------------------------------------------------------------------
// Decoders. Each opens the bytes and reports its size without decoding pixels; `decode`
// then produces RGBA8.

class Decoder {
public:
  // Decoders are destroyed through a pointer to this base, so the destructor must be virtual for
  // the library handles to be released.
  virtual ~Decoder() = default;
  // Set by a successful open and checked by callers before decode, which sizes its output from
  // them.
  uint32_t width = 0, height = 0;
  // Bytes a pixel of the decoder's own buffer, for the allocation limit.
  uint32_t native_bytes_per_pixel = 4;
  // The default says "no profile" and suits formats without one. TIFF keeps it too, because
  // decode_known reads that profile separately.
  virtual Result<Profile> icc() { return Profile{}; }
  // Gives width * height * 4 bytes, top row first, with straight alpha. Call it once, after open
  // has succeeded: the PNG, JPEG and GIF decoders consume their stream.
  virtual Result<Bytes> decode() = 0;
};

// --- PNG (libpng) ---------------------------------------------------------------------

struct PngCtx {
  std::span<const uint8_t> data;
  size_t pos = 0;
  // Holds the message here and not on the stack, so it survives the longjmp and can be read once
  // the failed call has returned false.
  char error[256] = {0};
  png_structp png = nullptr;
  png_infop info = nullptr;
};

// libpng expects exactly n bytes and has no notion of a short read, so running out of data must
// end in png_error, which does not return.
void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* c = static_cast<PngCtx*>(png_get_io_ptr(png));
  if (c->data.size() - c->pos < n) png_error(png, "unexpected end of file");
  std::memcpy(out, c->data.data() + c->pos, n);
  c->pos += n;
}
// libpng requires that this handler does not return. It saves the text, then jumps to the setjmp
// made by whichever of png_read_header and png_read_pixels is running.
void png_on_error(png_structp png, png_const_charp msg) {
  auto* c = static_cast<PngCtx*>(png_get_error_ptr(png));
  std::snprintf(c->error, sizeof c->error, "%s", msg);
  png_longjmp(png, 1);
}
// Swallows warnings; with a null handler libpng would print them to stderr.
void png_on_warning(png_structp, png_const_charp) {}

// The setjmp is valid only while this function is active, so reading is wrapped here and armed
// afresh in png_read_pixels. Neither function owns objects with destructors, since longjmp would
// skip them. On false the text is in c->error.
bool png_read_header(PngCtx* c) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_set_read_fn(c->png, c, png_read_mem);
  // Raises libpng's default limit of one million pixels a side, leaving the size decision to the
  // checks made by the callers.
  png_set_user_limits(c->png, 0x7fffffff, 0x7fffffff);
  png_read_info(c->png, c->info);
  return true;
}

// Asks libpng for transformations that bring each colour type and depth to 8-bit RGBA. `rows` must
// hold one pointer per image row, each to width * 4 writable bytes.
bool png_read_pixels(PngCtx* c, png_bytepp rows) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_structp png = c->png;
  png_infop info = c->info;
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  // Samples of 1, 2 or 4 bits are scaled, not only unpacked: a 1-bit value of 1 becomes 255.
  if ((color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) && depth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  // Turns a transparent colour or palette alpha into a real alpha channel.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // Scales with rounding where stripping would drop the low byte: the sample 255 of 65535 becomes
  // 1 and not 0.
  if (depth == 16) png_set_scale_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Adds an opaque alpha only where the row still has none, so RGBA images and those with tRNS
  // keep their own.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Has to be set before png_read_update_info fixes the row layout; png_read_image then runs the
  // passes of an interlaced image itself.
  png_set_interlace_handling(png);
  // From here on a row is width * 4 bytes, the spacing with which PngDecoder::decode set up the
  // row pointers.
  png_read_update_info(png, info);
  png_read_image(png, rows);
  return true;
}

class PngDecoder final : public Decoder {
public:
  ~PngDecoder() override {
    // Runs after a half-finished open as well: the info struct is passed only if it was created.
    if (c_.png) png_destroy_read_struct(&c_.png, c_.info ? &c_.info : nullptr, nullptr);
  }
  Result<void> open(std::span<const uint8_t> data) {
    c_.data = data;
    // libpng keeps the address of c_ for errors and reads, so this object must not move while the
    // reader exists. make_decoder and IcoDecoder hold it on the heap, where moving the owning
    // pointer does not change that address.
    c_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c_, png_on_error, png_on_warning);
    if (!c_.png) return cannot_decode("cannot create PNG reader");
    c_.info = png_create_info_struct(c_.png);
    if (!c_.info) return cannot_decode("cannot create PNG reader");
    if (!png_read_header(&c_)) return cannot_decode(c_.error);
    width = png_get_image_width(c_.png, c_.info);
    height = png_get_image_height(c_.png, c_.info);
    // Charges a 16-bit image 8 bytes a pixel against the allocation limit, although the output
    // needs 4.
    native_bytes_per_pixel = png_get_bit_depth(c_.png, c_.info) == 16 ? 8 : 4;
    return {};
  }
  Result<Profile> icc() override {
    png_charp name = nullptr;
    int method = 0;
    png_bytep data = nullptr;
    png_uint_32 len = 0;
    // The profile buffer belongs to libpng, so it is copied. Only chunks ahead of the image data
    // have been read at this point.
    if (png_get_iCCP(c_.png, c_.info, &name, &method, &data, &len) == PNG_INFO_iCCP && data) {
      return Profile(Bytes(data, data + len));
    }
    return Profile{};
  }
  Result<Bytes> decode() override {
    // The first factor is widened, so the product is made in 64 bits.
    Bytes out(uint64_t{width} * height * 4);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = out.data() + uint64_t{y} * width * 4;
    // Both vectors live in this frame and not in the one that longjmp unwinds, so they are
    // released normally on failure.
    if (!png_read_pixels(&c_, rows.data())) return cannot_decode(c_.error);
    return out;
  }

private:
  PngCtx c_;
};

// --- JPEG (libjpeg-turbo) -------------------------------------------------------------

struct JpegErr {
  // Must stay the first member: libjpeg knows only the address of mgr, and jpeg_on_error casts it
  // back to JpegErr.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {0};
};
// Replaces libjpeg's default handler, which ends the process. The message is formatted first,
// because the jump leaves the library call for good.
void jpeg_on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  longjmp(e->jump, 1);
}
// Drops warnings and traces. A damaged stream that libjpeg can continue from therefore still
// yields an image.
void jpeg_on_message(j_common_ptr, int) {}

// The jump target is armed before the decompressor is created, since creation can already raise an
// error.
bool jpeg_header(jpeg_decompress_struct* d, JpegErr* e, std::span<const uint8_t> data) {
  if (setjmp(e->jump)) return false;
  jpeg_create_decompress(d);
  jpeg_mem_src(d, data.data(), static_cast<unsigned long>(data.size()));
  // ICC profiles are carried in APP2 markers. Without this request ahead of jpeg_read_header they
  // would be discarded and jpeg_icc would find nothing.
  jpeg_save_markers(d, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(d, TRUE);
  return true;
}
// False means a library error. A missing profile is success with a null pointer, which
// JpegDecoder::icc turns into an empty Profile.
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
  // The jump target left by jpeg_header went stale when that function returned, so it is set
  // again.
  if (setjmp(e->jump)) return false;
  const bool cmyk = d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK;
  // libjpeg-turbo converts grey and YCbCr to RGBA itself and sets alpha to 255. It turns YCCK into
  // CMYK but does not turn CMYK into RGB, hence the loop below.
  d->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(d);
  const size_t stride = size_t{d->output_width} * 4;
  // With an Adobe marker the samples are taken as stored inverted, 255 meaning no ink. Others are
  // complemented so that both cases share one formula.
  const bool inverted = d->saw_Adobe_marker;
  JSAMPROW rows[kJpegBatchRows];
  while (d->output_scanline < d->output_height) {
    const uint32_t y0 = d->output_scanline;
    // The last batch may be smaller: 40 rows are asked for as 16, 16 and 8.
    const uint32_t n = std::min(kJpegBatchRows, d->output_height - y0);
    for (uint32_t i = 0; i < n; ++i) {
      // CMYK rows reuse the start of the scratch buffer for each batch, while RGBA rows point to
      // their final place at y0.
      rows[i] = (cmyk ? cmyk_rows : out + stride * y0) + stride * i;
    }
    // May deliver fewer rows than asked. Only `got` rows are converted, and the loop resumes from
    // output_scanline, which the library advances.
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
        // At this point c and k count light left after the ink, so their product is the red value.
        // 127 rounds to nearest: c 200 and k 128 give 25727 / 255 = 100.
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
    // d_ starts out zeroed, so destroying it is also fine when creation stopped early.
    if (created_) jpeg_destroy_decompress(&d_);
  }
  Result<void> open(std::span<const uint8_t> data) {
    // jpeg_std_error fills in the whole table, so the two own handlers have to be set after it.
    d_.err = jpeg_std_error(&e_.mgr);
    e_.mgr.error_exit = jpeg_on_error;
    e_.mgr.emit_message = jpeg_on_message;
    // Set ahead of jpeg_header, because a failure in there can leave memory that the destructor
    // must give back.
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
    // jpeg_read_icc_profile allocates the buffer with malloc and leaves freeing it to the caller.
    std::free(data);
    return Profile(std::move(p));
  }
  Result<Bytes> decode() override {
    Bytes out(uint64_t{width} * height * 4);
    const bool cmyk_source = d_.jpeg_color_space == JCS_CMYK || d_.jpeg_color_space == JCS_YCCK;
    // Room for one batch only. A CMYK image 100 pixels wide needs 100 * 4 * 16 = 6400 bytes; other
    // images leave it empty and jpeg_pixels does not touch it.
    Bytes cmyk(cmyk_source ? size_t{width} * 4 * std::min(kJpegBatchRows, height) : 0);
    if (!jpeg_pixels(&d_, &e_, out.data(), cmyk.data())) return cannot_decode(e_.text);
    return out;
  }

private:
  jpeg_decompress_struct d_{};
  JpegErr e_{};
  bool created_ = false;
};

// --- GIF (giflib): the first frame on the logical screen --------------------------------

struct GifSource {
  std::span<const uint8_t> data;
  size_t pos = 0;
};
// At the end of the data it returns a short count, which giflib treats as a failed read. pos does
// not pass the size, so the subtraction holds.
int gif_read(GifFileType* g, GifByteType* out, int n) {
  auto* s = static_cast<GifSource*>(g->UserData);
  const size_t k = std::min<size_t>(static_cast<size_t>(n), s->data.size() - s->pos);
  std::memcpy(out, s->data.data() + s->pos, k);
  s->pos += k;
  return static_cast<int>(k);
}

class GifDecoder final : public Decoder {
public:
  ~GifDecoder() override {
    if (g_) DGifCloseFile(g_, nullptr);
  }
  Result<void> open(std::span<const uint8_t> data) {
    src_.data = data;
    int err = 0;
    // giflib reads the header during this call and keeps the address of src_, so the data must be
    // set first and this object must stay in place.
    g_ = DGifOpen(&src_, gif_read, &err);
    if (!g_) return cannot_decode(GifErrorString(err) ? GifErrorString(err) : "invalid GIF");
    // The size is that of the logical screen, not of the first frame, which may be smaller, larger
    // or offset.
    width = static_cast<uint32_t>(std::max(0, g_->SWidth));
    height = static_cast<uint32_t>(std::max(0, g_->SHeight));
    return {};
  }
  Result<Bytes> decode() override {
    // Zero filling makes each pixel that the frame does not cover transparent.
    Bytes out(uint64_t{width} * height * 4, 0);
    // Colour indexes run from 0 to 255, so -1 matches none until a control extension names one.
    int transparent = -1;
    auto gif_error = [&] {
      const char* t = GifErrorString(g_->Error);
      return cannot_decode(t ? t : "invalid GIF");
    };
    GifRecordType type;
    // Extensions that precede the image set its transparent index. The function returns after the
    // first image, so later frames are not read.
    do {
      if (DGifGetRecordType(g_, &type) == GIF_ERROR) return gif_error();
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(g_, &code, &ext) == GIF_ERROR) return gif_error();
        while (ext != nullptr) {
          // ext[0] is the length of the block, bit 0 of ext[1] says whether a transparent index is
          // given, and ext[4] is that index.
          if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
          if (DGifGetExtensionNext(g_, &ext) == GIF_ERROR) return gif_error();
          // Further sub-blocks of the same extension must not be taken for another control block.
          code = 0;
        }
      } else if (type == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(g_) == GIF_ERROR) return gif_error();
        const GifImageDesc& d = g_->Image;
        // A colour map of the frame replaces the global one. Both may be absent, in which case the
        // pixels stay transparent.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : g_->SColorMap;
        // The callers' limits covered only the screen, so the size of the frame needs its own
        // check before the line buffer is allocated.
        if (d.Width <= 0 || d.Height <= 0 ||
            uint64_t(d.Width) * uint64_t(d.Height) > kMaxImagePixels) {
          return cannot_decode("invalid GIF frame size");
        }
        std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
        std::vector<int> order;
        // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4,
        // then 2, 6, then 1, 3, 5, 7, 9.
        if (d.Interlace) {
          static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
          for (int p = 0; p < 4; ++p) {
            for (int y = kStart[p]; y < d.Height; y += kStep[p]) order.push_back(y);
          }
        } else {
          for (int y = 0; y < d.Height; ++y) order.push_back(y);
        }
        for (int y : order) {
          // A line is read even if it lies off the screen, because the compressed stream can only
          // be taken in sequence. Clipping comes after.
          if (DGifGetLine(g_, line.data(), d.Width) == GIF_ERROR) return gif_error();
          // Computed in 64 bits, so a large offset plus the row cannot overflow before the range
          // test.
          const int64_t oy = int64_t{d.Top} + y;
          if (oy < 0 || oy >= height) continue;
          for (int x = 0; x < d.Width; ++x) {
            const int64_t ox = int64_t{d.Left} + x;
            if (ox < 0 || ox >= width) continue;
            const int idx = line[static_cast<size_t>(x)];
            // Skipped pixels keep their zero bytes: the transparent index, a missing map, or an
            // index beyond the map's end.
            if (idx == transparent || !map || idx >= map->ColorCount) continue;
            uint8_t* p = &out[(static_cast<uint64_t>(oy) * width + static_cast<uint64_t>(ox)) * 4];
            p[0] = map->Colors[idx].Red;
            p[1] = map->Colors[idx].Green;
            p[2] = map->Colors[idx].Blue;
            p[3] = 255;
          }
        }
        return out;
      }
    } while (type != TERMINATE_RECORD_TYPE);
    return cannot_decode("GIF holds no image");
  }

private:
  GifSource src_;
  GifFileType* g_ = nullptr;
};

// --- WebP (libwebp) ---------------------------------------------------------------------

class WebPDecoder final : public Decoder {
public:
  Result<void> open(std::span<const uint8_t> data) {
    data_ = data;
    WebPBitstreamFeatures f;
    // Parses the header only; broken pixel data shows up later, in decode.
    if (WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK) {
      return cannot_decode("invalid WebP data");
    }
    if (f.has_animation) animated_ = true;
    width = static_cast<uint32_t>(f.width);
    height = static_cast<uint32_t>(f.height);
    return {};
  }
  Result<Profile> icc() override {
    WebPData wd{data_.data(), data_.size()};
    // The profile sits in the container around the image, which only the demuxer reads. The
    // iterator and the demuxer each need their own release.
    WebPDemuxer* dmux = WebPDemux(&wd);
    if (!dmux) return fail(std::string("Invalid image ICC metadata: invalid WebP container"));
    Profile p;
    if (WebPDemuxGetI(dmux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) {
      WebPChunkIterator it;
      if (WebPDemuxGetChunk(dmux, "ICCP", 1, &it)) {
        // The chunk bytes are copied, so the profile no longer depends on the iterator.
        p = Bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
      }
    }
    WebPDemuxDelete(dmux);
    return p;
  }
  Result<Bytes> decode() override {
    if (animated_) return decode_first_frame();
    Bytes out(uint64_t{width} * height * 4);
    // The buffer size and the row stride go along so that libwebp can refuse a buffer too small
    // for the picture.
    if (!WebPDecodeRGBAInto(data_.data(), data_.size(), out.data(), out.size(),
                            static_cast<int>(width * 4))) {
      return cannot_decode("invalid WebP data");
    }
    return out;
  }

private:
  // An animation gives its first frame on the canvas.
  Result<Bytes> decode_first_frame() {
    WebPAnimDecoderOptions opts;
    // Writes the defaults, so it has to come before the fields below are set.
    if (!WebPAnimDecoderOptionsInit(&opts)) return cannot_decode("invalid WebP animation");
    // MODE_RGBA is the variant with straight alpha, as the other decoders give it.
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    WebPData wd{data_.data(), data_.size()};
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &opts);
    if (!dec) return cannot_decode("invalid WebP animation");
    uint8_t* frame = nullptr;
    int timestamp = 0;
    // Begins as a failure, so each outcome below leaves through the one place that deletes the
    // decoder.
    Result<Bytes> out = cannot_decode("invalid WebP animation");
    WebPAnimInfo info;
    // Comparing the canvas with the size from open guarantees that the frame holds the width *
    // height * 4 bytes copied next.
    if (WebPAnimDecoderGetInfo(dec, &info) && info.canvas_width == width &&
        info.canvas_height == height && WebPAnimDecoderGetNext(dec, &frame, &timestamp)) {
      // The frame belongs to the decoder and is gone after the delete, so it is copied first.
      out = Bytes(frame, frame + uint64_t{width} * height * 4);
    }
    WebPAnimDecoderDelete(dec);
    return out;
  }
  std::span<const uint8_t> data_;
  bool animated_ = false;
};

// --- TIFF (libtiff over the bytes in memory or the open file) ----------------------------

struct TiffMem {
  ImageInput in;
  uint64_t pos = 0;
  // Keeps the first message, since those that follow are often only consequences of it.
  std::string error;
};
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  const int64_t k = m->in.read_at(m->pos, buf, static_cast<uint64_t>(std::max<tmsize_t>(n, 0)));
  if (k < 0) {
    // Recorded ahead of libtiff's own report of the failed read, so the system's reason is the one
    // that reaches the caller.
    if (m->error.empty()) m->error = std::string("read error: ") + std::strerror(errno);
    return -1;
  }
  m->pos += static_cast<uint64_t>(k);
  return static_cast<tmsize_t>(k);
}
// Nothing is written to the input; the TIFF is opened for reading only.
tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
  return 0;
}
// A negative offset arrives as a large unsigned number and the addition wraps to the right place:
// position 100 with -20 gives 80. Seeking past the end is allowed, and read_at then returns 0
// bytes.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->in.size;
  m->pos = base + off;
  return m->pos;
}
// The memory or the descriptor belongs to the caller, so there is nothing to close.
int tiff_close(thandle_t) {
  return 0;
}
toff_t tiff_size(thandle_t h) {
  return static_cast<TiffMem*>(h)->in.size;
}
int tiff_map(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<TiffMem*>(h);
  if (m->in.fd >= 0) return 0;
  *base = const_cast<uint8_t*>(m->in.memory.data());
  *size = m->in.memory.size();
  return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}
// Returning 1 marks the error as handled, so libtiff does not also call its global handler. Text
// beyond 511 characters is cut.
int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<TiffMem*>(user);
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (m->error.empty()) m->error = (module ? std::string(module) + ": " : std::string()) + buf;
  return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// `mem` is both the handle for the I/O callbacks and the target of the error handler, so it must
// stay at its address and outlive the returned TIFF. The result is null on failure, with the
// reason in mem.error if libtiff gave one.
TIFF* open_tiff(TiffMem& mem, tmsize_t max_single_alloc) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_on_error, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_on_warning, &mem);
  // Makes libtiff fail on a tag or strip that claims more memory than this, where it would
  // otherwise try to allocate it.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, max_single_alloc);
  TIFF* t = TIFFClientOpenExt("image", "rm", &mem, tiff_read, tiff_write, tiff_seek, tiff_close,
                              tiff_size, tiff_map, tiff_unmap, opts);
  // The options are only needed while opening.
  TIFFOpenOptionsFree(opts);
  return t;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// The TIFF ICC profile from tag 34675 of the first directory.
Result<Profile> read_tiff_icc(const ImageInput& data) {
  // Declared ahead of `t`, so it is destroyed later: TIFFClose still calls back into it.
  TiffMem mem{data, 0, {}};
  // 256 << 20 is 268435456 bytes, the cap on a single allocation for this metadata pass.
  std::unique_ptr<TIFF, TiffCloser> t(open_tiff(mem, static_cast<tmsize_t>(256) << 20));
  if (!t) return fail("Invalid TIFF metadata: " + (mem.error.empty() ? "invalid TIFF" : mem.error));
  // Look at the directory entry's count before libtiff reads the value.
  uint32_t count = 0;
  void* value = nullptr;
  const TIFFField* field = TIFFFieldWithTag(t.get(), TIFFTAG_ICCPROFILE);
  if (field == nullptr) return Profile{};
  // A tag that is absent and a tag that cannot be read both give 0 here; a recorded error message
  // tells them apart.
  if (!TIFFGetField(t.get(), TIFFTAG_ICCPROFILE, &count, &value)) {
    if (!mem.error.empty()) return fail("Invalid TIFF ICC metadata: " + mem.error);
    return Profile{};
  }
  if (count > kTiffTagValueLimit)
    return fail(std::string("Invalid TIFF ICC metadata: tag value exceeds the 1 MiB limit"));
  if (value == nullptr) return fail(std::string("Invalid TIFF ICC profile: tag holds no bytes"));
  // The bytes belong to libtiff and vanish when `t` closes, so they are copied into the result.
  const auto* p = static_cast<const uint8_t*>(value);
  return Profile(Bytes(p, p + count));
}

class TiffDecoder final : public Decoder {
public:
  Result<void> open(const ImageInput& data) {
    // The address of mem_ is handed to libtiff in the next step, so it is filled in place first.
    mem_ = TiffMem{data, 0, {}};
    t_.reset(open_tiff(mem_, static_cast<tmsize_t>(kDecodeAllocationLimit)));
    if (!t_) return cannot_decode(mem_.error.empty() ? "invalid TIFF" : mem_.error);
    TIFFGetField(t_.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t_.get(), TIFFTAG_IMAGELENGTH, &height);
    uint16_t bits = 8, spp = 1;
    TIFFGetFieldDefaulted(t_.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t_.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    // Bits are rounded up to whole bytes. Four 16-bit samples count 8 bytes a pixel, while a
    // single 1-bit sample counts 1 and is raised to 4, the size of the output.
    native_bytes_per_pixel = std::max<uint32_t>(4, uint32_t{spp} * ((bits + 7u) / 8u));
    return {};
  }
  Result<Bytes> decode() override {
    TIFF* t = t_.get();
    Bytes out(uint64_t{width} * height * 4);
    uint16_t bits = 0, spp = 0, photo = 0, planar = 0, extra_count = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    // Straight 8-bit RGB(A) strips are read as they are: the RGBA interface would premultiply
    // unassociated alpha.
    if (bits == 8 && (spp == 3 || spp == 4) && photo == PHOTOMETRIC_RGB &&
        planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t) &&
        !(spp == 4 && extra_count == 1 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA)) {
      // Hands over the buffer already allocated; the strips are decoded straight into it.
      return read_rgb_strips(std::move(out), spp);
    }
    // The orientation argument puts the top row first, and the final 0 asks libtiff to carry on
    // after a decoding error in part of the image.
    if (!TIFFReadRGBAImageOriented(t, width, height, reinterpret_cast<uint32_t*>(out.data()),
                                   ORIENTATION_TOPLEFT, 0)) {
      return cannot_decode(mem_.error.empty() ? "unsupported TIFF layout" : mem_.error);
    }
    // TIFFReadRGBA packs ABGR in native order: bytes R, G, B, A on little-endian machines,
    // with associated alpha; give back straight alpha.
    for (size_t i = 0; i < out.size(); i += 4) {
      // Straight colour is c * 255 / a, rounded: with alpha 128, a stored 64 gives 16384 / 128 =
      // 128. The cap at 255 covers colour larger than its alpha. Alpha 0 cannot be divided by, and
      // 255 changes nothing.
      const unsigned a = out[i + 3];
      if (a != 0 && a != 255) {
        for (int c = 0; c < 3; ++c)
          out[i + c] = static_cast<uint8_t>(std::min(255u, (out[i + c] * 255u + a / 2) / a));
      }
    }
    return out;
  }

private:
  // Whole strips at a time, each decoded straight into its rows of the frame; RGB strips are
  // then widened to RGBA in place, from the last pixel back.
  Result<Bytes> read_rgb_strips(Bytes out, uint16_t spp) {
    TIFF* t = t_.get();
    uint32_t rows_per_strip = height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // A file with a single strip may give a huge row count or leave it at the default. Clamping to
    // the height makes the loop run once and keeps y0 from wrapping.
    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, height);
    const uint32_t strips = TIFFNumberOfStrips(t);
    for (uint32_t y0 = 0; y0 < height; y0 += rows_per_strip) {
      const uint32_t s = TIFFComputeStrip(t, y0, 0);
      // The last strip holds only the remaining rows: 100 rows in strips of 32 give 32, 32, 32 and
      // 4.
      const uint64_t pixels = uint64_t{std::min(rows_per_strip, height - y0)} * width;
      uint8_t* dst = &out[uint64_t{y0} * width * 4];
      const auto want = static_cast<tmsize_t>(pixels * spp);
      const tmsize_t got = s < strips ? TIFFReadEncodedStrip(t, s, dst, want) : -1;
      // Both a failed read and a strip that comes up short are errors, so no rows are left partly
      // filled.
      if (got < want) {
        return cannot_decode(mem_.error.empty() ? "invalid TIFF strip" : mem_.error);
      }
      if (spp == 4) continue;
      // Pixel i is read at 3i and written at 4i, so going backwards does not overwrite pixels
      // still to be read: pixel 1 reads bytes 3 to 5 and writes 4 to 7, leaving pixel 0 alone. The
      // three values are loaded first because the two ranges overlap for small i.
      for (uint64_t i = pixels; i-- > 0;) {
        const uint8_t r = dst[i * 3], g = dst[i * 3 + 1], b = dst[i * 3 + 2];
        dst[i * 4] = r;
        dst[i * 4 + 1] = g;
        dst[i * 4 + 2] = b;
        dst[i * 4 + 3] = 255;
      }
    }
    return out;
  }

  // Declared before t_ on purpose: members are destroyed in reverse, so the TIFF closes while its
  // callback data still exists.
  TiffMem mem_;
  std::unique_ptr<TIFF, TiffCloser> t_;
};

// --- BMP, TGA, PNM, Radiance HDR (stb_image) --------------------------------------------

class StbDecoder final : public Decoder {
public:
  Result<void> open(std::span<const uint8_t> data, bool is_hdr) {
    data_ = data;
    hdr_ = is_hdr;
    int w = 0, h = 0, comp = 0;
    // Only the header is parsed here. stb_image recognises the format itself, so BMP, TGA and HDR
    // share the call.
    if (!stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &comp)) {
      return cannot_decode(stbi_failure_reason() ? stbi_failure_reason() : "invalid image");
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    // An HDR image is first decoded to four floats a pixel, 16 bytes, and that is what counts
    // against the limit.
    native_bytes_per_pixel = is_hdr ? 16 : 4;
    return {};
  }
  Result<Bytes> decode() override {
    int w = 0, h = 0, comp = 0;
    Bytes out(uint64_t{width} * height * 4);
    if (hdr_) {
      float* f =
          stbi_loadf_from_memory(data_.data(), static_cast<int>(data_.size()), &w, &h, &comp, 4);
      if (!f) return cannot_decode(stbi_failure_reason());
      // Values of 1 and more become 255, so highlights beyond that are clipped.
      for (size_t i = 0; i < out.size(); ++i) out[i] = float_to_u8(f[i]);
      stbi_image_free(f);
    } else {
      uint8_t* p =
          stbi_load_from_memory(data_.data(), static_cast<int>(data_.size()), &w, &h, &comp, 4);
      if (!p) return cannot_decode(stbi_failure_reason());
      std::memcpy(out.data(), p, out.size());
      stbi_image_free(p);
    }
    if (uint32_t(w) != width || uint32_t(h) != height) return cannot_decode("image size changed");
    return out;
  }

private:
  std::span<const uint8_t> data_;
  bool hdr_ = false;
};

// --- PNM family (P1 to P7) ---------------------------------------------------------------

class PnmDecoder final : public Decoder {
public:
  // Parses the header and leaves pos_ at the first sample. P1 to P3 hold text samples, P4 to P6
  // binary ones, and P7 (PAM) names its fields by keyword.
  Result<void> open(std::span<const uint8_t> data) {
    d_ = data;
    if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '7') {
      return cannot_decode("invalid PNM header");
    }
    kind_ = data[1] - '0';
    pos_ = 2;
    if (kind_ == 7) {
      std::string line;
      uint64_t w = 0, h = 0;
      while (true) {
        auto tok = token();
        if (!tok) return cannot_decode("PAM header is truncated");
        if (*tok == "ENDHDR") break;
        // The tuple type is skipped to the end of its line, since the channel layout is taken from
        // DEPTH alone.
        if (*tok == "TUPLTYPE") {
          while (pos_ < d_.size() && d_[pos_] != '\n') ++pos_;
          continue;
        }
        auto v = number();
        if (!v) return cannot_decode("invalid PAM header");
        if (*tok == "WIDTH")
          w = *v;
        else if (*tok == "HEIGHT")
          h = *v;
        else if (*tok == "DEPTH")
          depth_ = static_cast<uint32_t>(*v);
        else if (*tok == "MAXVAL")
          maxval_ = static_cast<uint32_t>(*v);
        else
          return cannot_decode("invalid PAM header");
      }
      // Takes just the newline after ENDHDR. Skipping more white space could swallow samples that
      // happen to look like it.
      if (pos_ < d_.size() && d_[pos_] == '\n') ++pos_;
      if (depth_ < 1 || depth_ > 4) return cannot_decode("unsupported PAM depth");
      // Clamped and not cut down: 4294967297 would otherwise turn into 1 and pass as a tiny image.
      width = static_cast<uint32_t>(std::min<uint64_t>(w, 0xFFFFFFFF));
      height = static_cast<uint32_t>(std::min<uint64_t>(h, 0xFFFFFFFF));
    } else {
      // The two declarators are evaluated in order, so the width is read before the height.
      auto w = number(), h = number();
      if (!w || !h) return cannot_decode("invalid PNM header");
      width = static_cast<uint32_t>(std::min<uint64_t>(*w, 0xFFFFFFFF));
      height = static_cast<uint32_t>(std::min<uint64_t>(*h, 0xFFFFFFFF));
      depth_ = (kind_ == 3 || kind_ == 6) ? 3 : 1;
      if (kind_ == 1 || kind_ == 4) {
        // The bitmap kinds have no maximum in their header, so none may be read here.
        maxval_ = 1;
      } else {
        auto m = number();
        if (!m) return cannot_decode("invalid PNM header");
        maxval_ = static_cast<uint32_t>(*m);
      }
      if (kind_ >= 4) ++pos_;  // the single white-space byte before binary data
    }
    if (maxval_ < 1 || maxval_ > 65535) return cannot_decode("invalid PNM maximum value");
    native_bytes_per_pixel = std::max<uint32_t>(4, depth_ * (maxval_ > 255 ? 2 : 1));
    return {};
  }
  Result<Bytes> decode() override {
    Bytes out(uint64_t{width} * height * 4);
    const uint64_t n = uint64_t{width} * height;
    // Maps 0..maxval_ to 0..255 with rounding: with a maximum of 15, the sample 7 gives (1785 + 7)
    // / 15 = 119. Samples above the maximum count as the maximum.
    auto scale = [&](uint64_t v) -> uint8_t {
      if (v > maxval_) v = maxval_;
      return static_cast<uint8_t>((v * 255 + maxval_ / 2) / maxval_);
    };
    std::vector<uint8_t> s(depth_);
    for (uint64_t i = 0; i < n; ++i) {
      for (uint32_t c = 0; c < depth_; ++c) {
        uint64_t v = 0;
        // Packed bits, with each row padded to whole bytes, so the position is computed and pos_
        // stays put. At width 10 a row takes 2 bytes, and pixel x = 9, y = 1 is bit 6 of the byte
        // at pos_ + 3.
        if (kind_ == 4) {
          const uint64_t x = i % width, y = i / width;
          const uint64_t at = pos_ + y * ((uint64_t{width} + 7) / 8) + x / 8;
          if (at >= d_.size()) return cannot_decode("PNM data is truncated");
          // A set bit means black in this format, hence the inversion; scale turns 1 into 255.
          v = ((d_[at] >> (7 - x % 8)) & 1) ? 0 : 1;
        } else if (kind_ <= 3) {
          // Text bitmaps may run their digits together, so single characters are taken here;
          // number() would read 0110 as one value.
          if (kind_ == 1) {
            while (pos_ < d_.size() && d_[pos_] != '0' && d_[pos_] != '1') ++pos_;
            if (pos_ >= d_.size()) return cannot_decode("PNM data is truncated");
            v = d_[pos_++] == '1' ? 0 : 1;
          } else {
            auto t = number();
            if (!t) return cannot_decode("PNM data is truncated");
            v = *t;
          }
        } else if (maxval_ > 255) {
          // After the header pos_ can lie one past the end, and the min keeps the subtraction from
          // wrapping. 16-bit samples are stored high byte first.
          if (d_.size() - std::min<uint64_t>(pos_, d_.size()) < 2)
            return cannot_decode("PNM data is truncated");
          v = uint64_t{d_[pos_]} << 8 | d_[pos_ + 1];
          pos_ += 2;
        } else {
          if (pos_ >= d_.size()) return cannot_decode("PNM data is truncated");
          v = d_[pos_++];
        }
        s[c] = scale(v);
      }
      uint8_t* p = &out[i * 4];
      // One or two channels are grey, the second being alpha. The other depths are RGB, with a
      // fourth as alpha.
      if (depth_ <= 2) {
        p[0] = p[1] = p[2] = s[0];
        p[3] = depth_ == 2 ? s[1] : 255;
      } else {
        p[0] = s[0];
        p[1] = s[1];
        p[2] = s[2];
        p[3] = depth_ == 4 ? s[3] : 255;
      }
    }
    return out;
  }

private:
  // Treats a comment from # to the end of its line as white space. It stops on the newline, which
  // the next turn of the loop then skips.
  void skip_space() {
    while (pos_ < d_.size()) {
      if (d_[pos_] == '#') {
        while (pos_ < d_.size() && d_[pos_] != '\n') ++pos_;
      } else if (std::isspace(d_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
  }
  // Reads up to the next white space; an empty optional means that the data has ended.
  std::optional<std::string> token() {
    skip_space();
    std::string t;
    while (pos_ < d_.size() && !std::isspace(d_[pos_])) t.push_back(static_cast<char>(d_[pos_++]));
    if (t.empty()) return std::nullopt;
    return t;
  }
  // At most 12 digits are taken, which keeps the value far inside 64 bits; further digits stay
  // unread. An empty optional means that the next character is no digit or the data has ended.
  std::optional<uint64_t> number() {
    skip_space();
    uint64_t v = 0;
    size_t digits = 0;
    while (pos_ < d_.size() && std::isdigit(d_[pos_]) && digits < 12) {
      v = v * 10 + (d_[pos_++] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return v;
  }
  std::span<const uint8_t> d_;
  uint64_t pos_ = 0;
  int kind_ = 0;
  uint32_t depth_ = 1, maxval_ = 255;
};

// --- DDS: uncompressed masks and the BC1 to BC3 (DXT1, DXT3, DXT5) block formats ----------

class DdsDecoder final : public Decoder {
public:
  Result<void> open(std::span<const uint8_t> data) {
    // 128 is the 4-byte signature plus the 124-byte header, whose stored size is compared here. It
    // also covers the fixed offsets read below.
    if (data.size() < 128 || le32(&data[4]) != 124) return cannot_decode("invalid DDS header");
    d_ = data;
    height = le32(&data[12]);
    width = le32(&data[16]);
    const uint32_t pf_flags = le32(&data[80]);
    const std::string_view four(reinterpret_cast<const char*>(&data[84]), 4);
    // With this flag the four-character code chooses the block format; otherwise the pixels are
    // plain integers described by masks.
    if (pf_flags & 0x4) {
      if (four == "DXT1")
        kind_ = Kind::Bc1;
      else if (four == "DXT3")
        kind_ = Kind::Bc2;
      else if (four == "DXT5")
        kind_ = Kind::Bc3;
      else
        return cannot_decode("unsupported DDS format " + std::string(four));
    } else if (pf_flags & (0x40 | 0x20000)) {
      kind_ = Kind::Masks;
      bits_ = le32(&data[88]);
      if (bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32) {
        return cannot_decode("unsupported DDS pixel size");
      }
      for (int c = 0; c < 4; ++c) masks_[c] = le32(&data[92 + 4 * c]);
      // Without the flag the stored alpha mask is ignored, and a zero mask makes decode write 255.
      if (!(pf_flags & 0x1)) masks_[3] = 0;
      // Grey images give one mask, so it is reused for green and blue and the three channels come
      // out equal.
      if (pf_flags & 0x20000) masks_[1] = masks_[2] = masks_[0];
    } else {
      return cannot_decode("unsupported DDS pixel format");
    }
    return {};
  }
  Result<Bytes> decode() override {
    Bytes out(uint64_t{width} * height * 4);
    const uint8_t* p = d_.data() + 128;
    const uint64_t avail = d_.size() - 128;
    if (kind_ == Kind::Masks) {
      const uint32_t bpp = bits_ / 8;
      // Compares by dividing the available bytes, so no product of size and pixel width has to be
      // formed.
      if (avail / bpp < uint64_t{width} * height) return cannot_decode("DDS data is truncated");
      for (uint64_t i = 0; i < uint64_t{width} * height; ++i) {
        uint32_t v = 0;
        // Gathers the pixel with its lowest byte first, whatever the byte order of the machine.
        for (uint32_t k = 0; k < bpp; ++k) v |= uint32_t{p[i * bpp + k]} << (8 * k);
        for (int c = 0; c < 4; ++c) out[i * 4 + c] = masks_[c] ? extract(v, masks_[c]) : 255;
      }
      return out;
    }
    // Blocks cover 4 by 4 pixels and are rounded up: a width of 10 takes 3 blocks.
    const uint64_t bw = (uint64_t{width} + 3) / 4, bh = (uint64_t{height} + 3) / 4;
    // BC1 stores 8 bytes of colour. BC2 and BC3 put 8 bytes of alpha in front of it, hence b + 8
    // in the call below.
    const uint64_t block = kind_ == Kind::Bc1 ? 8 : 16;
    if (avail / block < bw * bh) return cannot_decode("DDS data is truncated");
    for (uint64_t by = 0; by < bh; ++by) {
      for (uint64_t bx = 0; bx < bw; ++bx) {
        const uint8_t* b = p + (by * bw + bx) * block;
        uint8_t px[16][4];
        // Has to run first: it writes all four channels, and the alpha of BC2 and BC3 is then laid
        // over it.
        decode_color(kind_ == Kind::Bc1 ? b : b + 8, kind_ == Kind::Bc1, px);
        if (kind_ == Kind::Bc2) {
          // Four bits of alpha a pixel, low half of the byte first; times 17 maps 15 to 255. Pixel
          // 3 takes the high half of byte 1.
          for (int i = 0; i < 16; ++i)
            px[i][3] = static_cast<uint8_t>(((b[i / 2] >> (4 * (i & 1))) & 15) * 17);
        } else if (kind_ == Kind::Bc3) {
          decode_alpha(b, px);
        }
        for (int i = 0; i < 16; ++i) {
          const uint64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
          // Blocks at the right and lower edge reach beyond the image, and their surplus pixels
          // are dropped.
          if (x < width && y < height) std::memcpy(&out[(y * width + x) * 4], px[i], 4);
        }
      }
    }
    return out;
  }

private:
  enum class Kind { Masks, Bc1, Bc2, Bc3 };
  // Scales the masked field by its own maximum. For mask 0xF800 the shift is 11 and m is 31, so a
  // field of 16 gives 4080 / 31 = 131. The mask must not be zero, as the bit count is undefined
  // then; decode tests for that before the call.
  static uint8_t extract(uint32_t v, uint32_t mask) {
    const int shift = __builtin_ctz(mask);
    const uint32_t m = mask >> shift;
    return static_cast<uint8_t>(((v & mask) >> shift) * 255 / m);
  }
  // Widens 5, 6 and 5 bits to 0..255, so full fields reach exactly 255.
  static void rgb565(uint16_t v, int* c) {
    c[0] = ((v >> 11) & 31) * 255 / 31;
    c[1] = ((v >> 5) & 63) * 255 / 63;
    c[2] = (v & 31) * 255 / 31;
  }
  static void decode_color(const uint8_t* b, bool bc1, uint8_t px[16][4]) {
    const uint16_t c0 = le16(b), c1 = le16(b + 2);
    int pal[4][4];
    rgb565(c0, pal[0]);
    rgb565(c1, pal[1]);
    pal[0][3] = pal[1][3] = 255;
    // In BC1 the order of the two endpoints selects the mode: c0 > c1 gives four opaque colours,
    // otherwise three and a transparent black. BC2 and BC3 use four colours regardless of the
    // order.
    const bool four = !bc1 || c0 > c1;
    for (int k = 0; k < 3; ++k) {
      if (four) {
        // The two middle colours lie a third of the way from either end: endpoints 255 and 0 give
        // 170 and 85.
        pal[2][k] = (2 * pal[0][k] + pal[1][k]) / 3;
        pal[3][k] = (pal[0][k] + 2 * pal[1][k]) / 3;
      } else {
        pal[2][k] = (pal[0][k] + pal[1][k]) / 2;
        pal[3][k] = 0;
      }
    }
    pal[2][3] = 255;
    pal[3][3] = four ? 255 : 0;
    // Two bits a pixel, lowest first, row by row: pixel 5 uses bits 10 and 11.
    const uint32_t idx = le32(b + 4);
    for (int i = 0; i < 16; ++i) {
      const int* c = pal[(idx >> (2 * i)) & 3];
      for (int k = 0; k < 4; ++k) px[i][k] = static_cast<uint8_t>(c[k]);
    }
  }
  static void decode_alpha(const uint8_t* b, uint8_t px[16][4]) {
    int a[8] = {b[0], b[1]};
    // The order of the endpoints selects the table. With 210 and 0 the six steps between are 180,
    // 150, 120, 90, 60 and 30. In the other order there are four steps, and the last two entries
    // are fixed at 0 and 255.
    if (a[0] > a[1]) {
      for (int k = 1; k < 7; ++k) a[k + 1] = ((7 - k) * a[0] + k * a[1]) / 7;
    } else {
      for (int k = 1; k < 5; ++k) a[k + 1] = ((5 - k) * a[0] + k * a[1]) / 5;
      a[6] = 0;
      a[7] = 255;
    }
    // Sixteen 3-bit indexes fill the six bytes after the endpoints; pixel 15 uses bits 45 to 47.
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) bits |= uint64_t{b[2 + k]} << (8 * k);
    for (int i = 0; i < 16; ++i) px[i][3] = static_cast<uint8_t>(a[(bits >> (3 * i)) & 7]);
  }
  std::span<const uint8_t> d_;
  Kind kind_ = Kind::Masks;
  uint32_t bits_ = 32;
  uint32_t masks_[4] = {0, 0, 0, 0};
};

// --- Farbfeld ----------------------------------------------------------------------------

class FarbfeldDecoder final : public Decoder {
public:
  Result<void> open(std::span<const uint8_t> data) {
    // 16 bytes are the signature, width and height. The signature itself is not compared here.
    if (data.size() < 16) return cannot_decode("farbfeld header is truncated");
    data_ = data;
    width = be32(&data[8]);
    height = be32(&data[12]);
    native_bytes_per_pixel = 8;
    return {};
  }
  Result<Bytes> decode() override {
    const uint64_t n = uint64_t{width} * height;
    // Each pixel takes four 16-bit samples. Dividing the available bytes keeps the comparison free
    // of overflow.
    if ((data_.size() - 16) / 8 < n) return cannot_decode("farbfeld pixel data is truncated");
    Bytes out(n * 4);
    const uint8_t* s = data_.data() + 16;
    for (uint64_t i = 0; i < n * 4; ++i) {
      const unsigned v = unsigned{s[i * 2]} << 8 | s[i * 2 + 1];
      // Since 65535 is 255 * 257, dividing by 257 maps the full range, and 128 rounds to nearest:
      // 32768 gives 128.
      out[i] = static_cast<uint8_t>((v + 128) / 257);
    }
    return out;
  }

private:
  std::span<const uint8_t> data_;
};

// --- OpenEXR: straight float RGBA, encoded with the sRGB curve ----------------------------

class InputIStream final : public Imf::IStream {
public:
  // "image" is the name OpenEXR puts in its messages in place of a path. in_ copies the view and
  // not the bytes, so the input must outlive the stream.
  explicit InputIStream(const ImageInput& in) : Imf::IStream("image"), in_(in) {}
  // For input in memory OpenEXR may then take pointers through readMemoryMapped and save a copy.
  bool isMemoryMapped() const override { return in_.fd < 0; }
  char* readMemoryMapped(int n) override {
    if (in_.fd >= 0 || pos_ + static_cast<uint64_t>(n) > in_.size)
      throw std::runtime_error("unexpected end of file");
    char* p = reinterpret_cast<char*>(const_cast<uint8_t*>(in_.memory.data())) + pos_;
    pos_ += static_cast<uint64_t>(n);
    return p;
  }
  // OpenEXR expects an exception when fewer than n bytes can be had, and a false result once the
  // last byte has been read. The exceptions are caught in ExrDecoder.
  bool read(char c[], int n) override {
    const int64_t k = in_.read_at(pos_, c, static_cast<uint64_t>(std::max(n, 0)));
    if (k < 0) throw std::runtime_error(std::string("read error: ") + std::strerror(errno));
    if (k < n) throw std::runtime_error("unexpected end of file");
    pos_ += static_cast<uint64_t>(n);
    return pos_ < in_.size;
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }

private:
  ImageInput in_;
  uint64_t pos_ = 0;
};

// The sRGB curve: linear near black, a power above. 0.5 becomes about 0.735.
float srgb_encode(float v) {
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

class ExrDecoder final : public Decoder {
public:
  Result<void> open(const ImageInput& data) {
    // Must come before the file is opened, because InputFile takes the global thread count at that
    // moment.
    ensure_openexr_threads();
    try {
      stream_ = std::make_unique<InputIStream>(data);
      file_ = std::make_unique<Imf::InputFile>(*stream_);
      const Imath::Box2i dw = file_->header().dataWindow();
      // Both corners of the window belong to the image, hence the + 1: -10 to 9 is 20 columns. 64
      // bits keep the difference of extreme corners from overflowing.
      const int64_t w = int64_t{dw.max.x} - dw.min.x + 1, h = int64_t{dw.max.y} - dw.min.y + 1;
      width = static_cast<uint32_t>(std::clamp<int64_t>(w, 0, 0xFFFFFFFF));
      height = static_cast<uint32_t>(std::clamp<int64_t>(h, 0, 0xFFFFFFFF));
      // Decoded in blocks of rows, so the float buffer never holds the whole image.
      native_bytes_per_pixel = 4;
    } catch (const std::exception& e) {
      return cannot_decode(e.what());
    }
    return {};
  }
  Result<Bytes> decode() override {
    Bytes out(uint64_t{width} * height * 4);
    const Imath::Box2i dw = file_->header().dataWindow();
    const Imf::ChannelList& ch = file_->header().channels();
    const bool has_rgb = ch.findChannel("R") || ch.findChannel("G") || ch.findChannel("B");
    const bool luma = !has_rgb && ch.findChannel("Y");
    constexpr uint32_t kBlockRows = 64;
    // Four floats for each pixel of at most 64 rows, reused for each block.
    std::vector<float> buf(uint64_t{width} * std::min(kBlockRows, height) * 4);
    for (uint32_t y0 = 0; y0 < height; y0 += kBlockRows) {
      const uint32_t rows = std::min(kBlockRows, height - y0);
      try {
        Imf::FrameBuffer fb;
        // The slice base is addressed with absolute data-window coordinates.
        char* base = reinterpret_cast<char*>(buf.data()) -
                     (int64_t{dw.min.x} + (int64_t{dw.min.y} + y0) * int64_t{width}) * 16;
        // Strides in bytes: four floats of 4 bytes to the next pixel, and a full row of them to
        // the next line.
        const size_t xs = 16, ys = size_t{width} * 16;
        if (luma) {
          for (int c = 0; c < 3; ++c)
            fb.insert("Y", Imf::Slice(Imf::FLOAT, base + c * 4, xs, ys, 1, 1, 0.0));
        } else {
          // The last argument is the fill value, so a colour channel that the file lacks reads as
          // 0.
          fb.insert("R", Imf::Slice(Imf::FLOAT, base, xs, ys, 1, 1, 0.0));
          fb.insert("G", Imf::Slice(Imf::FLOAT, base + 4, xs, ys, 1, 1, 0.0));
          fb.insert("B", Imf::Slice(Imf::FLOAT, base + 8, xs, ys, 1, 1, 0.0));
        }
        // A file without an alpha channel is filled with 1.0 and so comes out opaque.
        fb.insert("A", Imf::Slice(Imf::FLOAT, base + 12, xs, ys, 1, 1, 1.0));
        file_->setFrameBuffer(fb);
        // First and last row are both inclusive and counted in data-window coordinates, which need
        // not start at 0.
        file_->readPixels(dw.min.y + static_cast<int>(y0),
                          dw.min.y + static_cast<int>(y0 + rows - 1));
      } catch (const std::exception& e) {
        return cannot_decode(e.what());
      }
      for (uint64_t i = 0; i < uint64_t{rows} * width; ++i) {
        float* px = &buf[i * 4];
        const float a = px[3];
        // NaN has to be refused before the range test, which it would pass because both
        // comparisons are false.
        if (!std::isfinite(a)) return fail("Non-finite OpenEXR alpha sample");
        if (a < 0.0f || a > 1.0f) return fail("OpenEXR alpha sample is outside 0\u20131");
        for (int c = 0; c < 3; ++c) {
          if (!std::isfinite(px[c])) return fail("Non-finite OpenEXR colour sample");
          // OpenEXR colour is premultiplied, so it is divided by alpha before the curve is
          // applied: colour 0.25 at alpha 0.5 is 0.5 and encodes to about 0.735. At alpha 0 there
          // is nothing to divide by, and the pixel becomes black. Alpha itself stays linear.
          if (a > 0.0f) {
            px[c] = srgb_encode(std::clamp(px[c] / a, 0.0f, 1.0f));
          } else {
            px[c] = 0.0f;
          }
        }
        uint8_t* d = &out[(uint64_t{y0} * width + i) * 4];
        for (int c = 0; c < 4; ++c) d[c] = float_to_u8(px[c]);
      }
    }
    return out;
  }

private:
  // file_ refers to this stream, so the stream is declared first and destroyed last.
  std::unique_ptr<InputIStream> stream_;
  std::unique_ptr<Imf::InputFile> file_;
};

// --- ICO: the largest entry, PNG or BMP ---------------------------------------------------

class IcoDecoder final : public Decoder {
public:
  Result<void> open(std::span<const uint8_t> data) {
    if (data.size() < 6) return cannot_decode("ICO header is truncated");
    const uint16_t count = le16(&data[4]);
    // A 6-byte header is followed by 16 bytes an entry; the whole directory must be present before
    // the loop indexes it.
    if (count == 0 || data.size() < 6 + size_t{count} * 16)
      return cannot_decode("ICO directory is truncated");
    size_t best = 0;
    uint64_t best_area = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = &data[6 + i * 16];
      // A side is stored in one byte, in which 0 stands for 256.
      const uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
      // The strict comparison keeps the first of several entries of equal area.
      if (w * h > best_area) {
        best_area = w * h;
        best = i;
      }
    }
    const uint8_t* e = &data[6 + best * 16];
    const uint32_t size = le32(e + 8), offset = le32(e + 12);
    // The offset is tested first, so the subtraction does not wrap and a large size cannot slip
    // through by overflow.
    if (offset > data.size() || size > data.size() - offset)
      return cannot_decode("ICO entry is out of bounds");
    auto entry = data.subspan(offset, size);
    if (starts_with(entry, "\x89PNG")) {
      auto png = std::make_unique<PngDecoder>();
      if (auto r = png->open(entry); !r) return std::unexpected(r.error());
      inner_ = std::move(png);
    } else {
      // 40 bytes cover the fields read below, the last of which ends at offset 36.
      if (entry.size() < 40) return cannot_decode("ICO bitmap is truncated");
      // A headerless bitmap whose height counts the AND mask too: give it a file header and
      // its real height.
      const uint32_t header = le32(entry.data());
      const uint16_t bpp = le16(&entry[14]);
      uint32_t colors = le32(&entry[32]);
      // A count of 0 means a full palette: 8 bits a pixel give 256 colours.
      if (colors == 0 && bpp <= 8) colors = 1u << bpp;
      bmp_.assign(14, 0);
      bmp_.insert(bmp_.end(), entry.begin(), entry.end());
      bmp_[0] = 'B';
      bmp_[1] = 'M';
      const uint32_t total = static_cast<uint32_t>(bmp_.size());
      // The pixels follow the file header, the bitmap header and a palette of 4 bytes a colour: 14
      // + 40 + 256 * 4 = 1078.
      const uint32_t pixels_at = 14 + header + colors * 4;
      std::memcpy(&bmp_[2], &total, 4);
      std::memcpy(&bmp_[10], &pixels_at, 4);
      int32_t h = static_cast<int32_t>(le32(&bmp_[14 + 8]));
      // An icon 32 pixels high stores 64, which is set back to 32.
      h /= 2;
      std::memcpy(&bmp_[14 + 8], &h, 4);
      auto stb = std::make_unique<StbDecoder>();
      if (auto r = stb->open(bmp_, false); !r) return std::unexpected(r.error());
      inner_ = std::move(stb);
    }
    // The size reported is that of the picture inside, not the one in the directory.
    width = inner_->width;
    height = inner_->height;
    native_bytes_per_pixel = inner_->native_bytes_per_pixel;
    return {};
  }
  Result<Profile> icc() override { return inner_->icc(); }
  Result<Bytes> decode() override { return inner_->decode(); }

private:
  // Backs the span kept by the inner StbDecoder, so it must not be changed or resized once that
  // decoder is open.
  Bytes bmp_;
  std::unique_ptr<Decoder> inner_;
};

// TIFF and OpenEXR read `input` at offsets; every other decoder takes its bytes in memory.
Result<std::unique_ptr<Decoder>> make_decoder(ImageFormat format, const ImageInput& input) {
  const std::span<const uint8_t> data = input.memory;
  // Wraps the result of an open. On failure the decoder passed in by value is destroyed here,
  // which releases its library state.
  auto opened = [](auto d, Result<void> r) -> Result<std::unique_ptr<Decoder>> {
    if (!r) return std::unexpected(r.error());
    return std::unique_ptr<Decoder>(std::move(d));
  };
  switch (format) {
    case ImageFormat::Png: {
      auto d = std::make_unique<PngDecoder>();
      // Opened in a statement of its own: inside the call to `opened`, the pointer might already
      // have been moved away when open ran.
      auto r = d->open(data);
      return opened(std::move(d), r);
    }
    case ImageFormat::Jpeg: {
      auto d = std::make_unique<JpegDecoder>();
      auto r = d->open(data);
      return opened(std::move(d), r);
    }
    case ImageFormat::Gif: {
      auto d = std::make_unique<GifDecoder>();
      auto r = d->open(data);
      return opened(std::move(d), r);
    }
    case ImageFormat::WebP: {
      auto d = std::make_unique<WebPDecoder>();
      auto r = d->open(data);
      return opened(std::move(d), r);
    }
    case ImageFormat::Tiff: {
      auto d = std::make_unique<TiffDecoder>();
      auto r = d->open(input);
      return opened(std::move(d), r);
    }
    case ImageFormat::Pnm: {
      auto d = std::make_unique<PnmDecoder>();
      auto r = d->open(data);
      return opened(std::move(d), r);
    }
    case ImageFormat::Bmp:
    case ImageFormat::Tga: {
      auto d = std::make_unique<StbDecoder>();
      auto r = d->open(data, false);
      return opened(std::move(d), r);
    }
    case ImageFormat::Hdr: {
      auto d = std::make_unique<StbDecoder>();
      auto r = d->open(data, true);
      return opened(std::move(d), r);
    }
    case ImageFormat::Farbfeld: {
      auto d = std::make_unique<FarbfeldDecoder>();
      auto r = d->open(data);
      return opened(std::move(d), r);
    }
    case ImageFormat::OpenExr: {
      auto d = std::make_unique<ExrDecoder>();
      auto r = d->open(input);
      return opened(std::move(d), r);
    }
    case ImageFormat::Ico: {
      auto d = std::make_unique<IcoDecoder>();
      auto r = d->open(data);
      return opened(std::move(d), r);
    }
    case ImageFormat::Dds: {
      auto d = std::make_unique<DdsDecoder>();
      auto r = d->open(data);
      return opened(std::move(d), r);
    }
    // These formats are recognised but have no decoder, so they reach the error below.
    case ImageFormat::Avif:
    case ImageFormat::Qoi:
      break;
  }
  return cannot_decode("The image format " + std::string(format_name(format)) +
                       " is not supported");
}

// The full path from bytes to a frame in the target colour space. For a file input only TIFF and
// OpenEXR may be passed, since the other formats read data.memory.
Result<RgbaFrame> decode_known(const ImageInput& data, ImageFormat format, ColorSpace target) {
  std::optional<Cicp> cicp;
  Profile profile;
  if (format == ImageFormat::Png) {
    // A broken chunk sequence stops a PNG here, before libpng sees it.
    auto c = read_png_cicp(data.memory);
    if (!c) return std::unexpected(c.error());
    cicp = *c;
  } else if (format == ImageFormat::Tiff) {
    auto p = read_tiff_icc(data);
    if (!p) return std::unexpected(p.error());
    profile = std::move(*p);
  }
  auto decoder = make_decoder(format, data);
  if (!decoder) return std::unexpected(decoder.error());
  Decoder& d = **decoder;
  // Size and memory are checked while only the header has been read, since decode allocates the
  // full picture at once.
  if (auto ok = validate_image_dimensions(d.width, d.height, "Image"); !ok) {
    return std::unexpected(ok.error());
  }
  // Uses the decoder's own pixel size: a 16-bit PNG of 10000 by 10000 counts as 800000000 bytes,
  // twice its output.
  if (uint64_t{d.width} * d.height * d.native_bytes_per_pixel > kDecodeAllocationLimit) {
    return cannot_decode("Memory limit exceeded");
  }
  if (format != ImageFormat::Tiff) {
    auto p = d.icc();
    if (!p) {
      // Some decoders already put this prefix in their message, so it is added only where it is
      // missing.
      if (p.error().starts_with("Invalid image ICC metadata: ")) return std::unexpected(p.error());
      return fail("Invalid image ICC metadata: " + p.error());
    }
    profile = std::move(*p);
  }
  // Comes after icc() by necessity: finishing a JPEG releases the saved markers from which its
  // profile is read.
  auto pixels = d.decode();
  if (!pixels) return std::unexpected(pixels.error());
  auto frame = RgbaFrame::from_bytes(d.width, d.height, std::move(*pixels));
  if (!frame) return cannot_decode("decoder returned too few bytes");

  // A cICP chunk takes precedence, and an embedded ICC profile is then left unused.
  if (cicp) {
    const Cicp c = *cicp;
    std::optional<ColorSpace> source;
    // Accepts the sRGB transfer curve with plain RGB samples in full range. Primaries 1 mean sRGB
    // and 12 mean Display P3.
    if (c.transfer == 13 && c.matrix == 0 && c.full_range == 1) {
      if (c.primaries == 1) source = ColorSpace::Srgb;
      if (c.primaries == 12) source = ColorSpace::DisplayP3;
    }
    // Another encoding is an error rather than a reason to fall back to the ICC profile, which
    // could show the wrong colours unnoticed.
    if (!source) {
      return fail(
          "Unsupported PNG cICP colour encoding; only SDR sRGB and Display P3 RGB are supported");
    }
    auto ok = convert_rgba_between_color_spaces(frame->pixels, color_space_byte(*source),
                                                color_space_byte(target));
    if (!ok) return std::unexpected(ok.error());
  } else if (auto ok = apply_embedded_icc_profile(frame->pixels, profile, target); !ok) {
    return std::unexpected(ok.error());
  }
  return std::move(*frame);
}

// Gives the part after the last dot: "a.tar.gz" gives "gz". Names such as ".png" or "photo." count
// as having no extension.
std::string extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

}  // namespace

// Compares leading bytes only; the longest tests need 12. TGA is not among the results, so it can
// be chosen only by extension or by the caller.
std::optional<ImageFormat> image_format_from_signature(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return ImageFormat::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  if (starts_with(b, "GIF89a") || starts_with(b, "GIF87a")) return ImageFormat::Gif;
  // Bytes 4 to 7 hold the length of the RIFF data and are left out of the comparison.
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return ImageFormat::WebP;
  // The lengths are given explicitly because the literals contain a zero byte, at which a plain
  // conversion would stop.
  if (starts_with(b, std::string_view("MM\0*", 4)) ||
      starts_with(b, std::string_view("II*\0", 4))) {
    return ImageFormat::Tiff;
  }
  if (starts_with(b, "DDS ")) return ImageFormat::Dds;
  if (starts_with(b, "BM")) return ImageFormat::Bmp;
  if (starts_with(b, std::string_view("\0\0\1\0", 4))) return ImageFormat::Ico;
  if (starts_with(b, "#?RADIANCE")) return ImageFormat::Hdr;
  // The file opens with a box length whose upper two bytes are zero here, followed by the type and
  // brand at offset 4.
  if (b.size() >= 12 && b[0] == 0 && b[1] == 0 && starts_with(b, "ftypavif", 4))
    return ImageFormat::Avif;
  if (b.size() >= 4 && b[0] == 0x76 && b[1] == 0x2F && b[2] == 0x31 && b[3] == 0x01)
    return ImageFormat::OpenExr;
  if (starts_with(b, "qoif")) return ImageFormat::Qoi;
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return ImageFormat::Pnm;
  if (starts_with(b, "farbfeld")) return ImageFormat::Farbfeld;
  return std::nullopt;
}

// Expects the extension without its dot and ignores case.
std::optional<ImageFormat> image_format_from_extension(std::string_view extension) {
  std::string e(extension);
  // The cast matters: tolower is undefined for the negative values that a plain char can hold.
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Row {
    const char* ext;
    ImageFormat f;
  };
  static constexpr Row kRows[] = {
      {"png", ImageFormat::Png},     {"jpg", ImageFormat::Jpeg},  {"jpeg", ImageFormat::Jpeg},
      {"gif", ImageFormat::Gif},     {"webp", ImageFormat::WebP}, {"tif", ImageFormat::Tiff},
      {"tiff", ImageFormat::Tiff},   {"tga", ImageFormat::Tga},   {"dds", ImageFormat::Dds},
      {"bmp", ImageFormat::Bmp},     {"ico", ImageFormat::Ico},   {"hdr", ImageFormat::Hdr},
      {"exr", ImageFormat::OpenExr}, {"pbm", ImageFormat::Pnm},   {"pam", ImageFormat::Pnm},
      {"ppm", ImageFormat::Pnm},     {"pgm", ImageFormat::Pnm},   {"ff", ImageFormat::Farbfeld},
      {"avif", ImageFormat::Avif},   {"qoi", ImageFormat::Qoi},
  };
  for (const Row& r : kRows) {
    if (e == r.ext) return r.f;
  }
  return std::nullopt;
}

// The hint alone decides the format, as a value or as an extension; the signature of the bytes is
// not consulted.
std::expected<RgbaFrame, std::string> decode_image_with_limits(std::span<const uint8_t> bytes,
                                                               const FormatHint& hint,
                                                               ColorSpace target) {
  std::optional<ImageFormat> format;
  if (auto* f = std::get_if<ImageFormat>(&hint.value)) format = *f;
  if (auto* e = std::get_if<std::string>(&hint.value)) format = image_format_from_extension(*e);
  if (!format) return fail("Unknown image format");
  return decode_known(ImageInput::of(bytes), *format, target);
}

// Opens the decoder and stops there, so no pixels are decoded. The size is reported as the header
// gives it, with no limit applied.
std::expected<std::pair<uint32_t, uint32_t>, std::string> read_image_dimensions(
    std::span<const uint8_t> bytes, ImageFormat format) {
  auto decoder = make_decoder(format, ImageInput::of(bytes));
  if (!decoder) return std::unexpected(decoder.error());
  return std::pair<uint32_t, uint32_t>{(*decoder)->width, (*decoder)->height};
}

// Leaves the pixels in the colours stored in the file: neither cICP nor an ICC profile is read or
// applied. The allocation limit still holds.
std::expected<RgbaFrame, std::string> decode_image_unmanaged(std::span<const uint8_t> bytes,
                                                             ImageFormat format) {
  auto decoder = make_decoder(format, ImageInput::of(bytes));
  if (!decoder) return std::unexpected(decoder.error());
  Decoder& d = **decoder;
  if (uint64_t{d.width} * d.height * d.native_bytes_per_pixel > kDecodeAllocationLimit) {
    return cannot_decode("Memory limit exceeded");
  }
  auto pixels = d.decode();
  if (!pixels) return std::unexpected(pixels.error());
  auto frame = RgbaFrame::from_bytes(d.width, d.height, std::move(*pixels));
  if (!frame) return cannot_decode("decoder returned too few bytes");
  return std::move(*frame);
}

std::expected<RgbaFrame, std::string> decode_image_file(const std::filesystem::path& path,
                                                        ColorSpace target) {
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The file type can only be checked after this.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail("Failed to open image: " + std::string(std::strerror(errno)));
  // Closes the descriptor on each return below, and only after decode_known is done reading
  // through it.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return fail("Failed to open image: " + std::string(std::strerror(errno)));
  // Only regular files: devices, pipes and folders are never read.
  if (!S_ISREG(st.st_mode)) return fail("Failed to open image: not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxImageFileBytes) {
    return fail("Failed to open image: file is larger than 2 GiB");
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  const ImageInput file{{}, fd, size};
  // 16 bytes are enough for each test in image_format_from_signature.
  uint8_t head[16];
  const int64_t head_len = file.read_at(0, head, sizeof head);
  if (head_len < 0) return fail("Failed to identify image: " + std::string(std::strerror(errno)));
  std::optional<ImageFormat> format =
      image_format_from_signature(std::span<const uint8_t>(head, static_cast<size_t>(head_len)));
  // The content takes precedence over the name: a PNG called photo.jpg is decoded as PNG. The
  // extension serves only when no signature fits, as with TGA.
  if (!format) {
    if (std::string ext = extension_of(path); !ext.empty())
      format = image_format_from_extension(ext);
  }
  if (!format) return fail("Unknown image format");
  // TIFF and OpenEXR are read from the file as their readers ask.
  if (*format == ImageFormat::Tiff || *format == ImageFormat::OpenExr) {
    return decode_known(file, *format, target);
  }
  // Left uninitialised: only the bytes read are used.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::max<uint64_t>(size, 1)]);
  // If the file has shrunk since fstat, `got` is below size, and only that many bytes are passed
  // on.
  const int64_t got = file.read_at(0, buffer.get(), size);
  if (got < 0) return fail("Failed to identify image: " + std::string(std::strerror(errno)));
  return decode_known(ImageInput::of({buffer.get(), static_cast<size_t>(got)}), *format, target);
}

// Sets the process-wide OpenEXR thread count on the first call; concurrent first callers wait
// until it is set. hardware_concurrency may return 0, hence the minimum of 1.
void ensure_openexr_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    Imf::setGlobalThreadCount(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  });
}

// Builds the grey and alpha input for a grayscale profile. Red stands for grey, since the three
// channels of a grey picture are equal. Bytes after the last whole pixel are dropped.
std::vector<uint8_t> collect_red_alpha_pairs(std::span<const uint8_t> rgba) {
  std::vector<uint8_t> out((rgba.size() / 4) * 2);
  for (size_t i = 0; i < rgba.size() / 4; ++i) {
    out[i * 2] = rgba[i * 4];
    out[i * 2 + 1] = rgba[i * 4 + 3];
  }
  return out;
}

// Converts the pixels in place. Only gray and RGB profiles are accepted, and alpha passes through
// unchanged.
std::expected<void, std::string> apply_embedded_icc_profile(
    std::span<uint8_t> pixels, const std::optional<std::vector<uint8_t>>& profile,
    ColorSpace target) {
  if (pixels.size() % 4 != 0) return fail("Colour conversion requires whole RGBA pixels");
  const uint8_t tb = color_space_byte(target);
  if (!profile) return convert_rgba_between_color_spaces(pixels, 0, tb);
  cmsHPROFILE src =
      cmsOpenProfileFromMem(profile->data(), static_cast<cmsUInt32Number>(profile->size()));
  if (src == nullptr) return fail("Malformed or unsupported image ICC profile");
  IccProfile src_owner(src);
  // The colour model is a four-character code in bytes 16 to 19 of the profile, so at least 20
  // bytes are needed to read it.
  if (profile->size() < 20) return fail("Unsupported image ICC colour model");
  const std::string_view space(reinterpret_cast<const char*>(profile->data() + 16), 4);
  const uint32_t n = static_cast<uint32_t>(pixels.size() / 4);
  if (space == "GRAY") {
    IccProfile dst = parse_fixed_sdr_icc_profile(tb);
    // Without cmsFLAGS_COPY_ALPHA, Little CMS would leave the alpha bytes of the output unwritten.
    cmsHTRANSFORM xf = cmsCreateTransform(src, TYPE_GRAYA_8, dst.get(), TYPE_RGBA_8,
                                          INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    if (xf == nullptr) return fail("Unsupported grayscale ICC colour transform");
    // The input takes 2 bytes a pixel and the output 4, so converting within one buffer would
    // overwrite grey values not yet read.
    std::vector<uint8_t> pairs = collect_red_alpha_pairs(pixels);
    if (n > 0) cmsDoTransform(xf, pairs.data(), pixels.data(), n);
    cmsDeleteTransform(xf);
    return {};
  }
  if (space == "RGB ") {
    auto fixed = fixed_sdr_icc_profile_bytes(tb);
    // A profile identical to the target's, byte for byte, needs no conversion, and skipping it
    // also avoids rounding changes.
    if (fixed.size() == profile->size() &&
        std::equal(fixed.begin(), fixed.end(), profile->begin())) {
      return {};
    }
    IccProfile dst = parse_fixed_sdr_icc_profile(tb);
    cmsHTRANSFORM xf = cmsCreateTransform(src, TYPE_RGBA_8, dst.get(), TYPE_RGBA_8,
                                          INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    if (xf == nullptr) return fail("Unsupported RGB ICC colour transform");
    // Input and output have the same layout, so one buffer can serve as both.
    if (n > 0) cmsDoTransform(xf, pixels.data(), pixels.data(), n);
    cmsDeleteTransform(xf);
    return {};
  }
  // Reached by a CMYK JPEG that carries a CMYK profile: its pixels are RGB by now, so the profile
  // no longer describes them.
  return fail("Unsupported image ICC colour model");
}

}  // namespace quorvane::utils
