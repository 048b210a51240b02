/*
 * Follows the ASCII effect from its parameters to the finished pixels. A glyph atlas is built
 * first, with one coverage tile for each ramp character. Each cell of the frame is then reduced to
 * a mean luminance and colour, the luminance picks a tile, and the tile is blended over the
 * background. The tests take these steps one at a time, then run the whole effect, including its
 * fallback from GPU to CPU. The last test holds the GPU passes against the CPU kernels on one
 * shared atlas.
 */
#include "effects/ascii/ascii.h"

#include "gpu/context/gpu_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using namespace quorvane::effects;

// Both units are set to pixels, so the cell size doesn't depend on the frame it is used with.
AsciiParameters px_cells(float size, float gap = 0) {
  AsciiParameters p;
  p.cellSize = size;
  p.cellSizeUnit = "px";
  p.cellGap = gap;
  p.cellGapUnit = "px";
  return p;
}

// Tiles lie one after another in the coverage buffer, so tile `k` starts at `k` times the tile's
// area; `k` must be below `num_chars` or the range runs past the end. The 64-bit start value also
// makes the sum 64 bits wide, where a byte-sized one would wrap.
uint64_t tile_sum(const AsciiGlyphAtlas& a, uint32_t k) {
  const size_t tile = size_t{a.glyph_w} * a.glyph_h;
  return std::accumulate(a.coverage.begin() + k * tile, a.coverage.begin() + (k + 1) * tile,
                         uint64_t{0});
}

TEST(AsciiAtlas, CellSizeAndGap) {
  struct Case {
    float size;
    const char* unit;
    float gap;
    uint32_t cell, tile;
    int32_t offset;
  };
  // Cells are held to 3..256 pixels, and 10 % of the 640 x 480 frame is 48. The tile is the cell
  // minus the gap, held between 1 and twice the cell: 12 - 40 becomes 1, and 12 + 30 becomes 24.
  // The offset centres the tile in the cell and rounds toward zero: (12 - 15) / 2 gives -1 and (12
  // - 9) / 2 gives 1.
  const Case cases[] = {
      {0, "px", 0, 3, 3, 0},       {1, "px", 0, 3, 3, 0},       {2.4f, "px", 0, 3, 3, 0},
      {3, "px", 0, 3, 3, 0},       {1000, "px", 0, 256, 256, 0}, {10, "%", 0, 48, 48, 0},
      {12, "px", 12, 12, 1, 5},    {12, "px", 40, 12, 1, 5},     {12, "px", -12, 12, 24, -6},
      {12, "px", -30, 12, 24, -6}, {12, "px", -3, 12, 15, -1},   {12, "px", 3, 12, 9, 1},
  };
  for (const Case& c : cases) {
    AsciiParameters p = px_cells(c.size, c.gap);
    p.cellSizeUnit = c.unit;
    AsciiGlyphAtlas a = build_ascii_atlas(p, 640, 480);
    EXPECT_EQ(a.cell, c.cell) << c.size << " " << c.gap;
    EXPECT_EQ(a.glyph_w, c.tile) << c.size << " " << c.gap;
    EXPECT_EQ(a.glyph_h, c.tile);
    EXPECT_EQ(a.glyph_offset, c.offset) << c.size << " " << c.gap;
    EXPECT_EQ(a.coverage.size(), size_t{a.num_chars} * c.tile * c.tile);
  }
}

