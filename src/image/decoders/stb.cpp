// BMP, TGA, PNM, Radiance HDR (stb_image).
#include "image/decoders/decoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS (1 << 24)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace quorvane::utils::decoders {
namespace {

// stb_image reads a byte past the end as 0, and a run-length scanline that meets the end
// then reads runs of length 0 without end. This walks the scanlines the way stb_image does
// and tells whether one of them runs out of data before it is complete.
bool hdr_scanline_runs_out(std::span<const uint8_t> data) {
  size_t pos = 0;
  auto line = [&] {  // one header line (stb_image keeps its first 1023 bytes)
    std::string t;
    while (pos < data.size() && data[pos] != '\n') {
      if (t.size() < 1023) t.push_back(static_cast<char>(data[pos]));
      ++pos;
    }
    if (pos < data.size()) ++pos;
    return t;
  };
  (void)line();  // the identifier
  for (std::string t = line(); !t.empty() && t[0] != '\0'; t = line()) {
  }
  const std::string size_line = line();
  if (size_line.size() < 3 || size_line.compare(0, 3, "-Y ") != 0) return false;
  char* rest = nullptr;
  const long height = std::strtol(size_line.c_str() + 3, &rest, 10);
  while (*rest == ' ') ++rest;
  if (std::strncmp(rest, "+X ", 3) != 0) return false;
  const long width = std::strtol(rest + 3, nullptr, 10);
  if (width < 8 || width >= 32768) return false;  // flat rows: no runs
  for (long y = 0; y < height; ++y) {
    auto at = [&](size_t i) { return pos + i < data.size() ? long{data[pos + i]} : 0L; };
    if (at(0) != 2 || at(1) != 2 || (at(2) & 0x80))
      return false;  // not a run-length row: stb_image reads the rest flat
    if (((at(2) << 8) | at(3)) != width) return false;  // refused
    pos = std::min(data.size(), pos + 4);
    for (int k = 0; k < 4; ++k) {
      for (long x = 0; x < width;) {
        if (pos >= data.size()) return true;
        const long count = data[pos++];
        const long n = count > 128 ? count - 128 : count;
        if (n > width - x) return false;  // refused
        pos = std::min(data.size(), pos + (count > 128 ? 1 : static_cast<size_t>(n)));
        x += n;
      }
    }
  }
  return false;
}

class StbDecoder final : public Decoder {
public:
  Result<void> open(std::span<const uint8_t> data, bool is_hdr) {
    data_ = data;
    hdr_ = is_hdr;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &comp)) {
      return cannot_decode(stbi_failure_reason() ? stbi_failure_reason() : "invalid image");
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    native_bytes_per_pixel = is_hdr ? 16 : 4;
    return {};
  }
  Result<Bytes> decode() override {
    int w = 0, h = 0, comp = 0;
    Bytes out(uint64_t{width} * height * 4);
    if (hdr_) {
      if (hdr_scanline_runs_out(data_)) return cannot_decode("truncated RLE data in HDR");
      float* f =
          stbi_loadf_from_memory(data_.data(), static_cast<int>(data_.size()), &w, &h, &comp, 4);
      if (!f) return cannot_decode(stbi_failure_reason());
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

}  // namespace

Result<std::unique_ptr<Decoder>> open_stb_decoder(std::span<const uint8_t> data, bool is_hdr) {
  auto d = std::make_unique<StbDecoder>();
  if (auto r = d->open(data, is_hdr); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::utils::decoders
