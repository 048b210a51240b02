#include "effects/shape/shape_effect.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "effects/dispatch/effect_dispatch.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

Bytes grey_frame(uint32_t w, uint32_t h) {
  Bytes px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 4 == 3 ? 200 : 60 + i % 7);
  return px;
}

ShapeParameters one(const Shape& s, bool antialias = true) {
  ShapeParameters p;
  p.shapes = {s};
  p.antiAlias = antialias;
  return p;
}

// A box of `width` x `height` pixels centred on (x, y) pixels.
Shape px_box(float x, float y, float width, float height, std::string colour) {
  Shape box;
  box.x = x;
  box.xUnit = "px";
  box.y = y;
  box.yUnit = "px";
  box.width = width;
  box.widthUnit = "px";
  box.height = height;
  box.heightUnit = "px";
  box.color = std::move(colour);
  return box;
}

const uint8_t* at(const Bytes& px, uint32_t w, uint32_t x, uint32_t y) {
  return &px[(size_t{y} * w + x) * 4];
}

// The default shape: a white 20 x 20 square centred on (0, 0).
TEST(ShapeEffect, TheDefaultShapeCoversTheTopLeftCorner) {
  const Bytes frame = grey_frame(100, 100);
  auto out = apply_shape(frame, 100, 100, 1.0f, one(Shape{}));
  ASSERT_TRUE(out);
  for (uint32_t y = 0; y < 100; ++y) {
    for (uint32_t x = 0; x < 100; ++x) {
      const uint8_t* o = at(*out, 100, x, y);
      if (x < 10 && y < 10) {
        ASSERT_EQ(Bytes(o, o + 4), (Bytes{255, 255, 255, 255})) << x << "," << y;
      } else {
        ASSERT_EQ(Bytes(o, o + 4), Bytes(at(frame, 100, x, y), at(frame, 100, x, y) + 4));
      }
    }
  }
}

// A soft edge drawn over transparent pixels keeps the shape's colour at the edge's alpha,
// whatever colour the invisible pixels hold; over a half-transparent pixel the pixel under it
// counts by its alpha; over an opaque one the two colours mix by the coverage.
TEST(ShapeEffect, ASoftEdgeKeepsItsColourOverTransparentPixels) {
  const uint32_t w = 40, h = 20;
  Shape box = px_box(20, 10, 20, 20, "#ff8000");
  box.feather = 6;
  box.featherUnit = "px";
  struct Under {
    uint8_t r, g, b, a;
    std::array<uint8_t, 4> want;  // the edge pixel
  };
  // Column 10 lies 0.5 px inside the left edge: the 6 px feather covers 56 % of it.
  const Under unders[] = {
      {0, 0, 0, 0, {255, 128, 0, 143}},
      {255, 255, 255, 0, {255, 128, 0, 143}},
      {0, 0, 255, 255, {143, 72, 112, 255}},
      {0, 0, 255, 128, {183, 92, 72, 199}},
  };
  for (const Under& u : unders) {
    Bytes frame(size_t{w} * h * 4);
    for (size_t i = 0; i < frame.size(); i += 4) {
      frame[i] = u.r, frame[i + 1] = u.g, frame[i + 2] = u.b, frame[i + 3] = u.a;
    }
    auto out = apply_shape(frame, w, h, 1.0f, one(box));
    ASSERT_TRUE(out) << out.error();
    const uint8_t* o = at(*out, w, 10, 10);
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_NEAR(o[ch], u.want[ch], 1) << int{u.r} << "," << int{u.a} << " channel " << ch;
    }
  }
}

