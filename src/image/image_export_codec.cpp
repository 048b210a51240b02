/*
 * Encodes an RGBA8 frame as PNG, JPEG, TIFF, WebP, BMP, TGA or OpenEXR. encode_export_image checks
 * the buffer length once, and the encoders then index the pixels without testing again. PNG, JPEG,
 * TIFF and WebP keep the frame's colour space and attach its ICC profile; BMP, TGA and OpenEXR get
 * pixels converted to sRGB and no profile. libpng and libjpeg report errors by longjmp, so each
 * setjmp sits in a function of its own whose caller owns the buffers and cleans up.
 * write_export_png also works alone, passing bytes to a sink as they are produced.
 */
#include "image/image_export_codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfThreading.h>
#include <ImfTiledOutputFile.h>

#include "image/color_management.h"
#include "image/image_decode.h"
#include "image/image_state.h"

namespace quorvane::image {

using Bytes = std::vector<uint8_t>;
template <class T>
using Result = std::expected<T, std::string>;

namespace {

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// Low byte first whatever the host's byte order: 0x1234 is appended as 34 12.
void put_le16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put_le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes that must already exist; extended_webp uses it to fill in the RIFF size
// once the total is known.
void set_le32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// --- PNG -------------------------------------------------------------------------------

struct PngWriteCtx {
  // Borrowed: the sink has to outlive the libpng calls that reach it through png_write_cb.
  const ByteSink* sink;
  char error[512] = {0};
  // The sink's own message. It is kept apart from `error`, which after a failed write holds only
  // the text "write failed".
  std::string sink_error;
  png_structp png = nullptr;
  png_infop info = nullptr;
};

// libpng hands over each piece of output here. png_error does not return: it goes through
// png_write_error and jumps back to the setjmp of the running stage, so no further bytes are sent
// after a refused write.
void png_write_cb(png_structp png, png_bytep data, png_size_t n) {
  auto* c = static_cast<PngWriteCtx*>(png_get_io_ptr(png));
  auto r = (*c->sink)(std::span<const uint8_t>(data, n));
  if (!r) {
    c->sink_error = r.error();
    png_error(png, "write failed");
  }
}
void png_flush_cb(png_structp) {}
// Copies the message before jumping, cut to the fixed array if it is longer. libpng requires an
// error handler not to return.
void png_write_error(png_structp png, png_const_charp msg) {
  auto* c = static_cast<PngWriteCtx*>(png_get_error_ptr(png));
  std::snprintf(c->error, sizeof c->error, "%s", msg);
  png_longjmp(png, 1);
}
void png_write_warning(png_structp, png_const_charp) {}

// Sets everything that has to precede the pixels and writes it out. Like the other stages it calls
// setjmp itself: a jump buffer is valid only while the function that filled it is running, so one
// set in an earlier stage could not be used by a later one.
bool png_stage_header(PngWriteCtx* c, uint32_t w, uint32_t h, const uint8_t* icc,
                      uint32_t icc_len) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_set_write_fn(c->png, c, png_write_cb, png_flush_cb);
  // Errors that libpng counts as benign become warnings, and png_write_warning discards those.
  png_set_benign_errors(c->png, 1);
  png_set_IHDR(c->png, c->info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(c->png, 6);
  // Offers four filters, from which libpng picks one for each row by its own heuristic.
  png_set_filter(c->png, PNG_FILTER_TYPE_BASE,
                 PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
  png_set_iCCP(c->png, c->info, "_", PNG_COMPRESSION_TYPE_BASE, icc, icc_len);
  png_write_info(c->png, c->info);
  return true;
}
// Written as a raw chunk between png_write_info and the first row, because cICP has to come before
// the image data.
bool png_stage_cicp(PngWriteCtx* c, const uint8_t* data) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  static const png_byte kName[5] = {'c', 'I', 'C', 'P', 0};
  png_write_chunk(c->png, kName, data, 4);
  return true;
}
bool png_stage_rows(PngWriteCtx* c, const uint8_t* pixels, uint32_t w, uint32_t h) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  for (uint32_t y = 0; y < h; ++y) {
    // The offset is computed in 64 bits, since y * w * 4 can pass the range of 32 bits.
    png_write_row(c->png, const_cast<png_bytep>(pixels + uint64_t{y} * w * 4));
  }
  return true;
}
bool png_stage_end(PngWriteCtx* c) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_write_end(c->png, nullptr);
  return true;
}

// --- JPEG ------------------------------------------------------------------------------

struct JpegErr {
  // Has to stay the first member: jpeg_err_exit turns the library's pointer to `mgr` back into a
  // pointer to the whole struct.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {0};
};
// Replaces the library's default handler, which would end the process. The message is formatted
// before the jump, while the error state is still at hand.
void jpeg_err_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  longjmp(e->jump, 1);
}
void jpeg_no_message(j_common_ptr, int) {}

