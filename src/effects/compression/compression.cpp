/*
 * Gives an RGBA frame real JPEG damage by encoding and decoding it. run_compression_arm reads the
 * parameters and calls apply_compression, which checks the frame, shrinks it if its longer side
 * exceeds 4096 and scales the result back. In between, compression_presets resolves the settings
 * and picks a mode: one pass, repeated passes, a shifted block grid, separate luma and chroma
 * qualities, or averaged blocks. Alpha never goes through the codec; it is carried around it.
 * Failures travel up as error text, while cancellation returns the pixels reached so far as a
 * success.
 */
#include "effects/compression/compression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "effects/compression/jpeg_codec.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/parallel.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

struct Preset {
  std::string_view name;
  CompressionSettings settings;
};

using M = CompressionMode;
// Settings are filled in by position, so reordering the members of CompressionSettings would
// silently change every preset. These values are used as they stand, without the clamps of
// resolve_compression.
constexpr std::array<Preset, 7> kPresets = {{
    {"pristine", {M::jpeg, 95, 95, 1, 0, 8}},
    {"cd_quality", {M::jpeg, 70, 70, 1, 0, 8}},
    {"floppy_disk", {M::jpeg, 25, 25, 1, 0, 8}},
    {"low_bitrate", {M::jpeg, 8, 8, 1, 0, 8}},
    {"extreme", {M::repeat, 2, 2, 4, 0, 8}},
    {"phase_glitch", {M::block_jitter, 20, 20, 1, 5, 8}},
    {"chroma_drift", {M::chroma_shift, 40, 5, 1, 0, 8}},
}};

uint8_t quality_byte(float q) {
  // Rounds before clamping: 0.2 becomes 0 and then 1, and 140 becomes 100.
  return static_cast<uint8_t>(std::clamp(std::round(q), 1.0f, 100.0f));
}

// The parameter texts differ in part from the enumerator names, as in "jpeg_chroma_shift" and
// "block_size_override". Unknown text means a single plain JPEG pass.
CompressionMode mode_of(std::string_view mode) {
  if (mode == "repeat") return M::repeat;
  if (mode == "block_jitter") return M::block_jitter;
  if (mode == "jpeg_chroma_shift") return M::chroma_shift;
  if (mode == "block_size_override") return M::block_size;
  return M::jpeg;
}

uint8_t to_byte(float v) {
  // A bare cast would truncate, turning a filtered 254.9999 into 254, and could not represent
  // values outside the byte range, which the colour conversion does produce.
  return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

const uint8_t* row_of(std::span<const uint8_t> frame, uint32_t width, size_t y, int channels) {
  return frame.data() + y * width * channels;
}

// The frame moved by (dx, dy) with wrap-around: out(x, y) = in((x - dx) mod W, (y - dy) mod H).
CompressionBytes wrap_shift(std::span<const uint8_t> in, uint32_t width, uint32_t height,
                            uint32_t dx, uint32_t dy) {
  CompressionBytes out(in.size());
  rt::parallel_rows(width, height, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      // Adding the height first keeps the unsigned subtraction from going below zero, which
      // requires dy to be at most height; the same goes for dx and width. With width 10 and dx 3,
      // x = 1 reads from column 8.
      const size_t sy = (y + height - dy) % height;
      for (uint32_t x = 0; x < width; ++x) {
        const size_t sx = (x + width - dx) % width;
        std::copy_n(in.data() + (sy * width + sx) * 4, 4, out.data() + (y * width + x) * 4);
      }
    }
  });
  return out;
}

