// The font face the text effect lays out with: one face of a TrueType or OpenType file (or
// collection), opened with FreeType from bytes it owns. Metrics are unscaled font units as
// the font reports them; glyph outlines are scaled by a caller's pixels-per-unit factor (the
// text effect uses pixel size / (ascender - descender), not the em size) and rasterised to
// anti-aliased coverage (non-zero winding, accumulated area capped at 1).
//
// A face belongs to one render at a time: it is not safe to share between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::effects {

// A glyph's pixel bounds: the smallest integer rectangle holding its scaled outline, in
// layout pixels (y downward).
struct GlyphBounds {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class TextFace {
public:
  static std::expected<std::unique_ptr<TextFace>, std::string> open(std::vector<uint8_t> bytes,
                                                                    uint32_t face_index);
  ~TextFace();
  TextFace(const TextFace&) = delete;
  TextFace& operator=(const TextFace&) = delete;

  int32_t ascender() const { return ascender_; }
  int32_t descender() const { return descender_; }  // negative below the baseline
  int32_t line_gap() const { return line_gap_; }

  // 0 when the font has no glyph for the character.
  uint32_t glyph_index(char32_t c) const;
  // Horizontal advance in font units; 0 when the glyph has none.
  int32_t advance(uint32_t glyph) const;
  // Pair kerning in font units from the font's kerning table; 0 when none.
  int32_t kerning(uint32_t left, uint32_t right) const;

  // The pixel bounds of glyph `glyph` scaled by `scale` pixels per font unit with its origin
  // at (pen_x, baseline); none for a glyph without an outline.
  std::optional<GlyphBounds> glyph_bounds(uint32_t glyph, double scale, double pen_x,
                                          double baseline) const;
  // The coverage of the same glyph over `bounds`: one byte (0..255) per pixel, rows top to
  // bottom; empty without an outline.
  std::vector<uint8_t> rasterize(uint32_t glyph, double scale, double pen_x, double baseline,
                                 const GlyphBounds& bounds) const;

private:
  struct Handles;
  TextFace() = default;
  // Loads the glyph's unscaled outline, scaled and moved into 26.6 pixels: x right from
  // `origin_x`, y up from the bottom edge `bottom` (layout y downward). False without one.
  bool load_scaled(uint32_t glyph, double scale, double pen_x, double baseline, double origin_x,
                   double bottom) const;

  std::vector<uint8_t> bytes_;
  std::unique_ptr<Handles> handles_;
  int32_t ascender_ = 0;
  int32_t descender_ = 0;
  int32_t line_gap_ = 0;
};

}  // namespace quorvane::effects