// Encoded bytes go straight into a vector that grows in 1 MiB steps of `buffer`.
struct JpegVectorDest {
  jpeg_destination_mgr mgr;
  Bytes* out;
  Bytes buffer;
};
// Offers the whole buffer as free space. libjpeg calls it at the start, and jpeg_dest_empty calls
// it again after each flush.
void jpeg_dest_init(j_compress_ptr c) {
  auto* d = static_cast<JpegVectorDest*>(c->client_data);
  d->mgr.next_output_byte = d->buffer.data();
  d->mgr.free_in_buffer = d->buffer.size();
}
// Called when the buffer is full. All of it is taken, without looking at next_output_byte, because
// libjpeg's contract says the whole buffer counts as filled. Returning TRUE lets the compressor go
// on.
boolean jpeg_dest_empty(j_compress_ptr c) {
  auto* d = static_cast<JpegVectorDest*>(c->client_data);
  d->out->insert(d->out->end(), d->buffer.begin(), d->buffer.end());
  jpeg_dest_init(c);
  return TRUE;
}
// The last piece is usually partial, so only the bytes up to next_output_byte are appended.
void jpeg_dest_term(j_compress_ptr c) {
  auto* d = static_cast<JpegVectorDest*>(c->client_data);
  d->out->insert(d->out->end(), d->buffer.data(), d->mgr.next_output_byte);
}

// Whether every alpha byte of the row is 255: the pixels ANDed together as words, which
// the compiler vectorises, then the alpha byte of the result tested.
bool row_is_opaque(const uint8_t* rgba, uint32_t pixels) {
  // Starts with all bits set, so a single alpha below 255 clears a bit that stays cleared: 255 &
  // 254 is 254. A row of no pixels counts as opaque.
  uint32_t all = 0xFFFFFFFFu;
  for (uint32_t x = 0; x < pixels; ++x) {
    uint32_t px;
    std::memcpy(&px, rgba + size_t{x} * 4, 4);
    all &= px;
  }
  // Copied back the same way the pixels were read in, so index 3 is the alpha byte in either byte
  // order.
  uint8_t bytes[4];
  std::memcpy(bytes, &all, 4);
  return bytes[3] == 255;
}

// Rows handed to the writer in one call.
constexpr uint32_t kJpegBatchRows = 16;

// Holds only the library calls and plain locals. The vectors belong to encode_jpeg, because a
// longjmp back to this setjmp must not skip a destructor.
bool jpeg_encode(jpeg_compress_struct* c, JpegErr* e, JpegVectorDest* dest, const uint8_t* rgba,
                 uint8_t* scratch, uint32_t w, uint32_t h, int quality, const uint8_t* icc,
                 unsigned icc_len) {
  if (setjmp(e->jump)) return false;
  jpeg_create_compress(c);
  // Set after jpeg_create_compress, which clears the destination pointer.
  c->client_data = dest;
  c->dest = &dest->mgr;
  c->image_width = w;
  c->image_height = h;
  // The writer reads RGBA and ignores the fourth byte, so opaque rows need no copy.
  c->input_components = 4;
  c->in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(c);
  // TRUE keeps the quantisation tables within the 8-bit range of baseline JPEG, even at low
  // quality.
  jpeg_set_quality(c, quality, TRUE);
  // Every component is stored at full resolution. This has to follow jpeg_set_defaults, which
  // would otherwise leave the chroma at half size in both directions.
  for (int i = 0; i < 3; ++i) {
    c->comp_info[i].h_samp_factor = 1;
    c->comp_info[i].v_samp_factor = 1;
  }
  c->write_JFIF_header = TRUE;
  c->JFIF_major_version = 1;
  c->JFIF_minor_version = 2;
  c->density_unit = 0;
  c->X_density = 1;
  c->Y_density = 1;
  // The standard Huffman tables are used, so one pass is enough and the compressor need not hold
  // the whole image.
  c->optimize_coding = FALSE;
  jpeg_start_compress(c, TRUE);
  // Allowed only between jpeg_start_compress and the first scanline, since the profile goes into
  // markers ahead of the image data.
  jpeg_write_icc_profile(c, icc, icc_len);
  const size_t stride = size_t{w} * 4;
  JSAMPROW rows[kJpegBatchRows];
  // jpeg_write_scanlines advances next_scanline, which drives the loop. A height of 40 is sent in
  // batches of 16, 16 and 8 rows.
  while (c->next_scanline < c->image_height) {
    const uint32_t y0 = c->next_scanline;
    const uint32_t n = std::min(kJpegBatchRows, h - y0);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* src = rgba + (uint64_t{y0} + i) * stride;
      if (row_is_opaque(src, w)) {
        rows[i] = const_cast<JSAMPROW>(src);
        continue;
      }
      // Composited over black in a scratch row; its alpha bytes are left as they are.
      uint8_t* dst = scratch + size_t{i} * stride;
      for (size_t x = 0; x < stride; x += 4) {
        const unsigned a = src[x + 3];
        // Adding 127 rounds to the nearest value: 200 at alpha 128 is (25600 + 127) / 255 = 100.
        // Alpha 0 gives 0.
        for (int k = 0; k < 3; ++k) dst[x + k] = static_cast<uint8_t>((src[x + k] * a + 127) / 255);
      }
      rows[i] = dst;
    }
    jpeg_write_scanlines(c, rows, n);
  }
  jpeg_finish_compress(c);
  return true;
}

