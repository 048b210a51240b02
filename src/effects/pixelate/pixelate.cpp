/*
 * Turns an RGBA8 frame into flat rectangular blocks of one colour. run_pixelate checks the byte
 * length, resolves the parameters to pixel sizes, then tries the GPU route and falls back on the
 * CPU kernels if that route gives no result or the median is wanted. Both routes cut the axes with
 * build_spans, so they agree on which pixel belongs to which block: the GPU receives the cut
 * flattened to a cell per pixel, while the CPU computes a colour per block and fills rectangles.
 * The kernels rely on pixelate_resident_params having raised the block sizes to at least 1 and
 * reduced far offsets.
 */
#include "effects/pixelate/pixelate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "effects/runtime/far_length.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pixelate/pixelate_pass.h"
#include "logging/log.h"

namespace quorvane::effects {
namespace {

constexpr std::string_view kPixelateTarget = "trossenik::pixelate";

float at_least_one(float v) {
  return v > 1.0f ? v : 1.0f;  // NaN gives 1
}

// [lo, hi) of a block's geometric extent along an axis of n pixels.
std::pair<uint64_t, uint64_t> block_range(float origin, float size, uint32_t n) {
  // The limits are clamped as doubles before the casts, because converting a negative or too large
  // floating value to an unsigned integer is undefined. With origin 2.5, size 3 and n 10, lo is 2
  // and hi is ceil(5.5) = 6, so the range is [2, 6).
  double lo = std::max(std::floor(static_cast<double>(origin)), 0.0);
  double hi = std::ceil(static_cast<double>(origin) + static_cast<double>(size));
  uint64_t l = static_cast<uint64_t>(std::min(lo, static_cast<double>(n)));
  uint64_t h = hi <= 0.0 ? 0 : static_cast<uint64_t>(std::min(hi, static_cast<double>(n)));
  // A block wholly off the axis comes out empty instead of reversed, so block_colour can subtract
  // the ends without wrapping.
  return {l, std::max(l, h)};
}

// The centre pixel's index along an axis: truncated, a negative coordinate counting as 0.
uint64_t centre_index(float origin, float size, uint32_t n) {
  float c = std::max(origin + 0.5f * size, 0.0f);
  // Needs n of at least 1, as n - 1 would wrap for 0. A centre beyond the far edge reads the last
  // pixel: origin 8, size 6 and n 10 give 11, held to 9.
  return std::min<uint64_t>(n - 1, runtime::saturate_cast<uint32_t>(c));
}

// The grid's shift along an axis. A grid moved by whole blocks is the same grid, so a shift
// farther than any frame (2^24 px) is taken as its remainder within one block: unreduced, its
// block numbers saturated and every block fell off the axis, leaving a transparent frame. A
// shift that is not finite (1e39 in a project) has no remainder and counts as 0.
float grid_shift(float offset, float block) {
  if (!std::isfinite(offset)) return 0.0f;
  if (std::fabs(offset) <= runtime::kFarLengthPx) return offset;
  // The remainder keeps the offset's sign and is smaller in magnitude than a block: 20000000 with
  // a block of 300 becomes 200.
  return std::fmod(offset, block);
}

// Red goes into the lowest byte, so a word stored on a little-endian machine lands as R, G, B, A;
// pixelate_cpu writes its output that way.
uint32_t pack(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

PixelateResolved pixelate_resident_params(const PixelateParameters& p, uint32_t width,
                                          uint32_t height) {
  PixelateResolved r;
  float bw = p.blockWidth;
  // A width of 1.6 percent on a 1920 pixel frame is 30.72 px; fractions are kept, since blocks
  // need not start on whole pixels.
  if (runtime::is_percent_unit(p.blockWidthUnit)) bw *= static_cast<float>(width) / 100.0f;
  r.bw = at_least_one(bw);
  float bh;
  if (p.lockAspect) {
    // The height follows the width after its clamp to 1. The floor of 0.01 keeps a zero or
    // negative aspect from dividing: width 30 gives 15 at aspect 2 and about 3000 at aspect 0. A
    // NaN aspect ends as height 1 through at_least_one.
    bh = r.bw / std::max(p.pixelAspect, 0.01f);
  } else {
    bh = p.blockHeight;
    if (runtime::is_percent_unit(p.blockHeightUnit)) bh *= static_cast<float>(height) / 100.0f;
  }
  r.bh = at_least_one(bh);
  // The shifts come last because grid_shift reduces them by the final block sizes.
  r.offset_x = grid_shift(p.offsetX, r.bw);
  r.offset_y = grid_shift(p.offsetY, r.bh);
  if (p.sample == "centre" || p.sample == "center") {
    r.sample = PixelateSample::centre;
  } else if (p.sample == "median") {
    r.sample = PixelateSample::median;
  } else {
    r.sample = PixelateSample::mean;
  }
  return r;
}

// Walks the axis once and opens a segment whenever the block number of the pixel centre changes,
// so the segments are contiguous, in order and cover [0, n). For n 10, offset 0 and size 4 the
// numbers are 0 0 0 0 1 1 1 1 2 2, giving [0, 4), [4, 8) and [8, 10).
AxisSpans build_spans(uint32_t n, float offset, float size) {
  AxisSpans spans;
  spans.segment_of.resize(n);
  int32_t current = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t k = runtime::saturate_i32(
        std::floor((static_cast<float>(i) + 0.5f - offset) / size));
    // Pixel 0 must open a segment even if its block number equals the starting value of current.
    if (i == 0 || k != current) {
      if (!spans.segments.empty()) spans.segments.back().end = i;
      // Block 0 starts at the offset, also for a block too wide to be a float (0 x inf).
      const float origin = k == 0 ? offset : static_cast<float>(k) * size + offset;
      // The end n is provisional: the next segment to open overwrites it, and the last one keeps
      // it.
      spans.segments.push_back(AxisSegment{i, n, origin});
      current = k;
    }
    spans.segment_of[i] = spans.segments.size() - 1;
  }
  return spans;
}

std::vector<AxisCell> build_axis_lut(uint32_t n, float offset, float size) {
  AxisSpans spans = build_spans(n, offset, size);
  std::vector<AxisCell> cells(n);
  for (const AxisSegment& s : spans.segments) {
    auto [lo, hi] = block_range(s.origin, size, n);
    // The colour range and the segment can differ: with offset 0 and size 2.5 the first segment is
    // [0, 2), but lo and hi are 0 and 3. span_start carries the segment's own first pixel.
    AxisCell cell{static_cast<uint32_t>(lo), static_cast<uint32_t>(hi),
                  static_cast<uint32_t>(centre_index(s.origin, size, n)),
                  static_cast<uint32_t>(s.start)};
    std::fill(cells.begin() + static_cast<ptrdiff_t>(s.start),
              cells.begin() + static_cast<ptrdiff_t>(s.end), cell);
  }
  return cells;
}

std::vector<uint32_t> block_colour(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                   const AxisSegment& y_segment,
                                   std::span<const AxisSegment> x_segments, float bw, float bh,
                                   PixelateSample sample) {
  std::vector<uint32_t> colours(x_segments.size(), 0);
  auto [y0, y1] = block_range(y_segment.origin, bh, height);
  const size_t stride = static_cast<size_t>(width) * 4;
  for (size_t j = 0; j < x_segments.size(); ++j) {
    const float ox = x_segments[j].origin;
    if (sample == PixelateSample::centre) {
      uint64_t cx = centre_index(ox, bw, width);
      uint64_t cy = centre_index(y_segment.origin, bh, height);
      colours[j] = pack(&frame[cy * stride + cx * 4]);
      continue;
    }
    auto [x0, x1] = block_range(ox, bw, width);
    const uint64_t count = (x1 - x0) * (y1 - y0);
    // A rectangle clipped to nothing keeps the initial 0, transparent black, and the division
    // below is not reached with a zero count.
    if (count == 0) continue;
    std::array<uint8_t, 4> out{};
    if (sample == PixelateSample::mean) {
      // Sums are 64-bit because 32 bits would overflow past 16843009 pixels of value 255.
      std::array<uint64_t, 4> sum{};
      for (uint64_t y = y0; y < y1; ++y) {
        const uint8_t* p = &frame[y * stride + x0 * 4];
        for (uint64_t x = x0; x < x1; ++x, p += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      // Truncates: a sum of 7 over 2 pixels gives 3. Alpha is averaged like the other channels and
      // does not weight them.
      for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>(sum[c] / count);
    } else {
      std::array<std::array<uint32_t, 256>, 4> hist{};
      for (uint64_t y = y0; y < y1; ++y) {
        const uint8_t* p = &frame[y * stride + x0 * 4];
        for (uint64_t x = x0; x < x1; ++x, p += 4) {
          for (int c = 0; c < 4; ++c) ++hist[c][p[c]];
        }
      }
      // For an even count this takes the upper of the two middle values: 10, 20, 30, 40 has half
      // 2, and the running count first exceeds 2 at 30.
      const uint64_t half = count / 2;
      for (int c = 0; c < 4; ++c) {
        uint64_t cumulative = 0;
        for (int v = 0; v < 256; ++v) {
          cumulative += hist[c][v];
          if (cumulative > half) {
            out[c] = static_cast<uint8_t>(v);
            break;
          }
        }
      }
    }
    colours[j] = pack(out.data());
  }
  return colours;
}

std::expected<std::vector<uint8_t>, std::string> run_pixelate(std::span<const uint8_t> frame,
                                                              uint32_t width, uint32_t height,
                                                              const PixelateParameters& p) {
  // Widened before multiplying, since 40000 x 30000 x 4 no longer fits 32 bits.
  const uint64_t expected = uint64_t{width} * height * 4;
  if (frame.size() != expected) {
    return std::unexpected("Pixelate: image size mismatch (" + std::to_string(frame.size()) +
                           " vs " + std::to_string(expected) + ")");
  }
  // An empty frame must leave here, because centre_index needs axes of at least one pixel.
  if (width == 0 || height == 0) return std::vector<uint8_t>(frame.begin(), frame.end());
  const PixelateResolved r = pixelate_resident_params(p, width, height);
  QV_TRACE(kPixelateTarget, "resolved pixelate block size in px", {"bw", r.bw}, {"bh", r.bh},
           {"lock_aspect", p.lockAspect});

  if (r.sample != PixelateSample::median) {
    if (auto gpu = pixelate_gpu(frame, width, height, r)) return std::move(*gpu);
  }
  return pixelate_cpu(frame, width, height, r);
}

std::expected<gpu::LayerBuffer, std::string> pixelate_encode(const gpu::GpuContext& ctx,
                                                             const gpu::LayerBuffer& input,
                                                             uint32_t width, uint32_t height,
                                                             const PixelateResolved& r) {
  auto pipelines = gpu::shared_pixelate_pipelines();
  if (!pipelines) return std::unexpected(pipelines.error());
  // A frame beyond the largest storage binding stays on the CPU.
  if (auto fits = gpu::check_frame_binding(ctx, "Pixelate", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  auto flat = [](const std::vector<AxisCell>& cells) {
    std::vector<uint32_t> words;
    words.reserve(cells.size() * 4);
    for (const AxisCell& c : cells) words.insert(words.end(), {c.lo, c.hi, c.centre, c.span_start});
    return words;
  };
  // Built after the checks above, so a frame that cannot run costs no tables. The words of a cell
  // go out in the order lo, hi, centre, span_start.
  const auto xs = flat(build_axis_lut(width, r.offset_x, r.bw));
  const auto ys = flat(build_axis_lut(height, r.offset_y, r.bh));
  // The flag only tells centre from the rest, so a median would get the same value as the mean;
  // callers have to keep it out.
  gpu::PixelateParams block{width, height, r.sample == PixelateSample::centre ? 1u : 0u, 0};
  return gpu::encode_pixelate(*pipelines, ctx, block, input, xs, ys);
}

std::optional<std::vector<uint8_t>> pixelate_gpu(std::span<const uint8_t> frame, uint32_t width,
                                                 uint32_t height, const PixelateResolved& r) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  // Checked before the upload, so a frame too large to bind is not copied to the GPU first.
  // pixelate_encode checks again for callers that already hold a layer buffer.
  if (!gpu::check_frame_binding(ctx, "Pixelate", width, height)) return std::nullopt;
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(ctx, frame);
  auto out = pixelate_encode(ctx, input, width, height, r);
  if (!out) return std::nullopt;
  auto bytes = gpu::read_back_layer_buffer(ctx, *out, gpu::frame_buffer_size(width, height), width,
                                          height);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::vector<uint8_t> pixelate_cpu(std::span<const uint8_t> frame, uint32_t width,
                                  uint32_t height, const PixelateResolved& r) {
  const AxisSpans xs = build_spans(width, r.offset_x, r.bw);
  const AxisSpans ys = build_spans(height, r.offset_y, r.bh);
  std::vector<std::vector<uint32_t>> colours(ys.segments.size());
  // Workers write separate elements of a vector sized beforehand, so they need no lock. The
  // colours must be complete before the rows are filled below.
  runtime::parallel_ranges(ys.segments.size(), 1, [&](size_t first, size_t end) {
    for (size_t s = first; s < end; ++s) {
      colours[s] = block_colour(frame, width, height, ys.segments[s], xs.segments, r.bw, r.bh,
                                r.sample);
    }
  });
  std::vector<uint8_t> out(frame.size(), 0);
  const size_t stride = static_cast<size_t>(width) * 4;
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      // Rows of the same vertical segment share one list of colours, and row[j] belongs to
      // xs.segments[j].
      const std::vector<uint32_t>& row = colours[ys.segment_of[y]];
      uint32_t* dst = reinterpret_cast<uint32_t*>(out.data() + y * stride);
      for (size_t j = 0; j < xs.segments.size(); ++j) {
        std::fill(dst + xs.segments[j].start, dst + xs.segments[j].end, row[j]);
      }
    }
  });
  return out;
}

}  // namespace quorvane::effects
