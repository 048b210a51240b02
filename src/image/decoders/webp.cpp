// WebP (libwebp).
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

#include <webp/decode.h>
#include <webp/demux.h>

namespace quorvane::image::decoders {
namespace {

class WebPDecoder final : public Decoder {
public:
  Result<void> open(std::span<const uint8_t> data) {
    data_ = data;
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK) {
      return cannot_decode("invalid WebP data");
    }
    if (f.has_animation) animated_ = true;
    width = static_cast<uint32_t>(f.width);
    height = static_cast<uint32_t>(f.height);
    // An animation is composed on two canvases of the library's (the frame and the previous
    // one), whatever the size of its frames, and the first frame is then copied out.
    if (animated_) native_bytes_per_pixel = 12;
    return {};
  }
  Result<Profile> icc() override {
    WebPData wd{data_.data(), data_.size()};
    WebPDemuxer* dmux = WebPDemux(&wd);
    if (!dmux) return fail(std::string("Invalid image ICC metadata: invalid WebP container"));
    Profile p;
    if (WebPDemuxGetI(dmux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) {
      WebPChunkIterator it;
      if (WebPDemuxGetChunk(dmux, "ICCP", 1, &it)) {
        p = Bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
      }
    }
    WebPDemuxDelete(dmux);
    return p;
  }
  Result<Bytes> decode() override {
    if (animated_) return decode_first_frame();
    // libwebp allocates its own buffer (left uninitialised) and fills it as it decodes, so
    // data that ends early costs only what it holds; the frame is copied out once whole.
    int w = 0, h = 0;
    uint8_t* rgba = WebPDecodeRGBA(data_.data(), data_.size(), &w, &h);
    if (!rgba) return cannot_decode("invalid WebP data");
    Result<Bytes> out = cannot_decode("invalid WebP data");
    if (uint32_t(w) == width && uint32_t(h) == height)
      out = Bytes(rgba, rgba + uint64_t{width} * height * 4);
    WebPFree(rgba);
    return out;
  }

private:
  // An animation gives its first frame on the canvas.
  Result<Bytes> decode_first_frame() {
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return cannot_decode("invalid WebP animation");
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    WebPData wd{data_.data(), data_.size()};
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &opts);
    if (!dec) return cannot_decode("invalid WebP animation");
    uint8_t* frame = nullptr;
    int timestamp = 0;
    Result<Bytes> out = cannot_decode("invalid WebP animation");
    WebPAnimInfo info;
    if (WebPAnimDecoderGetInfo(dec, &info) && info.canvas_width == width &&
        info.canvas_height == height && WebPAnimDecoderGetNext(dec, &frame, &timestamp)) {
      out = Bytes(frame, frame + uint64_t{width} * height * 4);
    }
    WebPAnimDecoderDelete(dec);
    return out;
  }
  std::span<const uint8_t> data_;
  bool animated_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_webp_decoder(std::span<const uint8_t> data) {
  auto d = std::make_unique<WebPDecoder>();
  if (auto r = d->open(data); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
