/*
 * Parses TrueType or OpenType bytes with FreeType and answers glyph lookups, advances and
 * anti-aliased coverage from one face. `parse` finishes the object before handing it out as const;
 * after that the calls that touch the face take the font's mutex, because FreeType loads every
 * glyph into a slot the face owns. Drawing loads the outline in font units, moves its points into
 * tile space itself, rasterises into a scratch buffer and merges that into the caller's tile. The
 * compiled-in font goes through the same `parse`.
 */
#include "effects/runtime/mono_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_BITMAP_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane::effects::runtime {

// Generated at build time from the font file (see deps.cmake).
extern const uint8_t kEmbeddedMonoFont[];
extern const size_t kEmbeddedMonoFont_size;

// Each font has a library of its own, so fonts never share rasteriser state.
struct ParsedFont::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The face goes before its library, because closing a library also destroys the faces still open
  // in it. The null tests let a half-built font from a failed `parse` clean up.
  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

namespace {

std::string parse_error(const char* what, FT_Error error) {
  return std::string("Font could not be parsed: ") + what + " (FreeType error " +
         std::to_string(error) + ")";
}

// A pixel coordinate in FreeType's 26.6 fixed point, saturated to the type.
FT_Pos to_26_6(double v) {
  // Rounds to the nearest 1/64 pixel: 1.26 gives 80.64, stored as 81.
  const double scaled = std::round(v * 64.0);
  constexpr double kMax = 1e15;  // far beyond any tile
  return static_cast<FT_Pos>(std::clamp(scaled, -kMax, kMax));
}

}  // namespace

std::expected<std::shared_ptr<const ParsedFont>, std::string> ParsedFont::parse(
    std::vector<uint8_t> data, uint32_t face_index) {
  std::shared_ptr<ParsedFont> font(new ParsedFont());
  // The bytes must be in place before the face is opened: FreeType reads from this buffer and
  // makes no copy.
  font->data_ = std::move(data);
  font->face_ = std::make_unique<Face>();
  Face& f = *font->face_;
  if (FT_Error e = FT_Init_FreeType(&f.library); e != 0) {
    f.library = nullptr;
    return std::unexpected(parse_error("the rasteriser did not start", e));
  }
  // Where FT_Long has 32 bits, a larger index would turn negative, which FreeType treats as a
  // query about the file and not as a face to open.
  if (face_index > static_cast<uint32_t>(std::numeric_limits<FT_Long>::max())) {
    return std::unexpected(parse_error("no such face", FT_Err_Invalid_Argument));
  }
  if (FT_Error e = FT_New_Memory_Face(f.library, font->data_.data(),
                                      static_cast<FT_Long>(font->data_.size()),
                                      static_cast<FT_Long>(face_index), &f.face);
      e != 0) {
    f.face = nullptr;
    return std::unexpected(parse_error("not a usable font face", e));
  }
  if (!FT_IS_SCALABLE(f.face) || f.face->units_per_EM == 0) {
    return std::unexpected(parse_error("the face has no outlines", FT_Err_Invalid_Outline));
  }
  font->family_ = f.face->family_name != nullptr ? f.face->family_name : "";
  font->style_ = f.face->style_name != nullptr ? f.face->style_name : "";
  font->units_per_em_ = f.face->units_per_EM;
  font->ascender_ = f.face->ascender;
  font->descender_ = f.face->descender;
  return std::shared_ptr<const ParsedFont>(std::move(font));
}

// Defined here because `Face` is complete only in this file. Members are destroyed in reverse
// order, so the face closes before `data_` is freed.
ParsedFont::~ParsedFont() = default;

uint32_t ParsedFont::glyph_index(char32_t c) const {
  std::lock_guard lock(mutex_);
  return FT_Get_Char_Index(face_->face, static_cast<FT_ULong>(c));
}

int32_t ParsedFont::advance(uint32_t glyph) const {
  std::lock_guard lock(mutex_);
  FT_Fixed value = 0;
  if (FT_Get_Advance(face_->face, glyph, FT_LOAD_NO_SCALE, &value) != 0) return 0;
  return static_cast<int32_t>(value);
}

bool ParsedFont::draw_glyph(uint32_t glyph, float scale, float x, float baseline,
                            std::span<uint8_t> tile, uint32_t tile_width,
                            uint32_t tile_height) const {
  if (tile_width == 0 || tile_height == 0) return false;
  if (tile_width > static_cast<uint32_t>(std::numeric_limits<int>::max())) return false;
  const size_t area = static_cast<size_t>(tile_width) * tile_height;
  if (tile.size() < area) return false;
  // A NaN would pass through the clamp in `to_26_6`, and converting it to an integer is undefined.
  if (!std::isfinite(scale) || !std::isfinite(x) || !std::isfinite(baseline)) return false;

  std::lock_guard lock(mutex_);
  FT_Face face = face_->face;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
    return false;
  }
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0 ||
      slot->outline.n_points <= 0) {
    return false;
  }

  // Font units (y up) to the rasteriser's bitmap space: pixels from the tile's left edge
  // and from its bottom edge, y up. The slot's outline is reloaded on every use.
  FT_Outline& outline = slot->outline;
  const double s = scale;
  for (int i = 0; i < static_cast<int>(outline.n_points); ++i) {
    FT_Vector& p = outline.points[i];
    const double px = x + static_cast<double>(p.x) * s;
    // Flips y: with a tile 20 high, baseline 15 and a point 700 units up at scale 0.01, 20 - (15 -
    // 7) = 12 pixels from the bottom, or 8 from the top.
    const double py = static_cast<double>(tile_height) - (baseline - static_cast<double>(p.y) * s);
    p.x = to_26_6(px);
    p.y = to_26_6(py);
  }

  std::vector<uint8_t> scratch(area, 0);
  FT_Bitmap bitmap;
  FT_Bitmap_Init(&bitmap);
  bitmap.rows = tile_height;
  bitmap.width = tile_width;
  // A positive pitch puts the top row first in the buffer, which matches the tile's row order.
  bitmap.pitch = static_cast<int>(tile_width);
  bitmap.buffer = scratch.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  // Rendering into scratch leaves the tile untouched on failure and lets overlapping glyphs merge
  // by maximum: 120 drawn over 200 stays 200.
  if (FT_Outline_Get_Bitmap(face_->library, &outline, &bitmap) != 0) return false;
  for (size_t i = 0; i < area; ++i) tile[i] = std::max(tile[i], scratch[i]);
  return true;
}

std::span<const uint8_t> embedded_mono_font_data() {
  return {kEmbeddedMonoFont, kEmbeddedMonoFont_size};
}

std::shared_ptr<const ParsedFont> embedded_mono_font() {
  static const std::shared_ptr<const ParsedFont> font = [] {
    const auto bytes = embedded_mono_font_data();
    auto parsed = ParsedFont::parse(std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
    if (!parsed) throw std::logic_error("embedded DejaVu Mono is valid");
    return std::move(*parsed);
  }();
  return font;
}

}  // namespace quorvane::effects::runtime
