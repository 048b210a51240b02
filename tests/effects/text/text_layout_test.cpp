/*
 * Drives the text effect from parameters to pixels and checks each stage: why a render is skipped,
 * how glyphs are laid out and measured, how the bitmap is placed, scrolled and blended, and how
 * finished layouts are cached. Most tests build parameters with params_of, pass them to render,
 * and compare the result's kind, measurement, placement or bitmap with values worked out from the
 * font's own metrics. Layouts come back as shared pointers from a process-wide cache, so comparing
 * pointers shows whether a bitmap was reused. A log capture has to be installed before the render
 * whose events it should see. The later tests call the blending, decoration, colour and Unicode
 * functions directly with small hand-computed inputs.
 */
#include "effects/text/text_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "assets/asset_fixtures.h"
#include "base/unicode_text.h"
#include "effects/text/text_font.h"
#include "effects/text/text_resident.h"
#include "text_test_fonts.h"

namespace {

using namespace quorvane::effects;
using quorvane::assets::testing::LogCapture;
using Kind = TextRenderResult::Kind;
namespace fonts = quorvane::effects::testing;

// Only text, family and size are set here. The other fields keep their defaults, so a test that
// changes one field compares against white, left-aligned text anchored at the middle of the frame.
TextParameters params_of(std::string text, float size = 32.0f) {
  TextParameters p;
  p.text = std::move(text);
  p.fontFamily = "DejaVu Sans";
  p.fontSizePx = size;
  return p;
}

// The test fonts are registered before each render, so a test needs no set-up of its own and can
// run alone. The default frame is 256x128 at preview scale 1.
TextRenderResult render(const TextParameters& p, uint32_t w = 256, uint32_t h = 128,
                        float scale = 1.0f) {
  fonts::use_test_fonts();
  return render_text_effect(w, h, p, scale);
}

// The metrics of an installed DejaVu face, read with the same parser.
std::unique_ptr<TextFace> face_of(const char* file) {
  // The font file has to exist and parse, because the result is dereferenced at once. Tests use
  // the returned face to compute expected widths in font units.
  std::ifstream in(fonts::kDejaVuDir / file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return std::move(*TextFace::open(std::move(bytes), 0));
}

// Starts at byte 3 and steps by 4 to visit the alpha bytes of RGBA pixels. Zero means nothing was
// drawn, and equal sums let bitmaps of different sizes be compared by their ink.
uint64_t alpha_sum(const TextLayout& layout) {
  uint64_t sum = 0;
  for (size_t i = 3; i < layout.pixels.size(); i += 4) sum += layout.pixels[i];
  return sum;
}

TEST(TextLayout, SkippedRendersLogWhy) {
  struct Case {
    const char* text;
    const char* family;
    const char* message;
    const char* fields;
  } cases[] = {
      {"A", "", "render skipped: empty text or family", "text_empty=false family_empty=true"},
      {"", "DejaVu Sans", "render skipped: empty text or family",
       "text_empty=true family_empty=false"},
      {"A", "No Such Family", "font family not found in cache; passing input through",
       "family=No Such Family"},
      {"A", "Broken Face", "failed to parse font bytes; passing input through",
       "family=Broken Face error="},
  };
  // Each case installs its own capture, so the count of exactly one event covers a single render.
  for (const auto& c : cases) {
    auto log = LogCapture::install();
    TextParameters p = params_of(c.text);
    p.fontFamily = c.family;
    const auto r = render(p);
    EXPECT_EQ(r.kind, Kind::nothing);
    EXPECT_FALSE(r.measurement);
    const auto events = log->events(c.message);
    ASSERT_EQ(events.size(), 1u) << c.message;
    // A substring search lets the parse failure match on its prefix alone, whatever error text
    // follows "error=".
    EXPECT_NE(events[0].fields.find(c.fields), std::string::npos) << events[0].fields;
  }
}

TEST(TextLayout, NothingWithoutVisibleContent) {
  // Line breaks make the text non-empty, so this is a different path from the empty-text skip:
  // nothing is placed and no raster event is logged.
  for (const char* text : {"\n", "\n\n\n"}) {
    auto log = LogCapture::install();
    EXPECT_EQ(render(params_of(text)).kind, Kind::nothing);
    EXPECT_TRUE(log->events("rasterised text layout").empty());
  }
}

TEST(TextLayout, BitmapHasAMarginAndTheMeasurement) {
  auto log = LogCapture::install();
  const auto r = render(params_of("Hello"));
  ASSERT_EQ(r.kind, Kind::placed);
  const TextLayout& l = *r.layout;
  // The bitmap covers the ink bounds rounded outwards plus one pixel per side. With min_x 1.3 and
  // max_x 20.2, the origin is 1 - 1 = 0 and the width is 21 - 1 + 2 = 22, leaving columns 0 and 21
  // empty.
  EXPECT_EQ(l.origin_x, static_cast<int32_t>(std::floor(l.min_x)) - 1);
  EXPECT_EQ(l.origin_y, static_cast<int32_t>(std::floor(l.min_y)) - 1);
  EXPECT_EQ(l.off_w, static_cast<uint64_t>(std::ceil(l.max_x) - std::floor(l.min_x) + 2));
  EXPECT_EQ(l.off_h, static_cast<uint64_t>(std::ceil(l.max_y) - std::floor(l.min_y) + 2));
  EXPECT_EQ(l.pixels.size(), l.off_w * l.off_h * 4);
  uint8_t max_alpha = 0;
  for (uint64_t y = 0; y < l.off_h; ++y) {
    for (uint64_t x = 0; x < l.off_w; ++x) {
      const uint8_t a = l.pixels[(y * l.off_w + x) * 4 + 3];
      max_alpha = std::max(max_alpha, a);
      // The outer ring must stay fully transparent, so that interpolated sampling fades out at the
      // border instead of cutting glyph edges off.
      if (x == 0 || y == 0 || x == l.off_w - 1 || y == l.off_h - 1) {
        EXPECT_EQ(a, 0);
      }
    }
  }
  EXPECT_EQ(max_alpha, 255);
  // A pixel size of 32 spans ascender to descender.
  const auto face = face_of("DejaVuSans.ttf");
  // Font units become pixels by dividing the size by ascender minus descender. The descender is
  // negative, so the subtraction adds the depth below the baseline.
  const float s = 32.0f / static_cast<float>(face->ascender() - face->descender());
  ASSERT_TRUE(r.measurement);
  EXPECT_FLOAT_EQ(r.measurement->content_width, l.max_x - l.min_x);
  EXPECT_FLOAT_EQ(r.measurement->content_height, l.max_y - l.min_y);
  // The baseline is reported relative to the top of the ink, not the top of the line, hence the
  // subtraction of min_y.
  EXPECT_FLOAT_EQ(r.measurement->baseline, static_cast<float>(face->ascender()) * s - l.min_y);
  // "Hello" has no descenders, so its ink is shorter than the full 32 pixels.
  EXPECT_LT(r.measurement->content_height, 32.0f);
  const auto events = log->events("rasterised text layout");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].fields.find("family=DejaVu Sans"), std::string::npos);
  EXPECT_NE(events[0].fields.find("text_len=5 lines=1 revealed=5 total_glyphs=5"),
            std::string::npos)
      << events[0].fields;
}

