// TIFF (libtiff over the bytes in memory or the open file).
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

#include <tiffio.h>

namespace quorvane::image::decoders {
namespace {

struct TiffMem {
  ImageInput in;
  uint64_t pos = 0;
  std::string error;
};
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  const int64_t k = m->in.read_at(m->pos, buf, static_cast<uint64_t>(std::max<tmsize_t>(n, 0)));
  if (k < 0) {
    if (m->error.empty()) m->error = std::string("read error: ") + std::strerror(errno);
    return -1;
  }
  m->pos += static_cast<uint64_t>(k);
  return static_cast<tmsize_t>(k);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
  return 0;
}
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->in.size;
  m->pos = base + off;
  return m->pos;
}
int tiff_close(thandle_t) {
  return 0;
}
toff_t tiff_size(thandle_t h) {
  return static_cast<TiffMem*>(h)->in.size;
}
int tiff_map(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<TiffMem*>(h);
  if (m->in.fd >= 0) return 0;
  *base = const_cast<uint8_t*>(m->in.memory.data());
  *size = m->in.memory.size();
  return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}
int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<TiffMem*>(user);
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (m->error.empty()) m->error = (module ? std::string(module) + ": " : std::string()) + buf;
  return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

TIFF* open_tiff(TiffMem& mem, tmsize_t max_single_alloc) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_on_error, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_on_warning, &mem);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, max_single_alloc);
  TIFF* t = TIFFClientOpenExt("image", "rm", &mem, tiff_read, tiff_write, tiff_seek, tiff_close,
                              tiff_size, tiff_map, tiff_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return t;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// The field type, count and value position of a tag in the first directory, read from the
// directory entry itself. Nothing when the directory has no entry for the tag.
struct DirectoryEntry {
  uint16_t type;
  uint64_t count;
  uint64_t value_at;  // file offset of the value (or of the entry's value field when inline)
};
std::optional<DirectoryEntry> first_directory_entry(TIFF* t, const ImageInput& in, uint16_t tag) {
  const bool big = TIFFIsBigTIFF(t), be = TIFFIsBigEndian(t);
  const auto num = [be](const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{p[be ? n - 1 - i : i]} << (8 * i);
    return v;
  };
  const uint64_t dir = TIFFCurrentDirOffset(t);
  const int count_size = big ? 8 : 2, entry_size = big ? 20 : 12, field = big ? 8 : 4;
  uint8_t head[8];
  if (in.read_at(dir, head, count_size) != count_size) return std::nullopt;
  const uint64_t entries = std::min<uint64_t>(num(head, count_size), 65535);
  std::vector<uint8_t> table(entries * entry_size);
  const int64_t got = in.read_at(dir + count_size, table.data(), table.size());
  for (uint64_t i = 0; got > 0 && (i + 1) * entry_size <= static_cast<uint64_t>(got); ++i) {
    const uint8_t* e = &table[i * entry_size];
    if (num(e, 2) != tag) continue;
    const uint16_t type = static_cast<uint16_t>(num(e + 2, 2));
    const uint64_t count = num(e + 4, field);
    const int width = TIFFDataWidth(static_cast<TIFFDataType>(type));
    const uint64_t value_field = dir + count_size + i * entry_size + 4 + field;
    const bool inline_value = width > 0 && count <= static_cast<uint64_t>(field / width);
    return DirectoryEntry{type, count, inline_value ? value_field : num(e + 4 + field, field)};
  }
  return std::nullopt;
}

// libtiff drops an entry whose value it cannot read (one that runs past the end of the file,
// say) with no more than a warning. Such a profile is refused, not taken as absent: the
// pixels would otherwise be converted as sRGB. An entry of a field type TIFF does not define
// counts as no entry.
Result<Profile> refuse_unread_icc_entry(TIFF* t, const ImageInput& in) {
  const auto entry = first_directory_entry(t, in, TIFFTAG_ICCPROFILE);
  if (!entry) return Profile{};
  const int width = TIFFDataWidth(static_cast<TIFFDataType>(entry->type));
  if (width <= 0) return Profile{};
  if (entry->count > kTiffTagValueLimit / static_cast<uint64_t>(width)) {
    return fail(std::string("Invalid TIFF ICC metadata: tag value exceeds the 1 MiB limit"));
  }
  if (entry->value_at > in.size || entry->count * width > in.size - entry->value_at) {
    return fail(std::string("Invalid TIFF ICC metadata: tag value lies past the end of the file"));
  }
  return fail(std::string("Invalid TIFF ICC metadata: tag value cannot be read"));
}

}  // namespace

