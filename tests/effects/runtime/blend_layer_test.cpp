/*
 * Checks the runtime's blend_layer_pixels, which takes raw pointers, lengths and a mode name,
 * against the layer compositor in pixel and against values worked by hand. Repeatable noise
 * supplies the base and layer bytes, and a small helper passes whole vectors to the function. The
 * other tests pin down the edge rules: odd opacities, unknown mode names, buffers of unequal or
 * partial length, and equal results with one thread or many.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include <tbb/global_control.h>

#include "effects/runtime/blend_layer.h"
#include "pixel/blend.h"

namespace quorvane::effects::runtime {
namespace {

using Bytes = std::vector<uint8_t>;

// A linear congruential generator on wrapping 32-bit arithmetic, so a seed gives the same bytes on
// any platform. The top byte is taken because the low bits of such a generator repeat after short
// periods.
Bytes noise(size_t length, uint32_t seed) {
  Bytes f(length);
  uint32_t s = seed * 2654435761u + 977u;
  for (uint8_t& b : f) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return f;
}

Bytes blend(const Bytes& base, const Bytes& layer, std::string_view mode, float opacity) {
  return blend_layer_pixels(base.data(), base.size(), layer.data(), layer.size(), mode, opacity);
}

// "dodge" and "burn" are second names of color_dodge and color_burn, listed so that both spellings
// are compared.
constexpr std::string_view kModes[] = {
    "normal", "multiply",   "screen", "overlay",    "darken",     "lighten",    "color_dodge",
    "dodge",  "color_burn", "burn",   "hard_light", "soft_light", "difference", "exclusion"};

TEST(RuntimeBlendLayer, ModesByNameMatchTheLayerCompositor) {
  const Bytes base = noise(17 * 13 * 4, 1);
  const Bytes layer = noise(17 * 13 * 4, 2);
  for (std::string_view mode : kModes) {
    for (float opacity : {1.0f, 0.6f, 0.25f}) {
      const Bytes got = blend(base, layer, mode, opacity);
      const Bytes want = pixel::blend_layer_pixels(base, layer, opacity, mode);
      ASSERT_EQ(got.size(), base.size());
      for (size_t i = 0; i < got.size(); ++i) {
        // One step of difference is allowed for rounding between the two implementations. The
        // assertion ends the test at the first byte that is further off.
        ASSERT_LE(std::abs(int(got[i]) - int(want[i])), 1) << mode << " " << opacity << " @" << i;
      }
    }
  }
  // A few values worked by hand on opaque pixels: base (200, 100, 50), layer grey 128.
  const Bytes b = {200, 100, 50, 255};
  const Bytes l = {128, 128, 128, 255};
  // Multiply gives 200 x 128 / 255 = 100.4, stored as 100. Screen is the sum less that product,
  // 200 + 128 - 100.4 = 227.6, stored as 228. Difference is 200 - 128 = 72.
  EXPECT_EQ(blend(b, l, "multiply", 1.0f), (Bytes{100, 50, 25, 255}));
  EXPECT_EQ(blend(b, l, "difference", 1.0f), (Bytes{72, 28, 78, 255}));
  EXPECT_EQ(blend(b, l, "screen", 1.0f), (Bytes{228, 178, 153, 255}));
  EXPECT_EQ(blend(b, l, "normal", 1.0f), l);
}

TEST(RuntimeBlendLayer, OpacityIsClampedAndNamesAreExact) {
  const Bytes base = noise(64 * 4, 3);
  const Bytes layer = noise(64 * 4, 4);
  for (std::string_view mode : {"multiply", "soft_light", "normal"}) {
    EXPECT_EQ(blend(base, layer, mode, 1.7f), blend(base, layer, mode, 1.0f)) << mode;
    EXPECT_EQ(blend(base, layer, mode, -0.2f), blend(base, layer, mode, 0.0f)) << mode;
    // NaN opacity acts as full opacity, not as 0.
    EXPECT_EQ(blend(base, layer, mode, std::numeric_limits<float>::quiet_NaN()),
              blend(base, layer, mode, 1.0f))
        << mode;
  }
  // Opacity 0 leaves an opaque base as it was.
  Bytes opaque = base;
  // The noise has random alpha, so the base is made opaque first; the claim is tested for opaque
  // pixels alone.
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  EXPECT_EQ(blend(opaque, layer, "difference", 0.0f), opaque);

  const Bytes normal = blend(base, layer, "normal", 0.8f);
  // A name that is not matched exactly falls back to normal: capitals, a hyphen for the underscore
  // or a trailing space are enough.
  for (std::string_view other : {"", "Multiply", "hard-light", "plus", "normal "}) {
    EXPECT_EQ(blend(base, layer, other, 0.8f), normal) << "'" << other << "'";
  }
  // Without this, the comparisons above would also pass if the mode were ignored altogether.
  EXPECT_NE(blend(base, layer, "multiply", 0.8f), normal);
  EXPECT_EQ(blend(base, layer, "dodge", 0.8f), blend(base, layer, "color_dodge", 0.8f));
  EXPECT_EQ(blend(base, layer, "burn", 0.8f), blend(base, layer, "color_burn", 0.8f));
}

TEST(RuntimeBlendLayer, OutputHasTheBaseLength) {
  const Bytes layer = noise(64, 5);
  // 10 bytes: two whole pixels blended, the last two bytes 0.
  const Bytes base10 = noise(10, 6);
  const Bytes out10 = blend(base10, layer, "screen", 0.7f);
  ASSERT_EQ(out10.size(), 10u);
  const Bytes two_pixels(base10.begin(), base10.begin() + 8);
  const Bytes expected = blend(two_pixels, layer, "screen", 0.7f);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out10.begin()));
  EXPECT_EQ(out10[8], 0);
  EXPECT_EQ(out10[9], 0);

  EXPECT_TRUE(blend(Bytes{}, layer, "screen", 1.0f).empty());
  // Three bytes make no whole pixel, so nothing is blended and all of them come out as 0.
  EXPECT_EQ(blend(Bytes{9, 9, 9}, layer, "screen", 1.0f), (Bytes{0, 0, 0}));

  // A longer layer: only its first pixels take part.
  const Bytes base = noise(3 * 4, 7);
  EXPECT_EQ(blend(base, layer, "overlay", 0.5f),
            blend(base, Bytes(layer.begin(), layer.begin() + 12), "overlay", 0.5f));
  // A shorter layer (one pixel and a half): pixels it does not reach keep the base.
  const Bytes short_layer(layer.begin(), layer.begin() + 6);
  const Bytes out = blend(base, short_layer, "overlay", 0.5f);
  const Bytes first = blend(Bytes(base.begin(), base.begin() + 4),
                            Bytes(layer.begin(), layer.begin() + 4), "overlay", 0.5f);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()));
  // The layer's last two bytes are half a pixel and count as absent, so the base is unchanged from
  // its second pixel on.
  EXPECT_TRUE(std::equal(base.begin() + 4, base.end(), out.begin() + 4));
  // A null layer of length 0 reaches no pixel, so the base comes back whole.
  EXPECT_EQ(blend_layer_pixels(base.data(), base.size(), nullptr, 0, "overlay", 0.5f), base);
}

TEST(RuntimeBlendLayer, ResultDoesNotDependOnThreads) {
  const Bytes base = noise(320 * 200 * 4 + 2, 8);  // several pixel blocks and a partial pixel
  const Bytes layer = noise(320 * 200 * 4 + 2, 9);
  // This call must come before the limit below, which lasts as long as the object lives: created
  // earlier, it would hold both runs to one thread and the comparison would prove nothing.
  const Bytes parallel = blend(base, layer, "soft_light", 0.9f);
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  EXPECT_EQ(blend(base, layer, "soft_light", 0.9f), parallel);
}

}  // namespace
}  // namespace quorvane::effects::runtime