// Splits the frame into the Y, Cb and Cr planes of the JPEG colour model and sends each through
// its own grayscale round trip, so luma and chroma can have different qualities. The planes are
// then merged back into RGB. All three stay at full resolution.
std::expected<CompressionBytes, std::string> chroma_shift(std::span<const uint8_t> frame,
                                                          uint32_t width, uint32_t height,
                                                          const CompressionSettings& s) {
  const size_t n = static_cast<size_t>(width) * height;
  std::array<CompressionBytes, 3> planes{CompressionBytes(n), CompressionBytes(n),
                                         CompressionBytes(n)};
  rt::parallel_rows(width, height, [&](size_t y0, size_t y1) {
    for (size_t i = y0 * width; i < y1 * width; ++i) {
      const float r = frame[i * 4], g = frame[i * 4 + 1], b = frame[i * 4 + 2];
      planes[0][i] = to_byte(0.299f * r + 0.587f * g + 0.114f * b);
      // Chroma is signed; adding 128 centres it in a byte, and the merge below subtracts the same
      // amount. A grey pixel gives 128 in both chroma planes.
      planes[1][i] = to_byte(-0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f);
      planes[2][i] = to_byte(0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f);
    }
  });
  // Each plane writes only its own slot, so the parallel ranges need no lock. Errors are examined
  // after all three are done, and the first failing plane in Y, Cb, Cr order supplies the text.
  std::array<std::expected<CompressionBytes, std::string>, 3> done;
  rt::parallel_ranges(3, 1, [&](size_t first, size_t end) {
    for (size_t k = first; k < end; ++k) {
      done[k] = jpeg_roundtrip_grayscale(planes[k], width, height,
                                         k == 0 ? s.quality : s.chroma_quality);
    }
  });
  for (const auto& d : done) {
    if (!d) return std::unexpected(d.error());
  }
  const CompressionBytes &yp = *done[0], &cb = *done[1], &cr = *done[2];
  CompressionBytes out(frame.size());
  rt::parallel_rows(width, height, [&](size_t y0, size_t y1) {
    for (size_t i = y0 * width; i < y1 * width; ++i) {
      const float Y = yp[i], Cb = cb[i] - 128.0f, Cr = cr[i] - 128.0f;
      out[i * 4] = to_byte(Y + 1.402f * Cr);
      out[i * 4 + 1] = to_byte(Y - 0.344136f * Cb - 0.714136f * Cr);
      out[i * 4 + 2] = to_byte(Y + 1.772f * Cb);
      out[i * 4 + 3] = frame[i * 4 + 3];
    }
  });
  return out;
}

// One axis of the triangle filter: for every output sample its first tap and weights.
struct AxisTaps {
  // Output sample i reads count[i] consecutive input samples starting at first[i]; their weights
  // start at weights[offset[i]]. The weights of all samples lie end to end in one array.
  std::vector<uint32_t> first, count, offset;
  std::vector<float> weights;
};

// When shrinking, the triangle widens with the ratio so that every input sample contributes; when
// enlarging, it keeps a support of 1, which is linear interpolation. Going from 4 samples to 2,
// output 0 has centre 1 and support 2: inputs 0, 1 and 2 weigh 0.75, 0.75 and 0.25, normalised to
// 3/7, 3/7 and 1/7.
AxisTaps triangle_taps(uint32_t in_len, uint32_t out_len) {
  AxisTaps t;
  const float ratio = static_cast<float>(in_len) / static_cast<float>(out_len);
  const float support = std::max(ratio, 1.0f);
  for (uint32_t i = 0; i < out_len; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    // Taps beyond either end of the input are dropped, not repeated; the normalisation below makes
    // up for their missing weight.
    const int64_t lo = std::max<int64_t>(static_cast<int64_t>(std::floor(centre - support)), 0);
    const int64_t hi = std::min<int64_t>(static_cast<int64_t>(std::ceil(centre + support)), in_len);
    t.first.push_back(static_cast<uint32_t>(lo));
    t.offset.push_back(static_cast<uint32_t>(t.weights.size()));
    float sum = 0.0f;
    const size_t start = t.weights.size();
    for (int64_t j = lo; j < hi; ++j) {
      const float w = std::max(0.0f, 1.0f - std::abs((static_cast<float>(j) + 0.5f - centre) / support));
      t.weights.push_back(w);
      sum += w;
    }
    if (sum <= 0.0f) {  // no tap inside the support: the nearest sample
      t.weights.resize(start);
      t.first.back() = std::min<uint32_t>(static_cast<uint32_t>(centre), in_len - 1);
      t.weights.push_back(1.0f);
      sum = 1.0f;
    }
    // Makes the weights sum to 1 so that brightness is kept at the borders. Going from 2 samples
    // to 4, output 0 has only the weight 0.75 from input 0, which becomes 1.
    for (size_t k = start; k < t.weights.size(); ++k) t.weights[k] /= sum;
    t.count.push_back(static_cast<uint32_t>(t.weights.size() - start));
  }
  return t;
}

}  // namespace

