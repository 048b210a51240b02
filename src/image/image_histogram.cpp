/*
 * Counts the four histograms of an RGBA8 buffer. The public entry point splits the pixels into
 * chunks, runs one counting kernel over each, and adds the partial tables together. The bins are
 * integers, so the totals don't depend on how the work was split.
 */
#include "image/image_histogram.h"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>

namespace quorvane::image {

uint8_t luminance_bin(uint8_t r, uint8_t g, uint8_t b) {
  // Pure green of 255 gives 182.376 and lands in bin 182.
  const float l = (0.2126f * static_cast<float>(r) + 0.7152f * static_cast<float>(g)) +
                  0.0722f * static_cast<float>(b);
  return static_cast<uint8_t>(std::min(255.0f, std::round(l)));
}

// The range is in pixels, not bytes, so last * 4 must not exceed rgba.size(). Counts are added to
// what out already holds; it isn't cleared here.
void count_rgba_histograms(std::span<const uint8_t> rgba, size_t first, size_t last,
                           RgbaHistogram& out) {
  for (size_t i = first; i < last; ++i) {
    const uint8_t* p = &rgba[i * 4];
    ++out.red[p[0]];
    ++out.green[p[1]];
    ++out.blue[p[2]];
    ++out.luminance[luminance_bin(p[0], p[1], p[2])];
  }
}

namespace {

void add_into(RgbaHistogram& a, const RgbaHistogram& b) {
  for (size_t v = 0; v < 256; ++v) {
    a.red[v] += b.red[v];
    a.green[v] += b.green[v];
    a.blue[v] += b.blue[v];
    a.luminance[v] += b.luminance[v];
  }
}

}  // namespace

RgbaHistogram compute_rgba_histogram(std::span<const uint8_t> rgba) {
  RgbaHistogram total;
  const size_t pixels = rgba.size() / 4;
  if (pixels == 0) return total;
  const size_t workers = std::max(1, tbb::info::default_concurrency());
  // With 1,000,003 pixels and 8 workers a chunk is 125,000 pixels; rounding up gives 9 chunks, the
  // last holding the 3 left over.
  const size_t chunk = std::max<size_t>(pixels / workers, 65536);
  const size_t chunks = (pixels + chunk - 1) / chunk;
  if (chunks == 1) {
    count_rgba_histograms(rgba, 0, pixels, total);
    return total;
  }
  return tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, chunks, 1), RgbaHistogram{},
      [&](const tbb::blocked_range<size_t>& r, RgbaHistogram acc) {
        for (size_t c = r.begin(); c != r.end(); ++c) {
          RgbaHistogram part;
          // The end is capped at pixels because the last chunk may be short.
          count_rgba_histograms(rgba, c * chunk, std::min(pixels, (c + 1) * chunk), part);
          add_into(acc, part);
        }
        return acc;
      },
      [](RgbaHistogram a, const RgbaHistogram& b) {
        add_into(a, b);
        return a;
      });
}

}  // namespace quorvane::image
