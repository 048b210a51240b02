/*
 * Runs extract_palette over small synthetic RGBA frames and compares the sorted "#rrggbb" lists of
 * the "kmeans" and "median" methods. Most tests build a frame with solid or colourful and go
 * through run, which turns an error into a failed expectation and an empty list. The byte count
 * checks call extract_palette directly, since the result itself is what they examine.
 */
#include "commands/palette.h"

#include <gtest/gtest.h>

namespace quorvane::commands {
namespace {

using Palette = std::vector<std::string>;

std::vector<uint8_t> solid(uint32_t pixels, std::array<uint8_t, 4> c) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < pixels; ++i) out.insert(out.end(), c.begin(), c.end());
  return out;
}

Palette run(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, uint32_t count,
            std::string_view method) {
  auto r = extract_palette(px, w, h, count, method);
  EXPECT_TRUE(r) << r.error();
  return r.value_or(Palette{});
}

// A colourful 64x48 frame: every pixel a different mix.
std::vector<uint8_t> colourful(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // For x up to 63 and y up to 47 the first two channels peak at 252 and 235, so neither wraps
      // and no two pixels are equal.
      px.insert(px.end(), {uint8_t(x * 4), uint8_t(y * 5), uint8_t((x * 7 + y * 3) & 255), 255});
    }
  }
  return px;
}

TEST(Palette, TransparentFramesGiveBlackAndWhite) {
  const Palette bw{"#000000", "#ffffff"};
  for (auto method : {"kmeans", "median"}) {
    EXPECT_EQ(run(solid(16, {200, 10, 10, 0}), 4, 4, 5, method), bw);
    // Alpha 8 still counts as transparent, and the fallback pair ignores the count: asking for 1
    // gives two colours.
    EXPECT_EQ(run(solid(16, {200, 10, 10, 8}), 4, 4, 1, method), bw);
    EXPECT_EQ(run({}, 0, 0, 3, method), bw);
  }
}

TEST(Palette, SingleColour) {
  auto px = solid(9, {10, 20, 30, 255});
  // k-means fills the requested count with repeats of one colour, while the median cut below
  // answers it once.
  EXPECT_EQ(run(px, 3, 3, 5, "kmeans"), Palette(5, "#0a141e"));
  EXPECT_EQ(run(px, 3, 3, 1, "kmeans"), Palette{"#0a141e"});
  EXPECT_EQ(run(px, 3, 3, 5, "median"), Palette{"#0a141e"});
}

TEST(Palette, CountOneRoundsOrTruncatesTheMean) {
  std::vector<uint8_t> px{0, 0, 0, 255, 1, 1, 1, 255};
  EXPECT_EQ(run(px, 2, 1, 1, "kmeans"), Palette{"#010101"});  // 0.5 rounds away from zero
  EXPECT_EQ(run(px, 2, 1, 0, "median"), Palette{"#000000"});  // count 0 acts as 1
}

TEST(Palette, KmeansNeverAnswersMoreThanTheSamples) {
  std::vector<uint8_t> px{255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  // Dark to light by luminance: black 0, red about 54 (0.2126 * 255), white 255.
  EXPECT_EQ(run(px, 3, 1, 8, "kmeans"), (Palette{"#000000", "#ff0000", "#ffffff"}));
  EXPECT_EQ(run(px, 3, 1, 8, "median"), (Palette{"#000000", "#ff0000", "#ffffff"}));
}

TEST(Palette, CountIsCappedAndResultIsSortedAndRepeatable) {
  auto px = colourful(64, 48);
  auto a = run(px, 64, 48, 1000, "kmeans");
  EXPECT_EQ(a.size(), 256u);
  EXPECT_EQ(run(px, 64, 48, 1000, "kmeans"), a);
  auto lum = [](const std::string& s) {
    // Channel i starts at character 1 + 2 * i, past the '#': in "#0a141e", v(1) reads "14", which
    // is 20.
    auto v = [&](int i) { return float(std::stoi(s.substr(1 + 2 * i, 2), nullptr, 16)); };
    return 0.2126f * v(0) + 0.7152f * v(1) + 0.0722f * v(2);
  };
  for (size_t i = 1; i < a.size(); ++i) EXPECT_LE(lum(a[i - 1]), lum(a[i]));
  auto m = run(px, 64, 48, 16, "median");
  EXPECT_EQ(m.size(), 16u);
  EXPECT_EQ(run(px, 64, 48, 16, "median"), m);
  // Any capital letter selects the median cut.
  EXPECT_EQ(run(px, 64, 48, 16, "KMeans"), m);
}

TEST(Palette, ByteCountErrors) {
  EXPECT_EQ(extract_palette(std::vector<uint8_t>(3), 1, 1, 4, "kmeans").error(),
            "Palette extraction expected 4 RGBA bytes for 1x1, got 3");
  EXPECT_EQ(extract_palette(std::vector<uint8_t>(12), 2, 2, 4, "kmeans").error(),
            "Palette extraction expected 16 RGBA bytes for 2x2, got 12");
  EXPECT_TRUE(extract_palette(std::vector<uint8_t>(20, 255), 2, 2, 1, "kmeans"));  // extra ignored
}

TEST(Palette, LargeFramesAreSubsampled) {
  // 1024 x 256 = 262144 pixels, step 4: only every fourth pixel is read.
  std::vector<uint8_t> px = solid(262144, {0, 0, 255, 255});
  // Pixels 1, 5, 9 and so on turn red, so reading any of them would add a second colour to the
  // answer.
  for (size_t i = 1; i < 262144; i += 4) px[i * 4 + 3] = 255, px[i * 4] = 255, px[i * 4 + 2] = 0;
  EXPECT_EQ(run(px, 1024, 256, 4, "median"), Palette{"#0000ff"});
}

}  // namespace
}  // namespace quorvane::commands