TEST(TextLayout, GlyphsStandUprightOnTheirBaseline) {
  // "T": a wide bar on top of a narrow stem; "g" reaches below the baseline.
  const auto r = render(params_of("T", 40.0f));
  const TextLayout& l = *r.layout;
  std::vector<uint64_t> inked;
  for (uint64_t y = 0; y < l.off_h; ++y) {
    uint64_t n = 0;
    // Counts pixels more than half opaque, which keeps faint antialiased edges from adding rows or
    // widening them.
    for (uint64_t x = 0; x < l.off_w; ++x) n += l.pixels[(y * l.off_w + x) * 4 + 3] > 127;
    if (n > 0) inked.push_back(n);
  }
  ASSERT_GE(inked.size(), 4u);
  // Rows run from top to bottom, so the first inked row is the bar and the last is the stem. A
  // glyph drawn upside down would reverse the inequality.
  EXPECT_GT(inked.front(), 2 * inked.back());
  const auto g = render(params_of("g", 40.0f));
  // Measured from the ink top, "g" must extend at least 5 pixels past the baseline, while "T" must
  // end within a pixel of it.
  EXPECT_GT(g.measurement->content_height, g.measurement->baseline + 5.0f);
  EXPECT_LT(r.measurement->content_height, r.measurement->baseline + 1.0f);
}

TEST(TextLayout, PenAdvancesByAdvanceKerningAndTracking) {
  const auto face = face_of("DejaVuSans.ttf");
  const float s = 32.0f / static_cast<float>(face->ascender() - face->descender());
  const uint32_t a = face->glyph_index(U'A');
  const uint32_t v = face->glyph_index(U'V');
  // "AVAV" holds one more A and one more V than "AV", plus one more V-A and one more A-V pair.
  // Both strings start with A and end with V, so the side bearings cancel in the difference.
  const float pair = static_cast<float>(face->advance(a) + face->advance(v) + face->kerning(a, v) +
                                        face->kerning(v, a)) *
                     s;
  const float one = render(params_of("AV")).measurement->content_width;
  EXPECT_NEAR(render(params_of("AVAV")).measurement->content_width - one, pair, 1.0f);
  TextParameters tracked = params_of("AVAV", 64.0f);
  // Four glyphs have three gaps inside the ink bounds, since the tracking after the last glyph
  // adds no ink. Each gap grows by 5 * 0.5 = 2.5 pixels, 7.5 in total.
  tracked.tracking = 5.0f;  // after every character; scaled by the preview scale
  EXPECT_NEAR(render(tracked, 256, 128, 0.5f).measurement->content_width -
                  render(params_of("AVAV", 64.0f), 256, 128, 0.5f).measurement->content_width,
              3 * 2.5f, 1.0f);
}

