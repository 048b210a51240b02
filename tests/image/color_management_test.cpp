/*
 * Holds colour profiles, colour conversion, hex colour parsing and RGBA histograms to exact bytes
 * and counts. The profile tests read ICC data through small big-endian helpers and compare it with
 * constants. Conversions work in place, so the tests copy the input first and then check that the
 * table, transform and parallel paths give equal bytes. The histogram test holds the chunked count
 * against one serial pass.
 */
#include "image/color_management.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/hex_color.h"
#include "image/image_histogram.h"

namespace qu = quorvane::image;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes profile(uint8_t cs) {
  auto s = qu::fixed_sdr_icc_profile_bytes(cs);
  return Bytes(s.begin(), s.end());
}
// Needs four readable bytes from `at`. The casts precede the shifts because a byte promotes to
// int, where 0x80 or more shifted by 24 would reach the sign bit.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::string sig(const Bytes& b, size_t at) {
  return std::string(b.begin() + at, b.begin() + at + 4);
}

}  // namespace

TEST(ColorProfiles, HeaderAndTagsAreTheFixedOnes) {
  for (uint8_t cs : {0, 1}) {
    const Bytes p = profile(cs);
    EXPECT_EQ(be32(p, 0), p.size());
    EXPECT_EQ(be32(p, 8), 0x04400000u);
    EXPECT_EQ(sig(p, 12), "mntr");
    EXPECT_EQ(sig(p, 16), "RGB ");
    EXPECT_EQ(sig(p, 20), "XYZ ");
    EXPECT_EQ(Bytes(p.begin() + 24, p.begin() + 36),
              (Bytes{0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sig(p, 36), "acsp");
    EXPECT_EQ(be32(p, 68), 0x0000F6C3u);
    EXPECT_EQ(be32(p, 72), 0x00010000u);
    EXPECT_EQ(be32(p, 76), 0x0000D323u);
    EXPECT_EQ(be32(p, 128), 10u);
    const char* order[10] = {"rXYZ", "gXYZ", "bXYZ", "chad", "rTRC",
                             "gTRC", "bTRC", "wtpt", "desc", "cprt"};
    // The tag table follows the 128-byte header and 4-byte count; an entry is signature, offset,
    // size, 12 bytes in all. So the offset of rTRC, the fifth, lies at 132 + 48 + 4 = 184.
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(sig(p, 132 + i * 12), order[i]) << i;
    // The curve: type 3 with the stored parameter words.
    const size_t trc = be32(p, 132 + 4 * 12 + 4);
    EXPECT_EQ(sig(p, trc), "para");
    EXPECT_EQ(p[trc + 9], 3);
    // Signed 16.16 fixed point: 0x00026666 / 65536 is about 2.4, the curve's exponent.
    const uint32_t params[5] = {0x00026666, 0x0000F2A7, 0x00000D59, 0x000013D0, 0x00000A5B};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(be32(p, trc + 12 + 4 * k), params[k]);
    const size_t wtpt = be32(p, 132 + 7 * 12 + 4);
    EXPECT_EQ(be32(p, wtpt + 8), 0x0000F33Du);
    EXPECT_EQ(be32(p, wtpt + 16), 0x00011698u);
  }
  const Bytes p3 = profile(1);
  const size_t red = be32(p3, 132 + 4);
  EXPECT_EQ(be32(p3, red + 8), 0x000083D4u);
  // Z is negative here: 0xFFFFFFBB is -69, about -0.001 after dividing by 65536.
  EXPECT_EQ(be32(p3, red + 16), 0xFFFFFFBBu);
}

TEST(ColorProfiles, ByteIdenticalOnEveryBuildAndThread) {
  EXPECT_EQ(qu::fixed_sdr_icc_profile(0), profile(0));
  EXPECT_EQ(qu::fixed_sdr_icc_profile(1), qu::fixed_sdr_icc_profile(1));
  EXPECT_EQ(qu::fixed_sdr_icc_profile(7), profile(1));  // every non-zero byte is Display P3
  // Each thread writes its own slot and the slots are read after the joins, so no lock is needed.
  // Equal addresses show one shared profile, not just equal bytes.
  const uint8_t* seen[4];
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&, i] { seen[i] = qu::fixed_sdr_icc_profile_bytes(1).data(); });
  }
  for (auto& t : ts) t.join();
  for (int i = 1; i < 4; ++i) EXPECT_EQ(seen[i], seen[0]);
  EXPECT_NE(profile(0), profile(1));
  EXPECT_TRUE(qu::parse_fixed_sdr_icc_profile(0));
}

