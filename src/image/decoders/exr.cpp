// OpenEXR: straight float RGBA, encoded with the sRGB curve.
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

#include <ImathBox.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <ImfVersion.h>

namespace quorvane::image::decoders {
namespace {

class InputIStream final : public Imf::IStream {
public:
  explicit InputIStream(const ImageInput& in) : Imf::IStream("image"), in_(in) {}
  // Never memory mapped, even over bytes in memory: the library then reads each chunk into
  // a buffer of its own. Handed a pointer into the input instead, it reads as many bytes as
  // the header promises for the chunk, which a damaged file can set past the input's end.
  bool isMemoryMapped() const override { return false; }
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

// False when an attribute of the file's headers declares more value bytes than the file holds
// after it. The library allocates an attribute's declared size before it reads the value, so a
// header of a few bytes could otherwise ask for up to 2 GiB per attribute, to be refused only
// when the read comes up short. A header the scan cannot follow (a name without its end, a
// negative size) is left to the library, which refuses it with its own message.
bool attribute_sizes_fit(const ImageInput& in, bool multipart) {
  uint64_t pos = 8;
  // Steps over the NUL-terminated name at `pos` (names are at most 255 bytes); false without
  // one. `empty` tells the end of a header (or, multi-part, of the list of headers).
  const auto skip_name = [&](bool& empty) {
    char buf[256];
    const int64_t k = in.read_at(pos, buf, sizeof buf);
    if (k <= 0) return false;
    const void* end = std::memchr(buf, 0, static_cast<size_t>(k));
    if (end == nullptr) return false;
    const auto len = static_cast<uint64_t>(static_cast<const char*>(end) - buf);
    empty = len == 0;
    pos += len + 1;
    return true;
  };
  for (;;) {
    uint32_t attributes = 0;
    for (;;) {
      bool empty = false;
      if (!skip_name(empty)) return true;
      if (empty) break;
      if (!skip_name(empty)) return true;  // the type name
      uint8_t le[4];
      if (in.read_at(pos, le, 4) != 4) return true;
      pos += 4;
      const auto size = static_cast<int32_t>(uint32_t{le[0]} | uint32_t{le[1]} << 8 |
                                             uint32_t{le[2]} << 16 | uint32_t{le[3]} << 24);
      if (size < 0) return true;
      if (static_cast<uint64_t>(size) > in.size - pos) return false;
      pos += static_cast<uint64_t>(size);
      ++attributes;
    }
    if (!multipart || attributes == 0) return true;
  }
}

float srgb_encode(float v) {
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

class ExrDecoder final : public Decoder {
public:
  Result<void> open(const ImageInput& data) {
    ensure_openexr_threads();
    try {
      stream_ = std::make_unique<InputIStream>(data);
      // Only the header is read here: the library sizes its line buffers and offset tables
      // from the data window while the file object is built, so that waits for decode(),
      // after the caller has checked the size against its limits.
      char magic_version[8];
      stream_->read(magic_version, 8);
      if (!Imf::isImfMagic(magic_version)) throw std::runtime_error("not an OpenEXR file");
      const auto byte = [&](int i) { return static_cast<uint32_t>(uint8_t(magic_version[i])); };
      int version =
          static_cast<int>(byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24);
      if (!attribute_sizes_fit(data, Imf::isMultiPart(version))) {
        throw std::runtime_error("unexpected end of file");
      }
      Imf::Header header;
      header.readFrom(*stream_, version);
      // A file of other channels only (depth, or layers named "layer.R") would decode as the
      // fill values, an opaque black picture.
      const Imf::ChannelList& channels = header.channels();
      bool readable = false;
      for (const char* name : {"R", "G", "B", "A", "Y", "RY", "BY"}) {
        readable = readable || channels.findChannel(name) != nullptr;
      }
      if (!readable) {
        throw std::runtime_error("the file has no R, G, B, A or Y channel");
      }
      const Imath::Box2i dw = header.dataWindow();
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
    try {
      stream_->seekg(0);
      file_ = std::make_unique<Imf::InputFile>(*stream_);
    } catch (const std::exception& e) {
      return cannot_decode(e.what());
    }
    Bytes out(uint64_t{width} * height * 4);
    const Imath::Box2i dw = file_->header().dataWindow();
    const Imf::ChannelList& ch = file_->header().channels();
    const bool has_rgb = ch.findChannel("R") || ch.findChannel("G") || ch.findChannel("B");
    // Luminance, with or without chroma (Y, RY, BY): the library's RGBA reader turns it into
    // red, green and blue.
    if (!has_rgb && (ch.findChannel("Y") || ch.findChannel("RY") || ch.findChannel("BY"))) {
      return decode_luminance_chroma(std::move(out), dw);
    }
    constexpr uint32_t kBlockRows = 64;
    std::vector<float> buf(uint64_t{width} * std::min(kBlockRows, height) * 4);
    for (uint32_t y0 = 0; y0 < height; y0 += kBlockRows) {
      const uint32_t rows = std::min(kBlockRows, height - y0);
      try {
        Imf::FrameBuffer fb;
        // The slice base is addressed with absolute data-window coordinates, so it may lie
        // far outside the buffer (or wrap around): computed on the address as an integer,
        // where pointer arithmetic that leaves the buffer would be undefined.
        const uint64_t origin =
            static_cast<uint64_t>(int64_t{dw.min.x} + (int64_t{dw.min.y} + y0) * int64_t{width}) *
            16;
        auto base = [&](uint64_t byte) {
          return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(buf.data()) - origin + byte);
        };
        const size_t xs = 16, ys = size_t{width} * 16;
        fb.insert("R", Imf::Slice(Imf::FLOAT, base(0), xs, ys, 1, 1, 0.0));
        fb.insert("G", Imf::Slice(Imf::FLOAT, base(4), xs, ys, 1, 1, 0.0));
        fb.insert("B", Imf::Slice(Imf::FLOAT, base(8), xs, ys, 1, 1, 0.0));
        fb.insert("A", Imf::Slice(Imf::FLOAT, base(12), xs, ys, 1, 1, 1.0));
        file_->setFrameBuffer(fb);
        file_->readPixels(dw.min.y + static_cast<int>(y0),
                          dw.min.y + static_cast<int>(y0 + rows - 1));
      } catch (const std::exception& e) {
        return cannot_decode(e.what());
      }
      for (uint64_t i = 0; i < uint64_t{rows} * width; ++i) {
        if (auto ok = straight_srgb_pixel(&buf[i * 4], &out[(uint64_t{y0} * width + i) * 4]); !ok) {
          return std::unexpected(ok.error());
        }
      }
    }
    return out;
  }

private:
  // One pixel of premultiplied linear floats, checked, to straight sRGB-encoded RGBA8.
  static Result<void> straight_srgb_pixel(float* px, uint8_t* d) {
    const float a = px[3];
    if (!std::isfinite(a)) return fail("Non-finite OpenEXR alpha sample");
    if (a < 0.0f || a > 1.0f) return fail("OpenEXR alpha sample is outside 0\u20131");
    for (int c = 0; c < 3; ++c) {
      if (!std::isfinite(px[c])) return fail("Non-finite OpenEXR colour sample");
      if (a > 0.0f) {
        px[c] = srgb_encode(std::clamp(px[c] / a, 0.0f, 1.0f));
      } else {
        px[c] = 0.0f;
      }
    }
    for (int c = 0; c < 4; ++c) d[c] = float_to_u8(px[c]);
    return {};
  }

  Result<Bytes> decode_luminance_chroma(Bytes out, const Imath::Box2i& dw) {
    constexpr uint32_t kBlockRows = 64;
    std::vector<Imf::Rgba> buf(uint64_t{width} * std::min(kBlockRows, height));
    try {
      file_.reset();
      stream_->seekg(0);
      Imf::RgbaInputFile file(*stream_);
      for (uint32_t y0 = 0; y0 < height; y0 += kBlockRows) {
        const uint32_t rows = std::min(kBlockRows, height - y0);
        // Addressed with absolute data-window coordinates, as above.
        const uint64_t origin =
            static_cast<uint64_t>(int64_t{dw.min.x} + (int64_t{dw.min.y} + y0) * int64_t{width}) *
            sizeof(Imf::Rgba);
        file.setFrameBuffer(
            reinterpret_cast<Imf::Rgba*>(reinterpret_cast<uintptr_t>(buf.data()) - origin), 1,
            width);
        file.readPixels(dw.min.y + static_cast<int>(y0),
                        dw.min.y + static_cast<int>(y0 + rows - 1));
        for (uint64_t i = 0; i < uint64_t{rows} * width; ++i) {
          const Imf::Rgba& p = buf[i];
          float px[4] = {p.r, p.g, p.b, p.a};
          if (auto ok = straight_srgb_pixel(px, &out[(uint64_t{y0} * width + i) * 4]); !ok) {
            return std::unexpected(ok.error());
          }
        }
      }
    } catch (const std::exception& e) {
      return cannot_decode(e.what());
    }
    return out;
  }

  std::unique_ptr<InputIStream> stream_;
  std::unique_ptr<Imf::InputFile> file_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_exr_decoder(const ImageInput& input) {
  auto d = std::make_unique<ExrDecoder>();
  if (auto r = d->open(input); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
