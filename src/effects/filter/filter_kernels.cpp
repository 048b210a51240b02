#include "effects/filter/filter_kernels.h"

#include <cstring>

#include "effects/runtime/parallel.h"
#include "pixel/frame_pool.h"

namespace quorvane::effects {

namespace {

constexpr size_t kBlockPixels = 65536;

// Each block is copied and then changed in place while it is still in the cache; the output
// is a kept buffer of the frame pool, so a drag's frames do not fault in fresh pages.
template <class F>
std::vector<uint8_t> map_pixels(std::span<const uint8_t> pixels, F f) {
  std::vector<uint8_t> out = renderer::frame_pool().acquire(pixels.size());
  const size_t count = pixels.size() / 4;
  runtime::parallel_ranges(count, kBlockPixels, [&](size_t first, size_t end) {
    std::memcpy(out.data() + first * 4, pixels.data() + first * 4, (end - first) * 4);
    for (size_t i = first; i < end; ++i) f(out.data() + i * 4);
  });
  // A trailing partial pixel (never in a checked frame) is kept as it was.
  if (const size_t tail = count * 4; tail < pixels.size()) {
    std::memcpy(out.data() + tail, pixels.data() + tail, pixels.size() - tail);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> posterize_channels(std::span<const uint8_t> pixels, uint8_t levels) {
  if (levels <= 1) return {pixels.begin(), pixels.end()};
  const uint8_t step = static_cast<uint8_t>(255 / levels);
  return map_pixels(pixels, [step](uint8_t* p) {
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] - p[c] % step);
  });
}

std::vector<uint8_t> threshold_luma(std::span<const uint8_t> pixels, uint32_t threshold) {
  const float t = static_cast<float>(threshold);
  return map_pixels(pixels, [t](uint8_t* p) {
    const float luma = 0.2126f * p[0] + 0.7152f * p[1] + 0.072f * p[2];
    const uint8_t v = luma >= t ? 255 : 0;
    p[0] = p[1] = p[2] = v;
  });
}

std::vector<uint8_t> invert_channels(std::span<const uint8_t> pixels) {
  return map_pixels(pixels, [](uint8_t* p) {
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(255 - p[c]);
  });
}

std::vector<uint8_t> solarize_red(std::span<const uint8_t> pixels) {
  return map_pixels(pixels, [](uint8_t* p) {
    if (p[0] < 200) p[0] = static_cast<uint8_t>(200 - p[0]);
  });
}

}  // namespace quorvane::effects
