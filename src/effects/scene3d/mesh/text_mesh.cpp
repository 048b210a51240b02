/*
 * Turns a JSON description of text into an extruded 3D mesh. build_text_mesh changes the letter
 * case, picks a system font and walks the text once to place glyphs on lines; line widths are
 * known only after that pass, so alignment is applied later. A second pass measures the whole
 * text, and a third flattens the visible glyphs through GlyphContourBuilder and extrudes them,
 * before underline and strikethrough boxes are added. Glyph records hold indices, not outlines,
 * because a FreeType face has one glyph slot that each load overwrites.
 */
#include "effects/scene3d/mesh/text_mesh.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <optional>

#include "assets/system_fonts.h"
#include "base/unicode_text.h"
#include "effects/scene3d/mesh/mesh_items.h"
#include "effects/scene3d/mesh/primitive_shapes.h"
#include "logging/log.h"

namespace quorvane::effects::scene3d {

namespace {

using Err = std::unexpected<std::string>;
namespace assets = quorvane::assets;

float dist(Vec2 a, Vec2 b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// clamp(ceil(control polygon length / 4), 10, 64), clamped before it becomes an integer.
int flatten_steps(float polygon_length) {
  // A length of 100 gives 25 steps; 20 would give 5 and is raised to 10. NaN passes through clamp
  // unchanged and has no integer value, hence the separate test.
  const float steps = std::ceil(polygon_length / 4.0f);
  return std::isnan(steps) ? 10 : int(std::clamp(steps, 10.0f, 64.0f));
}

bool is_word_char(char32_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (c < 0x80) return false;
  // Cased letters of every script; uncased scripts (CJK ideographs, kana, Hangul) by block.
  if (base::to_upper_full(c) != std::u32string(1, c) || base::to_lower_full(c) != std::u32string(1, c)) return true;
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0x0660 && c <= 0x0669) || (c >= 0x0620 && c <= 0x064A) || (c >= 0x05D0 && c <= 0x05EA);
}

std::u32string apply_letter_case(const std::u32string& text, std::string_view mode) {
  // An unknown mode leaves the text as it is.
  if (mode != "upper" && mode != "lower" && mode != "title") return text;
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    bool upper = mode == "upper";
    // Neighbours are read from `text`, not from `out`, because a full case mapping can give
    // several characters for one and shift positions. "ab-cd" becomes "Ab-Cd".
    if (mode == "title") upper = is_word_char(c) && (i == 0 || !is_word_char(text[i - 1]));
    if (!upper && c == 0x03A3) {
      // A capital sigma that ends a word lower-cases to its final form.
      const bool after_letter = i > 0 && is_word_char(text[i - 1]);
      const bool before_letter = i + 1 < text.size() && is_word_char(text[i + 1]);
      if (after_letter && !before_letter) {
        out.push_back(0x03C2);
        continue;
      }
    }
    if (mode == "title" && !is_word_char(c)) {
      out.push_back(c);
      continue;
    }
    out += upper ? base::to_upper_full(c) : base::to_lower_full(c);
  }
  return out;
}

struct FreeType {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The face goes first, since closing the library also destroys the faces still open in it. Null
  // members make this work after an early return at any stage.
  ~FreeType() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

struct DecomposeState {
  GlyphContourBuilder* builder;
  Vec2 last{0, 0};
};

Vec2 v2(const FT_Vector* v) { return {float(v->x), float(v->y)}; }

// FreeType has no callback for the end of a contour; move_to closes the previous one and take
// closes the last. A non-zero return from these callbacks would stop the decomposition.
int on_move(const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeState*>(user);
  s->builder->move_to(v2(to));
  return 0;
}
int on_line(const FT_Vector* to, void* user) {
  static_cast<DecomposeState*>(user)->builder->line_to(v2(to));
  return 0;
}
int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<DecomposeState*>(user)->builder->quad_to(v2(c), v2(to));
  return 0;
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<DecomposeState*>(user)->builder->cubic_to(v2(c1), v2(c2), v2(to));
  return 0;
}

// fmod keeps the sign of its first argument, so a negative remainder is moved up one period:
// wrap(-3, 10) is 7. m must be positive, which callers check first.
float wrap(float a, float m) {
  float r = std::fmod(a, m);
  if (r < 0) r += m;
  return r;
}

std::expected<assets::SystemFont, std::string> choose_font(const std::string& family, bool italic, uint32_t weight) {
  constexpr std::string_view none = "no system fonts available for 3D text";
  if (auto built = assets::system_font_cache(); !built) return Err(std::string(none));
  // Tries the requested family, then Arial, then the first installed family by name. A failed
  // lookup counts as not found and moves on to the next choice, so an unknown family alone gives
  // no error.
  for (const std::string& name : {family, std::string("Arial")}) {
    // The family, else the installed family that the system's font substitution gives for it.
    auto found = assets::find_system_font_or_substitute(name, italic, weight);
    if (found && *found) return std::move(**found);
  }
  auto names = assets::shared_system_font_cache().sorted_family_names();
  if (!names || names->empty()) return Err(std::string(none));
  auto found = assets::find_system_font(names->front(), italic, weight);
  if (!found || !*found) return Err(std::string(none));
  return std::move(**found);
}

bool json_true(const qj::Value& parameters, const char* key) {
  if (!parameters.is_object()) return false;
  auto it = parameters.find(key);
  // Accepts the boolean true alone; a number 1 or the string "true" reads as false.
  return it != parameters.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void GlyphContourBuilder::append(Vec2 q) {
  if (!current_.empty()) {
    const Vec2 b = current_.back();
    const float dx = q[0] - b[0], dy = q[1] - b[1];
    // A squared distance, so points within 0.001 of the previous one are dropped and leave no
    // near-zero edges for the extrusion.
    if (dx * dx + dy * dy <= 0.000001f) return;
  }
  current_.push_back(q);
}

void GlyphContourBuilder::move_to(Vec2 p) {
  // Ends the contour in progress, so the new point can be pushed without a comparison against an
  // old one.
  close();
  last_font_ = p;
  current_.push_back(map(p));
}
void GlyphContourBuilder::line_to(Vec2 p) {
  // Holds the unmapped end point even when append drops its mapped copy, so the next curve starts
  // from the true position.
  last_font_ = p;
  append(map(p));
}
void GlyphContourBuilder::quad_to(Vec2 c, Vec2 p) {
  const Vec2 a = map(last_font_), b = map(c), e = map(p);
  // Measured after mapping, so larger text gets finer curves. Two control legs of 30 give 15
  // steps.
  const int n = flatten_steps(dist(a, b) + dist(b, e));
  // Starts at 1 because the start point is already in the contour; at i = n the weights leave
  // exactly the end point.
  for (int i = 1; i <= n; ++i) {
    const float t = float(i) / float(n), u = 1 - t;
    append({u * u * a[0] + 2 * u * t * b[0] + t * t * e[0], u * u * a[1] + 2 * u * t * b[1] + t * t * e[1]});
  }
  last_font_ = p;
}
void GlyphContourBuilder::cubic_to(Vec2 c1, Vec2 c2, Vec2 p) {
  const Vec2 a = map(last_font_), b = map(c1), c = map(c2), e = map(p);
  const int n = flatten_steps(dist(a, b) + dist(b, c) + dist(c, e));
  for (int i = 1; i <= n; ++i) {
    const float t = float(i) / float(n), u = 1 - t;
    const float k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
    append({k0 * a[0] + k1 * b[0] + k2 * c[0] + k3 * e[0], k0 * a[1] + k1 * b[1] + k2 * c[1] + k3 * e[1]});
  }
  last_font_ = p;
}
void GlyphContourBuilder::close() {
  // A contour of a single point has no edge and is discarded. The clear afterwards gives the
  // moved-from vector a known empty state.
  if (current_.size() >= 2) contours_.push_back(std::move(current_));
  current_.clear();
}
std::vector<Contour> GlyphContourBuilder::take() {
  close();
  return std::move(contours_);
}

void add_text_decoration_bars(SceneMesh& mesh, std::span<const float> widths, float block, std::string_view align,
                              bool any_visible, float centre_y, float thickness, float advance, float depth) {
  if (!any_visible) return;
  for (size_t i = 0; i < widths.size(); ++i) {
    const float w = widths[i];
    // Skips empty lines, and NaN widths too; i still counts them, so later bars stay on their own
    // lines.
    if (!(w > 0.001f)) continue;
    // With a block of 100 and a line of 60, right alignment gives offset 40 and a centre at x =
    // 70; centred text gives 20 and 50.
    const float offset = align == "right" ? block - w : align == "center" ? (block - w) / 2 : 0.0f;
    box_mesh(mesh, {w / 2 + offset, centre_y - float(i) * advance, 0.0f}, {w, std::max(thickness, 1.0f), depth});
  }
}

std::expected<SceneMesh, std::string> build_text_mesh(const qj::Value& p, uint32_t canvas_width,
                                                      uint32_t canvas_height) {
  const std::u32string text = apply_letter_case(
      base::decode_utf8_lossy(read_param_string(p, "text", "quorvane")), read_param_string(p, "letterCase", "none"));
  SceneMesh mesh;
  // Blank text, including empty text, gives an empty mesh and no error, before any font is looked
  // up.
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return base::is_unicode_whitespace(c); })) {
    return mesh;
  }
  // Settled first, because line height, depth and bevel are multiples of it.
  const float fs = std::clamp(resolve_font_size_px(p, canvas_width, canvas_height), 1.0f, 4096.0f);
  const float tracking = std::clamp(read_param_f32(p, "tracking", 0), -500.0f, 1000.0f);
  const float advance_line = std::clamp(read_param_f32(p, "lineHeight", 1.2f), 0.2f, 8.0f) * fs;
  const float baseline_shift = std::clamp(read_param_f32(p, "baselineShift", 0), -4096.0f, 4096.0f);
  const float depth = std::max(0.1f, std::clamp(read_param_f32(p, "depth", 0.18f), 0.005f, 4.0f) * fs);
  const float bevel = std::clamp(read_param_f32(p, "bevelSize", 0), 0.0f, 0.5f) * fs;
  const uint32_t bevel_segments = std::min(read_param_u32(p, "bevelSegments", 0), 12u);
  // A share that is not a number ("nan" parses as one) shows the whole text, as the default does.
  const float typewriter_read = read_param_f32(p, "typewriter", 1);
  const float typewriter =
      std::isnan(typewriter_read) ? 1.0f : std::clamp(typewriter_read, 0.0f, 1.0f);
  const std::string align = read_param_string(p, "textAlign", "left");
  const std::string scroll_axis = read_param_string(p, "scrollAxis", "none");
  float phase = read_param_f32(p, "scrollPhase", 0);
  // Keeps the fractional part, so -0.25 becomes 0.75. A tiny negative phase can round to exactly
  // 1, which the next line turns back to 0.
  phase = std::isfinite(phase) ? phase - std::floor(phase) : 0.0f;
  if (phase >= 1.0f) phase = 0.0f;

  auto font = choose_font(read_param_string(p, "fontFamily", "Arial"), json_true(p, "italic"),
                          read_param_u32(p, "weight", 400));
  if (!font) return Err(font.error());
  FreeType ft;
  if (FT_Init_FreeType(&ft.library) != 0) return Err(std::string("3D text font parse: FreeType did not start"));
  // FreeType reads the font bytes in place, so font->data must outlive the face. `font` is
  // declared before `ft` and is therefore destroyed after it.
  if (FT_Error e = FT_New_Memory_Face(ft.library, font->data.data(), FT_Long(font->data.size()), FT_Long(font->index), &ft.face);
      e != 0) {
    const char* why = FT_Error_String(e);
    return Err(std::string("3D text font parse: ") + (why != nullptr ? why : "unreadable font (error " + std::to_string(e) + ")"));
  }
  FT_Face face = ft.face;
  // Glyphs are loaded unscaled, so every font measure below is multiplied by this: size 64 with
  // 2048 units per em gives 1/32. The lower bound of 1 avoids a division by zero.
  const float scale = fs / float(std::max<FT_UShort>(face->units_per_EM, 1));
  constexpr FT_Int32 kLoad = FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING;

  // pen_x is measured from the start of the line, without alignment.
  struct GlyphRecord {
    uint64_t line;
    float pen_x, baseline;
    FT_UInt glyph;
  };
  std::vector<GlyphRecord> records;
  std::vector<float> widths;
  float pen = 0;
  uint64_t line = 0;
  std::optional<FT_UInt> previous;
  for (char32_t c : text) {
    if (c == U'\n') {
      widths.push_back(pen);
      pen = 0;
      ++line;
      previous.reset();
      continue;
    }
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    // A character the font lacks moves the pen by half the size, without tracking, and breaks the
    // kerning pair.
    if (glyph == 0) {
      pen += fs / 2;
      previous.reset();
      continue;
    }
    // Applied before the record is made, so kerning shifts this glyph and all that follow on the
    // line.
    if (previous && FT_HAS_KERNING(face)) {
      FT_Vector k{0, 0};
      if (FT_Get_Kerning(face, *previous, glyph, FT_KERNING_UNSCALED, &k) == 0) pen += float(k.x) * scale;
    }
    const bool loaded = FT_Load_Glyph(face, glyph, kLoad) == 0;
    // Spaces and other glyphs without points get no record, so the typewriter share counts drawn
    // glyphs only.
    if (loaded && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_points > 0) {
      records.push_back({line, pen, baseline_shift - float(line) * advance_line, glyph});
    }
    // A glyph of zero advance (a combining accent, a zero-width space) adds only the tracking;
    // half the size stands in only when the font gives the glyph no advance at all.
    const bool has_advance = loaded && FT_HAS_HORIZONTAL(face);
    pen += (has_advance ? float(face->glyph->metrics.horiAdvance) * scale : fs / 2) + tracking;
    previous = glyph;
  }
  // Adds the last line, so widths has one entry for every line number in the records and is never
  // empty for max_element.
  widths.push_back(pen);
  const float block_w = std::max(*std::max_element(widths.begin(), widths.end()), fs);
  const float block_h = std::max(float(widths.size()) * advance_line, fs);
  // Rounds down, so a glyph appears once its full share is reached: 10 glyphs at 0.55 show 5. The
  // minimum guards against rounding in the float conversion.
  const size_t visible =
      std::min(records.size(), size_t(std::floor(float(records.size()) * typewriter)));
  auto line_offset = [&](uint64_t l) {
    const float w = widths[l];
    return align == "right" ? block_w - w : align == "center" ? (block_w - w) / 2 : 0.0f;
  };

  std::optional<MeshBounds> layout;
  // Goes over all records, not just the visible ones, and leaves out baseline shift and scrolling,
  // so the bounds stay the same while those or the typewriter share change.
  for (size_t i = 0; i < records.size(); ++i) {
    const GlyphRecord& r = records[i];
    if (FT_Load_Glyph(face, r.glyph, kLoad) != 0) continue;
    FT_BBox box;
    // The control box encloses the curves' control points, so it can be larger than the drawn
    // shape but never smaller.
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    const float x = line_offset(r.line) + r.pen_x;
    const float y = r.baseline - baseline_shift;
    const MeshBounds g{{x + float(box.xMin) * scale, y + float(box.yMin) * scale, -depth / 2},
                       {x + float(box.xMax) * scale, y + float(box.yMax) * scale, depth / 2}};
    // Starting from the first glyph keeps the origin out of the bounds when no glyph reaches it.
    if (!layout) {
      layout = g;
    } else {
      for (int a = 0; a < 3; ++a) {
        layout->min[a] = std::min(layout->min[a], g.min[a]);
        layout->max[a] = std::max(layout->max[a], g.max[a]);
      }
    }
  }

  for (size_t i = 0; i < visible; ++i) {
    const GlyphRecord& r = records[i];
    float x = line_offset(r.line) + r.pen_x;
    float y = r.baseline;
    // Wraps by glyph origin, so a glyph moves to the other side whole. In a block 200 wide, x = 30
    // at phase 0.25 becomes -20 and wraps to 180.
    if (scroll_axis == "horizontal" && block_w > 0.001f) x = wrap(x - phase * block_w, block_w);
    // Lines run downwards in negative y, so the wrap works on the negated value. With height 100
    // and phase 0.25, y = 0 goes to -25 and y = -80 comes round to -5.
    if (scroll_axis == "vertical" && block_h > 0.001f) y = -wrap(phase * block_h - y, block_h);
    if (FT_Load_Glyph(face, r.glyph, kLoad) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      QV_DEBUG("quorvane::effects::scene3d", "3D text glyph has no outline", {"family", font->family},
               {"glyph", uint32_t(r.glyph)});
      continue;
    }
    GlyphContourBuilder builder(scale, {x, y});
    DecomposeState state{&builder};
    FT_Outline_Funcs funcs{on_move, on_line, on_conic, on_cubic, 0, 0};
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &state) != 0) {
      QV_DEBUG("quorvane::effects::scene3d", "3D text glyph has no outline", {"family", font->family},
               {"glyph", uint32_t(r.glyph)});
      continue;
    }
    const std::vector<Contour> contours = builder.take();
    // The even-odd rule makes the counter of a letter such as "o" a hole whichever way the font
    // winds it. A failed extrusion ends the whole build, unlike a glyph without an outline, which
    // is skipped.
    if (auto e = extrude_outline_contours(mesh, contours, depth, bevel, bevel_segments, FillRule::even_odd); !e) {
      return Err(e.error());
    }
  }

  if (json_true(p, "underline")) {
    // Used when the font has no post table; at size 100 the bar sits at -12 and is 6 thick.
    float position = -0.12f * fs, thickness = 0.06f * fs;
    if (FT_Get_Sfnt_Table(face, FT_SFNT_POST) != nullptr) {
      position = float(face->underline_position) * scale;
      thickness = float(std::max<FT_Short>(face->underline_thickness, 1)) * scale;
    }
    // Takes the full line widths and no scroll phase, so a bar spans its whole line as soon as one
    // glyph is visible and stays in place while glyphs scroll.
    add_text_decoration_bars(mesh, widths, block_w, align, visible > 0, position + baseline_shift, thickness,
                             advance_line, depth);
  }
  if (json_true(p, "strikethrough")) {
    // Stand in when no OS/2 table is found: 33 above the baseline and 5.5 thick at size 100.
    float position = 0.33f * fs, thickness = 0.055f * fs;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
      const bool usable = os2->version != 0xFFFF;
      position = usable ? float(os2->yStrikeoutPosition) * scale : 0.0f;
      thickness = (usable ? float(os2->yStrikeoutSize) : 1.0f) * scale;
    }
    add_text_decoration_bars(mesh, widths, block_w, align, visible > 0, position + baseline_shift, thickness,
                             advance_line, depth);
  }
  mesh.layout_bounds = layout;
  // A share below 1 may rightly show no glyph yet, so an empty mesh is an error only when the
  // whole text was asked for.
  if (typewriter >= 1.0f && mesh.triangles.empty()) return Err(std::string("3D text has no supported font outlines"));
  return mesh;
}

}  // namespace quorvane::effects::scene3d