// A known preset name decides everything, and the other parameters are then ignored. Otherwise
// each value is brought into range: 0 iterations become 1, a jitter of 12 becomes 7 and a block
// size of 2 becomes 4. Jitter thus stays below the 8-pixel side of a JPEG block.
CompressionSettings resolve_compression(const CompressionArtifactParameters& p) {
  for (const Preset& preset : kPresets) {
    if (p.preset == preset.name) return preset.settings;
  }
  CompressionSettings s;
  s.mode = mode_of(p.mode);
  s.quality = quality_byte(p.quality);
  s.chroma_quality = quality_byte(p.chromaQuality);
  s.iterations = std::clamp<uint32_t>(p.iterations, 1, 20);
  s.jitter = std::min<uint32_t>(p.blockJitter, 7);
  s.block = std::clamp<uint32_t>(p.blockSize, 4, 64);
  return s;
}

// JPEG has no alpha, so the colour bytes are packed into three channels for the codec and the
// source alpha is put back afterwards.
std::expected<CompressionBytes, std::string> jpeg_roundtrip_color(std::span<const uint8_t> rgba,
                                                                  uint32_t width, uint32_t height,
                                                                  uint8_t quality) {
  CompressionBytes rgb(static_cast<size_t>(width) * height * 3);
  rt::parallel_rows(width, height, [&](size_t y0, size_t y1) {
    for (size_t i = y0 * width; i < y1 * width; ++i) std::copy_n(rgba.data() + i * 4, 3, rgb.data() + i * 3);
  });
  CompressionBytes encoded;
  std::string error;
  if (!compression_codec::encode(rgb.data(), width, height, 3, quality, encoded, error)) {
    return std::unexpected("Compression: JPEG encode failed: " + error);
  }
  uint32_t dw = 0, dh = 0;
  // Decodes into the buffer that held the source colours, which are no longer needed once encoded.
  if (!compression_codec::decode(encoded, 3, rgb, dw, dh, error)) {
    return std::unexpected("Compression: JPEG decode failed: " + error);
  }
  // The copy below indexes the decoded buffer by the requested width and height, so any other size
  // has to stop here.
  if (dw != width || dh != height) {
    return std::unexpected("Compression: decoded JPEG had unexpected dimensions " +
                           std::to_string(dw) + "x" + std::to_string(dh) + ", expected " +
                           std::to_string(width) + "x" + std::to_string(height));
  }
  CompressionBytes out(rgba.size());
  rt::parallel_rows(width, height, [&](size_t y0, size_t y1) {
    for (size_t i = y0 * width; i < y1 * width; ++i) {
      std::copy_n(rgb.data() + i * 3, 3, out.data() + i * 4);
      out[i * 4 + 3] = rgba[i * 4 + 3];
    }
  });
  return out;
}

std::expected<CompressionBytes, std::string> jpeg_roundtrip_grayscale(
    std::span<const uint8_t> plane, uint32_t width, uint32_t height, uint8_t quality) {
  CompressionBytes encoded;
  std::string error;
  if (!compression_codec::encode(plane.data(), width, height, 1, quality, encoded, error)) {
    return std::unexpected("Compression: grayscale JPEG encode failed: " + error);
  }
  CompressionBytes out;
  uint32_t dw = 0, dh = 0;
  if (!compression_codec::decode(encoded, 1, out, dw, dh, error)) {
    return std::unexpected("Compression: grayscale JPEG decode failed: " + error);
  }
  // chroma_shift indexes all three planes with one pixel index, so a plane of another size must
  // not get through.
  if (dw != width || dh != height) {
    return std::unexpected("Compression: decoded grayscale JPEG had unexpected dimensions " +
                           std::to_string(dw) + "x" + std::to_string(dh) + ", expected " +
                           std::to_string(width) + "x" + std::to_string(height));
  }
  return out;
}

