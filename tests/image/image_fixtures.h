/*
 * Supplies the image tests with input and with ways to look at output. Byte buffers go to and from
 * disk, and fixed-offset readers pick integers out of them. The PNG helpers split a buffer into
 * chunks whose recorded offsets then drive patching or removal. Generated frames and a wrapper for
 * external programs complete the set.
 */
#pragma once
// Small helpers for the image tests: files, PNG chunk walking, frames and external readers.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quorvane::testing {

using Bytes = std::vector<uint8_t>;

inline void write_bytes(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// A file that cannot be opened gives an empty vector.
inline Bytes read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline uint32_t be32_at(const Bytes& b, size_t at) {
  // Offsets are not checked, so at + 4 must not exceed the size. Widening before the shift keeps a
  // high top byte out of the sign bit of int.
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
inline uint32_t le32_at(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
inline uint16_t le16_at(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

inline uint32_t crc32_of(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The subtraction yields all ones when the low bit is set and zero otherwise, applying the
    // polynomial without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// The data is a copy, but the offset refers to the parsed buffer and goes stale if earlier bytes
// are inserted or removed.
struct PngChunk {
  std::string type;
  size_t at;  // offset of the length field
  Bytes data;
};
inline std::vector<PngChunk> png_chunks(const Bytes& b) {
  std::vector<PngChunk> out;
  size_t at = 8;
  // Length, type and CRC take 12 bytes besides the data, so a 13-byte IHDR at 8 puts the next
  // chunk at 33. Lengths are taken as given and CRCs are not verified.
  while (at + 12 <= b.size()) {
    const uint32_t len = be32_at(b, at);
    PngChunk c{std::string(reinterpret_cast<const char*>(&b[at + 4]), 4), at,
               Bytes(b.begin() + static_cast<std::ptrdiff_t>(at + 8),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 8 + len))};
    out.push_back(std::move(c));
    at += 12 + len;
  }
  return out;
}
// Rewrites the data of a chunk of the same length and fixes its CRC.
inline void patch_png_chunk(Bytes& b, const PngChunk& c, const Bytes& data) {
  std::memcpy(&b[c.at + 8], data.data(), data.size());
  // A PNG CRC covers type and data but not the length field.
  const uint32_t crc = crc32_of(&b[c.at + 4], 4 + data.size());
  for (int i = 0; i < 4; ++i)
    b[c.at + 8 + data.size() + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}
// Removes every chunk of a type.
inline Bytes drop_png_chunks(const Bytes& b, const std::string& type) {
  Bytes out(b.begin(), b.begin() + 8);
  for (const auto& c : png_chunks(b)) {
    if (c.type == type) continue;
    // Chunks are copied whole with their CRC, so nothing needs recomputing.
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(c.at),
               b.begin() + static_cast<std::ptrdiff_t>(c.at + 12 + c.data.size()));
  }
  return out;
}

// A real grey PNG of any size (fast: one byte a pixel, deflate level 1).
inline void write_gray_png(const std::filesystem::path& p, uint32_t w, uint32_t h) {
  FILE* f = std::fopen(p.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  // libpng's default limit of one million pixels a side would refuse larger sizes.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(w, 128);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// A frame whose pixels differ: a gradient with varying alpha.
inline Bytes test_frame(uint32_t w, uint32_t h) {
  Bytes b(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &b[(size_t{y} * w + x) * 4];
      // The max avoids dividing by zero when a side is one pixel.
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1u, w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1u, h - 1));
      p[2] = static_cast<uint8_t>((x * 7 + y * 13) & 255);
      // Alpha cycles through 255, 195, 135 and 75 and is never zero.
      p[3] = static_cast<uint8_t>(255 - ((x + y) % 4) * 60);
    }
  }
  return b;
}

inline platform::RunResult run_tool(const std::vector<std::string>& argv) {
  auto r = platform::run_process(argv);
  // If the process cannot be run, the error is dropped and a default result returned.
  return r ? *r : platform::RunResult{};
}

}  // namespace quorvane::testing