// Pairs of parameter sets that must give the same layout.
TEST(TextLayout, EquivalentParameters) {
  // A side that gives only parameters is rendered at 256x128 with preview scale 1.
  struct Side {
    TextParameters p;
    uint32_t w = 256, h = 128;
    float scale = 1.0f;
  };
  // The parameters are taken by value, so each case changes its own copy and the shared base stays
  // as it was.
  const auto with = [](TextParameters p, auto change) {
    change(p);
    return p;
  };
  const TextParameters hi = params_of("Hi");
  // Expected sizes follow from simple products: 64 px at scale 0.5 is 32, and 10% of the smaller
  // side of 1920x1080 is 108 even though the scale is 0.5. The line-height case is read again by
  // its index, 4, after the loop, so inserting a case ahead of it means updating that index.
  struct Case {
    const char* what;
    Side a, b;
  } cases[] = {
      {"px sizes take the preview scale", {params_of("Hi", 64.0f), 256, 128, 0.5f}, {hi}},
      {"% of the smaller side, whatever the preview scale",
       {with(params_of("Hi", 10.0f), [](auto& p) { p.fontSizeUnit = "%"; }), 1920, 1080, 0.5f},
       {params_of("Hi", 108.0f), 1920, 1080, 1.0f}},
      {"\"percent\" is \"%\"",
       {with(params_of("Hi", 10.0f), [](auto& p) { p.fontSizeUnit = "percent"; }), 300, 200},
       {with(params_of("Hi", 10.0f), [](auto& p) { p.fontSizeUnit = "%"; }), 300, 200}},
      {"a pixel size below one is one", {params_of("Hi", 0.2f)}, {params_of("Hi", 1.0f)}},
      {"line height at least 0.1",
       {with(params_of("a\nb"), [](auto& p) { p.lineHeight = 0.0f; })},
       {with(params_of("a\nb"), [](auto& p) { p.lineHeight = 0.1f; })}},
      {"upper case, one-to-many",
       {with(params_of("stra\u00dfe"), [](auto& p) { p.letterCase = "upper"; })},
       {params_of("STRASSE")}},
      {"title case",
       {with(params_of("hello wORLD"), [](auto& p) { p.letterCase = "title"; })},
       {params_of("Hello World")}},
      {"lower case",
       {with(params_of("HeLLo"), [](auto& p) { p.letterCase = "lower"; })},
       {params_of("hello")}},
      {"a tab is a space, not the missing-glyph box", {params_of("a\tb\fc")}, {params_of("a b c")}},
      {"CR LF and a lone CR end a line", {params_of("a\r\nb\rc")}, {params_of("a\nb\nc")}},
      {"typewriter NaN reveals everything",
       {with(params_of("ab cd"),
             [](auto& p) {
               p.typewriter = std::numeric_limits<float>::quiet_NaN();
               // The underline is switched on for both sides so that the comparison covers the
               // reveal of decorations as well as glyphs.
               p.underline = true;
             })},
       {with(params_of("ab cd"), [](auto& p) { p.underline = true; })}},
  };
  for (const auto& c : cases) {
    const auto ra = render(c.a.p, c.a.w, c.a.h, c.a.scale);
    const auto rb = render(c.b.p, c.b.w, c.b.h, c.b.scale);
    ASSERT_EQ(ra.kind, Kind::placed) << c.what;
    ASSERT_EQ(rb.kind, Kind::placed) << c.what;
    EXPECT_EQ(*ra.measurement, *rb.measurement) << c.what;
    // Equal measurements alone could hide a wrong glyph of the same size, so the bitmaps are
    // compared byte for byte.
    EXPECT_EQ(ra.layout->pixels, rb.layout->pixels) << c.what;
  }
  // Lines are spaced at 0.1 of the normal advance: nearly on top of each other.
  EXPECT_LT(render(cases[4].a.p).measurement->content_height,
            render(params_of("a\nb")).measurement->content_height / 1.5f);
}

// At the tightest tracking the panel offers, every pen ends left of where its line began; the
// glyphs still show, in every alignment. Spaces alone stay invisible.
TEST(TextLayout, TrackingTighterThanTheAdvancesStillDrawsTheGlyphs) {
  for (const char* align : {"left", "center", "right"}) {
    for (const char* text : {"ab", "abc\nd", "quorvane"}) {
      TextParameters p = params_of(text);
      // At 32 px these glyphs advance by less than 50 pixels, so each step moves the pen to the
      // left. Bounds taken from pen positions alone would come out negative.
      p.tracking = -50.0f;
      p.textAlign = align;
      const auto r = render(p);
      ASSERT_EQ(r.kind, Kind::placed) << align << " " << text;
      EXPECT_GT(alpha_sum(*r.layout), 0u) << align << " " << text;
      EXPECT_GT(r.measurement->content_width, 0.0f) << align << " " << text;
    }
  }
  TextParameters spaces = params_of("   ");
  spaces.tracking = -50.0f;
  // An underline normally spans the advances, but three spaces each narrower than 50 pixels give a
  // negative span here, so there is nothing to draw.
  spaces.underline = true;
  EXPECT_EQ(render(spaces).kind, Kind::nothing);
}