Result<Bytes> encode_jpeg(std::span<const uint8_t> pixels, uint32_t w, uint32_t h,
                          std::optional<uint8_t> quality, std::span<const uint8_t> icc) {
  // Refused before anything is allocated. The limit also keeps the size within the `unsigned` that
  // jpeg_encode takes.
  if (icc.size() > 16707345) return fail("Failed to encode JPEG: ICC profile too large");
  // No quality means 95; values outside the range are pulled in, so 0 becomes 1 and 200 becomes
  // 100.
  const int q = std::clamp<int>(quality.value_or(95), 1, 100);
  Bytes scratch(size_t{w} * 4 * std::min(kJpegBatchRows, h));
  Bytes result;
  // Untouched capacity costs no memory; a photo at high quality rarely exceeds a third of
  // its RGB size.
  result.reserve(pixels.size() / 4 + icc.size() + 4096);
  JpegVectorDest dest{{}, &result, Bytes(size_t{1} << 20)};
  dest.mgr.init_destination = jpeg_dest_init;
  dest.mgr.empty_output_buffer = jpeg_dest_empty;
  dest.mgr.term_destination = jpeg_dest_term;
  // Zeroed so that jpeg_destroy_compress below also works when jpeg_create_compress itself failed.
  jpeg_compress_struct c{};
  JpegErr e{};
  c.err = jpeg_std_error(&e.mgr);
  // These follow jpeg_std_error, which fills in every handler and would overwrite them.
  e.mgr.error_exit = jpeg_err_exit;
  e.mgr.emit_message = jpeg_no_message;
  const bool ok = jpeg_encode(&c, &e, &dest, pixels.data(), scratch.data(), w, h, q, icc.data(),
                              static_cast<unsigned>(icc.size()));
  jpeg_destroy_compress(&c);
  if (!ok) return fail("Failed to encode JPEG: " + std::string(e.text));
  return result;
}

// --- TIFF: classic little-endian, one directory, uncompressed RGBA strips --------------

Result<Bytes> encode_tiff(std::span<const uint8_t> pixels, uint32_t w, uint32_t h,
                          std::span<const uint8_t> icc) {
  // The entry's count field has 32 bits, and the cast in the table below relies on this test.
  if (icc.size() >= (uint64_t{1} << 32)) {
    return fail("Failed to attach TIFF colour profile: profile is too large");
  }
  const uint64_t row_bytes = uint64_t{w} * 4;
  // Rows per strip are rounded up so that a strip holds about 1000000 bytes: a width of 1000 gives
  // 4000 bytes a row and 250 rows. A row longer than that gets a strip to itself.
  const uint32_t rows_per_strip =
      std::max<uint32_t>(1, static_cast<uint32_t>((1000000 + row_bytes - 1) / row_bytes));
  const uint32_t strips = (h + rows_per_strip - 1) / rows_per_strip;
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;  // little-endian value bytes
  };
  auto shorts = [](std::initializer_list<uint16_t> v) {
    Bytes b;
    for (uint16_t s : v) put_le16(b, s);
    return b;
  };
  auto longs = [](std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t s : v) put_le32(b, s);
    return b;
  };
  // Has to equal the number of entries below, as both the directory's count field and the offsets
  // are computed from it.
  constexpr size_t kTags = 16;
  const uint64_t ifd_size = 2 + kTags * 12 + 4;
  // Layout: header, directory, out-of-line values, strips.
  Bytes offsets_value(size_t{strips} * 4), counts_value(size_t{strips} * 4);
  // In ascending tag order, as TIFF requires. The strip offsets and counts are patched in by index
  // (5 and 8), so inserting an entry before them means changing those indices.
  std::vector<Entry> e = {
      {256, 4, 1, longs({w})},
      {257, 4, 1, longs({h})},
      {258, 3, 4, shorts({8, 8, 8, 8})},
      {259, 3, 1, shorts({1})},
      {262, 3, 1, shorts({2})},
      {273, 4, strips, {}},
      {277, 3, 1, shorts({4})},
      {278, 4, 1, longs({rows_per_strip})},
      {279, 4, strips, {}},
      {282, 5, 1, longs({1, 1})},
      {283, 5, 1, longs({1, 1})},
      {296, 3, 1, shorts({1})},
      {317, 3, 1, shorts({1})},
      {338, 3, 1, shorts({2})},
      {339, 3, 4, shorts({1, 1, 1, 1})},
      {34675, 1, static_cast<uint32_t>(icc.size()), Bytes(icc.begin(), icc.end())},
  };
  // Out-of-line sizes first, to know where strips begin.
  auto value_size = [&](const Entry& x) -> uint64_t {
    // These two values are still empty here: the offsets depend on where the strips begin, which
    // depends on these very sizes.
    if (x.tag == 273 || x.tag == 279) return uint64_t{strips} * 4;
    return x.value.size();
  };
  uint64_t at = 8 + ifd_size;
  std::vector<uint64_t> value_at(e.size(), 0);
  // Values above 4 bytes get a place after the directory, each padded to an even length. Data
  // starts at 8 + 198 = 206, so with three strips the 8 bytes of tag 258 lie at 206, the strip
  // offsets at 214, the strip counts at 226 and tag 282 at 238.
  for (size_t i = 0; i < e.size(); ++i) {
    const uint64_t n = value_size(e[i]);
    if (n > 4) {
      value_at[i] = at;
      at += n + (n & 1);
    }
  }
  const uint64_t strip_start = at;
  const uint64_t total = strip_start + row_bytes * h;
  // Offsets in a classic TIFF have 32 bits. Testing the total here keeps the casts in the loop
  // below from cutting anything off.
  if (total >= (uint64_t{1} << 32)) return fail("Failed to encode TIFF: file exceeds 4 GiB");
  // The last strip takes what is left: 600 rows of 4000 bytes in strips of 250 rows give counts of
  // 1000000, 1000000 and 400000.
  for (uint32_t s = 0; s < strips; ++s) {
    const uint64_t first_row = uint64_t{s} * rows_per_strip;
    const uint64_t rows = std::min<uint64_t>(rows_per_strip, h - first_row);
    const uint32_t off = static_cast<uint32_t>(strip_start + first_row * row_bytes);
    const uint32_t cnt = static_cast<uint32_t>(rows * row_bytes);
    std::memcpy(&offsets_value[s * 4], &off, 4);
    std::memcpy(&counts_value[s * 4], &cnt, 4);
  }
  e[5].value = offsets_value;
  e[8].value = counts_value;

  Bytes out;
  out.reserve(total);
  out.insert(out.end(), {'I', 'I', 42, 0});
  put_le32(out, 8);
  put_le16(out, kTags);
  for (size_t i = 0; i < e.size(); ++i) {
    put_le16(out, e[i].tag);
    put_le16(out, e[i].type);
    put_le32(out, e[i].count);
    if (e[i].value.size() > 4) {
      put_le32(out, static_cast<uint32_t>(value_at[i]));
    } else {
      // A value of up to 4 bytes sits in the entry itself, from the left, filled up with zeros.
      Bytes v = e[i].value;
      v.resize(4, 0);
      out.insert(out.end(), v.begin(), v.end());
    }
  }
  // A next-directory offset of 0 ends the list.
  put_le32(out, 0);
  // Has to repeat the order, the size test and the padding of the loop that filled value_at, or
  // the offsets already written would point elsewhere.
  for (size_t i = 0; i < e.size(); ++i) {
    if (e[i].value.size() > 4) {
      out.insert(out.end(), e[i].value.begin(), e[i].value.end());
      if (e[i].value.size() & 1) out.push_back(0);
    }
  }
  // The strips lie one after another without gaps, so they are simply the frame's bytes in order.
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// --- WebP: lossless VP8L in the extended layout with VP8X and ICCP ----------------------