TEST(ColorConversion, RefusesPartialPixelsAndKeepsSameSpace) {
  Bytes five(5, 7);
  // Equal spaces are among the pairs, so the length check must come before any same-space
  // shortcut.
  for (auto [s, t] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
    auto r = qu::convert_rgba_between_color_spaces(five, s, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Colour conversion requires whole RGBA pixels");
    EXPECT_EQ(five, Bytes(5, 7));
  }
  Bytes empty;
  EXPECT_TRUE(qu::convert_rgba_between_color_spaces(empty, 0, 1));
  Bytes px = {10, 200, 30, 40, 255, 0, 0, 0};
  const Bytes before = px;
  EXPECT_TRUE(qu::convert_rgba_between_color_spaces(px, 1, 1));
  EXPECT_TRUE(qu::convert_rgba_between_color_spaces(px, 0, 0));
  EXPECT_EQ(px, before);
}

TEST(ColorConversion, RedMovesInsideP3AndAlphaStays) {
  Bytes px;
  // The same red under all 256 alpha values: scaling colour by alpha, or skipping transparent
  // pixels, would fail below.
  for (int i = 0; i < 256; ++i) px.insert(px.end(), {255, 0, 0, static_cast<uint8_t>(i)});
  ASSERT_TRUE(qu::convert_rgba_between_color_spaces(px, 0, 1));
  for (int i = 0; i < 256; ++i) {
    EXPECT_LT(px[i * 4], 255);
    EXPECT_GT(px[i * 4 + 1], 0);
    EXPECT_GT(px[i * 4 + 2], 0);
    EXPECT_EQ(px[i * 4 + 3], i);
  }
  // P3 red lies outside sRGB, so the result is clipped to 255, 0, 0.
  Bytes p3red = {255, 0, 0, 0};
  ASSERT_TRUE(qu::convert_rgba_between_color_spaces(p3red, 1, 0));
  EXPECT_EQ(p3red, (Bytes{255, 0, 0, 0}));
}

TEST(ColorConversion, TableTransformAndParallelPathsAgree) {
  const auto* table = qu::srgb_to_display_p3_table();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ((*table)[0], 0);
  // Three bytes per colour, indexed by its 24-bit value: 0xFFFFFF is 16777215, the last entry.
  EXPECT_EQ((*table)[size_t{16777215} * 3], 255);
  EXPECT_EQ((*table)[size_t{16777215} * 3 + 2], 255);
  // 262148 bytes: two chunks, so the pool runs.
  Bytes frame(262148);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  Bytes by_table = frame, by_transform = frame;
  qu::convert_rgba_color_space(*table, by_table);
  ASSERT_TRUE(qu::convert_rgba_between_color_spaces(by_transform, 0, 1));
  EXPECT_EQ(by_table, by_transform);
  for (size_t i = 3; i < frame.size(); i += 4) ASSERT_EQ(by_table[i], frame[i]);

  auto xf = qu::sdr_color_transform();
  ASSERT_TRUE(xf);
  Bytes serial = by_table, parallel = by_table;
  // The input is now Display P3 and this transform leads back to sRGB, the opposite way to the
  // table.
  xf->apply(serial);
  qu::apply_color_transform_parallel(*xf, parallel);
  EXPECT_EQ(serial, parallel);
  Bytes one = by_table;
  qu::convert_display_p3_to_srgb_in_place(one);
  EXPECT_EQ(one, serial);
  Bytes empty;
  qu::apply_color_transform_parallel(*xf, empty);
}

TEST(HexColor, ReadsSixAndEightDigitsElseBlack) {
  using A = std::array<float, 4>;
  const A orange{1.0f, 128 / 255.0f, 0.0f, 1.0f};
  for (const char* t : {"#FF8000", "ff8000", " #ff8000\t", "##FF8000", "\u3000#fF8000\u00a0"}) {
    EXPECT_EQ(quorvane::base::parse_hex_color_rgba(t), orange) << t;
  }
  EXPECT_EQ(quorvane::base::parse_hex_color_rgba("FF800080")[3], 128 / 255.0f);
  const A black{0, 0, 0, 1};
  // Short forms are not expanded. The last string is six bytes long, so a length check alone would
  // accept it.
  for (const char* t : {"F80", "FF80", "FF8000F", "", "red", "GG0000", "caf\xc3\xa9!"}) {
    EXPECT_EQ(quorvane::base::parse_hex_color_rgba(t), black) << t;
  }
}

TEST(Histogram, CountsWholePixelsAndLuminanceBins) {
  EXPECT_EQ(qu::compute_rgba_histogram(Bytes(3, 9)).red[9], 0u);
  auto one = qu::compute_rgba_histogram(Bytes{10, 20, 30, 255, 1, 2, 3});
  EXPECT_EQ(one.red[10], 1u);
  // 0.2126 * 10 + 0.7152 * 20 + 0.0722 * 30 is about 18.6, rounded to 19.
  EXPECT_EQ(one.luminance[19], 1u);
  EXPECT_EQ(one.red[1], 0u);  // trailing partial pixel ignored
  struct Case {
    uint8_t r, g, b;
    int bin;
  };
  for (Case c : {Case{255, 255, 255, 255}, Case{0, 0, 0, 0}, Case{1, 0, 0, 0}, Case{0, 1, 0, 1},
                 Case{3, 0, 0, 1}, Case{255, 0, 0, 54}}) {
    EXPECT_EQ(qu::luminance_bin(c.r, c.g, c.b), c.bin);
  }
  // A large buffer goes through several chunks and still sums to the pixel count.
  Bytes big(size_t{300000} * 4);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
  auto h = qu::compute_rgba_histogram(big);
  qu::RgbaHistogram serial;
  // The range counts pixels, not bytes.
  qu::count_rgba_histograms(big, 0, 300000, serial);
  EXPECT_EQ(h.red, serial.red);
  EXPECT_EQ(h.luminance, serial.luminance);
  uint64_t sum = 0;
  for (auto v : h.luminance) sum += v;
  // A pixel falls in exactly one luminance bin, so a chunk skipped or counted twice would change
  // the sum.
  EXPECT_EQ(sum, 300000u);
}