// Shapes that paint nothing leave the frame as it was.
TEST(ShapeEffect, InvisibleShapesChangeNothing) {
  const Bytes frame = grey_frame(30, 20);
  auto cases = std::vector<Shape>(4);
  cases[0].width = 0;
  cases[1].opacity = 0;
  cases[2].kind = "ellipse";
  cases[2].height = 0;
  cases[3].color = "#ff000000";  // alpha 0
  for (const Shape& s : cases) {
    EXPECT_FALSE(resolve_shape(s, 30, 20, 1.0f, true)) << s.kind;
    EXPECT_EQ(*apply_shape(frame, 30, 20, 1.0f, one(s)), frame);
  }
  auto bad = apply_shape(Bytes(15), 2, 2, 1.0f, ShapeParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Shape: image size mismatch (15 vs 16)");
}

TEST(ShapeEffect, ResolvedGeometry) {
  Shape s;
  s.x = 0.5f;
  s.y = 0.5f;
  s.anchorX = 0;
  s.anchorY = 0;
  s.width = -0.2f;  // as 0.2
  auto r = resolve_shape(s, 200, 100, 1.0f, true);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->hx, 20.0f);
  EXPECT_FLOAT_EQ(r->cx, 120.0f);  // the top-left corner at the centre
  EXPECT_FLOAT_EQ(r->cy, 60.0f);
  s.rotation = 90;  // about that corner
  r = resolve_shape(s, 200, 100, 1.0f, true);
  EXPECT_NEAR(r->cx, 100.0f - 10.0f, 1e-4f);
  EXPECT_NEAR(r->cy, 50.0f + 20.0f, 1e-4f);
  Shape line;
  line.kind = "line";
  line.width = 0.5f;
  line.height = 0;
  line.strokeWidth = 0.2f;
  line.strokeWidthUnit = "px";
  r = resolve_shape(line, 200, 100, 1.0f, true);
  EXPECT_FLOAT_EQ(r->hx, 50.0f);
  EXPECT_FLOAT_EQ(r->hy, 0.5f);  // at least one pixel thick
  Shape poly;
  poly.kind = "polygon";
  poly.polygonSides = 2;
  Shape tri;
  tri.kind = "triangle";
  const auto a = resolve_shape(poly, 100, 100, 1.0f, true);
  const auto b = resolve_shape(tri, 100, 100, 1.0f, true);
  ASSERT_EQ(a->corners.size(), b->corners.size());
  for (size_t i = 0; i < a->corners.size(); ++i) EXPECT_NEAR(a->corners[i], b->corners[i], 1e-5f);
  poly.polygonSides = 40;
  EXPECT_EQ(resolve_shape(poly, 100, 100, 1.0f, true)->corners.size(), 32u);
  Shape red;
  red.color = " #FF000080";
  red.opacity = 0.5f;
  r = resolve_shape(red, 100, 100, 1.0f, true);
  EXPECT_FLOAT_EQ(r->alpha, 128 / 255.0f * 0.5f);
  EXPECT_FLOAT_EQ(r->green, 0.0f);
  red.color = "#f00";
  EXPECT_FLOAT_EQ(resolve_shape(red, 100, 100, 1.0f, true)->green, 1.0f);
}