// Replaces each block by the mean of its pixels, alpha included. In block_size mode the averaged
// alpha is therefore what the following JPEG pass carries over.
CompressionBytes average_blocks(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                uint32_t block) {
  CompressionBytes out(rgba.size());
  // Rounds up so that a partial block at the bottom is covered: height 10 with block 4 gives 3
  // rows of blocks, the last only 2 pixels high. Each row of blocks writes its own output rows, so
  // ranges do not overlap.
  const size_t rows_of_blocks = (height + block - 1) / block;
  rt::parallel_ranges(rows_of_blocks, 1, [&](size_t b0, size_t b1) {
    for (size_t by = b0; by < b1; ++by) {
      const size_t y0 = by * block, y1 = std::min<size_t>(y0 + block, height);
      for (size_t x0 = 0; x0 < width; x0 += block) {
        const size_t x1 = std::min<size_t>(x0 + block, width);
        std::array<uint64_t, 4> sum{};
        for (size_t y = y0; y < y1; ++y) {
          for (size_t x = x0; x < x1; ++x) {
            for (int c = 0; c < 4; ++c) sum[c] += rgba[(y * width + x) * 4 + c];
          }
        }
        // Counts the pixels really inside the frame, so clipped edge blocks keep their true mean.
        // The integer division below rounds down.
        const uint64_t count = (y1 - y0) * (x1 - x0);
        for (size_t y = y0; y < y1; ++y) {
          for (size_t x = x0; x < x1; ++x) {
            for (int c = 0; c < 4; ++c) out[(y * width + x) * 4 + c] = static_cast<uint8_t>(sum[c] / count);
          }
        }
      }
    }
  });
  return out;
}

// Filters in two passes, columns first and then rows, which costs far fewer taps than a full
// two-dimensional filter. The middle buffer, out_width by height, stays in float so that values
// are rounded only once, at the end.
CompressionBytes triangle_resize(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                 uint32_t out_width, uint32_t out_height) {
  const AxisTaps tx = triangle_taps(width, out_width);
  const AxisTaps ty = triangle_taps(height, out_height);
  std::vector<float> rows(static_cast<size_t>(out_width) * height * 4);
  rt::parallel_rows(out_width, height, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const uint8_t* src = row_of(rgba, width, y, 4);
      for (uint32_t x = 0; x < out_width; ++x) {
        float acc[4] = {0, 0, 0, 0};
        for (uint32_t k = 0; k < tx.count[x]; ++k) {
          const float w = tx.weights[tx.offset[x] + k];
          const uint8_t* p = src + static_cast<size_t>(tx.first[x] + k) * 4;
          for (int c = 0; c < 4; ++c) acc[c] += w * static_cast<float>(p[c]);
        }
        std::copy_n(acc, 4, rows.data() + (y * out_width + x) * 4);
      }
    }
  });
  CompressionBytes out(static_cast<size_t>(out_width) * out_height * 4);
  // This pass reads several rows of the first pass's output for each pixel, so it relies on the
  // first having finished.
  rt::parallel_rows(out_width, out_height, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < out_width; ++x) {
        float acc[4] = {0, 0, 0, 0};
        for (uint32_t k = 0; k < ty.count[y]; ++k) {
          const float w = ty.weights[ty.offset[y] + k];
          const float* p = rows.data() + (static_cast<size_t>(ty.first[y] + k) * out_width + x) * 4;
          for (int c = 0; c < 4; ++c) acc[c] += w * p[c];
        }
        for (int c = 0; c < 4; ++c) out[(y * out_width + x) * 4 + c] = to_byte(acc[c]);
      }
    }
  });
  return out;
}

