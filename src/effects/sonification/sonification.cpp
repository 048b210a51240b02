/*
 * Turns pixel bytes into audio samples, filters them and writes the result back as pixels of the
 * same frame size. The entry point checks the effect type and buffer size, then picks the GPU or
 * the CPU path. For a slanted scan the CPU path rotates the frame so that scan lines become rows,
 * collects the covered pixels in row order, filters them, puts them back in that same order and
 * rotates the frame back. The coverage mask of the first rotation drives both the collecting and
 * the putting back, so it must not change in between.
 */
#include "effects/sonification/sonification.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "effects/sonification/sonification_gpu.h"
#include "gpu/context/gpu_context.h"

namespace quorvane::effects::sonification {

namespace rt = runtime;
namespace fs = std::filesystem;

namespace {

constexpr float kDegToRad = 0.017453292f;

// Maps 0 to -1 and 255 to 1. No byte gives exactly 0: 127 becomes about -0.0039 and 128 about
// 0.0039.
float byte_to_sample(uint8_t b) {
  return static_cast<float>(b) / 127.5f - 1.0f;
}

// Undoes byte_to_sample and absorbs overshoot from a filter: a sample of 0 gives 127.5 and so 128,
// and a sample of 2 gives 382.5 and so 255.
uint8_t sample_to_byte(float s) {
  return rt::to_byte((s + 1.0f) * 127.5f);
}

// Cuts a result that is too long and fills a short one with zero bytes, since a filter chain need
// not return as many samples as it was given.
void fit(Bytes& b, size_t n) {
  b.resize(n, 0);
}

// Supplies the GPU part of the error messages in sonify_image. The size test comes first, so a
// stream above 4294967295 bytes gets that reason whether or not a context exists.
std::string gpu_failure_text(uint64_t stream_bytes) {
  if (stream_bytes > std::numeric_limits<uint32_t>::max()) {
    return "Sonification shader input is too large";
  }
  auto context = gpu::shared_gpu_context();
  return context ? std::string("GPU sonification scan not used") : context.error();
}

}  // namespace

// With `alpha_split`, only colour enters the signal and alpha is kept aside: 8 bytes, or two
// pixels, give 6 samples in 24 bytes and 2 alpha bytes. One to three bytes after the last whole
// pixel are left out. Without it, each byte becomes one sample.
SampleStream bytes_to_samples(std::span<const uint8_t> bytes, bool alpha_split) {
  SampleStream out;
  const auto push = [&](uint8_t b) {
    const float s = byte_to_sample(b);
    uint8_t le[4];
    // The copy keeps the host's byte order, so the stream is the f32le that FFmpeg expects on a
    // little-endian machine.
    std::memcpy(le, &s, 4);
    out.samples.insert(out.samples.end(), le, le + 4);
  };
  if (alpha_split) {
    const size_t pixels = bytes.size() / 4;
    out.samples.reserve(pixels * 12);
    out.alpha.emplace();
    out.alpha->reserve(pixels);
    for (size_t i = 0; i < pixels; ++i) {
      for (int c = 0; c < 3; ++c) push(bytes[i * 4 + c]);
      out.alpha->push_back(bytes[i * 4 + 3]);
    }
  } else {
    out.samples.reserve(bytes.size() * 4);
    for (uint8_t b : bytes) push(b);
  }
  return out;
}

// Reverses bytes_to_samples. Bytes after the last whole sample are ignored, and with alpha so are
// samples after the last whole triple: 7 samples make two pixels.
Bytes samples_to_bytes(std::span<const uint8_t> samples, size_t target_length,
                       const std::optional<Bytes>& alpha) {
  const size_t k = samples.size() / 4;
  Bytes values(k);
  for (size_t i = 0; i < k; ++i) {
    float s;
    // The byte buffer need not be aligned for floats, hence a copy instead of a cast.
    std::memcpy(&s, samples.data() + i * 4, 4);
    values[i] = sample_to_byte(s);
  }
  Bytes out;
  if (alpha) {
    const size_t triples = k / 3;
    out.reserve(triples * 4);
    for (size_t i = 0; i < triples; ++i) {
      out.insert(out.end(), values.begin() + static_cast<ptrdiff_t>(i * 3),
                 values.begin() + static_cast<ptrdiff_t>(i * 3 + 3));
      // Triples beyond the saved alpha plane become opaque.
      out.push_back(i < alpha->size() ? (*alpha)[i] : 255);
    }
  } else {
    out = std::move(values);
  }
  // If the filter returned too little, the missing pixels are filled with zeros in all four bytes,
  // alpha included.
  fit(out, target_length);
  return out;
}

// Works backwards: for each target pixel it computes the source position it comes from, so the
// target gets no holes. An empty target returns empty buffers; an empty source returns a blank
// target with a zero mask.
RotatedPlane rotate_scan_plane(std::span<const uint8_t> src, int32_t src_w, int32_t src_h,
                               int32_t dst_w, int32_t dst_h, float angle) {
  RotatedPlane out;
  if (dst_w <= 0 || dst_h <= 0) return out;
  const auto dw = static_cast<size_t>(dst_w), dh = static_cast<size_t>(dst_h);
  out.rgba.assign(dw * dh * 4, 0);
  out.mask.assign(dw * dh, 0);
  if (src_w <= 0 || src_h <= 0) return out;
  const float c = std::cos(angle), s = std::sin(angle);
  // Centres lie between the outermost pixel positions, so a width of 4 has its centre at 1.5.
  const float cxs = static_cast<float>(src_w - 1) / 2.0f;
  const float cys = static_cast<float>(src_h - 1) / 2.0f;
  const float cxd = static_cast<float>(dst_w - 1) / 2.0f;
  const float cyd = static_cast<float>(dst_h - 1) / 2.0f;
  const float max_x = static_cast<float>(src_w - 1), max_y = static_cast<float>(src_h - 1);
  const auto sw = static_cast<size_t>(src_w);
  // Each block writes only the rows it was given and reads the shared source, so the blocks need
  // no lock.
  rt::parallel_row_blocks(dh, 1, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      const float dy = static_cast<float>(y) - cyd;
      for (size_t x = 0; x < dw; ++x) {
        const float dx = static_cast<float>(x) - cxd;
        const float sx = dy * s + dx * c + cxs;
        const float sy = dy * c - dx * s + cys;
        // Written as a negated test so that a NaN position is skipped too. It also guarantees that
        // the indices below lie inside the source.
        if (!(sx >= 0.0f && sy >= 0.0f && sx <= max_x && sy <= max_y)) continue;
        const auto x0 = static_cast<size_t>(std::floor(sx));
        const auto y0 = static_cast<size_t>(std::floor(sy));
        // On the last column x0 + 1 would leave the row. The clamp reads the same pixel twice
        // there, which changes nothing because fx is 0. The next line does the same for rows.
        const size_t x1 = std::min(x0 + 1, sw - 1);
        const size_t y1 = std::min(y0 + 1, static_cast<size_t>(src_h - 1));
        const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
        const uint8_t* p00 = &src[(y0 * sw + x0) * 4];
        const uint8_t* p10 = &src[(y0 * sw + x1) * 4];
        const uint8_t* p01 = &src[(y1 * sw + x0) * 4];
        const uint8_t* p11 = &src[(y1 * sw + x1) * 4];
        uint8_t* d = &out.rgba[(y * dw + x) * 4];
        for (int k = 0; k < 4; ++k) {
          // The four weights add up to 1. With fx 0.25 and fy 0.5 they are 0.375, 0.125, 0.375 and
          // 0.125.
          const float v = p00[k] * (1.0f - fx) * (1.0f - fy) + p10[k] * fx * (1.0f - fy) +
                          p01[k] * (1.0f - fx) * fy + p11[k] * fx * fy;
          d[k] = rt::to_byte(v);
        }
        out.mask[y * dw + x] = 1;
      }
    }
  });
  return out;
}