TEST(TextLayout, SpacesWithUnderlineDrawOnlyTheUnderline) {
  TextParameters p = params_of("   ");
  p.underline = true;
  const auto r = render(p);
  ASSERT_EQ(r.kind, Kind::placed);
  const auto face = face_of("DejaVuSans.ttf");
  const float s = 32.0f / static_cast<float>(face->ascender() - face->descender());
  // The underline runs over the full advances of the three spaces, so the width can be compared
  // almost exactly, without the one-pixel tolerance that glyph bounds need.
  EXPECT_NEAR(r.measurement->content_width,
              3.0f * static_cast<float>(face->advance(face->glyph_index(U' '))) * s, 1e-3f);
  // The thickness is 6% of the pixel size but at least one pixel: 0.06 * 32 = 1.92 here.
  const float T = std::max(0.06f * 32.0f, 1.0f);
  EXPECT_NEAR(r.measurement->content_height, T, 1e-4f);
  const TextLayout& l = *r.layout;
  uint64_t inked_rows = 0;
  for (uint64_t y = 0; y < l.off_h; ++y) {
    bool any = false;
    // Any non-zero alpha counts, so partly covered rows are included. A band of 1.92 pixels
    // starting on a pixel edge touches two rows; one running from 0.5 to 2.42 touches three.
    for (uint64_t x = 0; x < l.off_w; ++x) any |= l.pixels[(y * l.off_w + x) * 4 + 3] != 0;
    inked_rows += any;
  }
  EXPECT_GE(inked_rows, 2u);
  EXPECT_LE(inked_rows, 3u);  // a band of thickness T, nothing else
}

TEST(TextLayout, TypewriterRevealsGlyphsInReadingOrder) {
  const auto full = render(params_of("ab cd"));
  TextParameters p = params_of("ab cd");
  p.typewriter = 0.0f;
  p.underline = false;
  const auto none = render(p);
  // Hiding all glyphs still yields a placed layout with a transparent bitmap, unlike empty text,
  // which yields nothing.
  ASSERT_EQ(none.kind, Kind::placed);
  EXPECT_EQ(alpha_sum(*none.layout), 0u);
  EXPECT_EQ(*none.measurement, *full.measurement);  // the bitmap keeps its full size
  p.underline = true;
  EXPECT_EQ(alpha_sum(*render(p).layout), 0u);  // no decoration either
  p.underline = false;
  p.typewriter = 0.5f;  // four glyph records: the first word
  const auto half = render(p);
  EXPECT_EQ(*half.measurement, *full.measurement);
  // The half-revealed bitmap keeps the size of the whole text, so its pixels can't be compared
  // with those of "ab" directly; the alpha sums can.
  EXPECT_EQ(alpha_sum(*half.layout), alpha_sum(*render(params_of("ab")).layout));
}

// The reader keeps any number (1e39 and -1e39 arrive as infinities): 1 or more shows every
// glyph, 0 or less none.
TEST(TextLayout, TypewriterBeyondTheEndsShowsAllOrNothing) {
  const uint64_t all = alpha_sum(*render(params_of("ab cd")).layout);
  // Without some ink in the full render, the shown and hidden cases would expect the same value.
  ASSERT_GT(all, 0u);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float typewriter;
    bool shown;
  } cases[] = {{1.0f, true},  {7.0f, true},   {inf, true},
               {0.0f, false}, {-0.5f, false}, {-inf, false}};
  for (const auto& c : cases) {
    TextParameters p = params_of("ab cd");
    p.typewriter = c.typewriter;
    const auto r = render(p);
    ASSERT_EQ(r.kind, Kind::placed) << c.typewriter;
    EXPECT_EQ(alpha_sum(*r.layout), c.shown ? all : 0u) << c.typewriter;
  }
}

TEST(TextLayout, AnchorsPickPointsOfTheInkBounds) {
  // Each anchor name maps to fractions of the ink bounds, so "bottomcenter" is the middle of x and
  // the maximum of y. The hyphen is optional, but matching is case-sensitive: "Top-Left" and the
  // empty name both fall back to the centre.
  struct Case {
    const char* anchor;
    float fx, fy;
  } cases[] = {
      {"topleft", 0, 0},      {"top-left", 0, 0},       {"top", 0.5f, 0},
      {"bottom-right", 1, 1}, {"centerleft", 0, 0.5f},  {"bottomcenter", 0.5f, 1},
      {"center", 0.5f, 0.5f}, {"Top-Left", 0.5f, 0.5f}, {"", 0.5f, 0.5f},
  };
  for (const auto& c : cases) {
    TextParameters p = params_of("Hi");
    p.anchor = c.anchor;
    const auto r = render(p);
    ASSERT_EQ(r.kind, Kind::placed);
    const TextLayout& l = *r.layout;
    const auto point = [](float lo, float hi, float f) {
      return f == 0 ? lo : f == 1 ? hi : (lo + hi) * 0.5f;
    };
    // Layout coordinates become bitmap coordinates by subtracting the bitmap's origin, so the
    // anchor offset includes the one-pixel margin.
    EXPECT_FLOAT_EQ(r.placement.anchor_off_x, point(l.min_x, l.max_x, c.fx) - l.origin_x)
        << c.anchor;
    EXPECT_FLOAT_EQ(r.placement.anchor_off_y, point(l.min_y, l.max_y, c.fy) - l.origin_y)
        << c.anchor;
  }
}