// The TIFF ICC profile from tag 34675 of the first directory.
Result<Profile> read_tiff_icc(const ImageInput& data) {
  TiffMem mem{data, 0, {}};
  std::unique_ptr<TIFF, TiffCloser> t(open_tiff(mem, static_cast<tmsize_t>(256) << 20));
  if (!t) return fail("Invalid TIFF metadata: " + (mem.error.empty() ? "invalid TIFF" : mem.error));
  // Look at the directory entry's count before libtiff reads the value.
  uint32_t count = 0;
  void* value = nullptr;
  const TIFFField* field = TIFFFieldWithTag(t.get(), TIFFTAG_ICCPROFILE);
  if (field == nullptr) return Profile{};
  if (!TIFFGetField(t.get(), TIFFTAG_ICCPROFILE, &count, &value)) {
    if (!mem.error.empty()) return fail("Invalid TIFF ICC metadata: " + mem.error);
    return refuse_unread_icc_entry(t.get(), data);
  }
  if (count > kTiffTagValueLimit)
    return fail(std::string("Invalid TIFF ICC metadata: tag value exceeds the 1 MiB limit"));
  if (value == nullptr) return fail(std::string("Invalid TIFF ICC profile: tag holds no bytes"));
  const auto* p = static_cast<const uint8_t*>(value);
  return Profile(Bytes(p, p + count));
}