void put_chunk(Bytes& out, const char* fourcc, std::span<const uint8_t> data) {
  // The size field holds the unpadded length; the zero after odd-sized data is not counted in it,
  // though it does count in the enclosing RIFF size.
  out.insert(out.end(), fourcc, fourcc + 4);
  put_le32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

// Packs bits least significant first, as the lossless bitstream reads them.
class LosslessBitWriter {
public:
  explicit LosslessBitWriter(uint64_t reserve) { out_.reserve(reserve); }
  // `bits` must be below 32, and higher bits of `value` are masked off. At most 7 bits wait
  // between calls, so the 64-bit accumulator has ample room. put(1, 1) then put(5, 3) leaves 1 | 5
  // << 1 = 11 pending.
  void put(uint32_t value, int bits) {
    acc_ |= uint64_t{value & ((1u << bits) - 1)} << used_;
    used_ += bits;
    while (used_ >= 8) {
      out_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  // Pads the last byte with zero bits and moves the buffer out, so the writer is used up
  // afterwards.
  Bytes finish() {
    if (used_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
    acc_ = 0;
    used_ = 0;
    return std::move(out_);
  }

private:
  Bytes out_;
  uint64_t acc_ = 0;
  int used_ = 0;
};

// A prefix code in which the first 256 symbols of the alphabet have 8-bit codes and the rest
// none: its code lengths are written with a code-length code of two 1-bit symbols, 0 and 8.
void put_literal_prefix_code(LosslessBitWriter& bits, uint32_t alphabet) {
  bits.put(0, 1);       // a normal code, not a simple one
  bits.put(12 - 4, 4);  // code-length code lengths for the first 12 entries of the order
  // The format fixes this order of entries. Symbols 0 and 8 get length 1 and the others 0, so
  // canonically the bit 0 means "length 0" and the bit 1 means "length 8".
  for (const int symbol : {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8}) {
    bits.put(symbol == 0 || symbol == 8 ? 1 : 0, 3);
  }
  bits.put(0, 1);  // every symbol of the alphabet follows
  // Each symbol's length: the code-length code's 1 is length 8, its 0 length 0.
  for (uint32_t i = 0; i < alphabet; ++i) bits.put(i < 256 ? 1 : 0, 1);
}

// The lossless bitstream of a frame with a side beyond what the library encodes (16383 px;
// the bitstream itself holds 16384): no transforms, no colour cache and every channel value
// as an 8-bit literal, so the pixels come back exactly, at about their raw size.
Bytes encode_plain_vp8l(std::span<const uint8_t> pixels, uint32_t w, uint32_t h) {
  // Canonical 8-bit codes equal the symbol and are sent from their top bit down.
  std::array<uint8_t, 256> reversed{};
  // The writer sends the lowest bit first, but a prefix code has to go out from its top bit, so
  // each symbol is mirrored beforehand: 6 (00000110) becomes 96 (01100000).
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    reversed[v] = static_cast<uint8_t>(r);
  }
  LosslessBitWriter bits(pixels.size() + 1024);
  bits.put(0x2f, 8);
  // Each side is stored less one in 14 bits, so 16384 goes in as 16383. A larger side, or 0, would
  // be silently masked to a wrong value.
  bits.put(w - 1, 14);
  bits.put(h - 1, 14);
  bool translucent = false;
  // Stops at the first alpha below 255. The flag only describes the image: the alpha literals are
  // written below in either case.
  for (size_t i = 3; i < pixels.size() && !translucent; i += 4) translucent = pixels[i] != 255;
  bits.put(translucent ? 1 : 0, 1);
  bits.put(0, 3);  // version
  bits.put(0, 1);  // no transform
  bits.put(0, 1);  // no colour cache
  bits.put(0, 1);  // one group of prefix codes for the whole image

  put_literal_prefix_code(bits, 256 + 24);  // green and the backward-reference lengths
  put_literal_prefix_code(bits, 256);       // red
  put_literal_prefix_code(bits, 256);       // blue
  put_literal_prefix_code(bits, 256);       // alpha
  // Distance: a simple code whose one symbol, 0, is written in 1 bit. A code of one symbol
  // takes no bits where it is used, and no backward reference is written.
  bits.put(1, 1);
  bits.put(0, 1);
  bits.put(0, 1);
  bits.put(0, 1);
  // Green, red, blue, alpha: the order in which the format reads a pixel, matching the order of
  // the prefix codes above.
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    bits.put(reversed[pixels[i + 1]], 8);
    bits.put(reversed[pixels[i]], 8);
    bits.put(reversed[pixels[i + 2]], 8);
    bits.put(reversed[pixels[i + 3]], 8);
  }
  return bits.finish();
}

// Wraps a bare lossless bitstream in the layout that can carry a profile. VP8X has to come first
// and ICCP before the image data. The canvas sides are stored less one in 24 bits, so 16384
// becomes FF 3F 00.
Bytes extended_webp(uint32_t w, uint32_t h, std::span<const uint8_t> icc,
                    std::span<const uint8_t> vp8l) {
  Bytes vp8x = {0x30, 0, 0, 0};
  const uint32_t wm1 = w - 1, hm1 = h - 1;
  for (int i = 0; i < 3; ++i) vp8x.push_back(static_cast<uint8_t>(wm1 >> (8 * i)));
  for (int i = 0; i < 3; ++i) vp8x.push_back(static_cast<uint8_t>(hm1 >> (8 * i)));
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  out.reserve(64 + icc.size() + vp8l.size());
  put_chunk(out, "VP8X", vp8x);
  put_chunk(out, "ICCP", icc);
  put_chunk(out, "VP8L", vp8l);
  // The RIFF size leaves out its own 8-byte header, and is known only when all chunks are in
  // place.
  set_le32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

Result<Bytes> encode_webp(std::span<const uint8_t> pixels, uint32_t w, uint32_t h,
                          std::span<const uint8_t> icc) {
  // The library refuses sides above this limit, so such frames take the uncompressed writer
  // instead of failing.
  if (w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION) {
    return extended_webp(w, h, icc, encode_plain_vp8l(pixels, w, h));
  }
  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail("Failed to encode WebP: version mismatch");
  config.lossless = 1;
  // Keeps the colour of fully transparent pixels, which the encoder may otherwise replace to
  // compress better.
  config.exact = 1;
  config.quality = 75;
  config.method = 4;
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return fail("Failed to encode WebP: version mismatch");
  // Set before the import, so that the pixels are stored as ARGB. Importing them as YUV would lose
  // precision before a lossless encode.
  pic.use_argb = 1;
  pic.width = static_cast<int>(w);
  pic.height = static_cast<int>(h);
  if (!WebPPictureImportRGBA(&pic, pixels.data(), static_cast<int>(w * 4))) {
    WebPPictureFree(&pic);
    return fail("Failed to encode WebP: out of memory");
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const int ok = WebPEncode(&config, &pic);
  const int code = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) {
    // The writer may hold partial output after a failure, and its memory is released separately
    // from the picture's.
    WebPMemoryWriterClear(&writer);
    return fail("Failed to encode WebP: encoder error " + std::to_string(code));
  }
  std::span<const uint8_t> simple(writer.mem, writer.size);
  // The simple layout is "RIFF" size "WEBP" "VP8L" size data.
  if (simple.size() < 20 || std::memcmp(simple.data() + 12, "VP8L", 4) != 0) {
    WebPMemoryWriterClear(&writer);
    return fail("Failed to encode WebP: unexpected encoder output");
  }
  uint32_t vp8l_len = 0;
  std::memcpy(&vp8l_len, simple.data() + 16, 4);
  // The size test above guarantees at least 20 bytes, so this subtraction cannot wrap. The chunk
  // may be shorter than the rest because of a padding byte.
  if (vp8l_len > simple.size() - 20) {
    WebPMemoryWriterClear(&writer);
    return fail("Failed to encode WebP: unexpected encoder output");
  }
  // Copies the bitstream before the writer is cleared, since `simple` points into the writer's
  // memory.
  Bytes out = extended_webp(w, h, icc, simple.subspan(20, vp8l_len));
  WebPMemoryWriterClear(&writer);
  return out;
}

// --- BMP and TGA -------------------------------------------------------------------------

// `rgba` holds opaque pixels already composited over black.
Result<Bytes> encode_bmp(std::span<const uint8_t> rgba, uint32_t w, uint32_t h) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes and is stored in 16.
  const uint64_t row = (uint64_t{w} * 3 + 3) / 4 * 4;
  const uint64_t image = row * h;
  // The file size field has 32 bits, and 54 is the length of the two headers ahead of the pixels.
  if (54 + image > 0xFFFFFFFFull) return fail("Failed to encode BMP: image is too large");
  Bytes out;
  out.reserve(54 + image);
  out.push_back('B');
  out.push_back('M');
  put_le32(out, static_cast<uint32_t>(54 + image));
  put_le32(out, 0);
  put_le32(out, 54);
  put_le32(out, 40);
  put_le32(out, w);
  put_le32(out, h);
  put_le16(out, 1);
  put_le16(out, 24);
  put_le32(out, 0);
  put_le32(out, static_cast<uint32_t>(image));
  put_le32(out, 0);
  put_le32(out, 0);
  put_le32(out, 0);
  put_le32(out, 0);
  // Zero-fills the pixel area, so the row padding needs no writing of its own.
  out.resize(54 + image, 0);
  for (uint32_t y = 0; y < h; ++y) {
    // A positive height means the bottom row comes first, so output row 0 is read from source row
    // h - 1.
    const uint8_t* s = &rgba[uint64_t{h - 1 - y} * w * 4];
    uint8_t* d = &out[54 + uint64_t{y} * row];
    for (uint32_t x = 0; x < w; ++x) {
      d[x * 3] = s[x * 4 + 2];
      d[x * 3 + 1] = s[x * 4 + 1];
      d[x * 3 + 2] = s[x * 4];
    }
  }
  return out;
}

Result<Bytes> encode_tga(std::span<const uint8_t> rgba, uint32_t w, uint32_t h) {
  // The header has 16 bits for each side.
  if (w > 65535 || h > 65535) return fail("Failed to encode TGA: image is too large");
  Bytes out = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put_le16(out, static_cast<uint16_t>(w));
  put_le16(out, static_cast<uint16_t>(h));
  out.push_back(32);
  // Declares the top row as the first, so the pixels go out in memory order where encode_bmp has
  // to flip them.
  out.push_back(0x28);
  const size_t n = rgba.size() / 4;
  out.reserve(out.size() + n * 5 / 4 + 16);
  auto bgra = [&](size_t i, Bytes& o) {
    o.push_back(rgba[i * 4 + 2]);
    o.push_back(rgba[i * 4 + 1]);
    o.push_back(rgba[i * 4]);
    o.push_back(rgba[i * 4 + 3]);
  };
  bool run = true;   // pending packet mode
  size_t start = 0;  // first pixel of the pending packet
  size_t count = 0;  // pixels in the pending packet
  // Writes the pending packet: a run as its header and one pixel, a raw packet as its header and
  // every pixel. The top bit of the header marks a run and the low 7 bits hold count - 1.
  auto flush = [&] {
    if (count == 0) return;
    if (run) {
      out.push_back(static_cast<uint8_t>(0x80 + (count - 1)));
      bgra(start, out);
    } else {
      out.push_back(static_cast<uint8_t>(count - 1));
      for (size_t k = 0; k < count; ++k) bgra(start + k, out);
    }
    count = 0;
  };
  // For the pixels A A A B C, the change at B flushes a run of 3 (0x82, A), and the end flushes a
  // raw packet of 2 (0x01, B, C). When a repeat ends a raw packet, its first pixel has already
  // gone into that packet and the run starts at the second.
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      const bool same = std::memcmp(&rgba[i * 4], &rgba[(i - 1) * 4], 4) == 0;
      if (same && !run && count >= 1) {
        flush();
        run = true;
      } else if (!same && run && count >= 1) {
        flush();
        run = false;
      }
    }
    if (count == 0) start = i;
    ++count;
    // 128 is the most that 7 bits of count - 1 can express. Both mode tests above need a pending
    // pixel, so the next one just opens a new packet.
    if (count == 128) {
      flush();
      run = true;
    }
  }
  flush();
  return out;
}