TEST(TextLayout, ScrollUsesTheFractionalPhase) {
  TextParameters p = params_of("Hi");
  p.scrollAxis = "horizontal";
  // The phase is reduced by its floor: 1.25 - 1 = 0.25 and -0.75 - (-1) = 0.25. Truncating towards
  // zero would leave the second one negative. The offset is then a quarter of the bitmap's width.
  p.scrollPhase = 1.25f;
  const auto a = render(p);
  p.scrollPhase = -0.75f;
  const auto b = render(p);
  EXPECT_EQ(a.placement.scroll_mode, SCROLL_HORIZONTAL);
  EXPECT_FLOAT_EQ(a.placement.scroll_dx, b.placement.scroll_dx);
  EXPECT_FLOAT_EQ(a.placement.scroll_dx, 0.25f * static_cast<float>(a.layout->off_w));
  EXPECT_EQ(a.layout, b.layout);  // scrolling reuses the bitmap
  p.scrollAxis = "vertical";
  EXPECT_FLOAT_EQ(render(p).placement.scroll_dy, 0.25f * static_cast<float>(a.layout->off_h));
  // Axis names are case-sensitive too, and an unrecognised one turns scrolling off.
  p.scrollAxis = "Horizontal";
  EXPECT_EQ(render(p).placement.scroll_mode, SCROLL_NONE);

  // Wrapped content stays inside the layout's own box.
  p.scrollAxis = "horizontal";
  p.scrollPhase = 0.5f;
  const uint32_t w = 96, h = 48;
  // A fully transparent frame means that any alpha found afterwards was drawn by the text.
  const std::vector<uint8_t> frame(size_t{w} * h * 4, 0);
  const auto out = apply_text_effect(frame, w, h, p, 1.0f);
  ASSERT_TRUE(out);
  const auto r = render(p, w, h);
  // Without rotation or scaling, the bitmap's left edge lies at the world position minus the
  // anchor offset. The extra pixel allows for interpolation across the edge.
  const float left = r.placement.world_x - r.placement.anchor_off_x - 1.0f;
  const float top = r.placement.world_y - r.placement.anchor_off_y - 1.0f;
  bool any = false;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (out->frame[(size_t{y} * w + x) * 4 + 3] == 0) continue;
      any = true;
      EXPECT_GE(static_cast<float>(x), left);
      EXPECT_LT(static_cast<float>(x), left + static_cast<float>(r.layout->off_w));
      EXPECT_GE(static_cast<float>(y), top);
      EXPECT_LT(static_cast<float>(y), top + static_cast<float>(r.layout->off_h));
    }
  }
  // Without this, a render that drew nothing would pass the loop above with no pixel checked.
  EXPECT_TRUE(any);
}

TEST(TextLayout, TransformScale) {
  const uint32_t w = 64, h = 48;
  // The frame is one uniform value, so the background mirrors onto itself and the comparison below
  // can cover whole pixels, not just the glyphs.
  const std::vector<uint8_t> frame(size_t{w} * h * 4, 40);
  TextParameters p = params_of("Lq", 24.0f);
  const auto upright = apply_text_effect(frame, w, h, p, 1.0f);
  ASSERT_TRUE(upright && upright->measurement);

  // A zero scale on one axis is enough to suppress drawing. The frame comes back unchanged, but
  // the measurement must match the upright one.
  p.transform.scale = {0.0f, 1.0f};  // measured, drawn nowhere
  EXPECT_EQ(render(p, w, h).kind, Kind::measurement_only);
  const auto hidden = apply_text_effect(frame, w, h, p, 1.0f);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->frame, frame);
  EXPECT_EQ(hidden->measurement, upright->measurement);

  p.transform.scale = {-1.0f, 1.0f};  // mirrored around the anchor at the frame's centre
  const auto mirrored = apply_text_effect(frame, w, h, p, 1.0f);
  ASSERT_TRUE(mirrored);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Mirroring around the centre of a 64-pixel-wide frame pairs column 0 with column 63 and
        // column x with w - 1 - x.
        ASSERT_EQ(mirrored->frame[(size_t{y} * w + x) * 4 + c],
                  upright->frame[(size_t{y} * w + (w - 1 - x)) * 4 + c]);
      }
    }
  }

  p.transform.scale = {2.0f, 1.0f};  // rasterised at twice the size, measured at scale 1
  const auto doubled = render(p, w, h);
  ASSERT_EQ(doubled.kind, Kind::placed);
  // The bitmap is made at the larger scale, 2. One step in frame x therefore crosses 2 / 2 = 1
  // bitmap pixel, and one step in y crosses 2 / 1 = 2.
  EXPECT_FLOAT_EQ(doubled.placement.inv_sx, 1.0f);
  EXPECT_FLOAT_EQ(doubled.placement.inv_sy, 2.0f);
  EXPECT_NEAR(doubled.measurement->content_width, upright->measurement->content_width, 1.0f);
  // Rasterising 24 px at twice the size has to give the same bitmap as plain 48 px text at scale
  // 1.
  EXPECT_EQ(doubled.layout->pixels, render(params_of("Lq", 48.0f), w, h).layout->pixels);
}

