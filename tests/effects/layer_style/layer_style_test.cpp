#include "effects/layer_style/layer_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/dispatch/effect_dispatch.h"

namespace quorvane::effects {
std::expected<CpuArmResult, std::string> run_layer_style_arm(const CpuArmCall& call);
}

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

// A transparent w x h layer with an opaque blue square [x0, x1) x [y0, y1).
Bytes square_layer(uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  Bytes px(size_t{w} * h * 4, 0);
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[2] = 200;
      p[3] = 255;
    }
  }
  return px;
}

std::array<uint8_t, 4> at(const Bytes& px, uint32_t w, uint32_t x, uint32_t y) {
  const uint8_t* p = &px[(size_t{y} * w + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr std::array<uint8_t, 4> kRed{255, 0, 0, 255};
constexpr std::array<uint8_t, 4> kBlue{0, 0, 200, 255};
constexpr std::array<uint8_t, 4> kClear{0, 0, 0, 0};

LayerStyleParameters stroke(std::string position, float width_px) {
  LayerStyleParameters p;
  p.effectType = "stroke";
  p.strokePosition = std::move(position);
  p.strokeWidth = width_px;
  p.strokeWidthUnit = "px";
  p.color = "#ff0000";
  return p;
}

// Along the middle row of a 30 x 30 layer with the square [10, 20)^2: which columns are
// red, blue and clear.
std::string row_profile(const Bytes& px) {
  std::string s;
  for (uint32_t x = 0; x < 30; ++x) {
    const auto c = at(px, 30, x, 15);
    s += c == kRed ? 'r' : c == kBlue ? 'b' : c == kClear ? '.' : '?';
  }
  return s;
}

TEST(LayerStyle, StrokeBandsByPosition) {
  const Bytes layer = square_layer(30, 30, 10, 10, 20, 20);
  struct Case {
    std::string position;
    float width;
    std::string profile;
  };
  const std::vector<Case> cases = {
      // Inside: a 3-pixel band inside the edge, drawn over the layer.
      {"inside", 3, "..........rrrbbbbrrr.........."},
      // Outside: the band lies outside and behind; the square is unchanged.
      {"outside", 3, ".......rrrbbbbbbbbbbrrr......."},
      // Center: width 0 still uses 1 on each side, width 5 uses 2.
      {"center", 0, ".........rrbbbbbbbbrr........."},
      {"center", 5, "........rrrrbbbbbbrrrr........"},
      // An unknown position draws the outside band, over the layer.
      {"middle", 2, "........rrbbbbbbbbbbrr........"},
      {"outside", 0, "..........bbbbbbbbbb.........."},
  };
  for (const Case& c : cases) {
    auto out = composite_layer_style_mask(layer, 30, 30, 1.0f, stroke(c.position, c.width));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(row_profile(*out), c.profile) << c.position << " " << c.width;
  }
}

TEST(LayerStyle, OuterGlowWithoutBlurIsTheOutsideStroke) {
  const Bytes layer = square_layer(30, 30, 10, 10, 20, 20);
  LayerStyleParameters glow;
  glow.effectType = "outer_glow";
  glow.color = "#ff0000";
  glow.glowSpread = 3;
  glow.glowSpreadUnit = "px";
  glow.blurRadius = 0;
  glow.blurRadiusUnit = "px";
  auto a = composite_layer_style_mask(layer, 30, 30, 1.0f, glow);
  auto b = composite_layer_style_mask(layer, 30, 30, 1.0f, stroke("outside", 3));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // With a blur the glow fades outward and never covers the layer.
  glow.blurRadius = 2;
  auto soft = composite_layer_style_mask(layer, 30, 30, 1.0f, glow);
  ASSERT_TRUE(soft);
  EXPECT_EQ(at(*soft, 30, 15, 15), kBlue);
  EXPECT_GT(at(*soft, 30, 8, 15)[3], at(*soft, 30, 6, 15)[3]);
  EXPECT_GT(at(*soft, 30, 6, 15)[3], 0);
}

TEST(LayerStyle, DropShadowOffsetIsAFractionOfTheShorterSide) {
  // 40 x 30 layer, one opaque pixel at (5, 5); offsetX 0.1 x 30 = 3 pixels right.
  const Bytes layer = square_layer(40, 30, 5, 5, 6, 6);
  LayerStyleParameters p;
  p.effectType = "drop_shadow";
  p.color = "00ff00";
  p.offsetX = 0.1;
  p.blurRadius = 0;
  auto out = composite_layer_style_mask(layer, 40, 30, 1.0f, p);
  ASSERT_TRUE(out);
  EXPECT_EQ(at(*out, 40, 8, 5), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(at(*out, 40, 5, 5), kBlue);  // the layer covers its own shadow
  EXPECT_EQ(at(*out, 40, 7, 5), kClear);
  // A caster mask replaces the alpha as the shadow's source.
  MaskBuffer caster{40, 30, std::vector<uint8_t>(1200, 0)};
  caster.bytes[20 * 40 + 30] = 255;
  out = composite_layer_style_mask(layer, 40, 30, 1.0f, p, &caster);
  ASSERT_TRUE(out);
  EXPECT_EQ(at(*out, 40, 33, 20), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(at(*out, 40, 8, 5), kClear);
}

TEST(LayerStyle, Lengths) {
  struct Case {
    double value;
    const char* unit;
    float scale;
    uint64_t pixels;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {1, "%", 1.0f, 3},       {1, "percent", 7.0f, 3}, {1, "%", -2.0f, 3},
      {4, "px", 0.5f, 2},      {4, "px", -1.0f, 0},     {4, "px", nan, 0},
      {2.5, "px", 1.0f, 3},    {-3, "px", 1.0f, 0},     {1e30, "px", 1.0f, UINT64_MAX},
      {2, "PX", 1.5f, 3},      {nan, "%", 1.0f, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layer_style_length(c.value, c.unit, 400, 300, c.scale), c.pixels)
        << c.value << c.unit << " at " << c.scale;
  }
}

TEST(LayerStyle, Opacity) {
  // Half-transparent pixels show the opacity; fully opaque ones come out unchanged when it
  // is 0 or below, and 2 behaves as 1.
  Bytes layer = square_layer(30, 30, 10, 10, 20, 20);
  const Bytes one = *composite_layer_style_mask(layer, 30, 30, 1.0f, stroke("inside", 3));
  auto p = stroke("inside", 3);
  p.opacity = 2.0;
  EXPECT_EQ(*composite_layer_style_mask(layer, 30, 30, 1.0f, p), one);
  for (double o : {0.0, -1.0}) {
    p.opacity = o;
    EXPECT_EQ(*composite_layer_style_mask(layer, 30, 30, 1.0f, p), layer) << o;
  }
  p.opacity = 0.5;
  auto half = composite_layer_style_mask(layer, 30, 30, 1.0f, p);
  EXPECT_EQ(at(*half, 30, 10, 15), (std::array<uint8_t, 4>{128, 0, 100, 255}));
}

TEST(LayerStyle, StylesBehindTheLayerKeepStraightColours) {
  // A half-transparent white square (antialiased art, a faded logo): the styles drawn behind
  // it leave its pixels where they do not reach, and a white glow stays white as it fades;
  // frames hold straight colours, so nothing is darkened by its own alpha.
  Bytes layer(30 * 30 * 4, 0);
  for (uint32_t y = 10; y < 20; ++y) {
    for (uint32_t x = 10; x < 20; ++x) {
      uint8_t* p = &layer[(y * 30 + x) * 4];
      p[0] = p[1] = p[2] = 255;
      p[3] = 128;
    }
  }
  const std::array<uint8_t, 4> half_white{255, 255, 255, 128};
  LayerStyleParameters glow;
  glow.effectType = "outer_glow";
  glow.glowSpread = 2;
  glow.glowSpreadUnit = "px";
  glow.blurRadius = 0;
  glow.color = "#ffffff";
  auto out = composite_layer_style_mask(layer, 30, 30, 1.0f, glow);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(at(*out, 30, 15, 15), half_white);  // the layer itself: no glow under it
  EXPECT_EQ(at(*out, 30, 8, 15), half_white);   // the glow: the square's alpha, in white
  EXPECT_EQ(at(*out, 30, 5, 15), kClear);

  LayerStyleParameters shadow;
  shadow.effectType = "drop_shadow";
  shadow.offsetX = 0.2;  // 6 px to the right
  shadow.blurRadius = 0;
  shadow.color = "#ff0000";
  out = composite_layer_style_mask(layer, 30, 30, 1.0f, shadow);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(at(*out, 30, 12, 15), half_white);  // no shadow under this part
  EXPECT_EQ(at(*out, 30, 18, 15), (std::array<uint8_t, 4>{255, 170, 170, 192}));  // over it
  EXPECT_EQ(at(*out, 30, 23, 15), (std::array<uint8_t, 4>{255, 0, 0, 128}));  // the shadow alone
  shadow.opacity = 0;
  EXPECT_EQ(*composite_layer_style_mask(layer, 30, 30, 1.0f, shadow), layer);
}

TEST(LayerStyle, StrokeOverTransparentPixelsKeepsItsColour) {
  // A half-opaque centre stroke reaches past the square onto transparent pixels: there it is
  // the stroke colour at half alpha, whatever colour the invisible pixels hold (black would
  // darken it, white would pale it); over the opaque square the two colours mix.
  for (uint8_t hidden : {0, 255}) {
    Bytes layer = square_layer(30, 30, 10, 10, 20, 20);
    for (size_t i = 0; i < layer.size(); i += 4) {
      if (layer[i + 3] == 0) layer[i] = layer[i + 1] = layer[i + 2] = hidden;
    }
    LayerStyleParameters p = stroke("center", 4);
    p.color = "#ff8000";
    p.opacity = 0.5;
    auto out = composite_layer_style_mask(layer, 30, 30, 1.0f, p);
    ASSERT_TRUE(out) << out.error();
    const std::array<uint8_t, 4> half_orange{255, 128, 0, 128};
    EXPECT_EQ(at(*out, 30, 8, 15), half_orange) << int{hidden};
    EXPECT_EQ(at(*out, 30, 9, 15), half_orange) << int{hidden};
    EXPECT_EQ(at(*out, 30, 10, 15), (std::array<uint8_t, 4>{128, 64, 100, 255})) << int{hidden};
    EXPECT_EQ(at(*out, 30, 7, 15), at(layer, 30, 7, 15)) << int{hidden};  // beyond the stroke
  }
}

TEST(LayerStyle, HexColours) {
  const std::vector<std::pair<std::string, std::array<uint8_t, 3>>> cases = {
      {"ff0000", {255, 0, 0}},   {"#ff8000", {255, 128, 0}}, {"##FF8000", {255, 128, 0}},
      {"#fff", {0, 0, 0}},       {"#ff80", {0, 0, 0}},       {"#zz00ff", {0, 0, 255}},
      {"#+f0102", {15, 1, 2}},   {"#ff0000aa", {255, 0, 0}}, {"", {0, 0, 0}},
      {"#\xc3\xa9" "1234", {0, 0, 0}},  // five characters
  };
  for (const auto& [text, rgb] : cases) EXPECT_EQ(parse_hex_rgb_lenient(text), rgb) << text;
}

TEST(LayerStyle, Errors) {
  const Bytes layer = square_layer(30, 30, 10, 10, 20, 20);
  LayerStyleParameters bevel;
  bevel.effectType = "bevel";
  EXPECT_EQ(composite_layer_style_mask(layer, 30, 30, 1.0f, bevel).error(),
            "Unknown layer style sub-type: bevel");
  EXPECT_EQ(composite_layer_style_mask(std::span(layer).first(100), 30, 30, 1.0f, bevel).error(),
            "Image buffer too small");
  LayerStyleParameters shadow;
  MaskBuffer caster{10, 20, std::vector<uint8_t>(200, 255)};
  EXPECT_EQ(composite_layer_style_mask(layer, 30, 30, 1.0f, shadow, &caster).error(),
            "Composite mask dimensions 10x20 do not match source 30x30");
}

TEST(LayerStyle, Arm) {
  const Bytes layer = square_layer(30, 30, 10, 10, 20, 20);
  auto run = [&](const char* text, const ResolvedEffectFields* fields = nullptr,
                 const EffectExecutionPlan* plan = nullptr) {
    const auto params = quorvane::json::Value::parse(text);
    DispatchRequest req;
    req.effect_type = "layer_style";
    req.pixels = layer;
    req.width = req.height = 30;
    req.resolved_fields = fields;
    return run_layer_style_arm(CpuArmCall{req, params, "layer_style", plan});
  };
  auto s = run(R"({"effectType":"stroke","strokePosition":"inside","strokeWidth":3,)"
               R"("strokeWidthUnit":"px","color":"#ff0000"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(row_profile(s->frame.pixels), "..........rrrbbbbrrr..........");
  EXPECT_EQ(run(R"({"effectType":"drop_shadow"})").error(), "Drop Shadow execution plan missing");
  EXPECT_EQ(run(R"({"opacity":"x"})").error().rfind("Invalid layer style parameters: ", 0), 0u);

  // With a plan, the caller's caster field is the shadow's source.
  ResolvedEffectFields fields;
  std::vector<uint8_t> caster(900, 0);
  caster[2 * 30 + 2] = 255;
  fields.fields["casterField"] = ResolvedEffectField{caster, 30, 30};
  auto d = run(R"({"effectType":"drop_shadow","blurRadius":0,"color":"#ff0000"})", &fields,
               &fields.plan);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(at(d->frame.pixels, 30, 2, 2), kRed);
  EXPECT_EQ(at(d->frame.pixels, 30, 15, 15), kBlue);
}

}  // namespace
