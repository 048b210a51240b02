/*
 * Tests the embedded monospaced font from first use to drawn coverage: one shared instance under
 * concurrent first calls, its names and metrics, glyph drawing into a byte tile, and the rejection
 * of data that is no font. Drawing is judged through ink_of, which reduces a tile to its pixel
 * count, peak and bounding box. The drawing test builds on one reference tile, so its steps depend
 * on their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "effects/runtime/mono_font.h"

namespace quorvane::effects::runtime {
namespace {

// Kept first in this file: in a fresh test process these are the font's first callers.
TEST(RuntimeMonoFont, ConcurrentFirstCallersShareOneFont) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::array<const ParsedFont*, kThreads> seen{};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The latch holds each thread until all eight have arrived, so the first calls overlap as
      // closely as possible.
      start.arrive_and_wait();
      // Each thread writes only its own element, and the elements are read after join, so no lock
      // is needed.
      seen[i] = embedded_mono_font().get();
    });
  }
  for (auto& t : threads) t.join();
  // A failed ASSERT returns at once. It has to come after the joins, since destroying a running
  // std::thread ends the process.
  ASSERT_NE(seen[0], nullptr);
  for (const ParsedFont* f : seen) EXPECT_EQ(f, seen[0]);
  EXPECT_EQ(embedded_mono_font().get(), seen[0]);
}

TEST(RuntimeMonoFont, EmbeddedFaceIsDejaVuSansMonoBook) {
  const auto data = embedded_mono_font_data();
  // A TrueType file opens with a 12-byte header, so anything not longer than that has no room for
  // tables.
  ASSERT_GT(data.size(), 12u);
  EXPECT_EQ(data[0], 0x00);  // TrueType outlines: version 1.0
  EXPECT_EQ(data[1], 0x01);
  EXPECT_EQ(data[2], 0x00);
  EXPECT_EQ(data[3], 0x00);
  const auto font = embedded_mono_font();
  EXPECT_EQ(font->family_name(), "DejaVu Sans Mono");
  EXPECT_EQ(font->style_name(), "Book");
}

// Every character of the printable ASCII range sits in the same cell: one advance, one em.
TEST(RuntimeMonoFont, GlyphCellIsMonospaced) {
  const auto font = embedded_mono_font();
  EXPECT_EQ(font->units_per_em(), 2048);
  EXPECT_EQ(font->ascender(), 1901);
  EXPECT_EQ(font->descender(), -483);
  // Any glyph would do as the reference, because the loop requires the same advance from all of
  // them.
  const int32_t cell = font->advance(font->glyph_index(U'M'));
  EXPECT_EQ(cell, 1233);
  // Stops before 0x7f, the delete control character. Index 0 is the font's missing glyph, so it
  // must not appear in this range.
  for (char32_t c = 0x20; c < 0x7f; ++c) {
    const uint32_t g = font->glyph_index(c);
    EXPECT_NE(g, 0u) << "U+" << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(font->advance(g), cell) << "U+" << std::hex << static_cast<uint32_t>(c);
  }
  EXPECT_EQ(font->glyph_index(U'\u4E00'), 0u);  // no CJK ideographs
  EXPECT_EQ(font->glyph_index(U'\u2588'), font->glyph_index(U'\u2588'));
  EXPECT_NE(font->glyph_index(U'\u2588'), 0u);  // the block elements are there
}

struct Ink {
  size_t pixels = 0;
  uint8_t peak = 0;
  // The box starts inside out, so the first inked pixel sets all four sides. A blank tile keeps
  // max_x and max_y at -1.
  int min_x = 1 << 30, min_y = 1 << 30, max_x = -1, max_y = -1;
};

Ink ink_of(const std::vector<uint8_t>& tile, int w) {
  Ink ink;
  for (size_t i = 0; i < tile.size(); ++i) {
    if (tile[i] == 0) continue;
    const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
    ++ink.pixels;
    ink.peak = std::max(ink.peak, tile[i]);
    ink.min_x = std::min(ink.min_x, x);
    ink.max_x = std::max(ink.max_x, x);
    ink.min_y = std::min(ink.min_y, y);
    ink.max_y = std::max(ink.max_y, y);
  }
  return ink;
}

TEST(RuntimeMonoFont, LettersHaveInkAndSpacesNone) {
  const auto font = embedded_mono_font();
  constexpr uint32_t t = 32;
  // The line height is 1901 + 483 = 2384 units; scaled to 30 pixels, it puts the baseline near row
  // 23.9 of the 32-pixel tile.
  const float scale = 30.0f / static_cast<float>(font->ascender() - font->descender());
  const float baseline = static_cast<float>(font->ascender()) * scale;

  std::vector<uint8_t> tile(t * t, 0);
  // The result is false for a glyph without an outline, and the tile stays blank for the letter
  // drawn next.
  EXPECT_FALSE(font->draw_glyph(font->glyph_index(U' '), scale, 4.0f, baseline, tile, t, t));
  EXPECT_EQ(ink_of(tile, t).pixels, 0u);

  ASSERT_TRUE(font->draw_glyph(font->glyph_index(U'A'), scale, 4.0f, baseline, tile, t, t));
  const Ink a = ink_of(tile, t);
  EXPECT_GT(a.pixels, 40u);
  EXPECT_EQ(a.peak, 255);  // stems fully cover some pixels
  // The letter stands on the baseline, below the ascender line, inside its advance box.
  EXPECT_LE(a.max_y, static_cast<int>(baseline));
  EXPECT_GE(a.min_y, 1);
  EXPECT_GE(a.min_x, 4);
  EXPECT_LE(a.max_x, 4 + static_cast<int>(1233 * scale));

  // Whole-pixel moves move the coverage unchanged; parts outside the tile are cut off.
  std::vector<uint8_t> moved(t * t, 0);
  // The origin moves 5 right and 1 down, so each pixel is compared with the one at (x + 5, y + 1).
  font->draw_glyph(font->glyph_index(U'A'), scale, 9.0f, baseline + 1.0f, moved, t, t);
  for (uint32_t y = 0; y + 1 < t; ++y) {
    for (uint32_t x = 0; x + 5 < t; ++x) {
      ASSERT_EQ(moved[(y + 1) * t + x + 5], tile[y * t + x]) << x << "," << y;
    }
  }
  std::vector<uint8_t> outside(t * t, 0);
  // Starting at x = 40 puts the letter wholly outside the tile. The result is still true: it
  // reports an outline, not visible pixels.
  EXPECT_TRUE(font->draw_glyph(font->glyph_index(U'A'), scale, 40.0f, baseline, outside, t, t));
  EXPECT_EQ(ink_of(outside, t).pixels, 0u);

  // Drawing keeps the larger byte.
  std::vector<uint8_t> grey(t * t, 200);
  // Coverage 120 over 200 leaves 200, while 255 replaces it, so overlapping glyphs cannot erase
  // each other.
  font->draw_glyph(font->glyph_index(U'A'), scale, 4.0f, baseline, grey, t, t);
  for (size_t i = 0; i < grey.size(); ++i) ASSERT_EQ(grey[i], std::max<uint8_t>(200, tile[i]));

  // A tile shorter than its size draws nothing.
  std::vector<uint8_t> small(t * t - 1, 0);
  EXPECT_FALSE(font->draw_glyph(font->glyph_index(U'A'), scale, 4.0f, baseline, small, t, t));
}

TEST(RuntimeMonoFont, OtherBytesAreRejected) {
  auto bad = ParsedFont::parse(std::vector<uint8_t>{1, 2, 3, 4, 5});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Font could not be parsed: ")) << bad.error();
  const auto data = embedded_mono_font_data();
  // The bytes are valid but hold no face with index 3, so the index is checked as well as the
  // data.
  EXPECT_FALSE(ParsedFont::parse(std::vector<uint8_t>(data.begin(), data.end()), 3).has_value());
  auto copy = ParsedFont::parse(std::vector<uint8_t>(data.begin(), data.end()));
  ASSERT_TRUE(copy.has_value()) << copy.error();
  // Parsing the same bytes makes a separate object; only embedded_mono_font hands out the shared
  // one.
  EXPECT_NE(copy->get(), embedded_mono_font().get());
}

}  // namespace
}  // namespace quorvane::effects::runtime