std::expected<CompressionBytes, std::string> compression_presets(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const CompressionArtifactParameters& p) {
  const CompressionSettings s = resolve_compression(p);
  switch (s.mode) {
    case M::jpeg:
      return jpeg_roundtrip_color(pixels, width, height, s.quality);
    case M::repeat: {
      // Each pass codes the previous pass's output, so the losses build up.
      CompressionBytes frame(pixels.begin(), pixels.end());
      for (uint32_t i = 0; i < s.iterations; ++i) {
        // Cancellation ends the loop with the passes done so far, not with an error; before the
        // first pass that is the untouched input.
        if (rt::is_render_cancelled()) break;
        auto next = jpeg_roundtrip_color(frame, width, height, s.quality);
        if (!next) return next;
        frame = std::move(*next);
      }
      return frame;
    }
    case M::block_jitter: {
      if (s.jitter == 0) return jpeg_roundtrip_color(pixels, width, height, s.quality);
      // The remainder keeps the shift below the frame size, as wrap_shift requires. On a frame 5
      // pixels wide, a jitter of 5 leaves dx at 0.
      const uint32_t dx = s.jitter % width, dy = s.jitter % height;
      // Coding the frame while it is shifted moves the block grid relative to the picture. With dx
      // = 5, the block edge at column 8 falls on picture column 3 once the shift is undone.
      const CompressionBytes shifted = wrap_shift(pixels, width, height, dx, dy);
      auto coded = jpeg_roundtrip_color(shifted, width, height, s.quality);
      if (!coded) return coded;
      // Undoes the shift by completing the turn: width 100 and dx 5 shift by another 95. The outer
      // remainder turns a full width back into 0 when dx is 0. Alpha made the same trip, so it
      // also returns to its place.
      return wrap_shift(*coded, width, height, (width - dx) % width, (height - dy) % height);
    }
    case M::chroma_shift:
      return chroma_shift(pixels, width, height, s);
    case M::block_size:
      return jpeg_roundtrip_color(average_blocks(pixels, width, height, s.block), width, height,
                                  s.quality);
  }
  return jpeg_roundtrip_color(pixels, width, height, s.quality);
}

// The result has the size of the input, whatever size the work was done at.
std::expected<CompressionBytes, std::string> apply_compression(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const CompressionArtifactParameters& p) {
  // Comes before everything else because later steps divide by the dimensions or take remainders
  // by them.
  if (width == 0 || height == 0) return CompressionBytes{};
  if (pixels.size() != rt::frame_length(width, height)) {
    return std::unexpected(rt::size_mismatch_input("Compression", pixels.size(), width, height));
  }
  if (rt::is_render_cancelled()) return CompressionBytes(pixels.begin(), pixels.end());
  // 8192 by 1024 gives 0.5 and is processed at 4096 by 512; smaller frames are never enlarged. At
  // that scale an 8-pixel JPEG block covers about 16 pixels of the result.
  const float scale = std::min(4096.0f / static_cast<float>(std::max(width, height)), 1.0f);
  // The exact comparison works because std::min returns the constant 1 itself for every frame that
  // fits.
  if (scale == 1.0f) return compression_presets(pixels, width, height, p);
  // A very thin frame could round to nothing: 10000 by 1 scales its height to 0.41, hence the
  // minimum of 1.
  const uint32_t sw = std::max<uint32_t>(static_cast<uint32_t>(std::round(width * scale)), 1);
  const uint32_t sh = std::max<uint32_t>(static_cast<uint32_t>(std::round(height * scale)), 1);
  const CompressionBytes small = triangle_resize(pixels, width, height, sw, sh);
  auto done = compression_presets(small, sw, sh, p);
  if (!done) return done;
  // triangle_resize takes the dimensions on trust and indexes by them, so the length is checked
  // first.
  if (done->size() != rt::frame_length(sw, sh)) {
    return std::unexpected(std::string("Compression: pipeline produced invalid buffer"));
  }
  return triangle_resize(*done, sw, sh, width, height);
}

std::expected<CpuArmResult, std::string> run_compression_arm(const CpuArmCall& call) {
  using Reader = std::expected<CompressionArtifactParameters, std::string> (*)(const json::Value&);
  // The cast fixes which signature of the reader is passed, the one that borrows the value.
  auto record = read_effect_parameters(static_cast<Reader>(parse_compression_artifact_parameters),
                                       call.parameters, ParameterError::compression);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  auto out = apply_compression(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  // The request's dimensions still apply, since apply_compression scales back to them.
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
