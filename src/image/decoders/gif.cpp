// GIF (giflib): the first frame on the logical screen.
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

#include <gif_lib.h>

namespace quorvane::image::decoders {
namespace {

// Decodes the first image of a GIF held in memory into an RGBA8 canvas of the logical screen's
// size. Opening gives giflib a read callback over the input and takes the screen size; decoding
// walks the records up to the first image, noting transparency on the way, then paints that frame.
// The input bytes must outlive the decoder, and giflib's position only moves forward, so decoding
// works once per opening.
struct GifSource {
  std::span<const uint8_t> data;
  size_t pos = 0;
};
int gif_read(GifFileType* g, GifByteType* out, int n) {
  auto* s = static_cast<GifSource*>(g->UserData);
  // At the end of the input this returns fewer bytes than asked, down to 0, which giflib takes as
  // a read failure.
  const size_t k = std::min<size_t>(static_cast<size_t>(n), s->data.size() - s->pos);
  // An empty input may have no data pointer at all.
  if (k != 0) std::memcpy(out, s->data.data() + s->pos, k);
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
    // giflib keeps the address of src_ for its later reads, so this object must stay where it is
    // while g_ is open.
    g_ = DGifOpen(&src_, gif_read, &err);
    if (!g_) return cannot_decode(GifErrorString(err) ? GifErrorString(err) : "invalid GIF");
    width = static_cast<uint32_t>(std::max(0, g_->SWidth));
    height = static_cast<uint32_t>(std::max(0, g_->SHeight));
    return {};
  }
  Result<Bytes> decode() override {
    int transparent = -1;
    GifRecordType type;
    do {
      if (DGifGetRecordType(g_, &type) == GIF_ERROR) return gif_error();
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(g_, &code, &ext) == GIF_ERROR) return gif_error();
        while (ext != nullptr) {
          // ext[0] is the block's length and ext[1] to ext[4] its content: bit 0 of the flags says
          // whether the index in ext[4] is transparent.
          if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
          if (DGifGetExtensionNext(g_, &ext) == GIF_ERROR) return gif_error();
          // Only the first block of an extension holds the control fields; clearing the code keeps
          // later blocks from being read as such.
          code = 0;
        }
      } else if (type == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(g_) == GIF_ERROR) return gif_error();
        return decode_frame(transparent);
      }
    } while (type != TERMINATE_RECORD_TYPE);
    return cannot_decode("GIF holds no image");
  }

private:
  std::unexpected<std::string> gif_error() const {
    const char* t = GifErrorString(g_->Error);
    return cannot_decode(t ? t : "invalid GIF");
  }

  // The frame just described, painted on the logical screen. Its lines are read whole
  // before the screen is allocated, so data that ends early costs only what it holds.
  Result<Bytes> decode_frame(int transparent) {
    const GifImageDesc& d = g_->Image;
    // The frame's own palette takes precedence over the screen's.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g_->SColorMap;
    if (d.Width <= 0 || d.Height <= 0 || uint64_t(d.Width) * uint64_t(d.Height) > kMaxImagePixels) {
      return cannot_decode("invalid GIF frame size");
    }
    const auto w = static_cast<size_t>(d.Width);
    std::vector<int> order;
    // Maps each stored line to its row in the frame. Interlaced, a height of 10 gives 0, 8, then
    // 4, then 2, 6, then 1, 3, 5, 7, 9.
    if (d.Interlace) {
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p) {
        for (int y = kStart[p]; y < d.Height; y += kStep[p]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < d.Height; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> lines;
    for (size_t i = 0; i < order.size(); ++i) {
      lines.resize((i + 1) * w);
      if (DGifGetLine(g_, &lines[i * w], d.Width) == GIF_ERROR) return gif_error();
    }
    // Zero-filled, so whatever the frame does not paint stays fully transparent.
    Bytes out(uint64_t{width} * height * 4, 0);
    for (size_t i = 0; i < order.size(); ++i) {
      const int64_t oy = int64_t{d.Top} + order[i];
      // A frame may reach past the screen; those rows, and the columns below, are clipped.
      if (oy < 0 || oy >= height) continue;
      const GifPixelType* line = &lines[i * w];
      for (int x = 0; x < d.Width; ++x) {
        const int64_t ox = int64_t{d.Left} + x;
        if (ox < 0 || ox >= width) continue;
        const int idx = line[static_cast<size_t>(x)];
        // Pixels without a usable colour are skipped too, which also keeps the index within the
        // palette.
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

  GifSource src_;
  GifFileType* g_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_gif_decoder(std::span<const uint8_t> data) {
  auto d = std::make_unique<GifDecoder>();
  if (auto r = d->open(data); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