namespace {

class TiffDecoder final : public Decoder {
public:
  Result<void> open(const ImageInput& data) {
    mem_ = TiffMem{data, 0, {}};
    t_.reset(open_tiff(mem_, static_cast<tmsize_t>(kDecodeAllocationLimit)));
    if (!t_) return cannot_decode(mem_.error.empty() ? "invalid TIFF" : mem_.error);
    TIFFGetField(t_.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t_.get(), TIFFTAG_IMAGELENGTH, &height);
    uint16_t bits = 8, spp = 1;
    TIFFGetFieldDefaulted(t_.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t_.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    native_bytes_per_pixel = std::max<uint32_t>(4, uint32_t{spp} * ((bits + 7u) / 8u));
    return {};
  }
  Result<Bytes> decode() override {
    TIFF* t = t_.get();
    Bytes out(uint64_t{width} * height * 4);
    uint16_t bits = 0, spp = 0, photo = 0, planar = 0, extra_count = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    // Straight 8-bit RGB(A) strips are read as they are: the RGBA interface would premultiply
    // unassociated alpha.
    if (bits == 8 && (spp == 3 || spp == 4) && photo == PHOTOMETRIC_RGB &&
        planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t) &&
        !(spp == 4 && extra_count == 1 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA)) {
      auto strips = read_rgb_strips(std::move(out), spp);
      if (strips) orient_like_rgba_reader(*strips);
      return strips;
    }
    // Grey with an alpha sample is read here too: libtiff's RGBA reader passes 8-bit grey
    // through as stored whatever the alpha's kind (so unassociated values would be divided by
    // their alpha below) and drops the alpha of 16-bit grey.
    const bool grey = photo == PHOTOMETRIC_MINISBLACK || photo == PHOTOMETRIC_MINISWHITE;
    if (grey && spp == 2 && (bits == 8 || bits == 16) && planar == PLANARCONFIG_CONTIG &&
        extra_count == 1 && extra &&
        (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
      auto pixels = read_grey_alpha(std::move(out), bits, photo == PHOTOMETRIC_MINISWHITE,
                                    extra[0] == EXTRASAMPLE_ASSOCALPHA);
      if (pixels) orient_like_rgba_reader(*pixels);
      return pixels;
    }
    // 32-bit floating-point samples, which the RGBA reader refuses: grey or RGB, with an
    // optional alpha, each sample limited to 0 to 1 and scaled to 8 bits (no transfer curve).
    uint16_t sample_format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sample_format);
    if (sample_format == SAMPLEFORMAT_IEEEFP && bits == 32 && planar == PLANARCONFIG_CONTIG &&
        ((grey && spp >= 1) || (photo == PHOTOMETRIC_RGB && spp >= 3))) {
      const uint16_t colours = grey ? 1 : 3;
      const bool alpha = spp > colours && extra_count >= 1 && extra &&
                         (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
      auto pixels = read_float_samples(std::move(out), spp, colours, alpha,
                                       alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA,
                                       photo == PHOTOMETRIC_MINISWHITE);
      if (pixels) orient_like_rgba_reader(*pixels);
      return pixels;
    }
    if (auto ok = hold_one_raw_tile(); !ok) return std::unexpected(ok.error());
    // The RGBA reader premultiplies unassociated alpha in 8 bits, which loses the colours under
    // low alpha and all of them under alpha 0. Told that the alpha is associated, it passes the
    // stored colours through, already straight.
    const bool straight = extra_count >= 1 && extra && extra[0] == EXTRASAMPLE_UNASSALPHA;
    if (straight) {
      std::vector<uint16_t> kinds(extra, extra + extra_count);
      kinds[0] = EXTRASAMPLE_ASSOCALPHA;
      if (!TIFFSetField(t, TIFFTAG_EXTRASAMPLES, extra_count, kinds.data())) {
        return cannot_decode(mem_.error.empty() ? "unsupported TIFF layout" : mem_.error);
      }
    }
    // Stops at the first strip or tile that cannot be read: the reader would otherwise go on
    // and report the image whole, the rows it could not read left black.
    if (!TIFFReadRGBAImageOriented(t, width, height, reinterpret_cast<uint32_t*>(out.data()),
                                   ORIENTATION_TOPLEFT, 1)) {
      return cannot_decode(mem_.error.empty() ? "unsupported TIFF layout" : mem_.error);
    }
    // TIFFReadRGBA packs ABGR in native order: bytes R, G, B, A on little-endian machines,
    // with associated alpha; give back straight alpha.
    if (straight) return out;
    for (size_t i = 0; i < out.size(); i += 4) {
      const unsigned a = out[i + 3];
      if (a != 0 && a != 255) {
        for (int c = 0; c < 3; ++c)
          out[i + c] = static_cast<uint8_t>(std::min(255u, (out[i + c] * 255u + a / 2) / a));
      }
    }
    return out;
  }

private:
  // The RGBA reader refuses the first uncompressed tile unless libtiff's raw buffer holds
  // exactly one tile, and a file read without mapping rounds that buffer up to whole KiB: tiles
  // of 16 x 16 RGB or grey pixels (768 or 256 bytes) were refused as "Invalid tile byte count".
  // A raw buffer of our own, one tile long, is the one that a mapped file would give.
  Result<void> hold_one_raw_tile() {
    TIFF* t = t_.get();
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsTiled(t) || compression != COMPRESSION_NONE) return {};
    const uint64_t tile_bytes = TIFFTileSize64(t);
    if (tile_bytes == 0) return {};  // the reader reports the bad tile size itself
    if (tile_bytes > kDecodeAllocationLimit) return cannot_decode("Memory limit exceeded");
    raw_tile_.resize(tile_bytes);
    if (!TIFFReadBufferSetup(t, raw_tile_.data(), static_cast<tmsize_t>(tile_bytes))) {
      return cannot_decode(mem_.error.empty() ? "cannot set up the TIFF tile buffer" : mem_.error);
    }
    return {};
  }