// A scale above 1 only raises the resolution of the bitmap: tracking and baseline shift keep
// their size against the glyphs, so a text stretched along one axis keeps its spacing along
// the other, and the measurement (in unscaled canvas pixels) does not move.
TEST(TextLayout, TrackingAndBaselineShiftFollowTheRasterScale) {
  TextParameters p = params_of("AVAV", 24.0f);
  p.tracking = 20.0f;
  p.baselineShift = 12.0f;
  const auto reference = render(p, 256, 128, 0.5f);
  ASSERT_TRUE(reference.measurement);
  const TextParameters plain = params_of("AVAV", 24.0f);
  const float tracked_extra = reference.measurement->content_width -
                              render(plain, 256, 128, 0.5f).measurement->content_width;
  // Three gaps of 20 at preview scale 0.5 add 30 pixels.
  EXPECT_NEAR(tracked_extra, 3 * 20.0f * 0.5f, 1.0f);
  // Covers a stretch along y, along x, along both, and a mirrored fractional one. At raster scale
  // 2, tracking left unscaled would measure 15 extra pixels instead of 30, and the baseline shift
  // of 6 would shrink to 3, both well outside the tolerance.
  const Vec2 scales[] = {{1.0f, 2.0f}, {2.0f, 1.0f}, {3.0f, 3.0f}, {-2.5f, 1.0f}};
  for (const Vec2 scale : scales) {
    p.transform.scale = scale;
    const auto scaled = render(p, 256, 128, 0.5f);
    ASSERT_TRUE(scaled.measurement) << scale.x << "x" << scale.y;
    // Glyph bounds are whole bitmap pixels, so the bounds move by up to one of them.
    EXPECT_NEAR(scaled.measurement->content_width, reference.measurement->content_width, 1.0f)
        << scale.x << "x" << scale.y;
    EXPECT_NEAR(scaled.measurement->baseline, reference.measurement->baseline, 1.0f)
        << scale.x << "x" << scale.y;
  }
}

TEST(TextLayout, OversizedBitmapWarnsAndPassesThrough) {
  // DejaVu Sans Mono at P = ascender - descender is one pixel per font unit, so one underlined
  // space with this tracking is 19998 pixels wide: a bitmap of 20000 with its margin.
  const auto face = face_of("DejaVuSansMono.ttf");
  TextParameters p = params_of(" ");
  p.fontFamily = "DejaVu Sans Mono";
  p.fontSizePx = static_cast<float>(face->ascender() - face->descender());
  p.tracking = 19998.0f - static_cast<float>(face->advance(face->glyph_index(U' ')));
  // A lone space has no ink, so the underline is what gives the layout its width: the advance plus
  // the tracking.
  p.underline = true;
  auto log = LogCapture::install();
  EXPECT_EQ(render(p).kind, Kind::nothing);
  const auto events = log->events("text layout exceeds 16k offscreen cap; passing input through");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, quorvane::logging::Level::warn);
  // The trailing space ends the number, so a longer value beginning with the same digits doesn't
  // match.
  EXPECT_NE(events[0].fields.find("off_w=20000 "), std::string::npos) << events[0].fields;
}

