// 3D text and SVG artwork as extruded meshes.
//
// Text is laid out in lines in pixel units (x right, y up, one glyph per character, pair
// kerning from the font's `kern` table), each glyph outline is extruded into a bevelled solid
// with its front face at z = +depth / 2, and underline and strikethrough bars are added.
// `layout_bounds` holds the box of the laid-out glyphs, which item resolution centres and
// scales by. Fonts come from the installed-font cache and are read with FreeType.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/scene3d/mesh/outline_extrusion.h"
#include "effects/scene3d/mesh/scene_mesh.h"

namespace quorvane::effects::scene3d {

std::expected<SceneMesh, std::string> build_text_mesh(const qj::Value& parameters, uint32_t canvas_width,
                                                      uint32_t canvas_height);

// Collects closed contours from outline commands in font units: every point becomes
// offset + p x scale; curves are flattened into clamp(ceil(control polygon / 4), 10, 64)
// steps; points within a squared distance of 1e-6 of the previous one are dropped.
class GlyphContourBuilder {
public:
  GlyphContourBuilder(float scale, Vec2 offset) : scale_(scale), offset_(offset) {}
  void move_to(Vec2 p);
  void line_to(Vec2 p);
  void quad_to(Vec2 control, Vec2 p);
  void cubic_to(Vec2 c1, Vec2 c2, Vec2 p);
  void close();
  std::vector<Contour> take();

private:
  Vec2 map(Vec2 p) const { return {offset_[0] + p[0] * scale_, offset_[1] + p[1] * scale_}; }
  void append(Vec2 q);
  float scale_;
  Vec2 offset_;
  Vec2 last_font_{0, 0};
  Contour current_;
  std::vector<Contour> contours_;
};

// For every line wider than 0.001 (only when a glyph is visible) a box of the line's width,
// max(thickness, 1) high and `depth` deep, centred at the line's middle and `centre_y` minus
// the line index x `line_advance`.
void add_text_decoration_bars(SceneMesh& mesh, std::span<const float> line_widths, float block_width,
                              std::string_view align, bool any_visible, float centre_y, float thickness,
                              float line_advance, float depth);

// The SVG item mesh: the SVG document's filled paths extruded (see svg_mesh.cpp).
std::expected<SceneMesh, std::string> build_svg_item_mesh(std::span<const uint8_t> bytes,
                                                          const qj::Value& parameters);

}  // namespace quorvane::effects::scene3d
