/*
 * Runs a small function over each RGBA pixel of a copied frame, block by block; the functions
 * capture their settings by value and share no state.
 */
#include "effects/filter/filter_kernels.h"

#include "effects/runtime/parallel.h"

namespace quorvane::effects {

namespace {

constexpr size_t kBlockPixels = 65536;

// `first` and `end` count pixels from the start of the frame, hence the factor 4.
template <class F>
std::vector<uint8_t> map_pixels(std::span<const uint8_t> pixels, F f) {
  return runtime::map_pixel_copy(pixels, kBlockPixels, [&](uint8_t* out, size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) f(out + i * 4);
  });
}

}  // namespace

std::vector<uint8_t> posterize_channels(std::span<const uint8_t> pixels, uint8_t levels) {
  if (levels <= 1) return {pixels.begin(), pixels.end()};
  // `levels` is 2..255 here, so the step is 127..1 and the modulo never divides by zero.
  const uint8_t step = static_cast<uint8_t>(255 / levels);
  return map_pixels(pixels, [step](uint8_t* p) {
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] - p[c] % step);
  });
}

std::vector<uint8_t> threshold_luma(std::span<const uint8_t> pixels, uint32_t threshold) {
  const float t = static_cast<float>(threshold);
  return map_pixels(pixels, [t](uint8_t* p) {
    // White reaches only about 254.95, so a threshold of 255 or more blackens everything.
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