// --- OpenEXR -----------------------------------------------------------------------------

class VectorOStream final : public Imf::OStream {
public:
  VectorOStream() : Imf::OStream("memory") {}
  // Appends when the position is at the end; otherwise it overwrites and extends as needed.
  // OpenEXR relies on both: it seeks back to fill in the tile offsets after the tiles are written.
  // A write past the end fills the gap with zeros.
  void write(const char c[], int n) override {
    const size_t end = pos_ + static_cast<size_t>(n);
    if (pos_ == data.size()) {
      data.insert(data.end(), c, c + n);
    } else {
      if (end > data.size()) data.resize(end);
      std::memcpy(data.data() + pos_, c, static_cast<size_t>(n));
    }
    pos_ = end;
  }
  uint64_t tellp() override { return pos_; }
  void seekp(uint64_t pos) override { pos_ = pos; }
  Bytes data;

private:
  size_t pos_ = 0;
};

Result<Bytes> encode_exr(std::span<const uint8_t> srgb, uint32_t w, uint32_t h) {
  ensure_openexr_threads();
  float lut[256];
  for (int v = 0; v < 256; ++v) {
    const float c = static_cast<float>(v) / 255.0f;
    // The inverse sRGB curve, worked out once for each of the 256 byte values because OpenEXR
    // holds linear light.
    lut[v] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  }
  try {
    Imf::Header header(static_cast<int>(w), static_cast<int>(h));
    header.channels().insert("R", Imf::Channel(Imf::FLOAT, 1, 1, false));
    header.channels().insert("G", Imf::Channel(Imf::FLOAT, 1, 1, false));
    header.channels().insert("B", Imf::Channel(Imf::FLOAT, 1, 1, false));
    header.channels().insert("A", Imf::Channel(Imf::FLOAT, 1, 1, true));
    header.compression() = Imf::RLE_COMPRESSION;
    // Lets tiles be stored in the order they are written, not sorted by row.
    header.lineOrder() = Imf::RANDOM_Y;
    constexpr uint32_t kTile = 64;
    header.setTileDescription(Imf::TileDescription(kTile, kTile, Imf::ONE_LEVEL, Imf::ROUND_DOWN));
    VectorOStream stream;
    // Reserved once for the samples and some RLE overhead, so the file is never moved while
    // it grows; capacity that is never written costs no memory.
    stream.data.reserve(uint64_t{w} * h * 16 / 64 * 65 + 65536 +
                        uint64_t{(w + kTile - 1) / kTile} * ((h + kTile - 1) / kTile) * 32);
    {
      // Its destructor completes the file by writing the tile offsets, so this block has to close
      // before stream.data is moved out.
      Imf::TiledOutputFile file(stream, header);
      // One row of tiles at a time: the float samples of 64 rows, not of the whole frame.
      std::vector<float> samples(uint64_t{w} * std::min(kTile, h) * 4);
      for (int ty = 0; ty < file.numYTiles(); ++ty) {
        // A height of 150 gives three tile rows of 64, 64 and 22 pixel rows; the last begins at y0
        // = 128.
        const uint32_t y0 = static_cast<uint32_t>(ty) * kTile;
        const uint32_t rows = std::min(kTile, h - y0);
        const uint8_t* src = srgb.data() + uint64_t{y0} * w * 4;
        // Colour is made linear first and multiplied by alpha afterwards, as OpenEXR expects
        // premultiplied samples. A byte of 188 at alpha 128 gives about 0.503 * 0.502 = 0.252.
        // Alpha itself is linear and skips the table.
        for (uint64_t i = 0; i < uint64_t{rows} * w; ++i) {
          const float a = static_cast<float>(src[i * 4 + 3]) / 255.0f;
          for (int c = 0; c < 3; ++c) samples[i * 4 + c] = lut[src[i * 4 + c]] * a;
          samples[i * 4 + 3] = a;
        }
        Imf::FrameBuffer fb;
        // Slices are addressed with absolute pixel coordinates.
        char* base = reinterpret_cast<char*>(samples.data()) -
                     static_cast<std::ptrdiff_t>(uint64_t{y0} * w * 16);
        const size_t xs = 16, ys = size_t{w} * 16;
        fb.insert("R", Imf::Slice(Imf::FLOAT, base, xs, ys));
        fb.insert("G", Imf::Slice(Imf::FLOAT, base + 4, xs, ys));
        fb.insert("B", Imf::Slice(Imf::FLOAT, base + 8, xs, ys));
        fb.insert("A", Imf::Slice(Imf::FLOAT, base + 12, xs, ys));
        file.setFrameBuffer(fb);
        file.writeTiles(0, file.numXTiles() - 1, ty, ty);
      }
    }
    return std::move(stream.data);
  } catch (const std::exception& ex) {
    return fail("Failed to encode OpenEXR: " + std::string(ex.what()));
  }
}

}  // namespace

