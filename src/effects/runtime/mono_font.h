// Fonts for the effects that draw glyphs themselves (the ASCII effect's atlas), and the
// monospace font compiled into the program: DejaVu Sans Mono Book, the font used whenever
// no installed font is asked for or found.
//
// A `ParsedFont` owns its TrueType bytes and the rasteriser's face. It is immutable to its
// users and shared by reference count; calls from several threads at once are safe (glyph
// work on one face is serialised inside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quorvane::effects::runtime {

class ParsedFont {
public:
  // Parses face `face_index` of TrueType or OpenType bytes (taken over by the font).
  static std::expected<std::shared_ptr<const ParsedFont>, std::string> parse(
      std::vector<uint8_t> data, uint32_t face_index = 0);

  ~ParsedFont();
  ParsedFont(const ParsedFont&) = delete;
  ParsedFont& operator=(const ParsedFont&) = delete;

  const std::string& family_name() const { return family_; }
  const std::string& style_name() const { return style_; }
  // Metrics in font units: the em, the ascender above and the descender (negative) below
  // the baseline.
  int32_t units_per_em() const { return units_per_em_; }
  int32_t ascender() const { return ascender_; }
  int32_t descender() const { return descender_; }

  // The glyph of a character; 0 (the missing-glyph shape) when the font lacks it.
  uint32_t glyph_index(char32_t c) const;
  // Horizontal advance in font units; 0 when the font gives none.
  int32_t advance(uint32_t glyph) const;

  // Draws a glyph anti-aliased into a coverage tile of tile_width x tile_height bytes (rows
  // top to bottom). `scale` is pixels per font unit; (x, baseline) is the glyph's origin in
  // tile pixels, y growing downwards. A pixel's coverage is the area the outline covers
  // (non-zero winding, capped at 1) as round(coverage x 255); it is stored where larger than
  // the byte already there. Parts outside the tile are cut off. Returns false, drawing
  // nothing, when the glyph has no outline (a space) or the tile is empty or too short.
  bool draw_glyph(uint32_t glyph, float scale, float x, float baseline, std::span<uint8_t> tile,
                  uint32_t tile_width, uint32_t tile_height) const;

private:
  struct Face;
  ParsedFont() = default;

  std::vector<uint8_t> data_;  // the face reads from these bytes for its whole life
  std::unique_ptr<Face> face_;
  mutable std::mutex mutex_;
  std::string family_;
  std::string style_;
  int32_t units_per_em_ = 0;
  int32_t ascender_ = 0;
  int32_t descender_ = 0;
};

// The bytes of the compiled-in DejaVu Sans Mono (TrueType, face 0).
std::span<const uint8_t> embedded_mono_font_data();

// The compiled-in font, parsed on the first call from a copy of its bytes and then shared
// for the life of the process; concurrent first callers wait for the one parse.
std::shared_ptr<const ParsedFont> embedded_mono_font();

}  // namespace quorvane::effects::runtime