// A hard-edged rectangle covers exactly the pixels whose centres lie inside or on its edge;
// an outline of width w covers the band from the edge to w inside; a later shape lies over an
// earlier one.
// A rotation of 1e39 degrees (read as infinity) has no angle: the shape draws unturned, as at
// 0 degrees, instead of through NaN corners.
TEST(ShapeEffect, AnInfiniteRotationDrawsUnturned) {
  const Bytes frame = grey_frame(40, 30);
  for (const char* kind : {"rectangle", "star", "line"}) {
    Shape s;
    s.kind = kind;
    s.x = s.y = 0.5f;
    s.width = 0.5f;
    s.height = 0.3f;
    const auto unturned = apply_shape(frame, 40, 30, 1.0f, one(s));
    ASSERT_TRUE(unturned) << kind;
    s.rotation = 30.0f;
    ASSERT_NE(apply_shape(frame, 40, 30, 1.0f, one(s)), unturned) << kind;
    for (const float turn :
         {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
      s.rotation = turn;
      EXPECT_EQ(apply_shape(frame, 40, 30, 1.0f, one(s)), unturned) << kind << " " << turn;
    }
  }
}

TEST(ShapeEffect, CoverageOutlineAndOrder) {
  const uint32_t w = 40, h = 30;
  const Bytes frame = grey_frame(w, h);
  const Shape box = px_box(20, 15, 11, 7, "#00ff00");
  auto out = apply_shape(frame, w, h, 1.0f, one(box, false));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const bool inside = std::abs(x + 0.5f - 20) <= 5.5f && std::abs(y + 0.5f - 15) <= 3.5f;
      ASSERT_EQ(at(*out, w, x, y)[1] == 255 && at(*out, w, x, y)[0] == 0, inside) << x << "," << y;
    }
  }
  Shape ring = box;
  ring.fill = false;
  ring.strokeWidth = 2;
  ring.strokeWidthUnit = "px";
  out = apply_shape(frame, w, h, 1.0f, one(ring, false));
  EXPECT_EQ(at(*out, w, 15, 15)[1], 255);   // 0.5 px inside the left edge
  EXPECT_EQ(at(*out, w, 16, 15)[1], 255);   // 1.5 px inside
  EXPECT_NE(at(*out, w, 17, 15)[1], 255);   // 2.5 px inside: the hole
  ring.strokeWidth = 40;  // wider than the shape: the whole shape
  out = apply_shape(frame, w, h, 1.0f, one(ring, false));
  EXPECT_EQ(at(*out, w, 20, 15)[1], 255);
  Shape over = box;
  over.color = "#0000ff";
  over.width = 3;
  ShapeParameters both;
  both.shapes = {box, over};
  both.antiAlias = false;
  out = apply_shape(frame, w, h, 1.0f, both);
  EXPECT_EQ(Bytes(at(*out, w, 20, 15), at(*out, w, 20, 15) + 3), (Bytes{0, 0, 255}));
  EXPECT_EQ(Bytes(at(*out, w, 16, 15), at(*out, w, 16, 15) + 3), (Bytes{0, 255, 0}));
}

// An inside outline wider than the shape is deep covers the whole shape, however wide it is
// (a width far beyond the frame once washed the whole frame at half coverage, or drew nothing
// at all when it was infinite).
TEST(ShapeEffect, AHugeOutlineDrawsTheFilledShape) {
  const uint32_t w = 48, h = 36;
  const Bytes frame = grey_frame(w, h);
  const float widths[] = {40.0f, 1e8f, 1e30f, std::numeric_limits<float>::infinity()};
  for (const char* kind : {"rectangle", "ellipse", "triangle", "star"}) {
    for (const bool antialias : {true, false}) {
      Shape filled;
      filled.kind = kind;
      filled.x = 0.5f;
      filled.y = 0.5f;
      filled.width = 0.5f;
      filled.height = 0.4f;
      filled.rotation = 20;
      filled.color = "#ff2000";
      auto expected = apply_shape(frame, w, h, 1.0f, one(filled, antialias));
      ASSERT_TRUE(expected);
      ASSERT_NE(*expected, frame) << kind;
      for (const float width : widths) {
        Shape ring = filled;
        ring.fill = false;
        ring.strokeWidth = width;
        ring.strokeWidthUnit = "px";
        auto out = apply_shape(frame, w, h, 1.0f, one(ring, antialias));
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, *expected) << kind << " antialias " << antialias << " stroke " << width;
      }
    }
  }
}

TEST(ShapeEffect, TheShapeArmScalesPixelLengths) {
  const Bytes frame = grey_frame(20, 20);
  const auto value = quorvane::json::Value::parse(
      R"({"shapes":[{"kind":"ellipse","x":10,"xUnit":"px","y":10,"yUnit":"px","width":8,"widthUnit":"px","height":8,"heightUnit":"px"}]})");
  DispatchRequest req;
  req.effect_type = "shape";
  req.pixels = frame;
  req.width = 20;
  req.height = 20;
  req.parameters = &value;
  req.render_scale = 0.5f;
  auto got = dispatch_effect(req, default_dispatch_services());
  ASSERT_TRUE(got) << got.error();
  auto p = parse_shape_parameters(value);
  EXPECT_EQ(got->pixels, *apply_shape(frame, 20, 20, 0.5f, *p));
  EXPECT_EQ(got->pixels[(size_t{5} * 20 + 5) * 4], 255);   // the centre (5, 5) of the scaled disc
  EXPECT_EQ(got->pixels[(size_t{5} * 20 + 9) * 4], frame[(size_t{5} * 20 + 9) * 4]);  // beyond 2 px
}

}  // namespace