TEST(AsciiAtlas, CharacterSetsAndScripts) {
  const std::pair<const char*, size_t> sets[] = {
      {"ascii", 10},   {"standard", 10}, {"Blocks", 10},  {"ascii_long", 68}, {"detailed", 69},
      {"blocks", 5},   {"cp437", 7},     {"braille", 9},  {"chinese", 15},    {"japanese", 14},
      {"korean", 10},  {"hindi", 12},    {"arabic", 13},  {"binary", 3},      {"hex", 16},
  };
  // Names match exactly: "blocks" has 5 characters, while "Blocks" gets 10, as many as the
  // standard ramp.
  for (auto [name, n] : sets) EXPECT_EQ(ascii_ramp(name, "").chars.size(), n) << name;
  // An empty custom set turns into one blank, so the atlas never ends up without a tile here.
  EXPECT_EQ(ascii_ramp("custom", "").chars, U" ");
  // The two bytes C3 A9 are UTF-8 for one character, so the set is counted in code points, not
  // bytes.
  EXPECT_EQ(ascii_ramp("custom", "ab\xC3\xA9").chars, U"ab\u00E9");
  EXPECT_EQ(ascii_ramp("chinese", "").script, AsciiScript::chinese);
  EXPECT_EQ(detect_ascii_script(U"abc.,"), AsciiScript::none);
  // In mixed text the script decides, not the position: Han loses to Devanagari, Katakana and
  // Arabic whether it comes first or second, and Hangul wins over Katakana. Han alone counts as
  // Chinese.
  EXPECT_EQ(detect_ascii_script(U"\u4E00\u0915"), AsciiScript::hindi);
  EXPECT_EQ(detect_ascii_script(U"\u4E00\u30CE"), AsciiScript::japanese);
  EXPECT_EQ(detect_ascii_script(U"\u0627\u4E00"), AsciiScript::arabic);
  EXPECT_EQ(detect_ascii_script(U"\uAC00\u30CE"), AsciiScript::korean);
  EXPECT_EQ(detect_ascii_script(U"\u4E00"), AsciiScript::chinese);
}

TEST(AsciiAtlas, GlyphTilesFollowTheRamp) {
  AsciiParameters p = px_cells(16);
  p.ramp = "cp437";
  AsciiGlyphAtlas a = build_ascii_atlas(p, 100, 100);
  ASSERT_EQ(a.num_chars, 7u);
  EXPECT_EQ(tile_sum(a, 0), 0u);  // space
  EXPECT_GT(tile_sum(a, 1), 0u);  // period
  EXPECT_GT(tile_sum(a, 6), tile_sum(a, 3));  // full block over light shade
  // A fully covered 16 x 16 tile sums to 65280, so the block has to pass a third of that, 21760.
  EXPECT_GT(tile_sum(a, 6), size_t{16} * 16 * 255 / 3);  // a full-height block of the advance

  p.ramp = "custom";
  p.charset = "";
  a = build_ascii_atlas(p, 100, 100);
  EXPECT_EQ(a.num_chars, 1u);
  EXPECT_EQ(tile_sum(a, 0), 0u);
}

