// PNM family (P1 to P7).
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

// Decodes the seven PNM kinds, plain text and binary, into RGBA8. open() parses the header through
// token() and number(), which share the cursor pos_ with decode(), and leaves it where the samples
// start. decode() then reads samples from there, scales each to 0 to 255 and spreads grey or RGB
// over four bytes. open() must succeed first, and since most kinds move the cursor while decoding,
// one open() serves one decode().
class PnmDecoder final : public Decoder {
public:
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
      // Takes just one newline: the bytes after it are pixels, and a pixel may have the value of a
      // white-space character.
      if (pos_ < d_.size() && d_[pos_] == '\n') ++pos_;
      if (depth_ < 1 || depth_ > 4) return cannot_decode("unsupported PAM depth");
      // Clamped, not wrapped: 4294967297 would otherwise turn into a width of 1.
      width = static_cast<uint32_t>(std::min<uint64_t>(w, 0xFFFFFFFF));
      height = static_cast<uint32_t>(std::min<uint64_t>(h, 0xFFFFFFFF));
    } else {
      // The declarators run left to right, so the width is read before the height.
      auto w = number(), h = number();
      if (!w || !h) return cannot_decode("invalid PNM header");
      width = static_cast<uint32_t>(std::min<uint64_t>(*w, 0xFFFFFFFF));
      height = static_cast<uint32_t>(std::min<uint64_t>(*h, 0xFFFFFFFF));
      depth_ = (kind_ == 3 || kind_ == 6) ? 3 : 1;
      if (kind_ == 1 || kind_ == 4) {
        maxval_ = 1;
      } else {
        auto m = number();
        if (!m) return cannot_decode("invalid PNM header");
        maxval_ = static_cast<uint32_t>(*m);
      }
      if (kind_ >= 4) ++pos_;  // the single white-space byte before binary data
    }
    // Zero would make scale() divide by zero, and a binary sample has at most two bytes.
    if (maxval_ < 1 || maxval_ > 65535) return cannot_decode("invalid PNM maximum value");
    native_bytes_per_pixel = std::max<uint32_t>(4, depth_ * (maxval_ > 255 ? 2 : 1));
    return {};
  }
  Result<Bytes> decode() override {
    Bytes out(uint64_t{width} * height * 4);
    const uint64_t n = uint64_t{width} * height;
    auto scale = [&](uint64_t v) -> uint8_t {
      if (v > maxval_) v = maxval_;
      // Adding half of maxval_ rounds to nearest: 512 of 1023 gives 131071 / 1023 = 128, where
      // plain division gives 127.
      return static_cast<uint8_t>((v * 255 + maxval_ / 2) / maxval_);
    };
    std::vector<uint8_t> s(depth_);
    for (uint64_t i = 0; i < n; ++i) {
      for (uint32_t c = 0; c < depth_; ++c) {
        uint64_t v = 0;
        if (kind_ == 4) {
          const uint64_t x = i % width, y = i / width;
          // Rows are padded to whole bytes, so the position is computed and pos_ stays put. With
          // width 10, a row takes 2 bytes; pixel 13 is x 3, y 1, in byte pos_ + 2, shifted right
          // by 4.
          const uint64_t at = pos_ + y * ((uint64_t{width} + 7) / 8) + x / 8;
          if (at >= d_.size()) return cannot_decode("PNM data is truncated");
          // A set bit is black, hence the inversion.
          v = ((d_[at] >> (7 - x % 8)) & 1) ? 0 : 1;
        } else if (kind_ <= 3) {
          if (kind_ == 1) {
            while (pos_ < d_.size() && d_[pos_] != '0' && d_[pos_] != '1') ++pos_;
            if (pos_ >= d_.size()) return cannot_decode("PNM data is truncated");
            // Takes a single character because the digits of P1 may stand together without spaces.
            v = d_[pos_++] == '1' ? 0 : 1;
          } else {
            auto t = number();
            if (!t) return cannot_decode("PNM data is truncated");
            v = *t;
          }
        } else if (maxval_ > 255) {
          // pos_ can lie one past the end after a header without pixel data; the min keeps the
          // subtraction from wrapping.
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
  std::optional<std::string> token() {
    skip_space();
    std::string t;
    while (pos_ < d_.size() && !std::isspace(d_[pos_])) t.push_back(static_cast<char>(d_[pos_++]));
    // Empty only at the end of the data, since skip_space() stops on a character that belongs to a
    // token.
    if (t.empty()) return std::nullopt;
    return t;
  }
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
  // A view, not a copy: the caller's bytes must outlive the decoder.
  std::span<const uint8_t> d_;
  uint64_t pos_ = 0;
  int kind_ = 0;
  uint32_t depth_ = 1, maxval_ = 255;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_pnm_decoder(std::span<const uint8_t> data) {
  auto d = std::make_unique<PnmDecoder>();
  if (auto r = d->open(data); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