// Alpha scales each channel and is then dropped: (255, 128, 0, 128) becomes (128, 64, 0). Bytes
// after the last whole pixel are ignored.
std::vector<uint8_t> flatten_rgba_over_black(std::span<const uint8_t> rgba) {
  const size_t n = rgba.size() / 4;
  Bytes out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const unsigned a = rgba[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      out[i * 3 + c] = static_cast<uint8_t>((rgba[i * 4 + c] * a + 127) / 255);
    }
  }
  return out;
}

// Requires the exact length, so a buffer that is too long is refused as well. A 2 x 3 frame needs
// 24 bytes.
std::expected<void, std::string> check_export_frame(std::span<const uint8_t> pixels, uint32_t width,
                                                    uint32_t height) {
  if (auto ok = validate_image_dimensions(width, height, "Export image"); !ok) return ok;
  const uint64_t expected = uint64_t{width} * height * 4;
  if (pixels.size() != expected) {
    return fail("Export RGBA buffer length mismatch: expected " + std::to_string(expected) +
                " bytes, received " + std::to_string(pixels.size()));
  }
  return {};
}

// Runs the four stages in order and stops at the first that fails. It does not test the length of
// `pixels` itself, so a direct caller should run check_export_frame first.
std::expected<void, std::string> write_export_png(std::span<const uint8_t> pixels, uint32_t width,
                                                  uint32_t height, uint8_t color_space,
                                                  const ByteSink& sink) {
  auto icc = fixed_sdr_icc_profile_bytes(color_space);
  PngWriteCtx c;
  c.sink = &sink;
  c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, png_write_error, png_write_warning);
  if (c.png) c.info = png_create_info_struct(c.png);
  if (!c.png || !c.info) {
    if (c.png) png_destroy_write_struct(&c.png, nullptr);
    return fail("Failed to create PNG encoder: out of memory");
  }
  // The sink's message is preferred, as it tells the real cause when a write was refused.
  auto detail = [&] { return c.sink_error.empty() ? std::string(c.error) : c.sink_error; };
  std::string error;
  // The same four values that cicp_source_space accepts on reading: primaries 1 for sRGB or 12 for
  // Display P3.
  const uint8_t cicp[4] = {static_cast<uint8_t>(color_space == 0 ? 1 : 12), 13, 0, 1};
  if (!png_stage_header(&c, width, height, icc.data(), static_cast<uint32_t>(icc.size()))) {
    error = "Failed to encode PNG header: " + detail();
  } else if (!png_stage_cicp(&c, cicp)) {
    error = "Failed to attach PNG colour information: " + detail();
  } else if (!png_stage_rows(&c, pixels.data(), width, height)) {
    error = "Failed to encode PNG: " + detail();
  } else if (!png_stage_end(&c)) {
    error = "Failed to finish PNG: " + detail();
  }
  // The one place of release for success and failure alike, since a failing stage returns false
  // instead of leaving this function.
  png_destroy_write_struct(&c.png, &c.info);
  if (!error.empty()) return fail(std::move(error));
  return {};
}