  // Whole strips at a time, each decoded straight into its rows of the frame; RGB strips are
  // then widened to RGBA in place, from the last pixel back.
  Result<Bytes> read_rgb_strips(Bytes out, uint16_t spp) {
    TIFF* t = t_.get();
    uint32_t rows_per_strip = height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, height);
    const uint32_t strips = TIFFNumberOfStrips(t);
    for (uint32_t y0 = 0; y0 < height; y0 += rows_per_strip) {
      const uint32_t s = TIFFComputeStrip(t, y0, 0);
      const uint64_t pixels = uint64_t{std::min(rows_per_strip, height - y0)} * width;
      uint8_t* dst = &out[uint64_t{y0} * width * 4];
      const auto want = static_cast<tmsize_t>(pixels * spp);
      const tmsize_t got = s < strips ? TIFFReadEncodedStrip(t, s, dst, want) : -1;
      if (got < want) {
        return cannot_decode(mem_.error.empty() ? "invalid TIFF strip" : mem_.error);
      }
      if (spp == 4) continue;
      for (uint64_t i = pixels; i-- > 0;) {
        const uint8_t r = dst[i * 3], g = dst[i * 3 + 1], b = dst[i * 3 + 2];
        dst[i * 4] = r;
        dst[i * 4 + 1] = g;
        dst[i * 4 + 2] = b;
        dst[i * 4 + 3] = 255;
      }
    }
    return out;
  }

  // Grey and alpha samples of `bits` bits (8 or 16), in strips or tiles, as straight RGBA8:
  // white-is-zero grey inverted, associated alpha divided out at the samples' own precision.
  Result<Bytes> read_grey_alpha(Bytes out, uint16_t bits, bool min_is_white, bool associated) {
    const uint32_t sample_bytes = bits / 8;
    const uint64_t pixel_bytes = 2 * sample_bytes;
    const uint32_t top = bits == 8 ? 255u : 65535u;
    const auto put = [&](const uint8_t* src, uint8_t* dst, uint64_t n) {
      for (uint64_t i = 0; i < n; ++i, src += pixel_bytes, dst += 4) {
        uint32_t g = src[0], a = src[1];
        if (sample_bytes == 2) {
          uint16_t s[2];
          std::memcpy(s, src, 4);
          g = s[0];
          a = s[1];
        }
        // White-is-zero: a premultiplied sample holds alpha times the darkness.
        if (min_is_white) g = associated ? a - std::min(g, a) : top - g;
        if (associated && a != 0 && a != top) g = std::min(top, (g * top + a / 2) / a);
        if (sample_bytes == 2) {
          g = (g * 255u + 32767u) / 65535u;
          a = (a * 255u + 32767u) / 65535u;
        }
        dst[0] = dst[1] = dst[2] = static_cast<uint8_t>(g);
        dst[3] = static_cast<uint8_t>(a);
      }
    };
    return read_contiguous_samples(std::move(out), pixel_bytes, put);
  }

  // Pixels of `spp` 32-bit float samples (`colours` grey or RGB samples first, then the alpha
  // when `alpha`), in strips or tiles, as straight RGBA8. Associated alpha is divided out
  // before limiting; white-is-zero grey is taken as 1 minus the sample.
  Result<Bytes> read_float_samples(Bytes out, uint16_t spp, uint16_t colours, bool alpha,
                                   bool associated, bool min_is_white) {
    const uint64_t pixel_bytes = uint64_t{spp} * 4;
    const auto put = [&](const uint8_t* src, uint8_t* dst, uint64_t n) {
      for (uint64_t i = 0; i < n; ++i, src += pixel_bytes, dst += 4) {
        float v[4] = {0, 0, 0, 1};
        std::memcpy(v, src, uint64_t{colours} * 4);
        if (alpha) std::memcpy(&v[3], src + uint64_t{colours} * 4, 4);
        if (min_is_white) v[0] = (associated ? v[3] : 1.0f) - v[0];
        if (colours == 1) v[1] = v[2] = v[0];
        for (int c = 0; c < 3; ++c) {
          if (associated) v[c] = v[3] > 0.0f ? v[c] / v[3] : 0.0f;
          dst[c] = float_to_u8(v[c]);
        }
        dst[3] = float_to_u8(v[3]);
      }
    };
    return read_contiguous_samples(std::move(out), pixel_bytes, put);
  }

