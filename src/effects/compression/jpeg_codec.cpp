// The JPEG encoder and decoder of the compression passes (libjpeg, in memory). libjpeg
// reports errors by a long jump out of its own frames back to the function that set it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "effects/compression/jpeg_codec.h"

namespace quorvane::effects::compression_codec {
namespace {

// `mgr` must stay the first member: libjpeg hands back a pointer to it, and `on_error` casts that
// pointer to the whole struct.
struct ErrorJump {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// libjpeg does not expect this handler to return, so it jumps; the message is formatted first,
// while the codec struct is still intact.
void on_error(j_common_ptr info) {
  auto* e = reinterpret_cast<ErrorJump*>(info->err);
  (*info->err->format_message)(info, e->text);
  longjmp(e->jump, 1);
}

// Drops warnings and trace output, so damaged data that libjpeg can recover from decodes without
// any sign of it.
void on_message(j_common_ptr, int) {}

// `jpeg_std_error` fills in all the handlers, so the two replacements have to come after it.
void install(ErrorJump& e) {
  jpeg_std_error(&e.mgr);
  e.mgr.error_exit = on_error;
  e.mgr.emit_message = on_message;
  e.text[0] = '\0';
}

constexpr long kDecodeMemoryLimit = 512L * 1024 * 1024;

}  // namespace

bool encode(const uint8_t* samples, uint32_t width, uint32_t height, int components,
            uint8_t quality, std::vector<uint8_t>& out, std::string& error) {
  jpeg_compress_struct c{};
  ErrorJump e;
  install(e);
  c.err = &e.mgr;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Armed before the first libjpeg call; the zeroed `c` keeps the destroy harmless if creation
  // itself fails.
  if (setjmp(e.jump)) {
    jpeg_destroy_compress(&c);
    std::free(buffer);
    error = e.text;
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the colour space set above and include quality tables, so the quality
  // comes after them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = static_cast<size_t>(width) * components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  out.assign(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return true;
}

bool decode(const std::vector<uint8_t>& bytes, int components, std::vector<uint8_t>& out,
            uint32_t& width, uint32_t& height, std::string& error) {
  jpeg_decompress_struct d{};
  ErrorJump e;
  install(e);
  d.err = &e.mgr;
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&d);
    error = e.text;
    return false;
  }
  jpeg_create_decompress(&d);
  d.mem->max_memory_to_use = kDecodeMemoryLimit;
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  // Reading the header picks a default output colour space, so the override belongs between it and
  // the start.
  d.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&d);
  width = d.output_width;
  height = d.output_height;
  const size_t stride = static_cast<size_t>(width) * components;
  // RGB at 13377 x 13377 needs 536,832,387 bytes and passes the limit of 536,870,912; one more
  // pixel each way fails, with `width` and `height` already written.
  if (static_cast<uint64_t>(stride) * height > static_cast<uint64_t>(kDecodeMemoryLimit)) {
    jpeg_destroy_decompress(&d);
    error = "decoded image exceeds the memory limit";
    return false;
  }
  out.assign(stride * height, 0);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + static_cast<size_t>(d.output_scanline) * stride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

}  // namespace quorvane::effects::compression_codec