std::expected<Bytes, std::string> sonify_image(std::span<const uint8_t> bytes,
                                               const ResolvedSonificationParameters& r,
                                               std::optional<fs::path> ffmpeg, FfmpegPool* pool) {
  const size_t m = bytes.size();
  // Number of bytes that enter the signal: 10 bytes with alpha split hold two whole pixels, so 6.
  // If nothing enters, the result is zeros of the input's length and FFmpeg is not needed.
  const uint64_t stream = r.alphaSplit ? 3 * (m / 4) : m;
  if (stream == 0) return Bytes(m, 0);
  const std::string e = gpu_failure_text(stream);
  if (!ffmpeg) {
    return std::unexpected("GPU sonification failed (" + e +
                           "); FFmpeg path not provided for fallback");
  }
  const auto fail = [&](const std::string& f) {
    return std::unexpected("GPU sonification failed (" + e + "); FFmpeg fallback failed: " + f);
  };
  auto chain = ffmpeg_audio_filter_for_effect(r);
  if (!chain) return fail(chain.error());
  // Must precede the run, because the pool starts its processes from the path stored in it.
  // Setting an equal path keeps the held process.
  if (pool != nullptr) pool->set_configured_ffmpeg_path(*ffmpeg);
  SampleStream signal = bytes_to_samples(bytes, r.alphaSplit);
  auto out = pool != nullptr ? run_ffmpeg_audio_filter(*pool, *chain, signal.samples)
                             : run_ffmpeg_audio_filter_once(*ffmpeg, *chain, signal.samples);
  if (!out) return fail(out.error());
  return samples_to_bytes(*out, m, signal.alpha);
}

