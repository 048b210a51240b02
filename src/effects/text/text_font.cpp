/*
 * Opens one face with FreeType and turns its glyphs into pixel bounds and coverage bytes. Opening
 * checks what the layout relies on and returns an error text in place of a face when a check
 * fails. Metric queries answer in font units and turn a FreeType error into 0. Measuring and
 * drawing both go through load_scaled, which rewrites the outline in the face's single glyph slot,
 * so even const methods change shared state and the outline must be read before the next load.
 */
#include "effects/text/text_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_BBOX_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::effects {

// Owns the FreeType library and face; a null member means that step did not succeed, and the
// destructor skips it.
struct TextFace::Handles {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Handles() {
    // The face goes first: FT_Done_FreeType also destroys the faces of its library, so the reverse
    // order would free this one twice.
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

namespace {

std::string freetype_error(const char* what, FT_Error error) {
  return std::string(what) + " (FreeType error " + std::to_string(error) + ")";
}

// A pixel coordinate in 26.6 fixed point, saturated far beyond any layout.
FT_Pos to_26_6(double v) {
  constexpr double kMax = 1e15;
  // NaN passes through std::clamp unchanged and has no integer value, so it is caught first. As an
  // ordinary case, 1.5 pixels become 96.
  if (std::isnan(v)) return 0;
  return static_cast<FT_Pos>(std::clamp(std::round(v * 64.0), -kMax, kMax));
}

// With FT_LOAD_NO_SCALE both outlines and advances arrive in font units, so no pixel size has to
// be set on the face.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING;

}  // namespace

std::expected<std::unique_ptr<TextFace>, std::string> TextFace::open(std::vector<uint8_t> bytes,
                                                                     uint32_t face_index) {
  std::unique_ptr<TextFace> face(new TextFace());
  face->bytes_ = std::move(bytes);
  face->handles_ = std::make_unique<Handles>();
  Handles& h = *face->handles_;
  if (FT_Error e = FT_Init_FreeType(&h.library); e != 0) {
    h.library = nullptr;
    return std::unexpected(freetype_error("the rasteriser did not start", e));
  }
  if (face_index > static_cast<uint32_t>(std::numeric_limits<FT_Long>::max()) ||
      face->bytes_.size() > static_cast<size_t>(std::numeric_limits<FT_Long>::max())) {
    return std::unexpected(freetype_error("no such face", FT_Err_Invalid_Argument));
  }
  if (FT_Error e = FT_New_Memory_Face(h.library, face->bytes_.data(),
                                      static_cast<FT_Long>(face->bytes_.size()),
                                      static_cast<FT_Long>(face_index), &h.face);
      e != 0) {
    h.face = nullptr;
    return std::unexpected(freetype_error("not a usable font face", e));
  }
  if (!FT_IS_SCALABLE(h.face)) {
    return std::unexpected(freetype_error("the face has no outlines", FT_Err_Invalid_Outline));
  }
  face->ascender_ = h.face->ascender;
  face->descender_ = h.face->descender;
  // FreeType's height is the full line distance, so the gap is what the glyph extent leaves:
  // height 1200, ascender 900 and descender -250 give 50.
  face->line_gap_ = h.face->height - (h.face->ascender - h.face->descender);
  // The layout divides by the ascender-to-descender distance.
  if (face->ascender_ - face->descender_ <= 0) {
    return std::unexpected(freetype_error("the face has no vertical extent", FT_Err_Invalid_Table));
  }
  return face;
}

// FreeType reads the font bytes in place while the face is open. bytes_ is declared before
// handles_, so the face closes before its bytes are freed; swapping the two members would break
// that.
TextFace::~TextFace() = default;

uint32_t TextFace::glyph_index(char32_t c) const {
  return FT_Get_Char_Index(handles_->face, c);
}

int32_t TextFace::advance(uint32_t glyph) const {
  FT_Fixed advance = 0;
  if (FT_Get_Advance(handles_->face, glyph, kLoadFlags, &advance) != 0) return 0;
  return static_cast<int32_t>(advance);
}

int32_t TextFace::kerning(uint32_t left, uint32_t right) const {
  if (!FT_HAS_KERNING(handles_->face)) return 0;
  FT_Vector v{0, 0};
  if (FT_Get_Kerning(handles_->face, left, right, FT_KERNING_UNSCALED, &v) != 0) return 0;
  return static_cast<int32_t>(v.x);
}

bool TextFace::load_scaled(uint32_t glyph, double scale, double pen_x, double baseline,
                           double origin_x, double bottom) const {
  FT_Face f = handles_->face;
  if (FT_Load_Glyph(f, glyph, kLoadFlags) != 0) return false;
  FT_GlyphSlot slot = f->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0 ||
      slot->outline.n_points <= 0) {
    return false;
  }
  FT_Outline& o = slot->outline;
  for (int i = 0; i < o.n_points; ++i) {
    // With scale 0.02, pen_x 10 and origin_x 0, a point at x 500 lands on pixel 20, stored as
    // 1280.
    const double x = pen_x + static_cast<double>(o.points[i].x) * scale - origin_x;
    const double y_down = baseline - static_cast<double>(o.points[i].y) * scale;
    o.points[i].x = to_26_6(x);
    o.points[i].y = to_26_6(bottom - y_down);
  }
  return true;
}

std::optional<GlyphBounds> TextFace::glyph_bounds(uint32_t glyph, double scale, double pen_x,
                                                  double baseline) const {
  if (!load_scaled(glyph, scale, pen_x, baseline, 0.0, 0.0)) return std::nullopt;
  FT_BBox box;
  if (FT_Outline_Get_BBox(&handles_->face->glyph->outline, &box) != 0) return std::nullopt;
  // y was stored upward (the negated layout y).
  const double left = std::floor(static_cast<double>(box.xMin) / 64.0);
  const double right = std::ceil(static_cast<double>(box.xMax) / 64.0);
  // Negating swaps the ends: the largest stored y is the top edge. A yMax of -650 is 10.16 pixels
  // down and floors to 10.
  const double top = std::floor(-static_cast<double>(box.yMax) / 64.0);
  const double bottom = std::ceil(-static_cast<double>(box.yMin) / 64.0);
  constexpr double kLimit = 1e9;
  // The limit keeps width and height below 2e9, which still fits int32_t.
  if (!(std::abs(left) < kLimit && std::abs(right) < kLimit && std::abs(top) < kLimit &&
        std::abs(bottom) < kLimit)) {
    return std::nullopt;
  }
  return GlyphBounds{static_cast<int32_t>(left), static_cast<int32_t>(top),
                     static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

std::vector<uint8_t> TextFace::rasterize(uint32_t glyph, double scale, double pen_x,
                                         double baseline, const GlyphBounds& b) const {
  if (b.width <= 0 || b.height <= 0) return {};
  // Scale, pen and baseline must be those that gave the bounds; the rectangle's bottom-left corner
  // then becomes the bitmap's origin and the outline fits it exactly.
  if (!load_scaled(glyph, scale, pen_x, baseline, b.left, static_cast<double>(b.top) + b.height)) {
    return {};
  }
  std::vector<uint8_t> coverage(static_cast<size_t>(b.width) * static_cast<size_t>(b.height), 0);
  FT_Bitmap bitmap{};
  bitmap.rows = static_cast<unsigned>(b.height);
  bitmap.width = static_cast<unsigned>(b.width);
  bitmap.pitch = b.width;  // positive: the first row is the top one
  bitmap.buffer = coverage.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(handles_->library, &handles_->face->glyph->outline, &bitmap) != 0) {
    return {};
  }
  return coverage;
}

}  // namespace quorvane::effects