TEST(TextColor, Parsing) {
  // Surrounding whitespace and one leading # are dropped. Three digits are doubled, so a becomes
  // aa, or 170. With six or eight digits the pairs are read separately and a bad pair becomes 255,
  // so "zz00ff" gives 255, 0, 255; the + sign also spoils its pair. Any other length gives white.
  struct Case {
    const char* text;
    TextColor color;
  } cases[] = {
      {"abc", {170, 187, 204}},
      {"#abc", {170, 187, 204}},
      {"  #ABC\t", {170, 187, 204}},
      {"#1a2B3c", {26, 43, 60}},
      {"zz00ff", {255, 0, 255}},
      {"12345", {255, 255, 255}},
      {"", {255, 255, 255}},
      {"##abc", {255, 255, 255}},
      {"#+f0000", {255, 0, 0}},
      // An alpha pair, as an animated alpha channel writes it, leaves the colour as it is.
      {"#ff000080", {255, 0, 0}},
      {"1a2B3c00", {26, 43, 60}},
      {"#1234567", {255, 255, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text_color(c.text), c.color) << c.text;
}

// Only the pixel buffer is filled, because the cache limits tested below count pixel bytes.
std::shared_ptr<const TextLayout> layout_of_bytes(size_t bytes) {
  auto l = std::make_shared<TextLayout>();
  l->pixels.assign(bytes, 0);
  return l;
}

TEST(TextLayoutCache, KeepsTheMostRecentWithinItsCaps) {
  TextLayoutCache cache;
  for (uint64_t k = 1; k <= 9; ++k) ASSERT_TRUE(cache.insert(k, layout_of_bytes(4)));
  // Keys are listed from most to least recently used. The ninth insert exceeds the eight-entry
  // limit, so key 1, the oldest, is dropped.
  EXPECT_EQ(cache.keys(), (std::vector<uint64_t>{9, 8, 7, 6, 5, 4, 3, 2}));
  EXPECT_NE(cache.lookup(2), nullptr);  // a hit moves to the front
  EXPECT_EQ(cache.keys().front(), 2u);
  ASSERT_TRUE(cache.insert(5, layout_of_bytes(8)));  // the same key replaces
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_EQ(cache.lookup(5)->pixels.size(), 8u);

  // The limits are entries, total bytes and bytes per layout, in that order.
  TextLayoutCache small(TextLayoutCache::Limits{8, 100, 50});
  EXPECT_FALSE(small.insert(1, layout_of_bytes(51)));  // over the single cap: not stored
  ASSERT_TRUE(small.insert(2, layout_of_bytes(40)));
  ASSERT_TRUE(small.insert(3, layout_of_bytes(40)));
  ASSERT_TRUE(small.insert(4, layout_of_bytes(40)));  // 120 bytes: the oldest leaves
  EXPECT_EQ(small.keys(), (std::vector<uint64_t>{4, 3}));
  // Two layouts of 40 bytes fit into 100, but the third makes 120. Dropping key 2 brings the total
  // back to 80.
  EXPECT_EQ(small.total_bytes(), 80u);
  ASSERT_TRUE(small.clear());
  EXPECT_EQ(small.size(), 0u);

  // These are the limits of the shared cache: a single layout may take 48 MiB, half of the 96 MiB
  // total.
  const auto& limits = text_layout_cache().limits();
  EXPECT_EQ(limits.entries, 8u);
  EXPECT_EQ(limits.total_bytes, 96u << 20);
  EXPECT_EQ(limits.single_bytes, 48u << 20);
}

TEST(TextLayoutCache, PlacementChangesReuseTheBitmap) {
  TextParameters p = params_of("Reuse");
  const auto first = render(p).layout;
  p.anchor = "top-left";
  p.transform.translate = {0.1f, 0.9f};
  p.transform.rotate = 30.0f;
  // A mirror keeps the raster size at 1, so the bitmap still fits. A scale of 2 would need a
  // larger one.
  p.transform.scale = {-1.0f, 1.0f};
  p.scrollAxis = "vertical";
  EXPECT_EQ(render(p).layout, first);
  // The colour is written into the bitmap's pixels, so changing it has to produce a new layout.
  p.color = "#ff0000";
  EXPECT_NE(render(p).layout, first);
  EXPECT_NE(render(params_of("Reuse"), 257, 128).layout, first);  // the frame size counts
  ASSERT_TRUE(clear_text_layout_cache());
  // The first pointer still keeps the old layout alive after the cache is cleared, so a new layout
  // can't reuse its address and the comparison is meaningful.
  EXPECT_NE(render(params_of("Reuse")).layout, first);
}

TEST(TextKernel, CompositesSourceOverWithTruncation) {
  TextLayout l;
  l.off_w = 2;
  l.off_h = 2;
  l.pixels = {200, 100, 50, 128, 200, 100, 50, 128, 200, 100, 50, 128, 0, 0, 0, 0};
  TextPlacement pl;
  pl.anchor_off_x = pl.anchor_off_y = -0.5f;  // frame pixel (x, y) samples bitmap pixel (x, y)
  // Two rows of three pixels. In the first, red is 200 * 128/255 + 10 * 127/255 = 105.4, stored as
  // 105. In the second, the combined alpha is 191.7 and red is 166.7 after dividing by it, stored
  // as 191 and 166. Rounding instead of truncating would give 192 and 167.
  std::vector<uint8_t> rows = {10,  20,  30,  255, 0, 0, 0, 0, 1, 2, 3, 4,
                               100, 100, 100, 128, 9, 9, 9, 9, 7, 7, 7, 7};
  text_kernel(rows, 0, 3, l, pl);
  EXPECT_EQ(rows, (std::vector<uint8_t>{105, 60,  40, 255, 200, 100, 50, 128, 1, 2, 3, 4,  //
                                        166, 100, 66, 191, 9,   9,   9,  9,   7, 7, 7, 7}));
  // Outside the bitmap (third column) and where it is transparent, the frame is unchanged.

  // A horizontal scroll wraps inside the box: shifted by one column.
  TextLayout strip;
  strip.off_w = 3;
  strip.off_h = 1;
  strip.pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
  pl.scroll_mode = SCROLL_HORIZONTAL;
  // A positive offset reads further right in the bitmap: column 0 shows the green source column 1,
  // and the last column wraps round to the red column 0.
  pl.scroll_dx = 1.0f;
  std::vector<uint8_t> row(3 * 4, 0);
  text_kernel(row, 0, 3, strip, pl);
  EXPECT_EQ(row, (std::vector<uint8_t>{0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255}));
}

TEST(TextDecoration, PartialCoverageAtTheEdges) {
  std::vector<uint8_t> px(4 * 2 * 4, 0);
  // x from 0.5 to 2.25, y from 0 to 1, in a bitmap whose origin is (-1, 0).
  fill_text_decoration(px, 4, 2, -1, 0, -0.5f, 1.25f, 0.0f, 1.0f, 255, 255, 255);
  // The first four values are the alphas of row 0, and px[19] is the first alpha of row 1.
  // Coverage is truncated: 0.5 * 255 = 127.5 becomes 127, and 0.25 * 255 = 63.75 becomes 63.
  const uint8_t alphas[] = {px[3], px[7], px[11], px[15], px[19]};
  EXPECT_EQ(alphas[0], 127);  // half covered
  EXPECT_EQ(alphas[1], 255);
  EXPECT_EQ(alphas[2], 63);  // a quarter
  EXPECT_EQ(alphas[3], 0);
  EXPECT_EQ(alphas[4], 0);  // the second row is outside
  // Halfway between the first two columns the interpolated alpha is (127 + 255) / 2 = 191.
  EXPECT_FLOAT_EQ(sample_text_bitmap_channel(px, 4, 0, 0, 1, 0, 0.5f, 0.0f, 3), 191.0f);
}

TEST(ApplyTextEffect, ChecksSizeAndPassesThrough) {
  // A 4x4 RGBA frame needs 4 * 4 * 4 = 64 bytes. A wrong size is reported as an error, whereas
  // empty text succeeds and returns the frame without a measurement.
  const std::vector<uint8_t> bad(60, 0);
  auto r = apply_text_effect(bad, 4, 4, params_of("A"), 1.0f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Text effect: input is 60 bytes, expected 64 for 4x4 RGBA");

  const std::vector<uint8_t> frame(64, 9);
  auto empty = apply_text_effect(frame, 4, 4, params_of(""), 1.0f);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->frame, frame);
  EXPECT_FALSE(empty->measurement);

  auto log = LogCapture::install();
  TextParameters p = params_of("Hi", 8.0f);
  p.transform.rotate = 15.0f;
  auto drawn = apply_text_effect(std::vector<uint8_t>(32 * 16 * 4, 0), 32, 16, p, 1.0f);
  ASSERT_TRUE(drawn && drawn->measurement);
  const auto events = log->events("rendered Text effect");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].fields.find("family=DejaVu Sans text_len=2 rotation=15"), std::string::npos)
      << events[0].fields;
}