// Layers store the ramp's name under "ramp" and custom characters under "charset".
TEST(AsciiAtlas, StoredRampNameAndCustomCharacters) {
  const struct {
    const char* json;
    uint32_t chars;
  } cases[] = {
      {R"({})", 10},
      {R"({"ramp": "blocks", "charset": ".#"})", 5},
      {R"({"ramp": "custom", "charset": ".#"})", 2},
      {R"({"ramp": "custom", "charset": ""})", 1},
      {R"({"ramp": "standard", "charset": "custom"})", 10},
  };
  for (const auto& c : cases) {
    auto p = parse_ascii_parameters(*qj::parse(c.json));
    ASSERT_TRUE(p.has_value()) << c.json;
    // Only the tile size changes with this; the number of characters comes from the ramp alone.
    p->cellSize = 16;
    EXPECT_EQ(build_ascii_atlas(*p, 100, 100).num_chars, c.chars) << c.json;
  }
  EXPECT_EQ(ascii_ramp("custom", ".#").chars, U".#");
  // ".#" is no known ramp name, so the standard ramp is used, and the word "custom" has no effect
  // as a charset.
  EXPECT_EQ(ascii_ramp(".#", "custom").chars, U" .:-=+*#%@");
}

TEST(AsciiAtlas, FontWeight) {
  AsciiParameters p = px_cells(16);
  p.ramp = "minimal";
  const AsciiGlyphAtlas regular = build_ascii_atlas(p, 100, 100);
  // Small deviations from 400 must give the regular glyphs byte for byte.
  for (float w : {397.0f, 404.0f}) {
    p.fontWeight = w;
    EXPECT_EQ(build_ascii_atlas(p, 100, 100).coverage, regular.coverage) << w;
  }
  p.fontWeight = 100;
  const AsciiGlyphAtlas light = build_ascii_atlas(p, 100, 100);
  // Weight 100 scales the regular coverage by 0.4 and rounds it, so 255 becomes 102. Comparing by
  // index relies on both atlases having the same tile layout.
  for (size_t i = 0; i < regular.coverage.size(); ++i) {
    ASSERT_EQ(light.coverage[i], static_cast<uint8_t>(std::round(regular.coverage[i] * 0.4f)));
  }
  p.fontWeight = 700;
  const uint64_t bold = tile_sum(build_ascii_atlas(p, 100, 100), 3);
  p.fontWeight = 1000;
  const uint64_t black = tile_sum(build_ascii_atlas(p, 100, 100), 3);
  p.fontWeight = 900;
  // Weight 1000 draws no heavier than 900, though 900 is still heavier than 700.
  EXPECT_EQ(tile_sum(build_ascii_atlas(p, 100, 100), 3), black);
  EXPECT_GT(bold, tile_sum(regular, 3));
  EXPECT_GT(black, bold);
}

TEST(Ascii, CharIndex) {
  EXPECT_EQ(char_index(0.5f, 1.0f, false, 10), 5u);
  EXPECT_EQ(char_index(0.5f, 0.0f, false, 10), 5u);
  EXPECT_EQ(char_index(0.5f, -2.0f, false, 10), 5u);
  // Gamma is an exponent on the luminance: 0.5 squared is 0.25, which lands on index 2 of ten.
  // Zero and negative gammas above act as 1.
  EXPECT_EQ(char_index(0.5f, 2.0f, false, 10), 2u);
  // Full luminance stays on the last character, 9, instead of running one past it. With no
  // characters at all the index is 0 and doesn't wrap below zero.
  EXPECT_EQ(char_index(1.0f, 1.0f, false, 10), 9u);
  EXPECT_EQ(char_index(0.0f, 1.0f, true, 10), 9u);
  EXPECT_EQ(char_index(0.7f, 1.0f, false, 1), 0u);
  EXPECT_EQ(char_index(0.7f, 1.0f, false, 0), 0u);
}

TEST(Ascii, CellStatisticsOfPartialCells) {
  // 10 x 3 frame, cell 3: four columns, the last one pixel wide.
  std::vector<uint8_t> f(10 * 3 * 4, 0);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 10; ++x) {
      uint8_t* p = &f[(y * 10 + x) * 4];
      p[0] = x == 9 ? 200 : 10;
      p[3] = 255;
    }
  }
  f[(0 * 10 + 9) * 4 + 3] = 0;  // a transparent pixel does not count
  f[(0 * 10 + 9) * 4 + 0] = 0;
  // The last cell holds only column 9, and two of its three pixels count, both with red 200, so
  // the mean is 200. Counting the cleared pixel would give about 133, and dividing by the full
  // nine pixels about 44. Slot 0 is luminance in 0..1, slot 1 mean red in 0..255.
  auto stats = compute_cell_stats(f, 10, 3, 3, 4, 1);
  ASSERT_EQ(stats.size(), 4u);
  EXPECT_FLOAT_EQ(stats[3][1], 200.0f);
  EXPECT_FLOAT_EQ(stats[0][1], 10.0f);
  EXPECT_NEAR(stats[3][0], 0.2126f * 200 / 255, 1e-6f);
}

TEST(Ascii, BackgroundForegroundAndTransparency) {
  std::vector<uint8_t> transparent(24 * 24 * 4, 0);
  AsciiParameters p = px_cells(8);
  auto out = apply_ascii(transparent, 24, 24, p).value();
  for (size_t i = 0; i < out.size(); i += 4) {
    ASSERT_EQ(std::vector<uint8_t>(out.begin() + i, out.begin() + i + 4),
              (std::vector<uint8_t>{12, 12, 12, 255}));
  }
  // Inverted, the densest glyph shows in colour mode in black (the cells' mean colour).
  p.invert = true;
  p.colorMode = "color";
  out = apply_ascii(transparent, 24, 24, p).value();
  size_t glyph_pixels = 0;
  // The background's red is 12, so only pixels darkened by a black glyph can fall below it.
  for (size_t i = 0; i < out.size(); i += 4) glyph_pixels += out[i] < 12;
  EXPECT_GT(glyph_pixels, 24u);

  // A transparent background and no glyph coverage give (0, 0, 0, 0).
  std::vector<uint8_t> white(24 * 24 * 4, 255);
  p = px_cells(8);
  p.bgColor = {50, 60, 70, 0};
  out = apply_ascii(white, 24, 24, p).value();
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>(4, 0)));
  size_t drawn = 0;
  // Alpha rises above zero only under a glyph, so this count shows that the zero corner pixel
  // doesn't come from an empty picture.
  for (size_t i = 0; i < out.size(); i += 4) drawn += out[i + 3] > 0;
  EXPECT_GT(drawn, 0u);
  // A transparent foreground hides every glyph.
  p.bgColor = {50, 60, 70, 255};
  p.fgColor = {255, 0, 0, 0};
  out = apply_ascii(white, 24, 24, p).value();
  for (size_t i = 0; i < out.size(); i += 4) ASSERT_EQ(out[i], 50);
}