std::expected<Bytes, std::string> process_sonification_channels(
    std::span<const uint8_t> bytes, const SonificationParameters& p, uint32_t width,
    uint32_t height, int32_t scan_width, bool per_channel, const std::optional<fs::path>& ffmpeg,
    FfmpegPool* pool) {
  const auto scan = static_cast<uint32_t>(std::max(scan_width, 0));
  // Red, green and blue run one after another through the same parameters and so the same chain,
  // which lets a later plane use the process started during an earlier one. The first failure ends
  // the call with no partial image.
  if (per_channel) {
    const ResolvedSonificationParameters r =
        resolve_sonification_parameters(p, width, height, 1.0f, false, scan);
    if (bytes.size() < 4) return Bytes{};
    const size_t n = bytes.size() / 4;
    Bytes planes[3];
    for (int c = 0; c < 3; ++c) {
      Bytes plane(n);
      for (size_t i = 0; i < n; ++i) plane[i] = bytes[i * 4 + c];
      auto out = sonify_image(plane, r, ffmpeg, pool);
      if (!out) return std::unexpected(std::move(out.error()));
      planes[c] = std::move(*out);
      fit(planes[c], n);
    }
    Bytes out(n * 4);
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) out[i * 4 + c] = planes[c][i];
      // Alpha is taken from the input unchanged; in this mode it never enters a signal.
      out[i * 4 + 3] = bytes[i * 4 + 3];
    }
    return out;
  }
  const bool split = p.ignoreAlpha;
  // The factor 3 or 4 equals the samples each pixel puts into the stream: colour alone when alpha
  // is set aside, all four bytes otherwise.
  const ResolvedSonificationParameters r =
      resolve_sonification_parameters(p, width, height, split ? 3.0f : 4.0f, split, scan);
  return sonify_image(bytes, r, ffmpeg, pool);
}