TEST(ResidentText, CopiesTheRaster) {
  const TextParameters p = params_of("GPU");
  auto r = rasterize_text_resident(p, 200, 100, 1.0f);
  ASSERT_TRUE(r);
  // The result holds one of two alternatives: a raster with pixels, or a record saying that there
  // is nothing to draw.
  const auto* raster = std::get_if<TextRaster>(&*r);
  ASSERT_NE(raster, nullptr);
  const auto shared = render(p, 200, 100);
  EXPECT_EQ(raster->pixels, shared.layout->pixels);
  EXPECT_EQ(raster->width, shared.layout->off_w);
  EXPECT_EQ(raster->height, shared.layout->off_h);
  EXPECT_EQ(raster->canvas_width, 200u);
  EXPECT_EQ(raster->origin_x, shared.layout->origin_x);
  EXPECT_EQ(raster->measurement, *shared.measurement);
  // The default translation of 0.5 places the anchor at half the canvas width, 0.5 * 200 = 100.
  EXPECT_FLOAT_EQ(raster->placement.world_x, 100.0f);

  TextParameters hidden = p;
  hidden.transform.scale = {1.0f, 0.0f};
  auto none = rasterize_text_resident(hidden, 200, 100, 1.0f);
  ASSERT_TRUE(none && std::holds_alternative<NoTextRaster>(*none));
  // Text hidden by a zero scale still reports its measurement, while empty text has none to
  // report.
  EXPECT_TRUE(std::get<NoTextRaster>(*none).measurement);
  auto empty = rasterize_text_resident(params_of(""), 200, 100, 1.0f);
  ASSERT_TRUE(empty && std::holds_alternative<NoTextRaster>(*empty));
  EXPECT_FALSE(std::get<NoTextRaster>(*empty).measurement);
}

}  // namespace

namespace {

TEST(TextLetterCase, UnicodeMappings) {
  namespace u = quorvane::base;
  struct Case {
    char32_t c;
    std::u32string upper, lower;
  } cases[] = {
      {U'a', U"A", U"a"},
      {U'\u00df', U"SS", U"\u00df"},
      {U'\u00e9', U"\u00c9", U"\u00e9"},
      {U'\u03a3', U"\u03a3", U"\u03c3"},
      {U'\u0130', U"\u0130", U"i\u0307"},
      {U'\ufb01', U"FI", U"\ufb01"},
      {U'1', U"1", U"1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u::to_upper_full(c.c), c.upper) << static_cast<uint32_t>(c.c);
    EXPECT_EQ(u::to_lower_full(c.c), c.lower) << static_cast<uint32_t>(c.c);
  }
  // The invalid byte turns into a single replacement character and decoding resumes with the next
  // one, so the two-byte letter after it survives.
  EXPECT_EQ(u::decode_utf8_lossy("a\xff\xc3\xa9"), U"a\ufffd\u00e9");
  // Covers encodings of one, two and four bytes, the last for a code point above U+FFFF.
  EXPECT_EQ(u::encode_utf8(U"a\u00e9\U0001F600"), "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_TRUE(u::is_unicode_whitespace(U'\u3000'));
  EXPECT_FALSE(u::is_unicode_whitespace(U'x'));
}

}  // namespace