std::expected<std::vector<uint8_t>, std::string> encode_export_image(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, ExportFormat format,
    std::optional<uint8_t> quality, uint8_t color_space) {
  if (auto ok = check_export_frame(pixels, width, height); !ok) return std::unexpected(ok.error());
  // Any nonzero colour space counts as 1, so the cases below see only two values.
  const uint8_t cs = color_space == 0 ? 0 : 1;
  switch (format) {
    case ExportFormat::png: {
      Bytes out;
      out.reserve(pixels.size() / 2 + 4096);
      ByteSink sink = [&](std::span<const uint8_t> b) -> std::expected<void, std::string> {
        out.insert(out.end(), b.begin(), b.end());
        return {};
      };
      if (auto ok = write_export_png(pixels, width, height, cs, sink); !ok) {
        return std::unexpected(ok.error());
      }
      return out;
    }
    case ExportFormat::jpeg:
      return encode_jpeg(pixels, width, height, quality, fixed_sdr_icc_profile_bytes(cs));
    case ExportFormat::tiff:
      return encode_tiff(pixels, width, height, fixed_sdr_icc_profile_bytes(cs));
    case ExportFormat::webp:
      return encode_webp(pixels, width, height, fixed_sdr_icc_profile_bytes(cs));
    case ExportFormat::bmp: {
      // Flattened over black with alpha 255, then converted: the values pass the second
      // flattening unchanged, so the rows are read from the copy directly.
      Bytes copy(pixels.size());
      for (size_t i = 0; i < pixels.size(); i += 4) {
        const unsigned a = pixels[i + 3];
        for (int c = 0; c < 3; ++c)
          copy[i + c] = static_cast<uint8_t>((pixels[i + c] * a + 127) / 255);
        copy[i + 3] = 255;
      }
      // Composited before the conversion, while the values are still in the frame's own space;
      // swapping the steps would change the colours of translucent pixels.
      if (auto ok = convert_rgba_between_color_spaces(copy, cs, 0); !ok) {
        return std::unexpected(ok.error());
      }
      return encode_bmp(copy, width, height);
    }
    case ExportFormat::tga:
    case ExportFormat::exr: {
      // sRGB frames need no conversion, so no copy is made for them.
      Bytes copy;
      // Points at the caller's pixels or at `copy`, which is declared outside the branch so that
      // it lives until the encoder is done.
      std::span<const uint8_t> srgb = pixels;
      if (cs != 0) {
        copy.assign(pixels.begin(), pixels.end());
        if (auto ok = convert_rgba_between_color_spaces(copy, cs, 0); !ok) {
          return std::unexpected(ok.error());
        }
        srgb = copy;
      }
      return format == ExportFormat::tga ? encode_tga(srgb, width, height)
                                         : encode_exr(srgb, width, height);
    }
  }
  // Reached only when `format` holds a value outside the cases above.
  return fail("Unknown export format");
}

}  // namespace quorvane::image