std::expected<Bytes, std::string> apply_sonification_on_cpu(std::span<const uint8_t> pixels,
                                                            int32_t width, int32_t height,
                                                            const SonificationParameters& p,
                                                            std::optional<fs::path> ffmpeg,
                                                            FfmpegPool* pool) {
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  const bool per_channel = p.processingMode == "per_channel";
  const float a = scan_angle(p);
  // Rows already run along the scan here, so the pixels go through as they are and avoid the blur
  // of two resampling passes.
  if (a == 0.0f) {
    return process_sonification_channels(pixels, p, w, h, width, per_channel, ffmpeg, pool);
  }
  const float theta = a * kDegToRad;
  const float c = std::fabs(std::cos(theta)), s = std::fabs(std::sin(theta));
  // Size of the box that encloses the turned frame. For 100 x 50 at 30 degrees the width is 0.5 x
  // 50 + 0.866 x 100 = 111.6, so 112, and the height is 0.866 x 50 + 0.5 x 100 = 93.3, so 94.
  const int32_t rw = rt::saturate_i32(std::ceil(s * static_cast<float>(height) + c * static_cast<float>(width)));
  const int32_t rh = rt::saturate_i32(std::ceil(c * static_cast<float>(height) + s * static_cast<float>(width)));
  RotatedPlane rotated = rotate_scan_plane(pixels, width, height, rw, rh, -theta);
  Bytes gathered;
  // Only covered pixels are collected. The blank corners of the box would otherwise enter the
  // signal as runs of the lowest sample value and disturb the filter around each line.
  for (size_t i = 0; i < rotated.mask.size(); ++i) {
    if (rotated.mask[i] != 0) {
      gathered.insert(gathered.end(), rotated.rgba.begin() + static_cast<ptrdiff_t>(i * 4),
                      rotated.rgba.begin() + static_cast<ptrdiff_t>(i * 4 + 4));
    }
  }
  // The original width and height are passed along with the width of the turned box as the scan
  // width.
  auto processed = process_sonification_channels(gathered, p, w, h, rw < 1 ? 0 : rw, per_channel,
                                                 ffmpeg, pool);
  if (!processed) return std::unexpected(std::move(processed.error()));
  size_t next = 0;
  // Visits the mask in the same order as the collecting loop, so the n-th processed pixel returns
  // to the place of the n-th collected one. The size test stops the loop if the result is shorter,
  // and the remaining pixels keep their rotated values.
  for (size_t i = 0; i < rotated.mask.size() && next + 4 <= processed->size(); ++i) {
    if (rotated.mask[i] == 0) continue;
    std::memcpy(&rotated.rgba[i * 4], processed->data() + next, 4);
    next += 4;
  }
  // The opposite angle restores the orientation at the original size. This second mask is not
  // used, and target pixels that fall outside the box stay transparent black.
  return rotate_scan_plane(rotated.rgba, rw, rh, width, height, theta).rgba;
}

std::expected<Bytes, std::string> apply_sonification_effect(std::span<const uint8_t> pixels,
                                                            int32_t width, int32_t height,
                                                            const SonificationParameters& p,
                                                            std::optional<fs::path> ffmpeg,
                                                            FfmpegPool* pool) {
  // Comes before the empty-frame test, so an unknown type is an error even without pixels.
  if (!is_ffmpeg_audio_effect(p.effectType)) {
    return std::unexpected("Unknown effect type: " + p.effectType);
  }
  if (pixels.empty() || width <= 0 || height <= 0) return Bytes{};
  // The product is formed in 64 bits: a 40000 x 40000 frame needs 6400000000 bytes, more than 32
  // bits can hold.
  if (pixels.size() != static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4) {
    return std::unexpected(std::string("Sonification input dimensions do not match its RGBA buffer"));
  }
  auto context = gpu::shared_gpu_context();
  if (context) {
    auto block = prepare_sonification_gpu_params(p, static_cast<uint32_t>(width),
                                                 static_cast<uint32_t>(height));
    // From here on errors are returned as they are and the CPU path is not tried; `ffmpeg` and
    // `pool` play no part in this branch.
    if (!block) return std::unexpected(std::move(block.error()));
    return run_sonification_scan(**context, *block, pixels, static_cast<uint32_t>(width),
                                 static_cast<uint32_t>(height));
  }
  return apply_sonification_on_cpu(pixels, width, height, p, std::move(ffmpeg), pool);
}

}  // namespace quorvane::effects::sonification