// A GPU readback that fails (here: the device counts as lost) takes the CPU path instead of
// answering an empty frame.
TEST(Ascii, FailedReadbackTakesTheCpuPath) {
  std::vector<uint8_t> transparent(16 * 16 * 4, 0);
  // The flag is shared by the whole process. It is cleared before the first assertion, because a
  // failing `ASSERT` leaves the function at once and later tests would still see a lost device.
  quorvane::gpu::gpu_device_lost.store(true);
  auto out = apply_ascii(transparent, 16, 16, px_cells(8));
  quorvane::gpu::gpu_device_lost.store(false);
  ASSERT_TRUE(out.has_value());
  for (size_t i = 0; i < out->size(); i += 4) {
    ASSERT_EQ(std::vector<uint8_t>(out->begin() + i, out->begin() + i + 4),
              (std::vector<uint8_t>{12, 12, 12, 255}));
  }
}

TEST(Ascii, SizeMismatchAndEmptyFrame) {
  AsciiParameters p;
  std::vector<uint8_t> f(60);
  auto out = apply_ascii(f, 4, 4, p);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "ASCII: image size mismatch (60 vs 64)");
  // A width of 0 needs 0 bytes, so an empty input matches its size and comes back as an empty
  // frame, not as an error.
  EXPECT_TRUE(apply_ascii({}, 0, 3, p).value().empty());
}

}  // namespace

namespace {

// The GPU passes agree with the CPU kernels (the statistics sum in 32-bit floats there, so a
// channel may differ by one).
TEST(Ascii, GpuPassesMatchTheCpuKernels) {
  // None of the cell sizes 8, 7 and 9 divides 83 or 57, so every case has partial cells at the
  // right and bottom edges.
  const uint32_t w = 83, h = 57;
  std::vector<uint8_t> f(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 3), p[1] = static_cast<uint8_t>(y * 4);
      // Blue wraps near the far corner, where (82 + 56) * 2 = 276 is stored as 20; alpha stays
      // within 128..210.
      p[2] = static_cast<uint8_t>((x + y) * 2), p[3] = static_cast<uint8_t>(128 + x);
    }
  }
  struct Case {
    float size, gap;
    const char* mode;
    const char* ramp;
    bool invert;
  };
  // The gap of -4 gives 11-pixel tiles that reach into neighbouring 7-pixel cells, and the gap of
  // 3 leaves 6-pixel tiles inside 9-pixel ones.
  const Case cases[] = {{8, 0, "mono", "detailed", false},
                        {7, -4, "color", "blocks", false},
                        {9, 3, "color", "standard", true}};
  for (const Case& c : cases) {
    AsciiParameters p = px_cells(c.size, c.gap);
    p.colorMode = c.mode;
    p.ramp = c.ramp;
    p.invert = c.invert;
    p.bgColor = {10, 20, 30, 128};
    // Both paths draw from this one atlas, so a difference can only come from the passes
    // themselves.
    const AsciiGlyphAtlas atlas = build_ascii_atlas(p, w, h);
    auto gpu = ascii_gpu(f, w, h, p, atlas);
    if (!gpu) GTEST_SKIP() << "no GPU adapter";
    const auto cpu = ascii_cpu(f, w, h, p, atlas);
    ASSERT_EQ(gpu->size(), cpu.size());
    for (size_t i = 0; i < cpu.size(); ++i) {
      ASSERT_NEAR((*gpu)[i], cpu[i], 1) << c.ramp << " byte " << i;
    }
  }
}

}  // namespace
