// BMP, TGA, PNM, Radiance HDR (stb_image).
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