  // Reads the image's strips or tiles of contiguous samples, `pixel_bytes` a pixel, and hands
  // each run of pixels to `put(source, destination, count)`, which writes RGBA8 into `out`.
  template <typename Put>
  Result<Bytes> read_contiguous_samples(Bytes out, uint64_t pixel_bytes, const Put& put) {
    TIFF* t = t_.get();
    const auto failed = [&](const char* what) {
      return cannot_decode(mem_.error.empty() ? what : mem_.error);
    };
    if (TIFFIsTiled(t)) {
      uint32_t tw = 0, th = 0;
      TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
      if (tw == 0 || th == 0) return failed("invalid TIFF tile size");
      const uint64_t tile_bytes = uint64_t{tw} * th * pixel_bytes;
      if (tile_bytes > kDecodeAllocationLimit) return cannot_decode("Memory limit exceeded");
      Bytes tile(tile_bytes);
      for (uint32_t ty = 0; ty < height; ty += th) {
        for (uint32_t tx = 0; tx < width; tx += tw) {
          const tmsize_t got = TIFFReadEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, 0), tile.data(),
                                                   static_cast<tmsize_t>(tile_bytes));
          if (got < static_cast<tmsize_t>(tile_bytes)) return failed("invalid TIFF tile");
          const uint32_t rows = std::min(th, height - ty), cols = std::min(tw, width - tx);
          for (uint32_t r = 0; r < rows; ++r) {
            put(tile.data() + uint64_t{r} * tw * pixel_bytes,
                &out[(uint64_t{ty + r} * width + tx) * 4], cols);
          }
        }
      }
      return out;
    }
    uint32_t rows_per_strip = height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, height);
    const uint64_t strip_bytes = uint64_t{rows_per_strip} * width * pixel_bytes;
    if (strip_bytes > kDecodeAllocationLimit) return cannot_decode("Memory limit exceeded");
    const uint32_t strips = TIFFNumberOfStrips(t);
    Bytes strip(strip_bytes);
    for (uint32_t y0 = 0; y0 < height; y0 += rows_per_strip) {
      const uint32_t s = TIFFComputeStrip(t, y0, 0);
      const uint64_t pixels = uint64_t{std::min(rows_per_strip, height - y0)} * width;
      const auto want = static_cast<tmsize_t>(pixels * pixel_bytes);
      const tmsize_t got = s < strips ? TIFFReadEncodedStrip(t, s, strip.data(), want) : -1;
      if (got < want) return failed("invalid TIFF strip");
      put(strip.data(), &out[uint64_t{y0} * width * 4], pixels);
    }
    return out;
  }

  // Turns rows read as stored into the top-left orientation, as TIFFReadRGBAImageOriented
  // does for every other layout: mirrored columns and rows as the Orientation tag says. Like
  // that reader it does not transpose, so the four orientations with swapped axes are taken
  // as their unswapped counterparts.
  void orient_like_rgba_reader(Bytes& px) const {
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t_.get(), TIFFTAG_ORIENTATION, &orientation);
    bool flip_x = false, flip_y = false;
    switch (orientation) {
      case ORIENTATION_TOPRIGHT:
      case ORIENTATION_RIGHTTOP:
        flip_x = true;
        break;
      case ORIENTATION_BOTRIGHT:
      case ORIENTATION_RIGHTBOT:
        flip_x = flip_y = true;
        break;
      case ORIENTATION_BOTLEFT:
      case ORIENTATION_LEFTBOT:
        flip_y = true;
        break;
      default:
        break;
    }
    const uint64_t stride = uint64_t{width} * 4;
    if (flip_y) {
      for (uint64_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::swap_ranges(px.begin() + static_cast<std::ptrdiff_t>(top * stride),
                         px.begin() + static_cast<std::ptrdiff_t>((top + 1) * stride),
                         px.begin() + static_cast<std::ptrdiff_t>(bottom * stride));
      }
    }
    if (flip_x) {
      for (uint64_t y = 0; y < height; ++y) {
        uint8_t* row = px.data() + y * stride;
        for (uint64_t l = 0, r = width - 1; l < r; ++l, --r) {
          std::swap_ranges(row + l * 4, row + l * 4 + 4, row + r * 4);
        }
      }
    }
  }

  TiffMem mem_;
  // libtiff's raw tile buffer when it is ours; declared before `t_` so it outlives the reader.
  Bytes raw_tile_;
  std::unique_ptr<TIFF, TiffCloser> t_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_tiff_decoder(const ImageInput& input) {
  auto d = std::make_unique<TiffDecoder>();
  if (auto r = d->open(input); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace quorvane::image::decoders
