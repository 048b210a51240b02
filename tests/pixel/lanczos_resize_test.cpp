// The Lanczos3 resize on the data-parallel pool gives the bytes of the plain serial form
// below, for every size change and thread count, and its one-channel form gives one channel
// of the RGBA one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include <tbb/global_control.h>

#include "pixel/blend.h"

namespace quorvane::pixel {
namespace {

// The resize as a plain loop over rows and columns, one thread, weights accumulated by
// source index over the whole source line.
std::vector<uint8_t> serial_lanczos3(std::span<const uint8_t> pixels, uint32_t width,
                                     uint32_t height, uint32_t new_width, uint32_t new_height) {
  std::vector<uint8_t> out(size_t{new_width} * new_height * 4, 0);
  // A zero side ends here, before a division by outn or the unsigned in - 1 can go wrong. The 3 x
  // 2 to 0 x 4 case returns an empty vector.
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0) return out;
  // One output position's weights: w[k] belongs to source index first + k, without gaps, so both
  // passes can read a straight run.
  struct Tap {
    uint32_t first = 0;
    std::vector<float> w;
  };
  auto taps_for = [](uint32_t in, uint32_t outn) {
    std::vector<Tap> taps(outn);
    const double scale = static_cast<double>(in) / outn;
    // Shrinking widens the kernel to cover the source pixels that merge: 640 to 300 gives a scale
    // of 2.13 and a reach of 6.4 pixels either side. Growing keeps fscale at 1 and the reach at 3.
    const double support = 3.0 * std::max(1.0, scale);
    const double fscale = std::max(1.0, scale);
    auto lanczos = [](double x) {
      x = std::fabs(x);
      // At zero the formula below would be 0 / 0; its limit is 1.
      if (x < 1e-9) return 1.0;
      if (x >= 3.0) return 0.0;
      const double px = M_PI * x;
      return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
    };
    for (uint32_t o = 0; o < outn; ++o) {
      // Aligns pixel centres, not corners: from 4 to 2 pixels, output 0 lands at 0.5 * 2 - 0.5 =
      // 0.5, midway between sources 0 and 1.
      const double center = (o + 0.5) * scale - 0.5;
      const int64_t lo = static_cast<int64_t>(std::floor(center - support));
      const int64_t hi = static_cast<int64_t>(std::ceil(center + support));
      std::vector<double> acc(in, 0.0);
      int64_t mn = INT64_MAX, mx = -1;
      double sum = 0;
      for (int64_t j = lo; j <= hi; ++j) {
        const double w = lanczos((j - center) / fscale);
        if (w == 0.0) continue;
        // Positions beyond the line lend their weight to the border pixel, hence the += below.
        // With a one-pixel source all weight gathers at index 0 and normalises to 1.
        const int64_t src = std::clamp<int64_t>(j, 0, in - 1);
        acc[src] += w;
        sum += w;
        mn = std::min(mn, src);
        mx = std::max(mx, src);
      }
      Tap& t = taps[o];
      if (mx < 0 || sum == 0.0) {
        t.first = std::min<uint32_t>(static_cast<uint32_t>(std::clamp<double>(center, 0, in - 1)),
                                     in - 1);
        t.w = {1.0f};
        continue;
      }
      t.first = static_cast<uint32_t>(mn);
      // Dividing by the sum makes the weights add up to 1, so flat areas keep their value.
      for (int64_t j = mn; j <= mx; ++j) t.w.push_back(static_cast<float>(acc[j] / sum));
    }
    return taps;
  };
  auto quantize = [](float v) -> uint8_t {
    // Negative lobes can push a sum outside 0 to 255, so both ends clamp, and the negated test
    // also sends NaN to 0. In between, halves round up: 127.5 gives 128.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v + 0.5f);
  };
  const auto tx = taps_for(width, new_width);
  const auto ty = taps_for(height, new_height);
  // Target width by source height, kept as unrounded floats: rounding or clamping here would
  // change what the vertical pass sums and so the final bytes.
  std::vector<float> mid(size_t{new_width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < new_width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const Tap& t = tx[x];
      for (size_t k = 0; k < t.w.size(); ++k) {
        const uint8_t* p = &pixels[(size_t{y} * width + t.first + k) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.w[k];
      }
      std::memcpy(&mid[(size_t{y} * new_width + x) * 4], acc, sizeof acc);
    }
  }
  for (uint32_t y = 0; y < new_height; ++y) {
    for (uint32_t x = 0; x < new_width; ++x) {
      const Tap& t = ty[y];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.w.size(); ++k) {
        const float* p = &mid[((t.first + k) * new_width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.w[k];
      }
      for (int c = 0; c < 4; ++c) out[(size_t{y} * new_width + x) * 4 + c] = quantize(acc[c]);
    }
  }
  return out;
}

std::vector<uint8_t> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng() >> 24);
  return v;
}

struct Size {
  uint32_t w, h, nw, nh;
};
// Down, up, mixed and degenerate changes; the larger ones span many pixel blocks in both
// passes, and 1920 x 1080 into 1024 x 576 and back is the smart-mask matte's.
const Size kSizes[] = {{1, 1, 7, 5},     {7, 5, 1, 1},       {9, 4, 9, 4},       {3, 2, 0, 4},
                       {640, 360, 300, 170}, {300, 170, 640, 360}, {700, 40, 90, 600},
                       {1920, 1080, 1024, 576}, {1024, 576, 1920, 1080}};

TEST(LanczosResize, ParallelPassesGiveTheSerialBytes) {
  for (const auto& s : kSizes) {
    const auto rgba = noise(size_t{s.w} * s.h * 4, s.w * 31 + s.nh);
    const auto expected = serial_lanczos3(rgba, s.w, s.h, s.nw, s.nh);
    // The comparison is exact, and float sums depend on the order of addition, so summing the taps
    // in another order can fail here by one step.
    EXPECT_EQ(resize_lanczos3(rgba, s.w, s.h, s.nw, s.nh), expected)
        << s.w << "x" << s.h << " -> " << s.nw << "x" << s.nh;
    // The cap lasts until the end of this iteration, so the next size starts uncapped again.
    tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(resize_lanczos3(rgba, s.w, s.h, s.nw, s.nh), expected)
        << "one thread: " << s.w << "x" << s.h << " -> " << s.nw << "x" << s.nh;
  }
}

TEST(LanczosResize, GreyIsOneChannelOfTheRgbaResize) {
  for (const auto& s : kSizes) {
    const auto grey = noise(size_t{s.w} * s.h, s.h * 17 + s.nw);
    std::vector<uint8_t> rgba(grey.size() * 4);
    // Alpha gets the grey value too, so the four channels carry equal input and channel 0 can
    // stand for them all below.
    for (size_t i = 0; i < grey.size(); ++i) std::fill_n(&rgba[i * 4], 4, grey[i]);
    const auto wide = resize_lanczos3(rgba, s.w, s.h, s.nw, s.nh);
    std::vector<uint8_t> expected(wide.size() / 4);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = wide[i * 4];
    EXPECT_EQ(resize_lanczos3_gray(grey, s.w, s.h, s.nw, s.nh), expected)
        << s.w << "x" << s.h << " -> " << s.nw << "x" << s.nh;
  }
}

}  // namespace
}  // namespace quorvane::pixel
