// Farbfeld.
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

namespace quorvane::image::decoders {
namespace {

// Turns farbfeld bytes into RGBA8. Opening reads the big-endian size and keeps a view of the
// input, which must outlive the decoder; decoding then narrows each 16-bit sample to 8 bits.
class FarbfeldDecoder final : public Decoder {
public:
  Result<void> open(std::span<const uint8_t> data) {
    if (data.size() < 16) return cannot_decode("farbfeld header is truncated");
    data_ = data;
    width = be32(&data[8]);
    height = be32(&data[12]);
    native_bytes_per_pixel = 8;
    return {};
  }
  Result<Bytes> decode() override {
    const uint64_t n = uint64_t{width} * height;
    // Dividing the bytes held avoids computing n * 8, which could overflow 64 bits for huge header
    // sizes.
    if ((data_.size() - 16) / 8 < n) return cannot_decode("farbfeld pixel data is truncated");
    Bytes out(n * 4);
    const uint8_t* s = data_.data() + 16;
    for (uint64_t i = 0; i < n * 4; ++i) {
      const unsigned v = unsigned{s[i * 2]} << 8 | s[i * 2 + 1];
      // Rounds to the nearest of 256 levels, 257 apart: 128 gives 0, 129 gives 1, 65535 gives 255.
      out[i] = static_cast<uint8_t>((v + 128) / 257);
    }
    return out;
  }

private:
  std::span<const uint8_t> data_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_farbfeld_decoder(std::span<const uint8_t> data) {
  auto d = std::make_unique<FarbfeldDecoder>();
  if (auto r = d->open(data); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
