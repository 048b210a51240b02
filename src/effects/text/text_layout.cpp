/*
 * Turns text parameters into an RGBA bitmap and blends it into a frame. apply_text_effect checks
 * the frame and asks render_text_effect for a layout, which comes from the shared cache or from
 * build_layout; without one the frame is returned unchanged. Parameters that shape the bitmap go
 * into text_layout_key, while anchor, position, rotation and scroll belong to the placement that
 * place computes on each render. text_kernel then maps frame pixels back through that placement
 * into the bitmap, band by band. The bitmap is drawn enlarged by the raster scale, which placement
 * and measurement take out again.
 */
#include "effects/text/text_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "assets/system_fonts.h"
#include "base/sip_hasher.h"
#include "base/unicode_text.h"
#include "effects/runtime/parallel.h"
#include "effects/text/text_font.h"
#include "logging/log.h"

namespace quorvane::effects {
namespace {

// Longest bitmap side in pixels; at four bytes a pixel a full square of this side takes 1 GiB.
constexpr int64_t kMaxOffscreenSide = 16384;

// Non-finite scales count as 1, negative ones as 0. A result of 0 still gives a drawable font,
// because build_layout lifts the size to at least one pixel.
float preview_scale_of(float scale) {
  if (!std::isfinite(scale)) return 1.0f;
  return scale <= 0.0f ? 0.0f : scale;
}

// The larger absolute transform scale (a NaN one passed over) when above 1, else 1.
float raster_scale_of(const Transform& t) {
  // The sign only mirrors the text and needs no extra resolution, so it is dropped: a scale of
  // (0.5, -3) gives 3.
  const float sx = std::abs(t.scale.x);
  const float sy = std::abs(t.scale.y);
  float m = std::numeric_limits<float>::quiet_NaN();
  if (!std::isnan(sx)) m = sx;
  if (!std::isnan(sy) && (std::isnan(m) || sy > m)) m = sy;
  return m > 1.0f ? m : 1.0f;
}

bool is_percent_unit(std::string_view unit) {
  return unit == "percent" || unit == "%";
}

std::u32string apply_letter_case(const std::u32string& text, std::string_view mode) {
  enum class Mode { upper, lower, title };
  Mode m;
  if (mode == "upper") {
    m = Mode::upper;
  } else if (mode == "lower") {
    m = Mode::lower;
  } else if (mode == "title") {
    m = Mode::title;
  } else {
    // An unknown mode, the empty one included, leaves the text as it is.
    return text;
  }
  std::u32string out;
  out.reserve(text.size());
  // Only white space starts a new word in title mode, so "o'neil-smith JONES" becomes
  // "O'neil-smith Jones".
  bool after_space = true;  // the first character starts a word
  for (char32_t c : text) {
    const bool space = base::is_unicode_whitespace(c);
    if (m == Mode::upper || (m == Mode::title && after_space && !space)) {
      out += base::to_upper_full(c);
    } else if (m == Mode::lower || (m == Mode::title && !space)) {
      out += base::to_lower_full(c);
    } else {
      out.push_back(c);
    }
    after_space = space;
  }
  return out;
}

// Control characters that stand for white space are laid out as such, never as the font's
// missing-glyph box: CR LF and a lone CR end a line as LF does, and a tab or form feed is a
// space.
std::u32string text_layout_whitespace(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == U'\r') {
      // The CR of a CR LF pair is dropped and the next round copies the LF, so the pair makes one
      // line break and not two.
      if (i + 1 < text.size() && text[i + 1] == U'\n') continue;
      out.push_back(U'\n');
    } else if (c == U'\t' || c == U'\f') {
      out.push_back(U' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The point of the ink bounds that an anchor name selects (fractions 0, 0.5, 1 per axis).
std::pair<float, float> anchor_fractions(std::string_view a) {
  struct Row {
    std::string_view name;
    float fx, fy;
  };
  static constexpr Row kRows[] = {
      {"topleft", 0, 0},         {"top-left", 0, 0},        {"top", 0.5f, 0},
      {"topcenter", 0.5f, 0},    {"top-center", 0.5f, 0},   {"topright", 1, 0},
      {"top-right", 1, 0},       {"left", 0, 0.5f},         {"centerleft", 0, 0.5f},
      {"center-left", 0, 0.5f},  {"right", 1, 0.5f},        {"centerright", 1, 0.5f},
      {"center-right", 1, 0.5f}, {"bottomleft", 0, 1},      {"bottom-left", 0, 1},
      {"bottom", 0.5f, 1},       {"bottomcenter", 0.5f, 1}, {"bottom-center", 0.5f, 1},
      {"bottomright", 1, 1},     {"bottom-right", 1, 1},
  };
  for (const auto& row : kRows) {
    if (row.name == a) return {row.fx, row.fy};
  }
  // Names match exactly, case included; "center" and unknown names are not in the table and end
  // here.
  return {0.5f, 0.5f};
}

// Returns the ends untouched so that they carry no rounding; every other fraction is taken as the
// middle, which suffices because the anchor table holds only 0, 0.5 and 1.
float axis_point(float lo, float hi, float f) {
  if (f == 0.0f) return lo;
  if (f == 1.0f) return hi;
  return (lo + hi) * 0.5f;
}

// fmod(q, 1), plus 1 when negative.
float frac(float q) {
  // A phase of -0.25 gives 0.75. A tiny negative one can round up to exactly 1, a whole turn that
  // axis_taps wraps back.
  float f = std::fmod(q, 1.0f);
  if (f < 0.0f) f += 1.0f;
  return f;
}

struct Rect {
  float x0, y0, x1, y1;
};

// Grows a rectangle around what is added. The first one replaces the zeros, which would otherwise
// pull the layout's origin into the bounds.
struct Bounds {
  bool any = false;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  void add(float x0, float y0, float x1, float y1) {
    if (!any) {
      min_x = x0, min_y = y0, max_x = x1, max_y = y1;
      any = true;
      return;
    }
    min_x = std::min(min_x, x0);
    min_y = std::min(min_y, y0);
    max_x = std::max(max_x, x1);
    max_y = std::max(max_y, y1);
  }
};

// A glyph with an outline, placed on its line before alignment: pen and bounds leave out the
// line's offset, which is added when ink is measured and drawn. pen_after includes the glyph's own
// advance and tracking and is where decorations end in a partial reveal.
struct GlyphRecord {
  uint32_t glyph;
  float pen;
  GlyphBounds bounds;
  float pen_after;
};

// One laid-out line. width is the final pen position, trailing spaces and tracking included;
// offset is the alignment shift, known only once all lines are measured.
struct Line {
  float baseline;
  float width = 0.0f;
  float offset = 0.0f;
  std::vector<GlyphRecord> glyphs;
};

// Steps that build a layout; nothing when the text has no visible content or fails.
std::shared_ptr<const TextLayout> build_layout(uint32_t width, uint32_t height,
                                               const TextParameters& params, float p, float r) {
  if (auto built = quorvane::assets::system_font_cache(); !built) {
    QV_DEBUG(kTextTarget, "font family not found in cache; passing input through",
             {"family", params.fontFamily});
    return nullptr;
  }
  // A family that is not installed is drawn with the installed family that the system's
  // font substitution gives for it, when there is one.
  auto found = quorvane::assets::find_system_font_or_substitute(params.fontFamily, params.italic,
                                                                params.weight);
  if (!found || !found->has_value()) {
    QV_DEBUG(kTextTarget, "font family not found in cache; passing input through",
             {"family", params.fontFamily});
    return nullptr;
  }
  // The font bytes move into the face, and both are released on return; later frames need only the
  // finished bitmap.
  auto opened = TextFace::open(std::move((*found)->data), (*found)->index);
  if (!opened) {
    QV_WARN(kTextTarget, "failed to parse font bytes; passing input through",
            {"family", params.fontFamily}, {"error", opened.error()});
    return nullptr;
  }
  const TextFace& face = **opened;

  // Size.
  float v = params.fontSizePx;
  // A percentage refers to the shorter frame side and leaves the preview scale out: 50 percent of
  // a 1920x1080 frame is 540 pixels, whatever p is.
  if (is_percent_unit(params.fontSizeUnit)) {
    v = v * static_cast<float>(std::min(width, height)) / 100.0f;
  } else {
    v = v * p;
  }
  // std::fmax returns its other operand when one is NaN, so a NaN size ends up as the one-pixel
  // minimum.
  const float P = std::fmax(r * std::fmax(v, 1.0f), 1.0f);

  const std::u32string chars = apply_letter_case(
      text_layout_whitespace(base::decode_utf8_lossy(params.text)), params.letterCase);

  // Metrics.
  const float A = static_cast<float>(face.ascender());
  const float D = static_cast<float>(face.descender());
  const float G = static_cast<float>(face.line_gap());
  // P spans ascender to descender. With P 100, A 800 and D -200, s is 0.1 and the first baseline
  // a0 lies 80 pixels down. A line gap of 90 units and a lineHeight of 1.2 then give L = (100 + 9)
  // * 1.2 = 130.8.
  const float s = P / (A - D);
  const float L = (P + G * s) * std::fmax(params.lineHeight, 0.1f);
  const float a0 = A * s;
  // Like the size, the shift and the tracking are drawn at the raster scale: the bitmap only
  // gains resolution, and the kernel divides r out again.
  const float h = params.baselineShift * p * r;
  const float t = params.tracking * p * r;
  const float d = D * s;
  const float T = std::fmax(0.06f * P, 1.0f);

  // Lines and glyph records.
  std::vector<Line> lines(1);
  // One line more than there are line breaks, so the index k below stays within the vector; a
  // final break leaves an empty last line.
  for (char32_t c : chars) {
    if (c == U'\n') lines.emplace_back();
  }
  {
    size_t k = 0;
    bool had_char = false;
    uint32_t previous = 0;
    float pen = 0.0f;
    lines[0].baseline = a0 + h;
    for (char32_t c : chars) {
      if (c == U'\n') {
        lines[k].width = pen;
        ++k;
        lines[k].baseline = a0 + static_cast<float>(k) * L + h;
        pen = 0.0f;
        // Kerning needs a left neighbour on the same line, so the pair across a break is not
        // looked up.
        had_char = false;
        continue;
      }
      const uint32_t g = face.glyph_index(c);
      if (had_char) pen += static_cast<float>(face.kerning(previous, g)) * s;
      const float advance = t + static_cast<float>(face.advance(g)) * s;
      // A space has no outline and so no record, yet it still moves the pen and counts as a
      // kerning neighbour. The glyph totals used for the reveal therefore leave spaces out.
      if (auto b = face.glyph_bounds(g, s, pen, lines[k].baseline)) {
        lines[k].glyphs.push_back(GlyphRecord{g, pen, *b, pen + advance});
      }
      pen += advance;
      previous = g;
      had_char = true;
    }
    lines[k].width = pen;
  }

  float M = -std::numeric_limits<float>::infinity();
  // std::max keeps M when the width is NaN, so if every width is NaN, M stays at minus infinity
  // and the check below gives up.
  for (const auto& line : lines) M = std::max(M, line.width);
  // A tracking tighter than the advances ends every line left of its start; its glyphs still
  // show. Without a glyph nothing is visible.
  const bool any_glyph =
      std::any_of(lines.begin(), lines.end(), [](const Line& l) { return !l.glyphs.empty(); });
  if (!(M > 0.0f) && !(any_glyph && std::isfinite(M))) return nullptr;

  // With line widths 100 and 60 the shorter line moves by 40 for "right" and by 20 for "center";
  // other values leave it at the left.
  for (auto& line : lines) {
    if (params.textAlign == "right") {
      line.offset = M - line.width;
    } else if (params.textAlign == "center") {
      line.offset = (M - line.width) * 0.5f;
    }
  }

  // With P 100 and a scaled descender of -20, T is 6 and the bar runs from 5 to 11 pixels below
  // the baseline; the strike bar below runs from 28 to 22 above it. The length is a parameter
  // because measuring uses the full line and drawing may stop at the last revealed glyph.
  const auto underline_rect = [&](const Line& line, float length) {
    const float y0 = line.baseline + 0.4f * std::abs(d) - T / 2.0f;
    return Rect{line.offset, y0, line.offset + length, y0 + T};
  };
  const auto strike_rect = [&](const Line& line, float length) {
    const float y0 = line.baseline - 0.25f * P - T / 2.0f;
    return Rect{line.offset, y0, line.offset + length, y0 + T};
  };

  // Ink bounds, always with the full line widths.
  Bounds ink;
  // Nothing here looks at the typewriter value, so bitmap size, anchor and measurement stay the
  // same while glyphs appear; bounds of the revealed part alone would make the text drift during
  // the reveal.
  for (const auto& line : lines) {
    for (const auto& g : line.glyphs) {
      ink.add(static_cast<float>(g.bounds.left) + line.offset, static_cast<float>(g.bounds.top),
              static_cast<float>(g.bounds.left + g.bounds.width) + line.offset,
              static_cast<float>(g.bounds.top + g.bounds.height));
    }
    if (line.width > 0.0f) {
      if (params.underline) {
        const Rect u = underline_rect(line, line.width);
        ink.add(u.x0, u.y0, u.x1, u.y1);
      }
      if (params.strikethrough) {
        const Rect k = strike_rect(line, line.width);
        ink.add(k.x0, k.y0, k.x1, k.y1);
      }
    }
  }
  if (!ink.any || !(ink.max_x - ink.min_x > 0.0f) || !(ink.max_y - ink.min_y > 0.0f)) {
    return nullptr;
  }

  // Bitmap with a transparent margin of at least one pixel.
  const double fmin_x = std::floor(static_cast<double>(ink.min_x));
  const double fmin_y = std::floor(static_cast<double>(ink.min_y));
  const double wide = std::ceil(static_cast<double>(ink.max_x)) - fmin_x + 2.0;
  const double tall = std::ceil(static_cast<double>(ink.max_y)) - fmin_y + 2.0;
  // The negated form also rejects NaN and infinite sizes, before anything is converted to an
  // integer or allocated.
  if (!(wide <= kMaxOffscreenSide && tall <= kMaxOffscreenSide)) {
    // Saturates for the log, since a double beyond the range of uint64_t has no defined
    // conversion.
    const auto log_side = [](double v) -> uint64_t {
      return v >= 1.8e19 || std::isnan(v) ? std::numeric_limits<uint64_t>::max()
                                          : static_cast<uint64_t>(v);
    };
    QV_WARN(kTextTarget, "text layout exceeds 16k offscreen cap; passing input through",
            {"off_w", log_side(wide)}, {"off_h", log_side(tall)});
    return nullptr;
  }
  auto layout = std::make_shared<TextLayout>();
  layout->off_w = static_cast<uint64_t>(wide);
  layout->off_h = static_cast<uint64_t>(tall);
  layout->origin_x = static_cast<int32_t>(fmin_x) - 1;
  layout->origin_y = static_cast<int32_t>(fmin_y) - 1;
  layout->min_x = ink.min_x;
  layout->min_y = ink.min_y;
  layout->max_x = ink.max_x;
  layout->max_y = ink.max_y;
  layout->pixels.assign(layout->off_w * layout->off_h * 4, 0);

  const TextColor color = parse_text_color(params.color);
  const float cr = color.r, cg = color.g, cb = color.b;

  // Reveal count.
  size_t total = 0;
  for (const auto& line : lines) total += line.glyphs.size();
  const double tau = params.typewriter;
  const bool full_reveal = std::isnan(tau) || tau >= 1.0;  // -inf is "0 or less": nothing
  size_t reveal = total;
  if (!full_reveal) {
    // Rounds down, so a glyph appears only when its full share is reached: with 5 glyphs, 0.5
    // reveals 2. Zero or less is handled apart because a negative double cannot be converted to
    // size_t.
    reveal =
        tau <= 0.0
            ? 0
            : std::min(total, static_cast<size_t>(std::floor(tau * static_cast<double>(total))));
  }

  // Glyphs in reading order, then each line's decorations.
  const int64_t W = static_cast<int64_t>(layout->off_w);
  const int64_t H = static_cast<int64_t>(layout->off_h);
  size_t number = 0;
  for (const auto& line : lines) {
    bool drawn_any = false;
    float drawn_pen_after = 0.0f;
    for (const auto& g : line.glyphs) {
      // number runs on across lines, so the reveal follows the whole text. Skipped glyphs are not
      // rasterised.
      if (number++ >= reveal) continue;
      drawn_any = true;
      drawn_pen_after = g.pen_after;
      const auto coverage = face.rasterize(g.glyph, s, g.pen, line.baseline, g.bounds);
      const int64_t gw = g.bounds.width;
      for (size_t i = 0; i < coverage.size(); ++i) {
        if (coverage[i] == 0) continue;
        const int64_t col = static_cast<int64_t>(i) % gw;
        const int64_t row = static_cast<int64_t>(i) / gw;
        // Glyph coverage moves by whole pixels: column 7 with an offset of 20.5 goes to 27.
        // Decorations keep the fraction and get soft edges instead.
        const int64_t tx = static_cast<int64_t>(
                               std::floor(static_cast<float>(g.bounds.left + col) + line.offset)) -
                           layout->origin_x;
        const int64_t ty = g.bounds.top + row - layout->origin_y;
        if (tx < 0 || ty < 0 || tx >= W || ty >= H) continue;
        // Blending rather than overwriting lets overlapping glyphs, as with tight tracking or
        // kerning, keep each other's edges.
        composite_text_pixel(&layout->pixels[static_cast<size_t>((ty * W + tx) * 4)], cr, cg, cb,
                             static_cast<float>(coverage[i]) / 255.0f);
      }
    }
    // In a partial reveal a line without a drawn glyph gets no bar. In a full one a line of spaces
    // still does, along its whole width.
    if (!full_reveal && !drawn_any) continue;
    const float e = full_reveal ? line.width : drawn_pen_after;
    if (!(e > 0.0f) || !(line.width > 0.0f)) continue;
    if (params.underline) {
      const Rect u = underline_rect(line, e);
      fill_text_decoration(layout->pixels, layout->off_w, layout->off_h, layout->origin_x,
                           layout->origin_y, u.x0, u.x1, u.y0, u.y1, color.r, color.g, color.b);
    }
    if (params.strikethrough) {
      const Rect k = strike_rect(line, e);
      fill_text_decoration(layout->pixels, layout->off_w, layout->off_h, layout->origin_x,
                           layout->origin_y, k.x0, k.x1, k.y0, k.y1, color.r, color.g, color.b);
    }
  }

  const std::string mapped = base::encode_utf8(chars);
  QV_DEBUG(kTextTarget, "rasterised text layout", {"family", params.fontFamily}, {"size", P},
           {"text_len", static_cast<uint64_t>(mapped.size())},
           {"lines", static_cast<uint64_t>(lines.size())},
           {"revealed", static_cast<uint64_t>(reveal)},
           {"total_glyphs", static_cast<uint64_t>(total)});
  // Dividing by r makes the measurement independent of the enlargement: ink 300 pixels wide at r 3
  // is reported as 100.
  layout->measurement =
      TextMeasurement{std::max(ink.max_x - ink.min_x, 0.0f) / r,
                      std::max(ink.max_y - ink.min_y, 0.0f) / r, (a0 - ink.min_y) / r};
  return layout;
}

TextPlacement place(const TextLayout& layout, const TextParameters& params, uint32_t width,
                    uint32_t height, float r) {
  TextPlacement pl;
  const auto [fx, fy] = anchor_fractions(params.anchor);
  // Subtracting the origin turns the anchor from layout into bitmap pixels, the space in which
  // text_kernel samples.
  pl.anchor_off_x =
      axis_point(layout.min_x, layout.max_x, fx) - static_cast<float>(layout.origin_x);
  pl.anchor_off_y =
      axis_point(layout.min_y, layout.max_y, fy) - static_cast<float>(layout.origin_y);
  const Transform& t = params.transform;
  // The translation is a fraction of the frame: 0.5 on a width of 1920 puts the anchor at 960.
  pl.world_x = t.translate.x * static_cast<float>(width);
  pl.world_y = t.translate.y * static_cast<float>(height);
  // An infinite turn has no angle: it rotates by nothing (its cosine would place the text
  // nowhere).
  const float angle = std::isfinite(t.rotate) ? t.rotate * 3.1415927f / 180.0f : 0.0f;
  pl.cos = std::cos(angle);
  pl.sin = std::sin(angle);
  // Factors from frame to bitmap pixels. With r 3, a scale of 2 gives 1.5 and a scale of -3 gives
  // -1, which mirrors. A zero scale gives no usable factor; render_text_effect marks such text
  // measurement_only and it is not drawn.
  pl.inv_sx = r / t.scale.x;
  pl.inv_sy = r / t.scale.y;
  if (params.scrollAxis == "horizontal") {
    pl.scroll_mode = SCROLL_HORIZONTAL;
    pl.scroll_dx = static_cast<float>(layout.off_w) * frac(params.scrollPhase);
  } else if (params.scrollAxis == "vertical") {
    pl.scroll_mode = SCROLL_VERTICAL;
    pl.scroll_dy = static_cast<float>(layout.off_h) * frac(params.scrollPhase);
  }
  return pl;
}

// Cuts the fraction off, so 127.5 becomes 127. NaN fails the first comparison and gives 0, which
// keeps the cast in range.
uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One bad digit makes the whole channel 255, while the other channels keep their own values.
uint8_t hex_pair(char hi, char lo) {
  const int a = hex_digit(hi);
  const int b = hex_digit(lo);
  if (a < 0 || b < 0) return 255;
  return static_cast<uint8_t>(a * 16 + b);
}

// One axis of the kernel's sampling: the two taps and the fraction between them.
struct Taps {
  int64_t i0, i1;
  float f;
};

// Returns indices that are valid for any finite position, given a size of at least 1. Wrapping
// joins the last pixel to the first: size 400 and a sum of 399.25 give taps 399 and 0 with
// fraction 0.25. Without wrapping, -0.5 gives -1 and 0, and clamping makes both 0, so the edge
// pixel repeats.
Taps axis_taps(float pos, float shift, int64_t size, bool wrap) {
  const float n = static_cast<float>(size);
  Taps t;
  if (wrap) {
    float w = std::fmod(pos + shift, n);
    if (w < 0.0f) w += n;
    // Adding n to a tiny negative remainder can round to n itself, one past the end; NaN lands on
    // 0 here too.
    if (!(w < n)) w = 0.0f;
    t.i0 = static_cast<int64_t>(std::floor(w));
    t.i1 = ((t.i0 + 1) % size + size) % size;
    t.f = w - static_cast<float>(t.i0);
  } else {
    t.i0 = static_cast<int64_t>(std::floor(pos));
    t.i1 = std::min<int64_t>(t.i0 + 1, size - 1);
    t.f = pos - static_cast<float>(t.i0);
  }
  t.i0 = std::clamp<int64_t>(t.i0, 0, size - 1);
  t.i1 = std::clamp<int64_t>(t.i1, 0, size - 1);
  return t;
}

}  // namespace

// Each parameter that build_layout reads must be hashed here, or a change to it would keep showing
// the old bitmap. Colour and typewriter belong because they are drawn into the pixels. Anchor,
// translation, rotation and scroll stay out, so animating them reuses the bitmap; the transform's
// scale enters only through raster_scale.
uint64_t text_layout_key(const TextParameters& params, uint32_t width, uint32_t height,
                         float raster_scale, float preview_scale) {
  base::SipHasher h;
  h.write_text(params.text);
  h.write_text(params.fontFamily);
  h.write_f32(params.fontSizePx);
  h.write_text(params.fontSizeUnit);
  h.write_f32(params.tracking);
  h.write_bool(params.italic);
  h.write_u32(params.weight);
  h.write_text(params.color);
  h.write_f32(params.lineHeight);
  h.write_text(params.letterCase);
  h.write_bool(params.underline);
  h.write_bool(params.strikethrough);
  h.write_f32(params.baselineShift);
  h.write_text(params.textAlign);
  h.write_f32(params.typewriter);
  h.write_u32(width);
  h.write_u32(height);
  h.write_f32(raster_scale);
  h.write_f32(preview_scale);
  return h.finish();
}

// Looks up or builds the layout, then adds the placement for this call. A failed build is not
// stored, so the next call tries again. The result shares ownership of the layout, which therefore
// survives eviction from the cache while a frame is being drawn.
TextRenderResult render_text_effect(uint32_t width, uint32_t height, const TextParameters& params,
                                    float preview_scale) {
  TextRenderResult result;
  if (params.text.empty() || params.fontFamily.empty()) {
    QV_DEBUG(kTextTarget, "render skipped: empty text or family",
             {"text_empty", params.text.empty()}, {"family_empty", params.fontFamily.empty()});
    return result;
  }
  const float p = preview_scale_of(preview_scale);
  const float r = raster_scale_of(params.transform);
  const uint64_t key = text_layout_key(params, width, height, r, p);
  auto& cache = text_layout_cache();
  std::shared_ptr<const TextLayout> layout = cache.lookup(key);
  if (!layout) {
    layout = build_layout(width, height, params, p, r);
    if (!layout) return result;
    (void)cache.insert(key, layout);
  }
  result.layout = layout;
  result.measurement = layout->measurement;
  result.placement = place(*layout, params, width, height, r);
  const Vec2 scale = params.transform.scale;
  // Text squeezed to nothing on an axis cannot be drawn, but its measurement is still reported.
  result.kind = std::abs(scale.x) < 1e-6f || std::abs(scale.y) < 1e-6f
                    ? TextRenderResult::Kind::measurement_only
                    : TextRenderResult::Kind::placed;
  return result;
}

std::shared_ptr<const TextLayout> TextLayoutCache::lookup(uint64_t key) {
  auto entries = entries_.lock();
  if (!entries) return nullptr;
  auto& list = **entries;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->key == key) {
      // The list runs from most to least recently used; splice moves the hit to the front without
      // copying it or invalidating iterators.
      list.splice(list.begin(), list, it);
      return list.front().layout;
    }
  }
  return nullptr;
}

// Stores a layout as the most recent entry and returns false when it is null, too large by itself
// or the lock is not granted; the caller can still draw with its own pointer. An entry under the
// same key is replaced, as when two threads miss together and both build.
bool TextLayoutCache::insert(uint64_t key, std::shared_ptr<const TextLayout> layout) {
  if (!layout || layout->pixels.size() > limits_.single_bytes) return false;
  auto entries = entries_.lock();
  if (!entries) return false;
  auto& list = **entries;
  list.remove_if([key](const Entry& e) { return e.key == key; });
  list.push_front(Entry{key, std::move(layout)});
  const auto total = [&list] {
    uint64_t sum = 0;
    for (const auto& e : list) sum += e.layout->pixels.size();
    return sum;
  };
  // Eviction takes the least recently used entry first, until both the entry count and the byte
  // total are within their limits.
  while (!list.empty() && (list.size() > limits_.entries || total() > limits_.total_bytes)) {
    list.pop_back();
  }
  return true;
}

std::expected<void, std::string> TextLayoutCache::clear() {
  auto entries = entries_.lock("rendered text cache poisoned");
  if (!entries) return std::unexpected(entries.error());
  (*entries)->clear();
  return {};
}

// Read-only queries go on with a poisoned lock, unlike lookup and insert, which then act as a miss
// and a refusal.
size_t TextLayoutCache::size() {
  auto entries = entries_.lock_ignoring_poison();
  return entries->size();
}

uint64_t TextLayoutCache::total_bytes() {
  auto entries = entries_.lock_ignoring_poison();
  uint64_t sum = 0;
  for (const auto& e : *entries) sum += e.layout->pixels.size();
  return sum;
}

std::vector<uint64_t> TextLayoutCache::keys() {
  auto entries = entries_.lock_ignoring_poison();
  std::vector<uint64_t> out;
  for (const auto& e : *entries) out.push_back(e.key);
  return out;
}

// One cache for the whole process, built on first use; C++ makes that initialisation thread-safe.
TextLayoutCache& text_layout_cache() {
  static TextLayoutCache cache;
  return cache;
}

std::expected<void, std::string> clear_text_layout_cache() {
  return text_layout_cache().clear();
}

// Source-over blending with straight, not premultiplied, alpha: r, g and b run from 0 to 255, a
// from 0 to 1. A value of 200 at a 0.5 over an opaque 100 gives 150. Over a transparent pixel the
// colour is taken whole and only the alpha becomes 127. Dividing by n undoes the weighting by
// alpha, and a result with no alpha leaves the pixel alone.
void composite_text_pixel(uint8_t* dst, float r, float g, float b, float a) {
  const float q = static_cast<float>(dst[3]) / 255.0f;
  const float n = a + q * (1.0f - a);
  if (!(n > 0.0f)) return;
  const float src[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) {
    dst[c] = to_byte((a * src[c] + (1.0f - a) * q * static_cast<float>(dst[c])) / n);
  }
  dst[3] = to_byte(n * 255.0f);
}

TextColor parse_text_color(std::string_view text) {
  std::string_view s = base::is_valid_utf8(text) ? base::trim_unicode_whitespace(text) : text;
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  // Short form doubles each digit: "#f80" becomes 255, 136, 0. Lengths are counted in bytes after
  // trimming and removing one leading '#'.
  if (s.size() == 3) return {hex_pair(s[0], s[0]), hex_pair(s[1], s[1]), hex_pair(s[2], s[2])};
  // Eight bytes carry an alpha pair (an animated alpha channel writes one): text has no alpha,
  // and the colour is its first six.
  if (s.size() == 6 || s.size() == 8) {
    return {hex_pair(s[0], s[1]), hex_pair(s[2], s[3]), hex_pair(s[4], s[5])};
  }
  return {};
}

// Fills a rectangle given in layout pixels, with edges weighted by how much of each pixel they
// cover. Parts outside the bitmap are clipped.
void fill_text_decoration(std::span<uint8_t> pixels, uint64_t width, uint64_t height,
                          int32_t origin_x, int32_t origin_y, float x0, float x1, float y0,
                          float y1, uint8_t r, uint8_t g, uint8_t b) {
  const float lx0 = x0 - static_cast<float>(origin_x);
  const float lx1 = x1 - static_cast<float>(origin_x);
  const float ly0 = y0 - static_cast<float>(origin_y);
  const float ly1 = y1 - static_cast<float>(origin_y);
  if (!(std::isfinite(lx0) && std::isfinite(lx1) && std::isfinite(ly0) && std::isfinite(ly1))) {
    return;
  }
  // Whole pixels the span touches, clipped to the bitmap; a span that ends before it starts or
  // lies outside gives an empty range, not a negative one.
  const auto range = [](float lo, float hi, uint64_t size) {
    const double a = std::max(std::floor(static_cast<double>(lo)), 0.0);
    const double z = std::min(std::ceil(static_cast<double>(hi)), static_cast<double>(size));
    return std::pair<int64_t, int64_t>(static_cast<int64_t>(a),
                                       static_cast<int64_t>(std::max(z, a)));
  };
  // Share of pixel i between lo and hi: a span from 2.25 to 4.5 covers pixels 2, 3 and 4 by 0.75,
  // 1 and 0.5. Both axes multiply, so a corner covered by half each way gets 0.25.
  const auto cover = [](int64_t i, float lo, float hi) {
    const float c =
        std::min(static_cast<float>(i) + 1.0f, hi) - std::max(lo, static_cast<float>(i));
    return std::clamp(c, 0.0f, 1.0f);
  };
  const auto [cx0, cx1] = range(lx0, lx1, width);
  const auto [ry0, ry1] = range(ly0, ly1, height);
  for (int64_t row = ry0; row < ry1; ++row) {
    const float cy = cover(row, ly0, ly1);
    for (int64_t col = cx0; col < cx1; ++col) {
      const float a = cover(col, lx0, lx1) * cy;
      if (!(a > 0.0f)) continue;
      composite_text_pixel(
          &pixels[static_cast<size_t>((row * static_cast<int64_t>(width) + col) * 4)], r, g, b, a);
    }
  }
}

// Blends one channel of four pixels, first along x on both rows, then along y. The caller must
// pass indices inside the bitmap, as axis_taps does.
float sample_text_bitmap_channel(std::span<const uint8_t> pixels, uint64_t width, uint32_t x0,
                                 uint32_t y0, uint32_t x1, uint32_t y1, float fx, float fy,
                                 uint32_t channel) {
  const auto p = [&](uint32_t x, uint32_t y) {
    return static_cast<float>(pixels[(uint64_t{y} * width + x) * 4 + channel]);
  };
  const float top = p(x0, y0) + (p(x1, y0) - p(x0, y0)) * fx;
  const float bottom = p(x0, y1) + (p(x1, y1) - p(x0, y1)) * fx;
  return top + (bottom - top) * fy;
}

// Draws the layout into a band of frame rows; first_row is the band's place in the frame, without
// which each band would repeat the top of the text. Working back from each frame pixel leaves no
// holes when the text is rotated or enlarged.
void text_kernel(std::span<uint8_t> rows, uint32_t first_row, uint32_t frame_width,
                 const TextLayout& layout, const TextPlacement& pl) {
  if (frame_width == 0 || layout.off_w == 0 || layout.off_h == 0) return;
  const int64_t W = static_cast<int64_t>(layout.off_w);
  const int64_t H = static_cast<int64_t>(layout.off_h);
  const float wlim = static_cast<float>(W) - 0.5f;
  const float hlim = static_cast<float>(H) - 0.5f;
  const size_t stride = size_t{frame_width} * 4;
  const size_t row_count = rows.size() / stride;
  for (size_t j = 0; j < row_count; ++j) {
    const float dy = static_cast<float>(first_row + j) + 0.5f - pl.world_y;
    uint8_t* row = rows.data() + j * stride;
    for (uint32_t x = 0; x < frame_width; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - pl.world_x;
      // The inverse of the placement: move the anchor to the origin, turn back, scale to bitmap
      // pixels, then add the anchor's place in the bitmap.
      const float u = (dx * pl.cos + dy * pl.sin) * pl.inv_sx + pl.anchor_off_x;
      const float v = (dy * pl.cos - dx * pl.sin) * pl.inv_sy + pl.anchor_off_y;
      // Written so that a NaN position leaves the pixel too.
      if (!(u >= -0.5f && v >= -0.5f && u < wlim && v < hlim)) continue;
      const Taps tx = axis_taps(u, pl.scroll_dx, W, pl.scroll_mode == SCROLL_HORIZONTAL);
      const Taps ty = axis_taps(v, pl.scroll_dy, H, pl.scroll_mode == SCROLL_VERTICAL);
      const auto sample = [&](uint32_t channel) {
        return sample_text_bitmap_channel(
            layout.pixels, layout.off_w, static_cast<uint32_t>(tx.i0), static_cast<uint32_t>(ty.i0),
            static_cast<uint32_t>(tx.i1), static_cast<uint32_t>(ty.i1), tx.f, ty.f, channel);
      };
      const float a = sample(3) / 255.0f;
      if (!(a > 0.0f)) continue;
      composite_text_pixel(row + size_t{x} * 4, sample(0), sample(1), sample(2), a);
    }
  }
}

// Copies the frame and draws on the copy, so the input stays untouched. A frame of the wrong
// length is the one error reported here; missing fonts or empty text return the copy as it is. A
// frame with a zero side can still return a measurement.
std::expected<TextEffectOutput, std::string> apply_text_effect(std::span<const uint8_t> frame,
                                                               uint32_t width, uint32_t height,
                                                               const TextParameters& params,
                                                               float scale) {
  const uint64_t expected_len = uint64_t{width} * height * 4;
  if (frame.size() != expected_len) {
    return std::unexpected("Text effect: input is " + std::to_string(frame.size()) +
                           " bytes, expected " + std::to_string(expected_len) + " for " +
                           std::to_string(width) + "x" + std::to_string(height) + " RGBA");
  }
  const TextRenderResult rendered = render_text_effect(width, height, params, scale);
  TextEffectOutput out{std::vector<uint8_t>(frame.begin(), frame.end()), rendered.measurement};
  if (rendered.kind != TextRenderResult::Kind::placed || width == 0 || height == 0) return out;
  const TextLayout& layout = *rendered.layout;
  const size_t stride = size_t{width} * 4;
  // Each call writes only the rows from first up to end and just reads the shared layout and
  // placement, so bands that do not overlap need no lock.
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    text_kernel(std::span<uint8_t>(out.frame).subspan(first * stride, (end - first) * stride),
                static_cast<uint32_t>(first), width, layout, rendered.placement);
  });
  QV_DEBUG(kTextTarget, "rendered Text effect", {"family", params.fontFamily},
           {"text_len", static_cast<uint64_t>(params.text.size())},
           {"rotation", params.transform.rotate});
  return out;
}

}  // namespace quorvane::effects
